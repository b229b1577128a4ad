// Stand-in for the server's Perl interpreter in tests. Prints "fakeperl:" and each plain argument
// in brackets as one line on standard output; "--stderr=TEXT" writes TEXT as a line to standard
// error (after the standard output line); "--exit=N" ends with exit code N.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int code = 0;
    std::string line = "fakeperl:";
    std::vector<std::string> errors;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--exit=", 7) == 0)
            code = std::atoi(argv[i] + 7);
        else if (std::strncmp(argv[i], "--stderr=", 9) == 0)
            errors.push_back(argv[i] + 9);
        else
            line += std::string(" [") + argv[i] + "]";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (const std::string& e : errors)
        std::fprintf(stderr, "%s\n", e.c_str());
    std::fflush(stderr);
    return code;
}
