// Shared pieces of the benchmarks: a temporary server root per case and small text helpers.
#pragma once

#include "tessaly/BaseString.h"

#include <string>

namespace tessaly {
namespace bench {

BaseString W(const std::string& utf8);

// A server root below the temporary folder, removed when the process ends. Directory type 0
// points at it after use(); every case calls use() first, since cases share the process.
class BenchRoot {
public:
    explicit BenchRoot(const std::string& name);
    ~BenchRoot();
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;

    void use() const;
    const std::string& native() const { return m_native; }
    std::string nativePath(const std::string& relative) const { return m_native + "/" + relative; }
    // The path as the library forms it: root + "\" + relative with "/" as "\".
    BaseString path(const std::string& relative) const;

    void makeFolder(const std::string& relative) const;
    void writeFile(const std::string& relative, const std::string& bytes) const;
    void addPackage(const std::string& id, const std::string& config) const;

private:
    std::string m_native;
};

} // namespace bench
} // namespace tessaly
