// Shared pieces of the fuzz targets: a temporary server root for the whole run, quiet warnings,
// a way to start each input with an empty settings cache, and checks that stop the run.
#pragma once

#include "host/platform.h"
#include "model/ProcessState.h"
#include "packaging/CPackage.h"
#include "tessaly/BaseString.h"
#include "tessaly/Exception.h"
#include "tessaly/kxOrvDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

namespace tessaly {
namespace fuzz {

// A finding: print what was violated and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "PROPERTY VIOLATED: %s %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::tessaly::fuzz::fail(#condition, detail);                                             \
    } while (0)

// A server root below the temporary folder, removed when the run ends; directory type 0 points
// at it.
class Root {
public:
    static Root& instance() {
        static Root* root = new Root();
        return *root;
    }

    const std::string& native() const { return m_native; }
    // The library's form of a path below the root ("/" in relative stays a separator).
    BaseString path(const std::string& relative) const {
        return BaseString::fromUtf8(m_native + "/" + relative);
    }
    void write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path p = std::filesystem::u8path(m_native + "/" + relative);
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(std::filesystem::u8path(m_native + "/" + relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& relative) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::u8path(m_native + "/" + relative), ec);
    }
    void remove(const std::string& relative) const {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(m_native + "/" + relative), ec);
    }

private:
    Root() {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec) /
                                    ("tyfuzz-" + std::to_string(platform::processId()));
        std::filesystem::create_directories(dir / "apps", ec);
        m_native = dir.u8string();
        kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, BaseString::fromUtf8(m_native).text());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::u8path(instance().m_native), ignored);
        });
    }
    std::string m_native;
};

// Warnings are expected for most inputs; counting them is enough.
inline void quietWarnings() {
    static bool done = false;
    if (!done) {
        Exception::setWarningSink([](const BaseString&) {});
        done = true;
    }
}

// Every input starts from an empty settings cache, so that cached keywords are read from this
// input's file and the cache does not grow over the run.
inline void resetSettingsCache() {
    ProcessState& state = processState();
    Guard hold(state.settingsLock);
    state.settingsTable.~SettingsTable();
    new (&state.settingsTable) SettingsTable(31);
    state.cyclicPackages.clear();
}

inline std::string u8(const BaseString& s) {
    return s.toUtf8();
}

} // namespace fuzz
} // namespace tessaly
