// Runs lifecycle operations on the packages of one server, for tests that start it as a process
// of its own:
//   pkgop [--root ROOT] [--drive L=FOLDER] [--kill-at N] [--report FILE] OPERATION ID ...
// OPERATION is activate, embed, uninstall or repair. --drive maps drive L to a native folder (POSIX
// hosts) and, without --root, makes "L:" the server root. With --kill-at N the process ends at once
// (exit code 77, nothing flushed, as if it were killed) just before the Nth file operation of the
// file layer. The report file gets one line per operation, "OPERATION ID ok" or "OPERATION ID error
// MESSAGE", and a last line "fileops COUNT". Exit code 0 when every operation succeeded, 1 when
// one failed, 2 on a usage error.
#include "host/Faults.h"
#include "packaging/CPackage.h"
#include "support/Operations.h"
#include "tessaly/Exception.h"
#include "tessaly/kxOrvDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace tessaly;

namespace {

const int KilledExitCode = 77;

long long g_fileOps = 0;
long long g_killAt = 0;

int usage() {
    std::fprintf(stderr, "usage: pkgop [--root ROOT] [--drive L=FOLDER] [--kill-at N] "
                         "[--report FILE] OPERATION ID ...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string root, report;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--root") == 0) {
            root = argv[i + 1];
        } else if (std::strcmp(argv[i], "--drive") == 0) {
            const char* mapping = argv[i + 1];
            if (std::strlen(mapping) < 3 || mapping[1] != '=')
                return usage();
            kxOrvDir::MapDrive(static_cast<WideChar>(mapping[0]), mapping + 2);
            if (root.empty())
                root = std::string(1, mapping[0]) + ":";
        } else if (std::strcmp(argv[i], "--kill-at") == 0) {
            g_killAt = std::atoll(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--report") == 0) {
            report = argv[i + 1];
        } else {
            break;
        }
    }
    if (root.empty() || (argc - i) % 2 != 0 || i >= argc)
        return usage();

    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, BaseString::fromUtf8(root).text());
    host::Faults::setHook([](host::FileOp op, const BaseString&) {
        // A kill before a look at the disk leaves what a kill before the next change leaves.
        if (op == host::FileOp::Stat || op == host::FileOp::Access || op == host::FileOp::List ||
            op == host::FileOp::Lock)
            return false;
        if (++g_fileOps == g_killAt)
            std::_Exit(KilledExitCode);
        return false;
    });

    std::vector<std::string> lines;
    bool allOk = true;
    for (; i + 1 < argc; i += 2) {
        std::string operation = argv[i];
        std::string id = argv[i + 1];
        CPackage package(BaseString::fromUtf8(id).text());
        std::string result = "ok";
        try {
            if (!test::runOperation(operation, package))
                return usage();
        } catch (const Exception& e) {
            result = "error " + e.getErrorMessageBlock(TY_WIDE(" / ")).toUtf8();
            allOk = false;
        }
        lines.push_back(operation + " " + id + " " + result);
    }
    host::Faults::setHook(nullptr);
    if (!report.empty()) {
        std::ofstream out(report, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << "\n";
        out << "fileops " << g_fileOps << "\n";
    }
    return allOk ? 0 : 1;
}
