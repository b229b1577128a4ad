// Entry point of the Windows host: the wide command line, so that ids and paths outside the
// ANSI code page arrive intact, handed on as UTF-8.
#include "Tool.h"

extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(tessaly::BaseString(argv[i]).toUtf8());
    return tool::runTool(args);
}
