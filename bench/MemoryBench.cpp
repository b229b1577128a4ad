// Resident memory of the settings table holding many entries, against the bytes of their keys
// and records. Meant to run alone in a fresh process (bench/run does so), so that the growth of
// the resident set is the table's.
#include "BenchSupport.h"

#include "model/SettingsTable.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace tessaly {
namespace bench {
namespace {

typedef CPackage::NameValue_Tag Record;

// Resident bytes of this process, or 0 where /proc is not there.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

size_t units(const BaseString& s) {
    return s.length();
}

// Entry i: package vendorV/packageP, one of the cached keywords, with the records such a query
// gives (identity lines, requirements, perl libraries, environment settings).
void makeEntry(size_t i, BaseString& key, Array<Record>& records) {
    static const int keywords[] = {1, 2, 3, 4, 6, 10};
    const int keyword = keywords[i % 6];
    const std::string id = "vendor" + std::to_string(i / 600) + "/package" + std::to_string(i / 6);
    const std::string folder =
        "C:\\srv\\apps\\vendor" + std::to_string(i / 600) + "\\package" + std::to_string(i / 6);
    key = W(id + "/" + std::to_string(keyword));
    records.clear();
    switch (keyword) {
    case 1:
        records.addNew().name = W("name");
        records[0].value = W("Package number " + std::to_string(i / 6));
        break;
    case 2:
        records.addNew().name = W("vendor");
        records[0].value = W("Vendor Labs " + std::to_string(i / 600));
        break;
    case 3:
        records.addNew().name = W("version");
        records[0].value = W("2." + std::to_string(i % 17) + "." + std::to_string(i % 5));
        break;
    case 4:
        records.addNew().name = W("orvane/core");
        records.addNew().name = W("vendor" + std::to_string(i / 600) + "/common");
        break;
    case 6:
        for (int k = 0; k < 3; ++k) {
            Record& r = records.addNew();
            r.name = W("lib");
            r.value = W(folder + "\\lib\\perl5\\part" + std::to_string(k));
        }
        break;
    default:
        for (int k = 0; k < 2; ++k) {
            Record& r = records.addNew();
            r.name = W("PACKAGE_" + std::to_string(i / 6) + "_HOME" + std::to_string(k));
            r.value = W(folder);
        }
        break;
    }
}

void BM_CacheMemory(benchmark::State& state) {
    const size_t entries = static_cast<size_t>(state.range(0));
    double rss = 0, payload = 0;
    for (auto _ : state) {
        BaseString key;
        Array<Record> records;
        makeEntry(0, key, records); // the scratch objects reach their size before measuring
        SettingsTable* table = new SettingsTable(31);
        double before = residentBytes();
        size_t bytes = 0;
        for (size_t i = 0; i < entries; ++i) {
            makeEntry(i, key, records);
            size_t n = units(key);
            for (const Record& r : records)
                n += units(r.name) + units(r.value) + units(r.options);
            bytes += n * sizeof(WideChar);
            table->put(key, SettingsTable::hash(key), records);
        }
        double after = residentBytes();
        if (table->entryCount() != entries)
            state.SkipWithError("the table lost entries");
        rss = after - before;
        payload = static_cast<double>(bytes);
        delete table;
    }
    if (rss <= 0)
        state.SkipWithError("resident memory cannot be read on this host");
    state.counters["resident_bytes"] = rss;
    state.counters["payload_bytes"] = payload;
    state.counters["ratio"] = payload > 0 ? rss / payload : 0;
}

} // namespace

BENCHMARK(BM_CacheMemory)->Arg(100000)->Iterations(1);

} // namespace bench
} // namespace tessaly
