// Shared pieces of the lifecycle tests: access to the protected operations, settings records and
// the helper program that stands in for the Perl interpreter.
#pragma once

#include "support/TestServer.h"

#include "packaging/CPackage.h"

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tessaly {
namespace test {

class PackageProbe : public CPackage {
public:
    using CPackage::CheckDelimiters;
    using CPackage::CPackage;
    using CPackage::DoEventCommand;
    using CPackage::LogError;
    using CPackage::SystemCall;
    using CPackage::UpdateInstallationFile;
    using CPackage::UpdatePkgAliasFile;
};

inline CPackage::NameValue_Tag Entry(const std::string& name, const std::string& value,
                                     const std::string& options = "") {
    CPackage::NameValue_Tag entry;
    entry.name = W(name);
    entry.value = W(value);
    entry.options = W(options);
    return entry;
}

inline Array<CPackage::NameValue_Tag>
Settings(std::initializer_list<CPackage::NameValue_Tag> list) {
    Array<CPackage::NameValue_Tag> settings;
    for (const CPackage::NameValue_Tag& e : list)
        settings.add(e);
    return settings;
}

// The helper program as a Windows-style path, which the POSIX host maps back to the native one.
inline std::string FakePerlPath() {
    std::string p = std::string(TEST_HELPER_DIR) + "/fakeperl";
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

// A log header line as the echo of the header command leaves it (the blank before the
// redirection included).
inline bool IsHeaderLine(const std::string& line, const std::string& operation) {
    static const std::regex time("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                 "[0-9]{4}");
    std::string start = "==== " + operation + " operation logged at ";
    std::string end = " ==== ";
    if (line.size() < start.size() + end.size() || line.compare(0, start.size(), start) != 0 ||
        line.compare(line.size() - end.size(), end.size(), end) != 0)
        return false;
    return std::regex_match(line.substr(start.size(), line.size() - start.size() - end.size()),
                            time);
}

// The operations named by the header lines of a log, in order.
inline std::vector<std::string> HeaderOperations(const std::vector<std::string>& lines) {
    static const char* const operations[] = {"Activate Package", "Embed Package",
                                             "Deactivate Package", "Unknown"};
    std::vector<std::string> found;
    for (const std::string& line : lines)
        for (const char* op : operations)
            if (IsHeaderLine(line, op))
                found.push_back(op);
    return found;
}

// The lines that match pattern whole, as its first group.
inline std::vector<std::string> MatchingLines(const std::vector<std::string>& lines,
                                              const std::regex& pattern) {
    std::vector<std::string> found;
    std::smatch m;
    for (const std::string& line : lines)
        if (std::regex_match(line, m, pattern))
            found.push_back(m[1]);
    return found;
}

// Every file and folder below the root, the library's own folder of apps included, with its
// content and, unless withTimes is false, its modification time: what a change of any kind shows
// in. The paths in leftOut (relative, with "/") are not looked at.
inline std::map<std::string, std::string> WholeTree(const TestServer& server, bool withTimes = true,
                                                    const std::set<std::string>& leftOut = {}) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    fs::path base = fs::u8path(server.nativeRoot());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().lexically_relative(base).generic_u8string();
        if (leftOut.count(name))
            continue;
        std::string& entry = files[name];
        entry = it->is_directory() ? "<folder>" : server.readFile(name);
        if (withTimes)
            entry += "@" + std::to_string(static_cast<long long>(
                               fs::last_write_time(it->path(), ec).time_since_epoch().count()));
    }
    return files;
}

} // namespace test
} // namespace tessaly
