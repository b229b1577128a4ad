#include "model/MergedPaths.h"

#include "model/PackageId.h"
#include "model/ReadingScope.h"
#include "model/RequireDepth.h"
#include "model/UnitsTable.h"
#include "tessaly/util.h"

#include <utility>
#include <vector>

namespace tessaly {

namespace {

typedef CPackage::PackageKeyword Keyword;

// The keywords that merge and whose values are paths (runprogram's are commands), a verdict
// slot each.
const size_t SlotCount = 3;
const Keyword SlotKeywords[SlotCount] = {CPackage::KeywordPerl, CPackage::KeywordJava,
                                         CPackage::KeywordVbscript};

// The slot of k, or SlotCount when it has none.
size_t slotOf(Keyword k) {
    size_t s = 0;
    while (s < SlotCount && SlotKeywords[s] != k)
        ++s;
    return s;
}

// One package's verdicts, one a keyword that merges, and how its answers are made up.
struct Entry {
    enum State : uint8_t { Open, Known, Unknown };
    State state = Open; // Open while the packages below it are still being judged
    bool clean[SlotCount] = {};
    bool othersClean[SlotCount] = {};
    uint64_t count[SlotCount] = {}; // records of its whole answer, held at most one past the limit
    uint64_t steps[SlotCount] = {}; // steps the layout of its answer takes, likewise
};

uint64_t capped(uint64_t value, uint64_t limit) {
    return value > limit ? limit + 1 : value;
}

// Whether a record's value names a path that exists and that no package's folder check can find
// outside its folder; the value is cleaned as the validation cleans it. known goes false when the
// scope cannot answer.
bool soundPath(BaseString& value, bool& known) {
    if (value.isEmpty())
        return false;
    const WideChar* const slash = TY_WIDE("/");
    const WideChar* const backslash = TY_WIDE("\\");
    const WideChar* const parent = TY_WIDE("..");
    if (value.str().find(slash[0]) != BaseString::Storage::npos)
        value.replaceAll(slash, backslash);
    if (value.str().find(parent) != BaseString::Storage::npos)
        return false;
    bool answered = false;
    const bool exists = reading::pathExists(value, answered);
    if (!answered)
        known = false;
    return answered && exists;
}

} // namespace

class CPackage::MergedPaths::Memo : public reading::Attachment {
public:
    CPackage::MergedPaths::Verdict ask(const CPackage& package, Keyword keyword) {
        CPackage::MergedPaths::Verdict verdict;
        const size_t slot = slotOf(keyword);
        if (slot == SlotCount)
            return verdict;
        uint32_t root = 0;
        if (!judge(package, root))
            return verdict;
        const Entry& e = m_entries[root];
        if (e.state != Entry::Known || e.count[slot] > DependencyRecordLimit ||
            e.steps[slot] > DependencyStepLimit)
            return verdict;
        verdict.known = true;
        verdict.clean = e.clean[slot];
        verdict.othersClean = e.othersClean[slot];
        verdict.count = static_cast<uint32_t>(e.count[slot]);
        return verdict;
    }

private:
    struct Frame {
        uint32_t entry;
        std::vector<BaseString::Storage>
        requires;
        size_t next = 0;
    };

    // The entry of id, made Open when new and the budget allows; false when it cannot be kept.
    bool entryFor(const WideChar* id, size_t length, uint32_t& index, bool& made) {
        if (length > Ids::MaxLength)
            return false;
        const uint64_t hash = Ids::hashOf(id, length);
        Ids::Slot* slot = m_ids.find(id, length, hash);
        made = m_ids.isEmpty(slot);
        if (!made) {
            index = slot->value;
            return true;
        }
        if (!reading::charge(sizeof(Entry) + length * sizeof(WideChar) + 32))
            return false;
        index = static_cast<uint32_t>(m_entries.size());
        m_entries.emplace_back();
        m_ids.add(slot, id, length, hash, index);
        return true;
    }

    // A package's own part of its verdicts, and the packages it requires; false when anything
    // reading it would warn of, or the scope cannot answer.
    bool open(const CPackage& package, Entry& e, std::vector<BaseString::Storage>& requires) {
        // Read only when no reading of it can warn: valid, held whole, no line the reader cuts.
        if (!CPackage::MergedPaths::readKept(package, SlotKeywords, m_own, SlotCount))
            return false;
        bool known = true;
        for (size_t s = 0; s < SlotCount; ++s) {
            bool clean = true;
            for (CPackage::NameValue_Tag& record : m_own[s])
                clean = soundPath(record.value, known) && clean;
            e.clean[s] = clean;
            e.othersClean[s] = true;
            e.count[s] = m_own[s].getSize();
        }
        if (!known)
            return false;
        package.GetKeywordSettings(CPackage::KeywordRequire, m_records, false);
        requires.clear();
        for (const CPackage::NameValue_Tag& require : m_records) {
            if (!isConfinedPackageId(require.name.text()))
                return false;
            requires.push_back(require.name.str());
        }
        return true;
    }

    // Takes a judged package's answers into those of one that requires it.
    void absorb(Entry& parent, const Entry& child) {
        if (child.state != Entry::Known) {
            parent.state = Entry::Unknown; // below it something warns, or it is on a cycle
            return;
        }
        for (size_t s = 0; s < SlotCount; ++s) {
            parent.count[s] = capped(parent.count[s] + child.count[s], DependencyRecordLimit);
            if (child.count[s] > 0)
                parent.steps[s] = capped(parent.steps[s] + 1 + child.steps[s], DependencyStepLimit);
            parent.clean[s] = parent.clean[s] && child.clean[s];
            parent.othersClean[s] = parent.othersClean[s] && child.clean[s];
        }
    }

    // Judges package and every package below it not judged yet, depth first, without recursion:
    // a chain of requirements may be as long as the server has packages.
    bool judge(const CPackage& package, uint32_t& root) {
        // A validation asks of one package three times in a row.
        const WideChar* const id = package.GetPackageId();
        if (m_lastKnown && m_lastId.compare(id) == 0) {
            root = m_last;
            return m_entries[root].state != Entry::Open;
        }
        bool made = false;
        if (!entryFor(id, util::length(id), root, made))
            return false;
        m_lastId = id;
        m_last = root;
        m_lastKnown = true;
        if (!made)
            return m_entries[root].state != Entry::Open; // Open: asked while judging, no answer
        std::vector<Frame> stack;
        try {
            stack.emplace_back();
            stack.back().entry = root;
            if (!open(package, m_entries[root], stack.back().requires))
                m_entries[root].state = Entry::Unknown;
            while (!stack.empty()) {
                Frame& frame = stack.back();
                Entry& e = m_entries[frame.entry];
                if (e.state == Entry::Unknown || frame.next == frame.requires.size()) {
                    if (e.state == Entry::Open)
                        e.state = Entry::Known;
                    const uint32_t done = frame.entry;
                    stack.pop_back();
                    if (!stack.empty())
                        absorb(m_entries[stack.back().entry], m_entries[done]);
                    continue;
                }
                const BaseString::Storage& id = frame.requires[frame.next++];
                uint32_t child = 0;
                if (!entryFor(id.data(), id.size(), child, made)) {
                    e.state = Entry::Unknown;
                    continue;
                }
                if (!made) {
                    // Open: it is on the stack, so this is a require cycle.
                    absorb(m_entries[frame.entry], m_entries[child]);
                    continue;
                }
                const CPackage required(id.c_str());
                Frame next;
                next.entry = child;
                if (!open(required, m_entries[child], next.requires))
                    m_entries[child].state = Entry::Unknown;
                stack.push_back(std::move(next)); // frame and e are not used past here
            }
        } catch (...) {
            // What failed is met again, and reported, by the query the caller falls back to.
            for (const Frame& frame : stack)
                m_entries[frame.entry].state = Entry::Unknown;
            return false;
        }
        return true;
    }

    typedef UnitsTable<uint32_t> Ids;
    Ids m_ids;
    BaseString::Storage m_lastId; // the package asked last, and its entry
    uint32_t m_last = 0;
    bool m_lastKnown = false;
    std::vector<Entry> m_entries;
    Array<CPackage::NameValue_Tag> m_own[SlotCount]; // reused: written over by each reading
    Array<CPackage::NameValue_Tag> m_records;
};

CPackage::MergedPaths::Verdict CPackage::MergedPaths::ask(const CPackage& package,
                                                          PackageKeyword keyword) {
    reading::Attachment* attached = reading::attachment();
    Memo* memo = dynamic_cast<Memo*>(attached);
    if (attached && !memo)
        return Verdict();
    if (!memo && !reading::charge(0))
        return Verdict(); // no scope, or one with no room: nothing to keep the verdicts in
    if (!memo) {
        memo = new Memo;
        if (!reading::attach(memo))
            return Verdict();
    }
    return memo->ask(package, keyword);
}

} // namespace tessaly
