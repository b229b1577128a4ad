// A batch's one reading of package.conf files and of the paths validation checks.
#include "model/ReadingScope.h"

#include "host/FolderTests.h"
#include "host/Path.h"
#include "host/kxFile.h"
#include "model/ConfigLines.h"
#include "model/Names.h"
#include "packaging/packageutils.h"
#include "tessaly/kxOrvDir.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessaly {

namespace {

// What one scope may keep: texts, their paths and the paths looked at, and what their tables
// take. Past it everything is read or looked at as without a scope.
const size_t KeptLimit = 256 * 1024 * 1024;
// A package.conf's entry beside its path and text: the holder, the table's node and the heap's
// own share.
const size_t EntryCost = sizeof(HeldConfigText) + 64;

// The holder (which keeps the path too), and whether the file was found readable.
struct Config {
    std::unique_ptr<HeldConfigText> text;
    bool readable = false;
};

// The paths looked at: open addressing over one buffer of their units, so that a look-up (one for
// every record of every validation, most of them records merged in from required packages) costs
// a hash, a slot and one comparison. A path that begins with the common prefix (the apps folder,
// which nearly every path checked lies below) keeps only the units after it.
class PathTable {
public:
    // The slot of text, or of where it would go (hash 0 marks an empty slot).
    struct Slot {
        uint64_t hash;
        uint32_t at, length; // its units in m_units, the prefix's not among them when prefixed
        bool exists, prefixed;
    };

    // Set before the first path is added.
    void setPrefix(const WideChar* text, size_t length) {
        if (m_count == 0)
            m_prefix.assign(text, text + length);
    }

    Slot* find(const WideChar* text, size_t length, uint64_t hash) {
        if (m_slots.empty())
            m_slots.resize(1024);
        const size_t skip = prefixOf(text, length);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.hash == 0)
                return &slot;
            if (slot.hash == hash && slot.prefixed == (skip > 0) && slot.length == length - skip &&
                std::memcmp(m_units.data() + slot.at, text + skip,
                            slot.length * sizeof(WideChar)) == 0)
                return &slot;
        }
    }

    // What the table takes.
    size_t bytes() const {
        return (m_units.capacity() + m_prefix.capacity()) * sizeof(WideChar) +
               m_slots.capacity() * sizeof(Slot);
    }

    // Fills the empty slot find gave.
    void add(Slot* slot, const WideChar* text, size_t length, uint64_t hash, bool exists) {
        const size_t skip = prefixOf(text, length);
        slot->hash = hash;
        slot->at = static_cast<uint32_t>(m_units.size());
        slot->length = static_cast<uint32_t>(length - skip);
        slot->exists = exists;
        slot->prefixed = skip > 0;
        m_units.insert(m_units.end(), text + skip, text + length);
        if (++m_count * 2 > m_slots.size())
            grow();
    }

    // Four units a step; never 0.
    static uint64_t hashOf(const WideChar* text, size_t length) {
        const uint64_t k = 0x9E3779B97F4A7C15ull;
        uint64_t h = length * k;
        size_t i = 0;
        for (; i + 4 <= length; i += 4) {
            const uint64_t w = uint64_t(uint16_t(text[i])) | uint64_t(uint16_t(text[i + 1])) << 16 |
                               uint64_t(uint16_t(text[i + 2])) << 32 |
                               uint64_t(uint16_t(text[i + 3])) << 48;
            h = (h ^ w) * k;
            h ^= h >> 29;
        }
        for (; i < length; ++i) {
            h = (h ^ uint16_t(text[i])) * k;
            h ^= h >> 29;
        }
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return h == 0 ? 1 : h;
    }

private:
    // The length of the prefix when text begins with it and goes on past it; else 0.
    size_t prefixOf(const WideChar* text, size_t length) const {
        const size_t n = m_prefix.size();
        return n > 0 && length > n && std::memcmp(text, m_prefix.data(), n * sizeof(WideChar)) == 0
                   ? n
                   : 0;
    }

    void grow() {
        std::vector<Slot> old(m_slots.size() * 2, Slot{0, 0, 0, false, false});
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.hash == 0)
                continue;
            size_t i = slot.hash & mask;
            while (m_slots[i].hash != 0)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::vector<WideChar> m_units;
    std::vector<WideChar> m_prefix;
    size_t m_count = 0;
};

struct State {
    // By a hash of the path: the holder keeps the path, and a path that meets another one's
    // hash is served as without a scope.
    std::unordered_map<uint64_t, Config> configs;
    Config* last = nullptr; // the queries of one package come one after another
    PathTable paths;
    size_t used = 0; // bytes of the entries of package.conf files, their texts counted as read
    // The apps folder, opened at its first use: the files and paths below it are read and
    // tested relative to it, their folders' part of the path not looked up again each time.
    platform::FolderTests apps;
    bool appsOpened = false;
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

    platform::FolderTests& anchor() {
        if (!appsOpened) {
            appsOpened = true;
            // The folder as the packages' paths begin with it.
            BaseString folder = serverRoot();
            folder.append(WideChar('\\'));
            folder.append(names::AppsFolder);
            path::normalizeSeparators(folder);
            folder.append(WideChar('\\'));
            if (folder.length() > 1 && folder[0] != '"')
                apps.open(folder.text(), folder.length());
            paths.setPrefix(folder.text(), folder.length());
        }
        return apps;
    }

    bool spent() const { return used + attachedBytes + paths.bytes() >= KeptLimit; }

    static bool same(const BaseString& a, const BaseString& b) {
        return a.length() == b.length() &&
               std::memcmp(a.text(), b.text(), a.length() * sizeof(WideChar)) == 0;
    }

    // The entry of a package.conf, made when make is true and the budget allows; or null.
    Config* config(const BaseString& path, bool make) {
        if (last && same(last->text->path(), path))
            return last;
        const uint64_t hash = PathTable::hashOf(path.text(), path.length());
        auto found = configs.find(hash);
        if (found == configs.end()) {
            if (!make || spent())
                return nullptr;
            Config config;
            config.text.reset(new HeldConfigText(path, &used, nullptr));
            found = configs.emplace(hash, std::move(config)).first;
            found->second.text->watch(&found->second.readable); // nodes stay where they are
            found->second.text->readBelow(&anchor());
            used += path.length() * sizeof(WideChar) + EntryCost;
        } else if (!same(found->second.text->path(), path)) {
            return nullptr;
        }
        last = &found->second;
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
    if (!scope || path.length() > UINT32_MAX / 2)
        return false;
    const WideChar* const text = path.text();
    const size_t length = path.length();
    const uint64_t hash = PathTable::hashOf(text, length);
    scope->anchor(); // which gives the table its prefix
    PathTable::Slot* slot = scope->paths.find(text, length, hash);
    if (slot->hash == 0) {
        if (scope->spent())
            return false;
        const bool exists = length > 0 && scope->anchor().accessPath(path, 0) == 0;
        scope->paths.add(slot, text, length, hash, exists);
        known = true;
        return exists;
    }
    known = true;
    return slot->exists;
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
