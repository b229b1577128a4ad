// Lifecycle: activating a package whose install step runs programs, and replacing one block of a
// large alias file.
#include "BenchSupport.h"

#include "host/kxFile.h"
#include "packaging/CPackage.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessaly {
namespace bench {
namespace {

typedef CPackage::NameValue_Tag Record;

const int Commands = 10;
const char* const TrivialProgram = "true"; // found on PATH, does nothing, exits 0

// --- Activate: ten command entries ------------------------------------------------------------

struct ActivateData {
    BenchRoot root{"activate"};
    BaseString id = W("bench/activate");
    std::string marker;
    ActivateData() {
        std::string config = "name Activate\n<oninstall>\n";
        for (int i = 0; i < Commands; ++i)
            config += std::string("command ") + TrivialProgram + "\n";
        config += "</oninstall>\n";
        root.addPackage("bench/activate", config);
        marker = root.nativePath("apps/bench/activate/.active");
    }
};

ActivateData& activate() {
    static ActivateData data;
    return data;
}

void BM_Activate(benchmark::State& state) {
    ActivateData& data = activate();
    data.root.use();
    CPackage package(data.id.text());
    for (auto _ : state) {
        package.OnActivatePackage();
        state.PauseTiming();
        if (unlink(data.marker.c_str()) != 0)
            state.SkipWithError("activation wrote no marker");
        state.ResumeTiming();
    }
}

// The same programs started and waited for one after another.
void BM_Activate_Baseline(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(TrivialProgram), nullptr};
    for (auto _ : state) {
        for (int i = 0; i < Commands; ++i) {
            pid_t pid;
            int status = 0;
            if (posix_spawnp(&pid, TrivialProgram, nullptr, nullptr, argv, environ) != 0 ||
                waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError("the program did not run");
                break;
            }
        }
    }
}

// --- AliasUpdate: one block replaced among 2,000 ----------------------------------------------

const int Blocks = 2000;

class AliasProbe : public CPackage {
public:
    using CPackage::CPackage;
    using CPackage::UpdatePkgAliasFile;
};

std::string aliasBlock(const std::string& id) {
    const std::string folder = "C:\\srv\\apps\\" + id + "\\htdocs";
    return "#BEGIN:" + id + "\nAlias /" + id + " \"" + folder + "\"\n<Directory \"" + folder +
           "\">\nOptions +Indexes +FollowSymLinks +MultiViews +IncludesNoExec\n"
           "Order allow,deny\nAllow from all\n</Directory>\n#END:" +
           id + "\n";
}

struct AliasData {
    BenchRoot root{"alias"};
    BaseString id = W("alias/package1000");
    BaseString file, copy;
    Array<Record> web;
    AliasData() {
        std::string text = "# This file contains Apache alias directives extracted from\n"
                           "# Tessaly application package configuration files.\n";
        for (int i = 0; i < Blocks; ++i)
            text += aliasBlock("alias/package" + std::to_string(i));
        root.writeFile("apps/pkgalias.conf", text);
        file = root.path("apps/pkgalias.conf");
        copy = root.path("apps/pkgalias.copy");
        Record& help = web.addNew();
        help.name = W("package1000");
        help.value = W("C:\\srv\\apps\\alias\\package1000\\htdocs");
        help.options = W("browsable|");
    }
};

AliasData& alias() {
    static AliasData data;
    return data;
}

void BM_AliasUpdate(benchmark::State& state) {
    AliasData& data = alias();
    data.root.use();
    AliasProbe package(data.id.text());
    for (auto _ : state)
        package.UpdatePkgAliasFile(data.web, true);
}

// The same file read line by line and written to a new file through the file layer.
void BM_AliasUpdate_Baseline(benchmark::State& state) {
    AliasData& data = alias();
    WideChar buffer[1024];
    for (auto _ : state) {
        kxFile in, out;
        in.Open(data.file.text(), kxFile::ModeRead, kxFile::EncodingText, true);
        out.Open(data.copy.text(), kxFile::ModeWrite, kxFile::EncodingText, true);
        size_t count = 0;
        while (!in.AtEOF() && in.ReadString(buffer, 1024, count))
            out.WriteString(buffer);
        in.Close();
        if (!out.Close())
            state.SkipWithError("the copy failed");
    }
}

} // namespace

BENCHMARK(BM_Activate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Activate_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AliasUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AliasUpdate_Baseline)->Unit(benchmark::kMillisecond);

} // namespace bench
} // namespace tessaly
