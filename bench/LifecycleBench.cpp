// Lifecycle: activating a package whose install step runs programs, and replacing one block of a
// large alias file.
#include "BenchSupport.h"
#include "Floor.h"

#include "host/kxFile.h"
#include "packaging/CPackage.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tessaly {
namespace bench {
namespace {

typedef CPackage::NameValue_Tag Record;

const int Commands = 10;
const char* const TrivialProgram = "true"; // found on PATH, does nothing, exits 0

// --- Activate: ten command entries, a web folder, the durable marker --------------------------

const char* const AliasHeader = "# This file contains Apache alias directives extracted from\n"
                                "# Tessaly application package configuration files.\n";

struct ActivateData {
    BenchRoot root{"activate"};
    BenchRoot floorRoot{"activate-floor"};
    BaseString id = W("bench/activate");
    std::string config;
    std::string block; // what activation appends to the alias file
    bool floorAgrees = false;
    ActivateData() {
        config = "name Activate\n<oninstall>\n";
        for (int i = 0; i < Commands; ++i)
            config += std::string("command ") + TrivialProgram + "\n";
        config += "</oninstall>\n<web>\n    activate $(package)/htdocs\n</web>\n";
        for (BenchRoot* r : {&root, &floorRoot}) {
            r->addPackage("bench/activate", config);
            r->writeFile("apps/pkgalias.conf", AliasHeader);
        }
        floorRoot.makeFolder("apps/.tessaly"); // the library makes its own at its first entry
        // The block as the library writes it (folder, access lines) for the floor to append: one
        // activation, outside the timing.
        root.use();
        CPackage package(id.text());
        package.OnActivatePackage();
        std::string text;
        machine::readWhole(root.nativePath("apps/pkgalias.conf"), text);
        block = text.substr(std::string(AliasHeader).size());
        reset(root);
    }
    void reset(const BenchRoot& r) const {
        unlink(r.nativePath("apps/bench/activate/.active").c_str());
        machine::writePlain(r.nativePath("apps/pkgalias.conf"), AliasHeader);
    }
};

ActivateData& activate() {
    static ActivateData data;
    return data;
}

bool activateFloor(const ActivateData& data, const BenchRoot& r, std::string& scratch);

// The fields of a journal entry other than its time and process: account, operation, package,
// result.
std::string journalFields(const std::string& journal) {
    if (journal.empty())
        return std::string();
    const size_t start = journal.rfind('\n', journal.size() - 2);
    std::string line = journal.substr(start == std::string::npos ? 0 : start + 1);
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            break;
        at = tab + 1;
    }
    std::string kept;
    for (size_t i = 0; i < fields.size(); ++i)
        if (i != 0 && i != 2)
            kept += fields[i] + "|";
    return kept;
}

// The floor's files must be the library's: the alias file byte for byte, the marker but its date,
// the journal's last entry but its time and process.
bool floorAgrees(ActivateData& data) {
    std::string scratch, mine, theirs, mineMarker, theirMarker, mineJournal, theirJournal;
    data.reset(data.root);
    data.reset(data.floorRoot);
    data.root.use();
    CPackage package(data.id.text());
    package.OnActivatePackage();
    if (!activateFloor(data, data.floorRoot, scratch))
        return false;
    bool same =
        machine::readWhole(data.root.nativePath("apps/pkgalias.conf"), theirs) &&
        machine::readWhole(data.floorRoot.nativePath("apps/pkgalias.conf"), mine) &&
        mine == theirs &&
        machine::readWhole(data.root.nativePath("apps/bench/activate/.active"), theirMarker) &&
        machine::readWhole(data.floorRoot.nativePath("apps/bench/activate/.active"), mineMarker) &&
        mineMarker.substr(0, mineMarker.find("date")) ==
            theirMarker.substr(0, theirMarker.find("date")) &&
        machine::readWhole(data.root.nativePath("apps/.tessaly/journal"), theirJournal) &&
        machine::readWhole(data.floorRoot.nativePath("apps/.tessaly/journal"), mineJournal) &&
        !theirJournal.empty() && journalFields(mineJournal) == journalFields(theirJournal);
    data.reset(data.root);
    data.reset(data.floorRoot);
    return same;
}

void BM_Activate(benchmark::State& state) {
    ActivateData& data = activate();
    static const bool agrees = floorAgrees(data);
    benchmark::DoNotOptimize(agrees);
    data.root.use();
    CPackage package(data.id.text());
    for (auto _ : state) {
        package.OnActivatePackage();
        state.PauseTiming();
        if (access(data.root.nativePath("apps/bench/activate/.active").c_str(), F_OK) != 0)
            state.SkipWithError("activation wrote no marker");
        data.reset(data.root);
        state.ResumeTiming();
    }
}

// What an activation of this package must do, on the same files: package.conf read, the same
// lines echoed, the ten programs run, the block appended to the alias file and the marker
// written, both replaced durably, the change stamp touched, the entry appended to the journal
// and flushed (the account's name looked up once for the process).
bool activateFloor(const ActivateData& data, const BenchRoot& r, std::string& scratch) {
    if (!machine::readWhole(r.nativePath("apps/bench/activate/package.conf"), scratch))
        return false;
    static const std::string header(219, '-');
    std::string echo = header + "\n";
    if (::write(1, echo.data(), echo.size()) < 0)
        return false;
    for (int i = 0; i < Commands; ++i) {
        static const char line[] = "\tCommand: true\n";
        if (::write(1, line, sizeof line - 1) < 0 || !machine::spawnAndWait(TrivialProgram))
            return false;
    }
    const std::string alias = r.nativePath("apps/pkgalias.conf");
    if (!machine::readWhole(alias, scratch))
        return false;
    scratch += data.block;
    if (!machine::replaceDurably(alias, scratch))
        return false;
    const std::string marker = "format\t100\nstatus\tactivated\ndate\t" +
                               std::to_string(static_cast<long>(std::time(nullptr))) + "\n";
    if (!machine::replaceDurably(r.nativePath("apps/bench/activate/.active"), marker))
        return false;
    int fd = ::open(r.nativePath("apps/.update").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool touched = ::futimens(fd, nullptr) == 0;
    if (::close(fd) != 0 || !touched)
        return false;
    static const std::string account = [] {
        const struct passwd* entry = ::getpwuid(::geteuid());
        return entry ? std::string(entry->pw_name) : std::to_string(::geteuid());
    }();
    const time_t now = std::time(nullptr);
    struct tm utc;
    char when[32];
    if (!::gmtime_r(&now, &utc) ||
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return false;
    const std::string entry = std::string(when) + "\t" + account + "\t" +
                              std::to_string(::getpid()) + "\tactivate\tbench/activate\tok\n";
    return machine::appendDurably(r.nativePath("apps/.tessaly/journal"), entry);
}

void BM_Activate_Floor(benchmark::State& state) {
    ActivateData& data = activate();
    static const bool agrees = floorAgrees(data);
    if (!agrees) {
        state.SkipWithError("the floor's files differ from the library's");
        return;
    }
    std::string scratch;
    for (auto _ : state) {
        if (!activateFloor(data, data.floorRoot, scratch))
            state.SkipWithError("the floor failed");
        state.PauseTiming();
        data.reset(data.floorRoot);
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

// --- AliasUpdate: one block moved to the end among 2,000 --------------------------------------
// Each update takes the next package in turn, so every update changes the file: the first block
// moves to the end.

class AliasProbe : public CPackage {
public:
    using CPackage::CPackage;
    using CPackage::UpdatePkgAliasFile;
};

std::string aliasId(int i) {
    return "alias/package" + std::to_string(i);
}

std::string aliasFolder(const std::string& id) {
    std::string folder = "C:\\srv\\apps\\" + id + "\\htdocs";
    for (char& c : folder)
        if (c == '/')
            c = '\\';
    return folder;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The floor of one update: the file read whole, the package's block found with a substring
// search and cut out, the new block appended, the file replaced durably.
bool aliasFloor(const std::string& path, int i, const std::string& block, std::string& in,
                std::string& out) {
    if (!machine::readWhole(path, in))
        return false;
    const std::string id = aliasId(i);
    const std::string begin = "\n#BEGIN:" + id + "\n", end = "\n#END:" + id + "\n";
    size_t b = in.find(begin);
    size_t e = b == std::string::npos ? b : in.find(end, b);
    out.clear();
    if (e == std::string::npos) {
        out = in;
    } else {
        out.append(in, 0, b + 1);
        out.append(in, e + end.size(), std::string::npos);
    }
    out += block;
    return machine::replaceDurably(path, out);
}

struct AliasData {
    int blocks;
    BenchRoot root, floorRoot;
    std::vector<std::unique_ptr<AliasProbe>> packages;
    std::vector<Array<Record>> web;
    std::vector<std::string> block; // each package's block as the library writes it
    std::string floorFile;
    int next = 0, floorNext = 0;
    bool floorAgrees = false;
    explicit AliasData(int n)
        : blocks(n), root("alias" + std::to_string(n)),
          floorRoot("alias-floor" + std::to_string(n)) {
        root.use();
        for (int i = 0; i < n; ++i) {
            packages.emplace_back(new AliasProbe(W(aliasId(i)).text()));
            web.emplace_back();
            Record& entry = web.back().addNew();
            entry.name = W("package" + std::to_string(i));
            entry.value = W(aliasFolder(aliasId(i)));
            entry.options = W("browsable|");
        }
        // The library's block of package 0 is the pattern of every block; the file holds them all.
        const std::string file = root.nativePath("apps/pkgalias.conf");
        root.writeFile("apps/pkgalias.conf", AliasHeader);
        packages[0]->UpdatePkgAliasFile(web[0], true);
        std::string pattern;
        machine::readWhole(file, pattern);
        pattern.erase(0, std::string(AliasHeader).size());
        std::string text = AliasHeader;
        for (int i = 0; i < n; ++i) {
            block.push_back(pattern);
            replaceAll(block.back(), "package0", "package" + std::to_string(i));
            text += block.back();
        }
        root.writeFile("apps/pkgalias.conf", text);
        floorRoot.writeFile("apps/pkgalias.conf", text);
        floorFile = floorRoot.nativePath("apps/pkgalias.conf");
        // One update of each, compared byte for byte.
        update();
        std::string in, out, theirs;
        floorAgrees = floorUpdate(in, out) && machine::readWhole(file, theirs) && theirs == out;
    }
    void update() {
        int i = next++ % blocks;
        packages[static_cast<size_t>(i)]->UpdatePkgAliasFile(web[static_cast<size_t>(i)], true);
    }
    bool floorUpdate(std::string& in, std::string& out) {
        int i = floorNext++ % blocks;
        return aliasFloor(floorFile, i, block[static_cast<size_t>(i)], in, out);
    }
};

AliasData& alias(int n = 2000) {
    static std::map<int, std::unique_ptr<AliasData>> made;
    std::unique_ptr<AliasData>& data = made[n];
    if (!data)
        data.reset(new AliasData(n));
    return *data;
}

void aliasUpdates(benchmark::State& state, AliasData& data) {
    data.root.use();
    for (auto _ : state)
        data.update();
}

void BM_AliasUpdate(benchmark::State& state) {
    aliasUpdates(state, alias());
}

void Growth_AliasUpdate(benchmark::State& state) {
    aliasUpdates(state, alias(static_cast<int>(state.range(0))));
}

void BM_AliasUpdate_Floor(benchmark::State& state) {
    AliasData& data = alias();
    if (!data.floorAgrees) {
        state.SkipWithError("the floor's file differs from the library's");
        return;
    }
    std::string in, out;
    for (auto _ : state)
        if (!data.floorUpdate(in, out))
            state.SkipWithError("the floor failed");
}

// The same file read line by line and written to a new file through the file layer.
void BM_AliasUpdate_Baseline(benchmark::State& state) {
    AliasData& data = alias();
    const BaseString file = data.root.path("apps/pkgalias.conf");
    const BaseString copy = data.root.path("apps/pkgalias.copy");
    WideChar buffer[1024];
    for (auto _ : state) {
        kxFile in, out;
        in.Open(file.text(), kxFile::ModeRead, kxFile::EncodingText, true);
        out.Open(copy.text(), kxFile::ModeWrite, kxFile::EncodingText, true);
        size_t count = 0;
        while (!in.AtEOF() && in.ReadString(buffer, 1024, count))
            out.WriteString(buffer);
        in.Close();
        if (!out.Close())
            state.SkipWithError("the copy failed");
    }
}

} // namespace

// An activation starts ten programs, and what a start costs drifts on this machine by a fifth
// within seconds: the activation cases take twice the repetitions, of several activations each,
// so that their medians compare the work and not the drift.
BENCHMARK(BM_Activate)->Unit(benchmark::kMillisecond)->MinTime(0.1)->Repetitions(120);
BENCHMARK(BM_Activate_Floor)->Unit(benchmark::kMillisecond)->MinTime(0.1)->Repetitions(120);
BENCHMARK(BM_Activate_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.1)->Repetitions(120);
BENCHMARK(BM_AliasUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AliasUpdate_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AliasUpdate_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Growth_AliasUpdate)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

} // namespace bench
} // namespace tessaly
