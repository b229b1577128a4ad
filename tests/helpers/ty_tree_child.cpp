// A small process tree for the time-limit tests:
//   ty_tree_child tree <milliseconds> <file>   starts "leaf" with <file>.child without waiting
//                                              for it, then behaves as leaf
//   ty_tree_child leaf <milliseconds> <file>   writes <file>.started at once, waits, then
//                                              writes "done" to <file>
// A test that ends the tree early finds the .started files and neither done file.
#include "host/platform.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4)
        return 100;
    const std::string mode = argv[1], file = argv[3];
    if (mode == "tree") {
        std::string self = argv[0];
        std::string leaf = "\"" + self + "\" leaf " + argv[2] + " \"" + file + ".child\"";
        std::string command =
            tessaly::platform::isWindows() ? "start \"\" /b " + leaf : leaf + " &";
        if (std::system(command.c_str()) != 0)
            return 101;
    } else if (mode != "leaf") {
        return 100;
    }
    std::ofstream(file + ".started", std::ios::binary) << "started";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    std::ofstream(file, std::ios::binary) << "done";
    return 0;
}
