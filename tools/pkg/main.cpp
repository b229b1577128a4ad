// Entry point of POSIX hosts: the arguments arrive as UTF-8 already.
#include "Tool.h"

int main(int argc, char** argv) {
    return tool::runTool(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
