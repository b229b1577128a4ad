// Heap use of the library's streaming operations, measured by counting every allocation of this
// program. A program of its own: it replaces the global operator new.
#include "support/LifecycleSupport.h"

#include "host/platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

// Heap bytes in use, and the most in use since the last reset: the allocations of this test
// program and, on a host where the library shares its heap functions (not a Windows DLL), of the
// library.
namespace {
std::atomic<long long> g_heapInUse{0};
std::atomic<long long> g_heapPeak{0};
const size_t HeapHeader = 16;

void* countedAllocation(size_t n) {
    void* block = std::malloc(n + HeapHeader);
    if (!block)
        throw std::bad_alloc();
    *static_cast<size_t*>(block) = n;
    long long inUse = g_heapInUse += static_cast<long long>(n);
    long long peak = g_heapPeak.load();
    while (inUse > peak && !g_heapPeak.compare_exchange_weak(peak, inUse)) {
    }
    return static_cast<char*>(block) + HeapHeader;
}

void countedRelease(void* p) {
    if (!p)
        return;
    char* block = static_cast<char*>(p) - HeapHeader;
    g_heapInUse -= static_cast<long long>(*reinterpret_cast<size_t*>(block));
    std::free(block);
}
} // namespace

void* operator new(size_t n) {
    return countedAllocation(n);
}
void* operator new[](size_t n) {
    return countedAllocation(n);
}
void operator delete(void* p) noexcept {
    countedRelease(p);
}
void operator delete[](void* p) noexcept {
    countedRelease(p);
}
void operator delete(void* p, size_t) noexcept {
    countedRelease(p);
}
void operator delete[](void* p, size_t) noexcept {
    countedRelease(p);
}

namespace tessaly {
namespace {

using test::Entry;
using test::PackageProbe;
using test::Settings;

typedef Array<CPackage::NameValue_Tag> WebSettings;

const char* const Alias = "apps/pkgalias.conf";
const std::string Header = "# This file contains Apache alias directives extracted from\n"
                           "# Tessaly application package configuration files.\n";

class AliasFileMemory : public test::ServerTest {
protected:
    AliasFileMemory() { server.addPackage("orvane/demo", "name Demo\n"); }

    void update(const char* id, const WebSettings& settings, bool add) {
        PackageProbe package(test::W(id));
        package.UpdatePkgAliasFile(settings, add);
    }

    static std::string block(const std::string& id, const std::string& name,
                             const std::string& folder) {
        const std::string served = test::AliasPath(folder);
        std::string text = "#BEGIN:" + id + "\nAlias /" + name + " \"" + served +
                           "\"\n<Directory \"" + served + "\">\n";
        for (const std::string& line : test::AliasAccessLines())
            text += line + "\n";
        return text + "</Directory>\n#END:" + id + "\n";
    }

    WebSettings docs(const std::string& folder) const { return Settings({Entry("docs", folder)}); }
};

// The update streams the file: replacing one block of a 50 MB file takes a few MB of heap, not
// a multiple of the file.
TEST_F(AliasFileMemory, DoesNotGrowWithTheFile) {
    if (platform::isWindows())
        GTEST_SKIP() << "the library's heap (inside packaging.dll) is not counted by this program";
    const long long Size = 50LL << 20;
    std::string piece; // 1 MB of other packages' blocks, written over and over
    for (int i = 0; piece.size() < (1u << 20); ++i)
        piece += block("bulk/p" + std::to_string(i), "p" + std::to_string(i),
                       "C:\\srv\\apps\\bulk\\p" + std::to_string(i) + "\\htdocs");
    {
        std::ofstream out(server.nativePath(Alias), std::ios::binary);
        out << Header;
        for (long long written = 0; written < Size; written += static_cast<long long>(piece.size()))
            out << piece;
        out << block("orvane/demo", "docs", "old");
    }
    piece = std::string();
    const long long before =
        static_cast<long long>(std::filesystem::file_size(server.nativePath(Alias)));
    const long long inUse = g_heapInUse.load();
    g_heapPeak = inUse;
    auto start = std::chrono::steady_clock::now();
    update("orvane/demo", docs("new"), true);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    const long long peak = g_heapPeak.load() - inUse;
    std::printf("[ figures  ] pkgalias.conf of %lld bytes rewritten in %lld ms with a heap peak "
                "of %lld bytes\n",
                before, static_cast<long long>(ms), peak);
    EXPECT_LT(peak, 4LL << 20);
    EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(server.nativePath(Alias))),
              before - static_cast<long long>(block("orvane/demo", "docs", "old").size()) +
                  static_cast<long long>(block("orvane/demo", "docs", "new").size()));
    std::vector<std::string> tail = server.readLines(Alias);
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail.back(), "#END:orvane/demo");
}

} // namespace
} // namespace tessaly
