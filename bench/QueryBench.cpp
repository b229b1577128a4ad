// Keyword queries: a query that reads package.conf, and one served from the settings cache.
#include "BenchSupport.h"

#include "host/kxFile.h"
#include "packaging/CPackage.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaly {
namespace bench {
namespace {

typedef CPackage::NameValue_Tag Record;

// Writes lines from groups of lines until the file holds the given number of lines.
std::string fill(int lines, const std::vector<std::string> (*group)(const std::string&)) {
    std::ostringstream out;
    out << "name Large Package\nvendor Bench Labs\nversion 4.2.1\n";
    int written = 3;
    for (int i = 0; written < lines; ++i) {
        for (const std::string& line : group(std::to_string(i))) {
            if (written == lines)
                break;
            out << line << "\n";
            ++written;
        }
    }
    return out.str();
}

// A large package as authors write them: environment, web, help and event blocks, comments,
// and one data line in ten (half of them with a macro).
const std::vector<std::string> ordinaryGroup(const std::string& n) {
    return {
        "# area " + n + ": its data, web folder, help and install steps",
        "data $(package)/data/sets/set" + n,
        "setenv BENCH_HOME_" + n + " $(package)/var/" + n,
        "appendenv PATH $(package)/bin/area" + n,
        "<web browsable>",
        "    alias" + n + " $(package)/htdocs/area" + n,
        "    help" + n + " $(package)/htdocs/help" + n,
        "</web>",
        "<helpdoc>",
        "    title Guide number " + n,
        "    location $(package)/doc/guide" + n + ".html",
        "</helpdoc>",
        "",
        "<oninstall>",
        "    command mkdir $(package)/var/" + n,
        "    copy -from $(package)/setup/" + n + " -to $(orvroot)/shared/" + n,
        "</oninstall>",
        "data C:/shared/sets/common" + n + "   # shared with other packages",
        "perl lib $(package)/lib/perl5/area" + n,
        "require vendor" + n + "/package" + n,
    };
}

// The same size with a data line in four (two thirds of them with a macro): the cost of the
// records themselves.
const std::vector<std::string> denseGroup(const std::string& n) {
    return {
        "data $(package)/data/sets/set" + n,
        "# data sets of group " + n + ", kept beside the package",
        "setenv BENCH_VAR_" + n + " $(package)/var/" + n,
        "<web browsable>",
        "    alias" + n + " $(package)/htdocs/area" + n,
        "</web>",
        "data C:/shared/sets/common" + n + "   # shared with other packages",
        "",
        "perl lib $(package)/lib/perl5/group" + n,
        "require vendor" + n + "/package" + n,
        "    data $(orvroot)/shared/extra" + n,
        "helpdoc title Guide number " + n,
    };
}

struct UncachedData {
    BenchRoot root{"uncached"};
    BaseString ordinaryId = W("bench/uncached");
    BaseString denseId = W("bench/dense");
    BaseString ordinaryFile, denseFile;
    UncachedData() {
        root.addPackage("bench/uncached", fill(2000, ordinaryGroup));
        root.addPackage("bench/dense", fill(2000, denseGroup));
        ordinaryFile = root.path("apps/bench/uncached/package.conf");
        denseFile = root.path("apps/bench/dense/package.conf");
    }
};

UncachedData& uncached() {
    static UncachedData data;
    return data;
}

void query(benchmark::State& state, const BaseString& id) {
    uncached().root.use();
    CPackage package(id.text());
    Array<Record> settings;
    for (auto _ : state) {
        package.GetKeywordSettings(CPackage::KeywordData, settings, false);
        benchmark::DoNotOptimize(settings.getSize());
    }
    state.counters["records"] = static_cast<double>(settings.getSize());
}

void readLines(benchmark::State& state, const BaseString& path) {
    uncached().root.use();
    WideChar buffer[512];
    size_t lines = 0;
    for (auto _ : state) {
        kxFile file;
        file.Open(path.text(), kxFile::ModeRead, kxFile::EncodingText, true);
        size_t count = 0;
        lines = 0;
        while (!file.AtEOF() && file.ReadString(buffer, 512, count)) {
            benchmark::DoNotOptimize(buffer);
            ++lines;
        }
        file.Close();
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_UncachedQuery(benchmark::State& state) {
    query(state, uncached().ordinaryId);
}

void BM_UncachedQuery_Baseline(benchmark::State& state) {
    readLines(state, uncached().ordinaryFile);
}

void BM_UncachedQueryDense(benchmark::State& state) {
    query(state, uncached().denseId);
}

void BM_UncachedQueryDense_Baseline(benchmark::State& state) {
    readLines(state, uncached().denseFile);
}

struct CachedData {
    BenchRoot root{"cached"};
    BaseString id = W("bench/cached");
    BaseString key = W("bench/cached/6"); // the key text of a perl query
    std::unordered_map<std::basic_string<WideChar>, std::vector<Record>> map;
    CachedData() {
        std::ostringstream config;
        config << "name Cached\n";
        for (int i = 0; i < 50; ++i)
            config << "perl lib $(package)/lib/perl5/module" << i << "\n";
        root.addPackage("bench/cached", config.str());
        root.use();
        // The first query reads the file and stores the records; later ones are cache hits.
        CPackage package(id.text());
        Array<Record> records;
        package.GetKeywordSettings(CPackage::KeywordPerl, records, false);
        map[key.str()] = std::vector<Record>(records.begin(), records.end());
        // A few neighbours, as a real process would hold.
        for (int i = 0; i < 40; ++i)
            map[W("bench/other" + std::to_string(i) + "/6").str()] = map[key.str()];
    }
};

CachedData& cached() {
    static CachedData data;
    return data;
}

void BM_CachedQuery(benchmark::State& state) {
    CachedData& data = cached();
    data.root.use();
    CPackage package(data.id.text());
    Array<Record> settings;
    for (auto _ : state) {
        package.GetKeywordSettings(CPackage::KeywordPerl, settings, false);
        benchmark::DoNotOptimize(settings.getSize());
    }
    if (settings.getSize() != 50)
        state.SkipWithError("the perl query did not return the 50 cached records");
}

void BM_CachedQuery_Baseline(benchmark::State& state) {
    CachedData& data = cached();
    std::vector<Record> settings;
    for (auto _ : state) {
        auto found = data.map.find(data.key.str());
        settings.clear();
        settings.insert(settings.end(), found->second.begin(), found->second.end());
        benchmark::DoNotOptimize(settings.data());
    }
    if (settings.size() != 50)
        state.SkipWithError("the map did not hold the 50 records");
}

} // namespace

BENCHMARK(BM_UncachedQuery);
BENCHMARK(BM_UncachedQuery_Baseline);
BENCHMARK(BM_UncachedQueryDense);
BENCHMARK(BM_UncachedQueryDense_Baseline);
BENCHMARK(BM_CachedQuery);
BENCHMARK(BM_CachedQuery_Baseline);

} // namespace bench
} // namespace tessaly
