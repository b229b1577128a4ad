// A batch's one reading of package.conf files and of the paths validation checks.
#include "model/ReadingScope.h"

#include "host/FolderTests.h"
#include "host/Path.h"
#include "host/kxFile.h"
#include "model/ConfigLines.h"
#include "model/Names.h"
#include "model/UnitsTable.h"
#include "packaging/packageutils.h"
#include "tessaly/kxOrvDir.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace tessaly {

namespace {

// What one scope may keep: texts, their paths and the paths looked at, and what their tables
// take. Past it everything is read or looked at as without a scope.
const size_t KeptLimit = 256 * 1024 * 1024;
// A package.conf's entry beside its path and text: the holder, its slot and the heap's own share.
const size_t EntryCost = sizeof(HeldConfigText) + 64;

// The holder (which keeps the path too), and whether the file was found readable.
struct Config {
    std::unique_ptr<HeldConfigText> text;
    bool readable = false;
};

// The paths looked at, and whether each exists. Nearly every path checked lies below the apps
// folder: the table keeps only the part after it.
typedef UnitsTable<bool> PathTable;

struct State {
    // The entries by their paths; a deque, so that an entry stays where it is (its holder
    // watches its readable flag).
    UnitsTable<uint32_t> configIndex;
    std::deque<Config> configs;
    Config* last = nullptr; // the queries of one package come one after another
    PathTable paths;
    size_t used = 0; // bytes of the entries of package.conf files, their texts counted as read
    // The apps folder, opened at its first use: the files and paths below it are read and
    // tested relative to it, their folders' part of the path not looked up again each time.
    platform::FolderTests apps;
    bool appsOpened = false;
    BaseString appsText;
    bool appsKnown = false;
    std::unique_ptr<reading::Attachment> attached;
    size_t attachedBytes = 0;
    BaseString root;
    bool rootKnown = false;

    const BaseString& serverRoot() {
        if (!rootKnown) {
            root = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
            path::normalizeSeparators(root);
            rootKnown = true;
        }
        return root;
    }

    // The apps folder as the packages' paths begin with it; the tables keep what lies below it.
    const BaseString& appsFolder() {
        if (!appsKnown) {
            appsText = serverRoot();
            appsText.append(WideChar('\\'));
            appsText.append(names::AppsFolder);
            path::normalizeSeparators(appsText);
            appsText.append(WideChar('\\'));
            appsKnown = true;
            paths.setPrefix(appsText.text(), appsText.length());
            configIndex.setPrefix(appsText.text(), appsText.length());
        }
        return appsText;
    }

    platform::FolderTests& anchor() {
        if (!appsOpened) {
            appsOpened = true;
            const BaseString& folder = appsFolder();
            if (folder.length() > 1 && folder[0] != '"')
                apps.open(folder.text(), folder.length());
        }
        return apps;
    }

    bool spent() const {
        return used + attachedBytes + paths.bytes() + configIndex.bytes() >= KeptLimit;
    }

    static bool same(const BaseString& a, const BaseString& b) {
        return a.length() == b.length() &&
               std::memcmp(a.text(), b.text(), a.length() * sizeof(WideChar)) == 0;
    }

    // The entry of a package.conf, made when make is true and the budget allows; or null.
    Config* config(const BaseString& path, bool make) {
        if (last && same(last->text->path(), path))
            return last;
        if (path.length() > UnitsTable<uint32_t>::MaxLength)
            return nullptr;
        appsFolder();
        const uint64_t hash = UnitsTable<uint32_t>::hashOf(path.text(), path.length());
        UnitsTable<uint32_t>::Slot* slot = configIndex.find(path.text(), path.length(), hash);
        if (configIndex.isEmpty(slot)) {
            if (!make || spent())
                return nullptr;
            configs.emplace_back();
            Config& config = configs.back();
            config.text.reset(new HeldConfigText(path, &used, nullptr));
            config.text->watch(&config.readable);
            config.text->readBelow(&anchor());
            configIndex.add(slot, path.text(), path.length(), hash,
                            static_cast<uint32_t>(configs.size() - 1));
            used += path.length() * sizeof(WideChar) + EntryCost;
            last = &config;
            return last;
        }
        last = &configs[slot->value];
        return last;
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
    if (t_scope == m_kept)
        t_scope = nullptr;
    delete m_kept;
}

namespace reading {

bool inScope() {
    return t_scope != nullptr;
}

bool serverRoot(BaseString& root) {
    State* scope = t_scope;
    if (!scope)
        return false;
    root = scope->serverRoot();
    return true;
}

HeldConfigText* keptText(const BaseString& path) {
    State* scope = t_scope;
    Config* config = scope ? scope->config(path, true) : nullptr;
    if (!config || (!config->text->settled() && scope->spent()))
        return nullptr;
    return config->text.get();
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
    Config* config = scope ? scope->config(path, false) : nullptr;
    return config && config->readable;
}

void noteReadable(const BaseString& path, bool readable) {
    State* scope = t_scope;
    Config* config = scope ? scope->config(path, readable) : nullptr;
    if (config)
        config->readable = readable;
}

bool pathExists(const BaseString& path, bool& known) {
    State* scope = t_scope;
    known = false;
    if (!scope || path.length() > PathTable::MaxLength)
        return false;
    const WideChar* const text = path.text();
    const size_t length = path.length();
    const uint64_t hash = PathTable::hashOf(text, length);
    scope->appsFolder(); // which gives the table its prefix
    PathTable::Slot* slot = scope->paths.find(text, length, hash);
    if (scope->paths.isEmpty(slot)) {
        if (scope->spent())
            return false;
        const bool exists = length > 0 && scope->anchor().accessPath(path, 0) == 0;
        scope->paths.add(slot, text, length, hash, exists);
        known = true;
        return exists;
    }
    known = true;
    return slot->value;
}

Attachment* attachment() {
    State* scope = t_scope;
    return scope ? scope->attached.get() : nullptr;
}

bool attach(Attachment* attached) {
    std::unique_ptr<Attachment> held(attached);
    State* scope = t_scope;
    if (!scope)
        return false;
    scope->attached = std::move(held);
    return true;
}

bool charge(size_t bytes) {
    State* scope = t_scope;
    if (!scope || scope->spent())
        return false;
    scope->attachedBytes += bytes;
    return true;
}

} // namespace reading
} // namespace tessaly
