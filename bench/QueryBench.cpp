// Keyword queries: a query that reads package.conf, and one served from the settings cache.
#include "BenchSupport.h"
#include "Floor.h"

#include "host/kxFile.h"
#include "packaging/CPackage.h"
#include "tessaly/kxOrvDir.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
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

// A record as the floor builds it: the same three texts in standard strings.
struct FloorRecord {
    std::u16string name, value, options;
};

// What the floor of a data query is given: the file, and the texts its macros stand for.
struct FloorQuery {
    std::string file;
    std::u16string package, root;
};

void appendAscii(std::u16string& out, const char* from, const char* to) {
    out.append(from, to); // every byte of these files is ASCII
}

// The text after a data keyword as a value: blanks skipped, cut at "#" and trailing blanks.
// False when nothing is left.
bool dataValue(const char*& p, const char*& end) {
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == end)
        return false;
    if (const char* hash = static_cast<const char*>(std::memchr(p, '#', end - p)))
        end = hash;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    return true;
}

// One data record over r: $(package) and $(orvroot) replaced and, when one was, the value
// cleaned as a path ("/" as "\", no doubled "\").
void dataRecord(const char* p, const char* end, const FloorQuery& q, FloorRecord& r) {
    r.name.assign(u"data");
    r.value.clear();
    r.options.clear();
    const char* dollar = static_cast<const char*>(std::memchr(p, '$', end - p));
    if (!dollar) {
        appendAscii(r.value, p, end);
        return;
    }
    r.value.reserve(static_cast<size_t>(end - p) + q.package.size());
    bool replaced = false;
    const char* run = p;
    for (const char* c = dollar; c < end;) {
        c = static_cast<const char*>(std::memchr(c, '$', end - c));
        if (!c)
            break;
        const std::u16string* text = nullptr;
        if (end - c >= 10 && std::memcmp(c, "$(package)", 10) == 0)
            text = &q.package;
        else if (end - c >= 10 && std::memcmp(c, "$(orvroot)", 10) == 0)
            text = &q.root;
        if (!text) {
            ++c;
            continue;
        }
        appendAscii(r.value, run, c);
        r.value += *text;
        c += 10;
        run = c;
        replaced = true;
    }
    appendAscii(r.value, run, end);
    if (!replaced)
        return;
    for (char16_t& c : r.value)
        if (c == u'/')
            c = u'\\';
    if (r.value.compare(0, 2, u"\\\\") == 0)
        return;
    size_t w = 0;
    for (size_t i = 0; i < r.value.size(); ++i) {
        if (r.value[i] == u'\\' && i + 1 < r.value.size() && r.value[i + 1] == u'\\')
            ++i;
        r.value[w++] = r.value[i];
    }
    r.value.resize(w);
}

// The lines of the file, found with memchr, tag blocks skipped: the text after every top-level
// data keyword handed to record.
template <class Record> void scanData(const char* p, const char* const end, Record record) {
    int depth = 0;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* lineEnd = nl ? nl : end;
        while (p < lineEnd && (*p == ' ' || *p == '\t'))
            ++p;
        if (p < lineEnd && *p != '#') {
            if (*p == '<')
                depth += (p + 1 < lineEnd && p[1] == '/') ? -1 : 1;
            else if (depth == 0 && lineEnd - p > 4 && std::memcmp(p, "data", 4) == 0 &&
                     (p[4] == ' ' || p[4] == '\t')) {
                const char* value = p + 4;
                const char* valueEnd = lineEnd;
                if (dataValue(value, valueEnd))
                    record(value, valueEnd);
            }
        }
        p = nl ? nl + 1 : end;
    }
}

// The data query's floor: the file read in one go, a new record for every top-level data line.
bool floorDataQuery(const FloorQuery& q, std::vector<FloorRecord>& out) {
    out.clear();
    std::string bytes;
    if (!machine::readWhole(q.file, bytes))
        return false;
    scanData(bytes.data(), bytes.data() + bytes.size(), [&](const char* p, const char* end) {
        out.emplace_back();
        dataRecord(p, end, q, out.back());
    });
    return true;
}

// The tight floor: the file read into a kept buffer without an fstat, each record written over
// the one the caller's array held from the previous answer.
bool tightDataQuery(const FloorQuery& q, machine::KeptBuffer& buffer,
                    std::vector<FloorRecord>& out) {
    if (!machine::readKept(q.file, buffer)) {
        out.clear();
        return false;
    }
    size_t count = 0;
    const char* bytes = buffer.bytes.get();
    scanData(bytes, bytes + buffer.size, [&](const char* p, const char* end) {
        if (count == out.size())
            out.emplace_back();
        dataRecord(p, end, q, out[count++]);
    });
    out.resize(count);
    return true;
}

// For the library's own path cleaning of the server root, which the query substitutes.
class PathProbe : public CPackage {
public:
    using CPackage::CleanPath;
};

FloorQuery floorQueryFor(const BenchRoot& root, const std::string& id) {
    root.use();
    CPackage package(W(id).text());
    FloorQuery q;
    q.file = root.nativePath("apps/" + id + "/package.conf");
    q.package = BaseString(package.GetFullPath()).str();
    BaseString serverRoot = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
    PathProbe::CleanPath(serverRoot);
    q.root = serverRoot.str();
    return q;
}

// The floor must give what the library gives: checked once per package, outside the timing.
bool sameRecords(const BenchRoot& root, const std::string& id, const FloorQuery& q) {
    root.use();
    CPackage package(W(id).text());
    Array<Record> library;
    package.GetKeywordSettings(CPackage::KeywordData, library, false);
    std::vector<FloorRecord> mine, tight;
    machine::KeptBuffer buffer;
    // The tight floor is checked on its second answer too, written over its first.
    if (!floorDataQuery(q, mine) || !tightDataQuery(q, buffer, tight) ||
        !tightDataQuery(q, buffer, tight) || mine.size() != library.getSize() ||
        tight.size() != mine.size())
        return false;
    for (size_t i = 0; i < mine.size(); ++i)
        if (mine[i].name != library[i].name.str() || mine[i].value != library[i].value.str() ||
            mine[i].options != library[i].options.str() || tight[i].name != mine[i].name ||
            tight[i].value != mine[i].value || tight[i].options != mine[i].options)
            return false;
    return true;
}

struct UncachedData {
    BenchRoot root{"uncached"};
    BaseString ordinaryId = W("bench/uncached");
    BaseString denseId = W("bench/dense");
    BaseString ordinaryFile, denseFile;
    FloorQuery ordinaryFloor, denseFloor;
    bool floorsAgree = false;
    UncachedData() {
        root.addPackage("bench/uncached", fill(2000, ordinaryGroup));
        root.addPackage("bench/dense", fill(2000, denseGroup));
        ordinaryFile = root.path("apps/bench/uncached/package.conf");
        denseFile = root.path("apps/bench/dense/package.conf");
        ordinaryFloor = floorQueryFor(root, "bench/uncached");
        denseFloor = floorQueryFor(root, "bench/dense");
        floorsAgree = sameRecords(root, "bench/uncached", ordinaryFloor) &&
                      sameRecords(root, "bench/dense", denseFloor);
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

void floorQuery(benchmark::State& state, const FloorQuery& q) {
    if (!uncached().floorsAgree) {
        state.SkipWithError("the floor's records differ from the library's");
        return;
    }
    std::vector<FloorRecord> records;
    for (auto _ : state) {
        floorDataQuery(q, records);
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["records"] = static_cast<double>(records.size());
}

void tightQuery(benchmark::State& state, const FloorQuery& q) {
    if (!uncached().floorsAgree) {
        state.SkipWithError("the floor's records differ from the library's");
        return;
    }
    machine::KeptBuffer buffer;
    std::vector<FloorRecord> records;
    for (auto _ : state) {
        tightDataQuery(q, buffer, records);
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["records"] = static_cast<double>(records.size());
}

void BM_UncachedQuery(benchmark::State& state) {
    query(state, uncached().ordinaryId);
}

void BM_UncachedQuery_Baseline(benchmark::State& state) {
    readLines(state, uncached().ordinaryFile);
}

void BM_UncachedQuery_Floor(benchmark::State& state) {
    floorQuery(state, uncached().ordinaryFloor);
}

void BM_UncachedQuery_TightFloor(benchmark::State& state) {
    tightQuery(state, uncached().ordinaryFloor);
}

void BM_UncachedQueryDense_TightFloor(benchmark::State& state) {
    tightQuery(state, uncached().denseFloor);
}

void BM_UncachedQueryDense(benchmark::State& state) {
    query(state, uncached().denseId);
}

void BM_UncachedQueryDense_Baseline(benchmark::State& state) {
    readLines(state, uncached().denseFile);
}

void BM_UncachedQueryDense_Floor(benchmark::State& state) {
    floorQuery(state, uncached().denseFloor);
}

struct CachedData {
    BenchRoot root{"cached"};
    BaseString id = W("bench/cached");
    BaseString key = W("bench/cached/6"); // the key text of a perl query
    std::unordered_map<std::basic_string<WideChar>, std::vector<Record>> map;
    std::unordered_map<std::u16string, std::vector<FloorRecord>> floorMap;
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
        std::vector<FloorRecord>& plain = floorMap[key.str()];
        for (const Record& r : records)
            plain.push_back({r.name.str(), r.value.str(), r.options.str()});
        for (int i = 0; i < 40; ++i)
            floorMap[W("bench/other" + std::to_string(i) + "/6").str()] = plain;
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

// The same lookup and copy with standard strings and containers only.
void BM_CachedQuery_Floor(benchmark::State& state) {
    CachedData& data = cached();
    const std::u16string key = data.key.str();
    std::vector<FloorRecord> settings;
    for (auto _ : state) {
        auto found = data.floorMap.find(key);
        settings.assign(found->second.begin(), found->second.end());
        benchmark::DoNotOptimize(settings.data());
    }
    if (settings.size() != 50)
        state.SkipWithError("the map did not hold the 50 records");
}

// --- Growth: the uncached query and validation against the length of package.conf ----------

BenchRoot& growthRoot() {
    static BenchRoot root("growth-query");
    return root;
}

// The package of the given number of lines, written on first use.
const BaseString& growthPackage(int lines) {
    static std::map<int, BaseString> made;
    auto found = made.find(lines);
    if (found != made.end())
        return found->second;
    const std::string id = "growth/lines" + std::to_string(lines);
    growthRoot().addPackage(id, fill(lines, ordinaryGroup));
    return made[lines] = W(id);
}

void Growth_Query(benchmark::State& state) {
    const BaseString& id = growthPackage(static_cast<int>(state.range(0)));
    growthRoot().use();
    CPackage package(id.text());
    Array<Record> settings;
    for (auto _ : state) {
        package.GetKeywordSettings(CPackage::KeywordData, settings, false);
        benchmark::DoNotOptimize(settings.getSize());
    }
    state.counters["records"] = static_cast<double>(settings.getSize());
}

void Growth_Validation(benchmark::State& state) {
    const BaseString& id = growthPackage(static_cast<int>(state.range(0)));
    growthRoot().use();
    CPackage package(id.text());
    Array<BaseString> messages;
    for (auto _ : state) {
        messages.setSize(0);
        benchmark::DoNotOptimize(package.IsPackageConfigValid(messages));
    }
    state.counters["messages"] = static_cast<double>(messages.getSize());
}

} // namespace

BENCHMARK(BM_UncachedQuery);
BENCHMARK(BM_UncachedQuery_Floor);
BENCHMARK(BM_UncachedQuery_TightFloor);
BENCHMARK(BM_UncachedQuery_Baseline);
BENCHMARK(BM_UncachedQueryDense);
BENCHMARK(BM_UncachedQueryDense_Floor);
BENCHMARK(BM_UncachedQueryDense_TightFloor);
BENCHMARK(BM_UncachedQueryDense_Baseline);
BENCHMARK(BM_CachedQuery);
BENCHMARK(BM_CachedQuery_Floor);
BENCHMARK(BM_CachedQuery_Baseline);
BENCHMARK(Growth_Query)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(Growth_Validation)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

} // namespace bench
} // namespace tessaly
