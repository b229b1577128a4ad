// Discovery: the package iterator over a large apps folder, and the required-package walk over
// a large layered graph.
#include "BenchSupport.h"
#include "FolderTest.h"

#include "packaging/CPackage.h"
#include "packaging/CPackageIterator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaly {
namespace bench {
namespace {

// --- Iterate10k: 100 vendors of 100 packages --------------------------------------------------

// Vendors of 100 packages each (fewer when the whole is smaller).
struct IterateData {
    BenchRoot root;
    size_t size;
    explicit IterateData(int n)
        : root("iterate" + std::to_string(n)), size(static_cast<size_t>(n)) {
        const int perVendor = std::min(n, 100);
        for (int i = 0; i < n; ++i)
            root.addPackage("vendor" + std::to_string(i / perVendor) + "/package" +
                                std::to_string(i % perVendor),
                            "name Package " + std::to_string(i) + "\nversion 1.0\n");
    }
};

IterateData& iterate(int n = 10000) {
    static std::map<int, std::unique_ptr<IterateData>> made;
    std::unique_ptr<IterateData>& data = made[n];
    if (!data)
        data.reset(new IterateData(n));
    return *data;
}

void iterateAll(benchmark::State& state, IterateData& data) {
    data.root.use();
    size_t count = 0;
    for (auto _ : state) {
        CPackageIterator packages(packageutils::AllPackages);
        CPackage package;
        count = 0;
        while (packages.GetNextPackage(package))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    if (count != data.size)
        state.SkipWithError("the iterator did not list every package");
}

void BM_Iterate10k(benchmark::State& state) {
    iterateAll(state, iterate());
}

void Growth_Iterator(benchmark::State& state) {
    iterateAll(state, iterate(static_cast<int>(state.range(0))));
}

// The folder's entries that are folders and not hidden, sorted by name as the iterator lists them
// (for these names byte order is the iterator's order).
void sortedFolders(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return;
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.' && isFolder(dirfd(dir), e))
            names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
}

const std::vector<std::string>& iteratorIds() {
    static const std::vector<std::string> listed = [] {
        iterate().root.use();
        std::vector<std::string> out;
        CPackageIterator packages(packageutils::AllPackages);
        CPackage package;
        while (packages.GetNextPackage(package))
            out.push_back(BaseString(package.GetPackageId()).toUtf8());
        return out;
    }();
    return listed;
}

// The floor of AllPackages: the two levels listed and sorted, one read test of package.conf per
// package folder, the ids collected in order.
void BM_Iterate10k_Floor(benchmark::State& state) {
    const std::string apps = iterate().root.nativePath("apps") + "/";
    std::vector<std::string> ids, vendors, packages;
    std::string path;
    for (auto _ : state) {
        ids.clear();
        sortedFolders(apps, vendors);
        for (const std::string& v : vendors) {
            sortedFolders(apps + v, packages);
            for (const std::string& p : packages) {
                path.assign(apps).append(v).append("/").append(p).append("/package.conf");
                if (access(path.c_str(), R_OK) == 0)
                    ids.push_back(v + "/" + p);
            }
        }
        benchmark::DoNotOptimize(ids.data());
    }
    // The floor must list what the iterator lists, in its order.
    if (ids != iteratorIds())
        state.SkipWithError("the floor's ids differ from the iterator's");
}

// The tight floor of AllPackages: one descriptor per vendor folder, its entries listed into kept
// buffers and sorted, one faccessat of "<package>/package.conf" relative to the vendor, and each
// id written over the string of the previous walk.
struct TightListing {
    std::vector<std::string> names;
    size_t size = 0;
    void list(int dirFd) {
        size = 0;
        DIR* dir = fdopendir(dirFd);
        if (!dir) {
            close(dirFd);
            return;
        }
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.' || !isFolder(dirfd(dir), e))
                continue;
            if (size == names.size())
                names.emplace_back();
            names[size++].assign(e->d_name);
        }
        closedir(dir);
        std::sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(size));
    }
};

size_t tightIterate(const std::string& apps, TightListing& vendors, TightListing& packages,
                    std::vector<std::string>& ids, std::string& path) {
    size_t count = 0;
    const int appsFd = open(apps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (appsFd < 0)
        return 0;
    vendors.list(dup(appsFd));
    for (size_t v = 0; v < vendors.size; ++v) {
        const std::string& vendor = vendors.names[v];
        const int vendorFd = openat(appsFd, vendor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (vendorFd < 0)
            continue;
        packages.list(dup(vendorFd));
        for (size_t p = 0; p < packages.size; ++p) {
            const std::string& package = packages.names[p];
            path.assign(package).append("/package.conf");
            if (faccessat(vendorFd, path.c_str(), R_OK, 0) != 0)
                continue;
            if (count == ids.size())
                ids.emplace_back();
            ids[count++].assign(vendor).append("/").append(package);
        }
        close(vendorFd);
    }
    close(appsFd);
    return count;
}

void BM_Iterate10k_TightFloor(benchmark::State& state) {
    const std::string apps = iterate().root.nativePath("apps");
    TightListing vendors, packages;
    std::vector<std::string> ids;
    std::string path;
    size_t count = tightIterate(apps, vendors, packages, ids, path);
    ids.resize(count);
    if (ids != iteratorIds()) {
        state.SkipWithError("the tight floor's ids differ from the iterator's");
        return;
    }
    for (auto _ : state) {
        count = tightIterate(apps, vendors, packages, ids, path);
        benchmark::DoNotOptimize(count);
    }
    if (count != iteratorIds().size())
        state.SkipWithError("the tight floor did not list every package");
}

// The tight floor's curve over the sizes of Growth_Iterator: what listing the folders and one
// test a package cost the system as the root grows, which is not the library's to remove.
void Growth_IteratorTightFloor(benchmark::State& state) {
    IterateData& data = iterate(static_cast<int>(state.range(0)));
    data.root.use();
    const std::string apps = data.root.nativePath("apps");
    TightListing vendors, packages;
    std::vector<std::string> ids, listed;
    std::string path;
    {
        CPackageIterator each(packageutils::AllPackages);
        CPackage package;
        while (each.GetNextPackage(package))
            listed.push_back(BaseString(package.GetPackageId()).toUtf8());
    }
    size_t count = tightIterate(apps, vendors, packages, ids, path);
    ids.resize(count);
    if (ids != listed) {
        state.SkipWithError("the tight floor's ids differ from the iterator's");
        return;
    }
    for (auto _ : state) {
        count = tightIterate(apps, vendors, packages, ids, path);
        benchmark::DoNotOptimize(count);
    }
}

// The folders two levels down, each with the read tests for package.conf, .active and
// .embedded, and the ids of those with a package.conf.
void BM_Iterate10k_Baseline(benchmark::State& state) {
    const std::string apps = iterate().root.nativePath("apps");
    std::vector<std::string> ids;
    for (auto _ : state) {
        ids.clear();
        DIR* top = opendir(apps.c_str());
        if (!top)
            break;
        while (struct dirent* v = readdir(top)) {
            if (v->d_name[0] == '.' || !isFolder(dirfd(top), v))
                continue;
            const std::string vendorDir = apps + "/" + v->d_name;
            DIR* inner = opendir(vendorDir.c_str());
            if (!inner)
                continue;
            while (struct dirent* p = readdir(inner)) {
                if (p->d_name[0] == '.' || !isFolder(dirfd(inner), p))
                    continue;
                const std::string folder = vendorDir + "/" + p->d_name + "/";
                bool config = access((folder + "package.conf").c_str(), R_OK) == 0;
                bool active = access((folder + ".active").c_str(), R_OK) == 0;
                bool embedded = access((folder + ".embedded").c_str(), R_OK) == 0;
                benchmark::DoNotOptimize(active);
                benchmark::DoNotOptimize(embedded);
                if (config)
                    ids.push_back(std::string(v->d_name) + "/" + p->d_name);
            }
            closedir(inner);
        }
        closedir(top);
        benchmark::DoNotOptimize(ids.data());
    }
    if (ids.size() != 10000)
        state.SkipWithError("the walk did not find 10,000 packages");
}

// --- Requires: layers of packages, each requiring 3 of the next layer -------------------------

const int Layers = 10;

std::string layeredId(int size, int layer, int index) {
    return "req" + std::to_string(size) + "/l" + std::to_string(layer) + "p" +
           std::to_string(index);
}

// size packages in Layers layers; the root requires the whole first layer, and package i of a
// layer requires packages i, i+1 and i+2 (modulo the width) of the next.
struct RequiresData {
    int size;
    BaseString rootId;
    std::unordered_map<BaseString::Storage, std::vector<BaseString::Storage>> requires_;
    std::vector<BaseString::Storage> order; // what the library lists, in its order

    RequiresData(BenchRoot& root, int n) : size(n) {
        const int width = n / Layers;
        const std::string rootName = "req" + std::to_string(n) + "/root";
        rootId = W(rootName);
        std::string config = "name Root\n";
        std::vector<BaseString::Storage>& top = requires_[rootId.str()];
        for (int i = 0; i < width; ++i) {
            config += "require " + layeredId(n, 0, i) + "\n";
            top.push_back(W(layeredId(n, 0, i)).str());
        }
        root.addPackage(rootName, config);
        for (int layer = 0; layer < Layers; ++layer) {
            for (int i = 0; i < width; ++i) {
                const std::string id = layeredId(n, layer, i);
                std::string text = "name Layer " + std::to_string(layer) + "\n";
                std::vector<BaseString::Storage>& next = requires_[W(id).str()];
                if (layer + 1 < Layers) {
                    for (int k = 0; k < 3; ++k) {
                        const std::string req = layeredId(n, layer + 1, (i + k) % width);
                        text += "require " + req + " 1.0\n";
                        next.push_back(W(req).str());
                    }
                }
                root.addPackage(id, text);
            }
        }
        // The first walk reads every package.conf; the walks measured are served by the cache.
        root.use();
        CPackage package(rootId.text());
        Array<BaseString> listed;
        package.GetRequiredPackages(listed, false);
        if (static_cast<int>(listed.getSize()) != n)
            throw std::runtime_error("the layered graph did not list every package");
        for (const BaseString& id : listed)
            order.push_back(id.str());
    }
};

BenchRoot& requiresRoot() {
    static BenchRoot root("requires");
    return root;
}

RequiresData& requiresData(int n) {
    static std::map<int, std::unique_ptr<RequiresData>> made;
    std::unique_ptr<RequiresData>& data = made[n];
    if (!data)
        data.reset(new RequiresData(requiresRoot(), n));
    return *data;
}

void BM_Requires(benchmark::State& state) {
    RequiresData& data = requiresData(static_cast<int>(state.range(0)));
    requiresRoot().use();
    CPackage package(data.rootId.text());
    // Every timed walk lists into the array that holds the previous answer, as a caller asking
    // in a loop does, at every size: without the first walk here, the largest sizes, timed one
    // walk a repetition, would be the only ones to list into an empty array.
    Array<BaseString> listed;
    package.GetRequiredPackages(listed, false);
    for (auto _ : state) {
        package.GetRequiredPackages(listed, false);
        benchmark::DoNotOptimize(listed.getSize());
    }
    if (static_cast<int>(listed.getSize()) != data.size)
        state.SkipWithError("the walk did not list every package");
}

void Growth_Requires(benchmark::State& state) {
    BM_Requires(state);
}

void walk(const RequiresData& data, const BaseString::Storage& id, const BaseString::Storage& root,
          std::unordered_set<BaseString::Storage>& listed, std::vector<BaseString::Storage>& out,
          unsigned depth) {
    if (depth >= 40)
        return;
    auto found = data.requires_.find(id);
    if (found == data.requires_.end())
        return;
    for (const BaseString::Storage& next : found->second) {
        if (next == root || !listed.insert(next).second)
            continue;
        out.push_back(next);
        walk(data, next, root, listed, out, depth + 1);
    }
}

// The same depth-first walk with the same duplicate test, on the graph held in memory in standard
// containers: the floor, and the baseline before floors were named.
void BM_Requires_Floor(benchmark::State& state) {
    RequiresData& data = requiresData(static_cast<int>(state.range(0)));
    std::vector<BaseString::Storage> out;
    for (auto _ : state) {
        std::unordered_set<BaseString::Storage> listed;
        out.clear();
        walk(data, data.rootId.str(), data.rootId.str(), listed, out, 0);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != data.order)
        state.SkipWithError("the floor's list differs from the library's");
}

// The floor's own growth, beside the library's: how far the memory the walk touches makes the cost
// per package grow on this machine.
void Growth_RequiresFloor(benchmark::State& state) {
    BM_Requires_Floor(state);
}

// The tight floor of the walk: the graph in a std::unordered_map from id to node, one hash
// look-up per edge, the duplicate test on the node found (its mark against the walk's generation,
// so nothing is cleared between walks), and each id written over the string of the previous
// answer.
struct TightGraph {
    struct Node {
        std::vector<const BaseString::Storage*> required;
        mutable unsigned mark = 0;
    };
    std::unordered_map<BaseString::Storage, Node> nodes;
    const BaseString::Storage* root = nullptr;
    mutable unsigned generation = 0;

    explicit TightGraph(const RequiresData& data) {
        for (const auto& entry : data.requires_)
            nodes[entry.first];
        for (const auto& entry : data.requires_) {
            Node& node = nodes[entry.first];
            for (const BaseString::Storage& next : entry.second)
                node.required.push_back(&nodes.find(next)->first);
        }
        root = &nodes.find(data.rootId.str())->first;
    }

    void walk(const Node& node, std::vector<BaseString::Storage>& out, size_t& count,
              unsigned depth) const {
        if (depth >= 40)
            return;
        for (const BaseString::Storage* next : node.required) {
            auto found = nodes.find(*next);
            if (found->second.mark == generation || &found->first == root)
                continue;
            found->second.mark = generation;
            if (count == out.size())
                out.emplace_back();
            out[count++].assign(found->first);
            walk(found->second, out, count, depth + 1);
        }
    }

    // Kept out of line, so that a profiler counts walks.
    __attribute__((noinline)) size_t walk(std::vector<BaseString::Storage>& out) const {
        ++generation;
        size_t count = 0;
        walk(nodes.find(*root)->second, out, count, 0);
        return count;
    }
};

// The flat floor: every id in one buffer of code units, the edges as ranges of it, and an
// open-addressed index from id to node number, so a walk touches few cache lines per package.
struct FlatGraph {
    std::vector<WideChar> text;
    std::vector<uint32_t> begin, length;    // of each node's id in text
    std::vector<uint32_t> edgeStart, edges; // node n requires edges[edgeStart[n], [n + 1])
    std::vector<uint32_t> index;            // 1 + node number, 0 free
    size_t mask = 0;
    uint32_t rootNode = 0;
    mutable std::vector<unsigned> mark;
    mutable unsigned generation = 0;

    static uint64_t hash(const WideChar* s, size_t n) {
        uint64_t h = 1469598103934665603ull ^ n;
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<uint16_t>(s[i])) * 1099511628211ull;
        return h ^ (h >> 29);
    }

    uint32_t find(const WideChar* s, size_t n) const {
        for (size_t i = hash(s, n) & mask;; i = (i + 1) & mask) {
            const uint32_t node = index[i];
            if (node == 0)
                return UINT32_MAX;
            if (length[node - 1] == n &&
                std::memcmp(&text[begin[node - 1]], s, n * sizeof(WideChar)) == 0)
                return node - 1;
        }
    }

    explicit FlatGraph(const RequiresData& data) {
        std::unordered_map<BaseString::Storage, uint32_t> number;
        for (const auto& entry : data.requires_) {
            number[entry.first] = static_cast<uint32_t>(begin.size());
            begin.push_back(static_cast<uint32_t>(text.size()));
            length.push_back(static_cast<uint32_t>(entry.first.size()));
            text.insert(text.end(), entry.first.begin(), entry.first.end());
        }
        size_t slots = 64;
        while (slots < begin.size() * 2)
            slots *= 2;
        index.assign(slots, 0);
        mask = slots - 1;
        for (uint32_t n = 0; n < begin.size(); ++n) {
            size_t i = hash(&text[begin[n]], length[n]) & mask;
            while (index[i] != 0)
                i = (i + 1) & mask;
            index[i] = n + 1;
        }
        // An edge names the required node, whose id the walk hashes and looks up as the library
        // looks up what a package requires.
        std::vector<std::vector<uint32_t>> out(begin.size());
        for (const auto& entry : data.requires_)
            for (const BaseString::Storage& next : entry.second)
                out[number[entry.first]].push_back(number[next]);
        for (const std::vector<uint32_t>& e : out) {
            edgeStart.push_back(static_cast<uint32_t>(edges.size()));
            edges.insert(edges.end(), e.begin(), e.end());
        }
        edgeStart.push_back(static_cast<uint32_t>(edges.size()));
        rootNode = number[data.rootId.str()];
        mark.assign(begin.size(), 0);
    }

    void walk(uint32_t node, std::vector<BaseString::Storage>& out, size_t& count,
              unsigned depth) const {
        if (depth >= 40)
            return;
        for (uint32_t e = edgeStart[node]; e < edgeStart[node + 1]; ++e) {
            const uint32_t edge = edges[e];
            const WideChar* id = &text[begin[edge]];
            const uint32_t next = find(id, length[edge]);
            if (next == UINT32_MAX || next == rootNode || mark[next] == generation)
                continue;
            mark[next] = generation;
            if (count == out.size())
                out.emplace_back();
            out[count++].assign(id, length[edge]);
            walk(next, out, count, depth + 1);
        }
    }

    // Kept out of line, so that a profiler counts walks.
    __attribute__((noinline)) size_t walk(std::vector<BaseString::Storage>& out) const {
        ++generation;
        size_t count = 0;
        walk(rootNode, out, count, 0);
        return count;
    }
};

// Checks the floor's answer against the library's once, then times walks into the previous
// answer.
template <class Graph>
void timeGraph(benchmark::State& state, const RequiresData& data, const Graph& graph) {
    std::vector<BaseString::Storage> out;
    size_t count = graph.walk(out);
    out.resize(count);
    if (out != data.order) {
        state.SkipWithError("the floor's list differs from the library's");
        return;
    }
    for (auto _ : state) {
        count = graph.walk(out);
        benchmark::DoNotOptimize(out.data());
    }
    if (count != data.order.size())
        state.SkipWithError("the floor did not list every package");
}

void BM_Requires_TightFloor(benchmark::State& state) {
    const RequiresData& data = requiresData(static_cast<int>(state.range(0)));
    static std::map<int, std::unique_ptr<TightGraph>> made;
    std::unique_ptr<TightGraph>& graph = made[data.size];
    if (!graph)
        graph.reset(new TightGraph(data));
    timeGraph(state, data, *graph);
}

void BM_Requires_FlatFloor(benchmark::State& state) {
    const RequiresData& data = requiresData(static_cast<int>(state.range(0)));
    static std::map<int, std::unique_ptr<FlatGraph>> made;
    std::unique_ptr<FlatGraph>& graph = made[data.size];
    if (!graph)
        graph.reset(new FlatGraph(data));
    timeGraph(state, data, *graph);
}

void Growth_RequiresTightFloor(benchmark::State& state) {
    BM_Requires_TightFloor(state);
}

} // namespace

BENCHMARK(BM_Iterate10k);
BENCHMARK(BM_Iterate10k_Floor);
BENCHMARK(BM_Iterate10k_TightFloor);
BENCHMARK(BM_Iterate10k_Baseline);
BENCHMARK(BM_Requires)->Arg(500)->Arg(5000);
BENCHMARK(BM_Requires_Floor)->Arg(500)->Arg(5000);
BENCHMARK(BM_Requires_TightFloor)->Arg(500)->Arg(5000);
BENCHMARK(BM_Requires_FlatFloor)->Arg(5000);
BENCHMARK(Growth_Iterator)->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK(Growth_IteratorTightFloor)->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK(Growth_Requires)->Arg(50)->Arg(500)->Arg(5000)->Arg(50000);
BENCHMARK(Growth_RequiresFloor)->Arg(50)->Arg(500)->Arg(5000)->Arg(50000);
BENCHMARK(Growth_RequiresTightFloor)->Arg(50)->Arg(500)->Arg(5000)->Arg(50000);

} // namespace bench
} // namespace tessaly
