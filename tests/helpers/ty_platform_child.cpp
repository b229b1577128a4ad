// A child program for the process tests: ty_platform_child <milliseconds> <file> <exit code>
// waits, then writes "done" to the file and exits with the code, so a test can tell whether
// its parent waited for the end.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4)
        return 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[1])));
    std::ofstream(argv[2], std::ios::binary) << "done";
    return std::atoi(argv[3]);
}
