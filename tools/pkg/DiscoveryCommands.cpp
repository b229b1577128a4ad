// list, requires, validate and version: finding packages and checking them.
#include "Json.h"
#include "Requirements.h"
#include "Tool.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;
using tessaly::CPackageIterator;
namespace pu = tessaly::packageutils;

namespace {

struct StateName {
    const char* name;
    pu::WhichPackages which;
};
// The words --state accepts; runList compares them exactly, so case matters.
const StateName StateNames[] = {{"active", pu::ActivePackages},
                                {"embedded", pu::EmbeddedPackages},
                                {"installed", pu::InstalledPackages},
                                {"uninstalled", pu::UninstalledPackages},
                                {"all", pu::AllPackages}};

// The text of a --format template for one package: {KEY} is the fact of that name, \t a tab,
// \n a line end, \\ a backslash.
std::string formatted(const Invocation& inv, const std::string& format,
                      const std::vector<PackageFact>& facts) {
    std::string text;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A backslash before any other character yields that character, so "\{" prints a brace
        // without starting a field. A backslash at the very end has nothing to escape and is
        // printed itself.
        if (c == '\\' && i + 1 < format.size()) {
            char next = format[++i];
            text += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else if (c == '{') {
            // Without a closing brace, end is npos and the key is the rest of the template; that
            // is refused below even when the key happens to name a fact.
            size_t end = format.find('}', i);
            std::string key = format.substr(i + 1, end == std::string::npos ? end : end - i - 1);
            const PackageFact* fact = nullptr;
            for (const PackageFact& f : facts)
                if (f.key == key)
                    fact = &f;
            // The lines after this use fact and end unchecked, so they rely on usageError not
            // returning.
            if (!fact || end == std::string::npos)
                usageError(inv, "unknown field {" + key +
                                    "} in --format (use id, path, state, installed-at, "
                                    "display-name or valid)");
            text += fact->value;
            // Leaves i on the closing brace; the loop's increment then steps past it.
            i = end;
        } else {
            text += c;
        }
    }
    return text;
}

// One row of list --long: id, state, version, display name and the number of problems.
std::vector<std::string> longRow(const CPackage& package) {
    Array<CPackage::NameValue_Tag> version;
    package.GetKeywordSettings(CPackage::KeywordVersion, version, false);
    BaseString displayName;
    package.GetPackageDisplayName(displayName);
    Array<BaseString> problems;
    try {
        package.IsPackageConfigValid(problems);
    } catch (const tessaly::Exception&) {
        // A package whose check throws gets one more entry, so its row shows at least one problem
        // and the listing goes on with the next package.
        problems.add(BaseString(TY_WIDE("unreadable")));
    }
    // The cells must stay in the order of the heading row in runList. The first version setting is
    // shown when there are several, and "-" when there is none.
    return {u8(package.GetPackageId()), stateText(package),
            version.isEmpty() ? "-" : u8(version[0].value), u8(displayName),
            std::to_string(problems.getSize())};
}

void printAligned(const std::vector<std::vector<std::string>>& rows) {
    // The first pass finds the widest cell of each column, so the rows must all be gathered before
    // the first is printed. Rows may differ in length, as the width list grows to the longest one.
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            width.resize(std::max(width.size(), row.size()));
            width[i] = std::max(width[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        // Cells are padded to the column width plus two blanks: in a column 3 wide, "ID" gets 3
        // blanks. The last cell of a row is not padded, so lines have no trailing fill.
        for (size_t i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row[i]
                                        : row[i] + std::string(width[i] - row[i].size() + 2, ' ');
        printLine(line);
    }
}

int runList(const Invocation& inv) {
    std::string state = inv.value("--state", "active");
    const StateName* chosen = nullptr;
    for (const StateName& s : StateNames)
        if (state == s.name)
            chosen = &s;
    // The iterator below dereferences chosen, so an unknown state has to end the command here.
    if (!chosen)
        usageError(inv, "unknown state " + state +
                            " (use active, embedded, installed, uninstalled or all)");
    bool longForm = inv.has("--long");
    bool format = inv.has("--format");
    if (longForm && format)
        usageError(inv, "--long and --format exclude each other");
    if ((longForm || format) && inv.json)
        usageError(inv, "--json prints the ids only; leave out --long and --format");
    // The rows that validate every package read each file and path once for the listing.
    std::optional<pu::ReadingScope> scope;
    // Held in an optional because plain and JSON listings print ids alone and open no scope.
    // Declared at function level, it lasts until the listing is finished; inside this if it would
    // end before the walk.
    if (longForm || format)
        scope.emplace();
    CPackageIterator packages(chosen->which);
    CPackage package;
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> rows;
    if (longForm)
        rows.push_back({"ID", "STATE", "VERSION", "NAME", "PROBLEMS"});
    while (packages.GetNextPackage(package)) {
        // The checks above leave at most one of these forms in force. JSON ids and long rows are
        // collected, since they need the whole list for the array or the column widths; the other
        // two print as the walk goes.
        if (inv.json)
            ids.push_back(jsonString(BaseString(package.GetPackageId())));
        else if (longForm)
            rows.push_back(longRow(package));
        else if (format)
            printLine(formatted(inv, inv.value("--format"), packageFacts(inv, package)));
        else
            printLine(u8(package.GetPackageId()));
    }
    // Printed also when no package matched, so a reader of the JSON output gets an empty array
    // instead of nothing.
    if (inv.json)
        printJson(jsonArray(ids));
    if (longForm)
        printAligned(rows);
    return ExitOk;
}

// The packages that name id in a require line, in the order of the package walk.
std::vector<BaseString> directDependents(const BaseString& id) {
    // Each call walks the whole set of packages and reads the requirements of each, so a reverse
    // tree or graph pays for one full walk per package it expands.
    CPackageIterator packages(pu::AllPackages);
    CPackage package;
    std::vector<BaseString> dependents;
    while (packages.GetNextPackage(package)) {
        BaseString candidate(package.GetPackageId());
        for (const BaseString& r : directRequirements(candidate))
            if (r == id) {
                dependents.push_back(candidate);
                // One matching line is enough; without the break, a package that names id twice
                // would appear twice.
                break;
            }
    }
    return dependents;
}

using Neighbours = std::vector<BaseString> (*)(const BaseString&);

// The ids a package requires, for a walk that reads thousands of packages: one package object
// and one array serve every package, instead of a new object and copies of each id.
class RequirementReader {
public:
    void operator()(const BaseString& id, std::vector<BaseString>& ids) {
        // The caller passes the same vector for each package, so the ids of the previous one must
        // go first.
        ids.clear();
        if (id.isEmpty()) { // refused by SetPackageId; a package built with it is reported invalid
            ids = directRequirements(id);
            return;
        }
        m_package.SetPackageId(id.text());
        m_package.GetKeywordSettings(CPackage::KeywordRequire, m_lines, false);
        // The names are moved out, not copied, which leaves the strings in m_lines unspecified;
        // nothing may read them until the array has been filled again.
        for (CPackage::NameValue_Tag& line : m_lines)
            ids.push_back(std::move(line.name));
    }

private:
    CPackage m_package;
    Array<CPackage::NameValue_Tag> m_lines;
};

// The ids a walk has met, asked once a line: their units follow one another in one buffer and an
// open-addressed table holds their numbers, so a tree of 100,000 packages makes no allocation an
// id and no rehash of nodes spread over the heap.
class MetIds {
public:
    // False the first time id is asked (it is kept then), true after.
    bool met(const BaseString& id) {
        // Keeps the table at most half full, so a probe always meets an empty slot and the loop
        // below ends. The first call goes from no slots to 1024; with 512 ids kept, the next
        // question doubles the table to 2048.
        if ((m_starts.size() + 1) * 2 > m_slots.size())
            grow();
        const View text(id.text(), id.length());
        const size_t hash = std::hash<View>()(text);
        // Linear probing: start at the low bits of the hash and step on, wrapping at the end. The
        // mask works as a remainder only because the number of slots is a power of two.
        for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            const uint32_t slot = m_slots[i];
            if (slot == 0) {
                // The start is noted before the units are appended, so it is where this id begins.
                // The slot is written after the push, when the size equals the id's number plus 1
                // and so cannot be the 0 of an empty slot.
                m_starts.push_back(m_units.size());
                m_units.append(text);
                m_hashes.push_back(hash);
                m_slots[i] = static_cast<uint32_t>(m_starts.size());
                return false;
            }
            // The stored hash rules out most other ids cheaply; equal hashes can still belong to
            // different ids, so the text decides.
            if (m_hashes[slot - 1] == hash && idAt(slot - 1) == text)
                return true;
        }
    }

private:
    typedef std::basic_string_view<tessaly::WideChar> View;

    View idAt(size_t n) const {
        // An id ends where the next begins, or at the end of the buffer for the last. After "ab"
        // and "cde" the starts are 0 and 2 with 5 units in all, giving 0 to 2 and 2 to 5. The view
        // points into m_units and may dangle after the next append.
        const size_t end = n + 1 < m_starts.size() ? m_starts[n + 1] : m_units.size();
        return View(m_units.data() + m_starts[n], end - m_starts[n]);
    }
    void grow() {
        // Places each id anew from its stored hash, as a larger mask changes its slot. The ids are
        // known to differ, so any free slot will do and no text is compared. The size must stay a
        // power of two.
        std::vector<uint32_t> slots(m_slots.empty() ? 1024 : m_slots.size() * 2, 0);
        for (size_t n = 0; n < m_starts.size(); ++n) {
            size_t i = m_hashes[n] & (slots.size() - 1);
            while (slots[i] != 0)
                i = (i + 1) & (slots.size() - 1);
            slots[i] = static_cast<uint32_t>(n + 1);
        }
        m_slots.swap(slots);
    }

    BaseString::Storage m_units;
    std::vector<size_t> m_starts;
    // Runs parallel to m_starts: entry n of both belongs to id n, so they must grow together.
    std::vector<size_t> m_hashes;
    std::vector<uint32_t> m_slots; // 0 empty, else an id's number + 1
};

// Depth first, each package expanded once; an explicit stack, as chains can be long. children
// (id, ids) replaces ids by the packages below id.
template <class Children> void printTree(const BaseString& rootId, Children children) {
    MetIds met;
    std::vector<std::pair<BaseString, size_t>> pending;
    pending.emplace_back(rootId, 0);
    std::vector<BaseString> below;
    std::string line;
    while (!pending.empty()) {
        // Taken out before pop_back destroys the entry, and before the pushes below can move the
        // stack's storage.
        const BaseString id = std::move(pending.back().first);
        const size_t level = pending.back().second;
        pending.pop_back();
        // An id counts as met when it is printed, not when it is pushed. So the first place in the
        // printed order is the one expanded, and a cycle ends at its first repeat with " (*)".
        const bool before = met.met(id);
        line.assign(2 * level, ' ');
        line += u8(id);
        if (before)
            line += " (*)";
        printLine(line);
        // An id at the depth limit is still printed, but its children are not.
        if (before || level >= RequireDepth)
            continue;
        children(id, below);
        // Pushed in reverse, since the stack hands back the last one first: if A requires B and C,
        // C goes in before B, and B with all below it is printed before C. Moving from below is
        // fine because children replaces its content before the next use.
        for (auto child = below.rbegin(); child != below.rend(); ++child)
            pending.emplace_back(std::move(*child), level + 1);
    }
}

std::string dotId(const BaseString& id) {
    std::string text = "\"";
    // Quotes and backslashes would end or alter the quoted DOT string, so each gets a backslash in
    // front.
    for (char c : u8(id)) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + "\"";
}

} // namespace

std::string requirementsDot(const std::vector<BaseString>& roots, const DotStyle& style) {
    std::string text = "digraph requires {\n";
    for (const std::string& line : style.preamble)
        text += "  " + line + "\n";
    // A root gets a line of its own even without attributes, as otherwise a package with no edges
    // would be missing from the graph. Other nodes need one only for attributes, because DOT
    // creates a node from the edge that names it.
    auto node = [&](const BaseString& id, bool root) {
        std::string attributes = style.node ? style.node(id) : std::string();
        if (root || !attributes.empty())
            text += "  " + dotId(id) + (attributes.empty() ? "" : " [" + attributes + "]") + ";\n";
    };
    // Ids enter this set when they are queued, not when they are processed, so each is queued once
    // and cycles end. Unlike the tree, this walk has no depth limit.
    std::set<BaseString::Storage> expanded;
    std::vector<BaseString> queue;
    for (const BaseString& root : roots)
        if (expanded.insert(root.str()).second) {
            node(root, true);
            queue.push_back(root);
        }
    std::set<std::pair<BaseString::Storage, BaseString::Storage>> edges;
    for (size_t next = 0; next < queue.size(); ++next) {
        // Copied because the push_back below can reallocate the queue and would leave a reference
        // dangling.
        const BaseString from = queue[next];
        for (const BaseString& reached : style.next ? style.next(from) : directRequirements(from)) {
            if (expanded.insert(reached.str()).second) {
                node(reached, false);
                queue.push_back(reached);
            }
            // An edge points from the package that requires to the one required.
            const BaseString& requiring = style.reverse ? reached : from;
            // In reverse the walk goes from a package to those that require it: from B it reaches
            // A, and swapping the two still draws A -> B.
            const BaseString& required = style.reverse ? from : reached;
            // Drops the second edge when a package lists the same id twice.
            if (edges.insert({requiring.str(), required.str()}).second) {
                std::string attributes =
                    style.edge ? style.edge(requiring, required) : std::string();
                text += "  " + dotId(requiring) + " -> " + dotId(required) +
                        (attributes.empty() ? "" : " [" + attributes + "]") + ";\n";
            }
        }
    }
    return text + "}\n";
}

namespace {

int runRequires(const Invocation& inv) {
    // The command is declared with exactly one argument, and the parser has checked that before
    // this runs.
    BaseString id = wide(inv.args[0]);
    bool tree = inv.has("--tree");
    bool dot = inv.has("--dot");
    if (tree && dot)
        usageError(inv, "--tree and --dot exclude each other");
    if ((tree || dot) && inv.json)
        usageError(inv, "--json prints the flat list only; leave out --tree and --dot");
    if ((tree || dot) && inv.has("--base"))
        usageError(inv, "--base applies to the flat list only");
    bool reverse = inv.has("--reverse");
    if (reverse && inv.has("--base"))
        usageError(inv, "--base applies to what ID requires, not to --reverse");
    // The two functions share one signature, so the graph below can walk either way; style.reverse
    // must be set to match, or the arrows would point backwards.
    Neighbours next = reverse ? directDependents : directRequirements;
    if (tree) {
        if (reverse)
            printTree(id, [](const BaseString& of, std::vector<BaseString>& ids) {
                ids = directDependents(of);
            });
        else
            printTree(id, RequirementReader());
        return ExitOk;
    }
    if (dot) {
        DotStyle style;
        style.next = next;
        style.reverse = reverse;
        std::string graph = requirementsDot({id}, style);
        std::fwrite(graph.data(), 1, graph.size(), stdout);
        return ExitOk;
    }
    std::vector<BaseString> required;
    if (reverse) {
        required = dependentsOf(id, false);
    } else {
        Array<BaseString> list;
        CPackage(id.text()).GetRequiredPackages(list, inv.has("--base"));
        required.assign(list.begin(), list.end());
    }
    std::vector<std::string> ids;
    for (const BaseString& each : required) {
        if (inv.json)
            ids.push_back(jsonString(each));
        else
            printLine(u8(each));
    }
    if (inv.json)
        printJson(jsonArray(ids));
    return ExitOk;
}

// Validates one package; false when it has problems or could not be examined. The messages
// are printed, or with --json gathered under the package's id.
bool validateOne(const Invocation& inv, const BaseString& id, JsonObject& report) {
    CPackage package(id.text());
    Array<BaseString> messages;
    // Stays false if the check throws, so a package that could not be examined does not count as
    // valid.
    bool valid = false;
    bool failed = false;
    std::vector<std::string> errorLines;
    try {
        valid = package.IsPackageConfigValid(messages);
    } catch (const tessaly::Exception& e) {
        // The error lines are kept, not printed here, so that they follow the messages the check
        // gathered before it failed.
        failed = true;
        for (size_t i = 0; i < e.getMessageCount(); ++i)
            errorLines.push_back(withoutLineEnd(u8(e.getMessage(i))));
    }
    std::vector<std::string> texts;
    for (const BaseString& m : messages) {
        BaseString text = m;
        // Drops all line ends at the end of a message, whether "\n" or "\r\n". The test for empty
        // comes first, as a message made of line ends alone would otherwise be indexed at length
        // minus 1 with length 0.
        while (!text.isEmpty() &&
               (text[text.length() - 1] == '\n' || text[text.length() - 1] == '\r'))
            text.truncate(text.length() - 1);
        if (inv.json)
            texts.push_back(jsonString(text));
        else
            printLine(u8(id) + ": " + u8(text));
    }
    // Added also when there are no messages, so each package examined has its key, with an empty
    // array when nothing was found. A failed check shows in the error output and the exit code.
    if (inv.json)
        report.add(id, jsonArray(texts));
    if (failed) {
        printError("tessaly-pkg: validate " + u8(id) + " failed:");
        for (const std::string& line : errorLines)
            printError(line);
    }
    return valid && !failed;
}

int runValidate(const Invocation& inv) {
    // One reading for the whole batch: each package.conf read once, each path looked at once.
    pu::ReadingScope scope;
    std::vector<BaseString> ids;
    for (const std::string& id : inv.args)
        ids.push_back(wide(id));
    // No ID on the command line means all packages; their ids are gathered first and then
    // validated by the same loop as named ones.
    if (ids.empty()) {
        CPackageIterator packages(pu::AllPackages);
        CPackage package;
        while (packages.GetNextPackage(package))
            ids.push_back(BaseString(package.GetPackageId()));
    }
    bool allValid = true;
    JsonObject report;
    std::set<BaseString::Storage> checked; // an object has each key once
    for (const BaseString& id : ids) {
        // Applies to JSON only: in plain output, an id named twice is checked and printed twice.
        if (inv.json && !checked.insert(id.str()).second)
            continue;
        // The loop goes on after a package with problems, so one run reports on them all and the
        // exit code sums up.
        if (!validateOne(inv, id, report))
            allValid = false;
    }
    if (inv.json)
        printJson(report.text());
    return allValid ? ExitOk : ExitFailed;
}

int runVersion(const Invocation& inv) {
    BaseString version = pu::GetTYVersion();
    if (version.isEmpty()) {
        // A JSON reader still gets a document, null, while the exit code and the error line tell
        // of the failure.
        if (inv.json)
            printJson("null");
        printError("tessaly-pkg: the server version is unknown: orvane/core declares none");
        return ExitFailed;
    }
    printLine(inv.json ? jsonString(version) : u8(version));
    return ExitOk;
}

} // namespace

// Appends to the table, and the order here is the order of the commands in the overall help. An
// option with an empty second string is a flag; any other takes a value.
void addDiscoveryCommands(std::vector<CommandSpec>& table) {
    CommandSpec list;
    list.name = "list";
    list.options = {{"--state", "STATE",
                     "active (the default), embedded (and not active), installed, uninstalled "
                     "or all"},
                    {"--long", "",
                     "one aligned row per package: id, state, version, display name and the "
                     "number of problems validate finds, under a heading"},
                    {"--format", "TEMPLATE",
                     "one line per package made from TEMPLATE: {id}, {path}, {state}, "
                     "{installed-at}, {display-name} and {valid} as info shows them; \\t a "
                     "tab, \\n a line end"}};
    list.summary = "list the packages in one installation state";
    list.details =
        "Walks the apps folder (vendor folders, then package folders, in name order) and\n"
        "prints the id of every package with a package.conf in the chosen state, one per\n"
        "line (with --json: an array of ids). Exit code 0, also when there is none.";
    list.run = runList;
    table.push_back(std::move(list));

    // Not named plainly after its command, because requires is a keyword from C++20 on.
    CommandSpec requiresCmd;
    requiresCmd.name = "requires";
    requiresCmd.args = "ID";
    // Exactly one argument; runRequires reads args[0] without a check of its own.
    requiresCmd.minArgs = requiresCmd.maxArgs = 1;
    requiresCmd.options = {
        {"--base", "", "list the base packages orvane/core and orvane/generic first"},
        {"--tree", "",
         "print the requirement tree: ID, then each required package indented two blanks "
         "per level; a package met before is marked \" (*)\" and not expanded again"},
        {"--dot", "",
         "print a Graphviz digraph of every requirement edge reachable from ID (render it "
         "with dot -Tsvg)"},
        {"--reverse", "",
         "the other way round: every package whose requirements, directly or through others, "
         "include ID (with --tree and --dot: the packages that require each one)"}};
    requiresCmd.summary = "list the packages a package requires, directly or through others";
    requiresCmd.details =
        "Follows the require lines depth-first and prints each required id once, one per line\n"
        "(with --json: an array of ids). Whether the packages exist plays no part; like the\n"
        "list, the tree stops 40 levels down. With --reverse: the packages of the root that\n"
        "require ID, in the order of the package walk. Exit code 0.";
    requiresCmd.run = runRequires;
    table.push_back(std::move(requiresCmd));

    CommandSpec validate;
    validate.name = "validate";
    validate.args = "[ID...]";
    // minArgs stays 0, so the command accepts no ID at all, which runValidate takes as every
    // package.
    validate.maxArgs = AnyNumber;
    validate.summary = "check package configurations for the problems an author can make";
    validate.details =
        "Checks each package named, or every package of the apps folder when none is named:\n"
        "name, vendor and version once each, xml at most once, helpdoc items, and that every\n"
        "path declared exists inside the package. Prints each problem as \"ID: message\"\n"
        "(with --json: an object with one key per package, its array of problem messages).\n"
        "Exit code 0 when no package has problems; 1 otherwise.";
    validate.run = runValidate;
    table.push_back(std::move(validate));

    // Sets no argument counts, so both stay 0 and the parser refuses any argument.
    CommandSpec version;
    version.name = "version";
    version.summary = "print the server version (the version of orvane/core)";
    version.details = "With --json: a string (null when there is none).\n"
                      "Exit code 0; 1 when orvane/core declares no version.";
    version.run = runVersion;
    table.push_back(std::move(version));
}

} // namespace tool
