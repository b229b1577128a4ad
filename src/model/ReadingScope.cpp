// A batch's one reading of package.conf files and of the paths validation checks.
#include "model/ReadingScope.h"

#include "host/kxFile.h"
#include "model/ConfigLines.h"
#include "packaging/packageutils.h"

#include <memory>
#include <unordered_map>

namespace tessaly {

namespace {

// What one scope may keep: texts, their paths and the paths looked at, with what a table entry
// costs beside its text. Past it everything is read or looked at as without a scope.
const size_t KeptLimit = 128 * 1024 * 1024;
const size_t EntryCost = 96;

struct Config {
    std::unique_ptr<HeldConfigText> text; // null when the budget was spent before it was asked
    bool readable = false;
};

struct State {
    std::unordered_map<BaseString::Storage, Config> configs;
    std::unordered_map<BaseString::Storage, bool> paths;
    size_t used = 0; // bytes, the texts' counted as they are read

    bool spent() const { return used >= KeptLimit; }
    void count(const BaseString::Storage& key) {
        used += key.size() * sizeof(WideChar) + EntryCost;
    }
};

// A plain pointer: no thread_local object with a destructor (the MinGW runtime ran those on freed
// heap).
thread_local State* t_scope = nullptr;

} // namespace

struct packageutils::ReadingScope::Kept : State {};

packageutils::ReadingScope::ReadingScope() : m_kept(nullptr) {
    if (t_scope)
        return;
    m_kept = new Kept;
    t_scope = m_kept;
}

packageutils::ReadingScope::~ReadingScope() {
    if (!m_kept)
        return;
    t_scope = nullptr;
    delete m_kept;
}

namespace reading {

HeldConfigText* keptText(const BaseString& path) {
    State* scope = t_scope;
    if (!scope)
        return nullptr;
    auto found = scope->configs.find(path.str());
    if (found == scope->configs.end()) {
        if (scope->spent())
            return nullptr;
        found = scope->configs.emplace(path.str(), Config()).first;
        scope->count(path.str());
    }
    Config& config = found->second;
    if (!config.text) {
        if (scope->spent())
            return nullptr;
        config.text.reset(new HeldConfigText(path, &scope->used, &config.readable));
    }
    return config.text.get();
}

bool readKept(const BaseString& path) {
    HeldConfigText* text = keptText(path);
    if (!text)
        return false;
    // A failure of the host here is left to the query's own reading, which meets it again where
    // it would without a scope.
    try {
        return text->load();
    } catch (...) {
        return false;
    }
}

bool seenReadable(const BaseString& path) {
    State* scope = t_scope;
    if (!scope)
        return false;
    auto found = scope->configs.find(path.str());
    return found != scope->configs.end() && found->second.readable;
}

void noteReadable(const BaseString& path, bool readable) {
    State* scope = t_scope;
    if (!scope)
        return;
    auto found = scope->configs.find(path.str());
    if (found == scope->configs.end()) {
        if (!readable || scope->spent())
            return;
        found = scope->configs.emplace(path.str(), Config()).first;
        scope->count(path.str());
    }
    found->second.readable = readable;
}

bool pathExists(const BaseString& path, bool& known) {
    State* scope = t_scope;
    known = false;
    if (!scope)
        return false;
    auto found = scope->paths.find(path.str());
    if (found == scope->paths.end()) {
        if (scope->spent())
            return false;
        found = scope->paths.emplace(path.str(), kxFile::DoesPathExist(path.text())).first;
        scope->count(path.str());
    }
    known = true;
    return found->second;
}

} // namespace reading
} // namespace tessaly
