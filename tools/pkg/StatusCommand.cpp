// status: the whole server on one static page (and its data as JSON), written into a folder
// that a web server can serve as it stands.
#include "Html.h"
#include "Json.h"
#include "Requirements.h"
#include "Tool.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;
using tessaly::CPackageIterator;
namespace fs = std::filesystem;
namespace pu = tessaly::packageutils;

namespace {

// Marks a folder as one this command wrote, so that replacing it never removes anything else.
const char* const PageMarker = ".tessaly-status";
// Not a state of any listed package: gather gives it to an id that some package requires but the
// walk does not list. The legend, the badges and the graph find their look for it through this
// same text.
const char* const MissingState = "missing";
// Counted per package, not for the journal as a whole: a package with 25 entries shows its last
// 10, and one with 3 shows all 3.
const size_t JournalLinesShown = 10;

// One web setting of a package. For an ordinary entry value is the shown folder and webLink makes
// its address from name; a custom entry has no address, so the JSON gives null as its link and the
// page shows value as code.
struct WebEntry {
    std::string name;
    std::string value; // the folder, or the line a custom block inserts
    bool custom = false;
};

// One oninstall or onuninstall setting. For the names stdout and stderr the value is a path
// prepared for display; for other names it is the setting's text unchanged.
struct EventEntry {
    std::string event; // oninstall or onuninstall
    std::string name;
    std::string value;
};

// Filled in two steps. packageStatus sets what the package itself tells; gather adds journal and
// requiredBy once the walk is over, since the journal is read once for all packages and requiredBy
// comes from the requirements of the others.
struct PackageStatus {
    BaseString id;
    std::string displayName;
    std::string version;
    std::string state;
    long installedAt = 0;
    std::vector<BaseString>
    requires;
    std::vector<BaseString> requiredBy;
    std::vector<WebEntry> web;
    std::vector<std::string> data;
    std::vector<EventEntry> events;
    std::vector<std::string> journal;
    // A failed query leaves its field empty, so without a line here the page would show "none" as
    // if nothing were declared. rootProblems puts these lines first among the package's problems.
    std::vector<std::string> readErrors; // queries that failed while the page was made
    bool readable = true;                // the folder and package.conf can be read
};

// A list of pairs rather than a map, because the order is shown on the page. rootProblems adds an
// id only with at least one text, so an empty list means that there are no problems at all.
typedef std::vector<std::pair<BaseString, std::vector<std::string>>> Problems;

// A node is either a listed package with its own state, or a required id that the walk did not
// list, with MissingState.
struct GraphNode {
    BaseString id;
    std::string state;
};

// All that the page and the JSON are made from. gather fills everything except svg and graphNote,
// which drawGraph sets later; statusPage and statusJson must therefore run after drawGraph.
struct ServerStatus {
    std::string root;
    std::string version; // "" when orvane/core declares none
    long lastChange = 0; // 0: no change stamp
    long writtenAt = 0;
    std::vector<PackageStatus> packages;
    Problems problems;
    std::vector<GraphNode> nodes;
    std::vector<std::pair<BaseString, BaseString>> edges;
    // After drawGraph has returned, either this or graphNote is filled, not both. statusPage
    // inserts the text as markup without encoding it, so it may only come from inertSvg.
    std::string svg;       // the drawn graph, inline
    // One of "absent", "failed" and "unsafe". statusPage compares with these words to choose its
    // hint, so a new word needs a branch there; otherwise it gets the text for a failed run.
    std::string graphNote; // why there is none
};

// Only the first message is kept, without its line end, so that a problem stays one list item. An
// exception that carries no message gives "failed" instead of an empty text.
std::string firstLine(const tessaly::Exception& e) {
    return e.getMessageCount() ? withoutLineEnd(u8(e.getMessage(0))) : "failed";
}

// Reads one keyword and turns a library exception into a line in status.readErrors, so that one
// unreadable setting does not cost the package its other fields. The caller gets an array in
// either case and cannot tell a failure from an empty setting except by readErrors.
Array<CPackage::NameValue_Tag> settingsOf(const CPackage& package, CPackage::PackageKeyword keyword,
                                          PackageStatus& status) {
    Array<CPackage::NameValue_Tag> settings;
    try {
        package.GetKeywordSettings(keyword, settings, false);
    } catch (const tessaly::Exception& e) {
        status.readErrors.push_back(
            "could not read " + u8(CPackage::s_KeywordInfo[keyword].keyword) + ": " + firstLine(e));
    }
    return settings;
}

// Compares whole parts between the bars: "a|custom" contains custom, "customs" does not. Parts are
// not trimmed and case matters, so "a | custom" does not match either.
bool hasOption(const BaseString& options, const std::string& word) {
    std::stringstream parts(u8(options));
    for (std::string part; std::getline(parts, part, '|');)
        if (part == word)
            return true;
    return false;
}

// The last count journal lines of each package, oldest first, read from one reading of the
// journal.
std::map<BaseString::Storage, std::vector<std::string>> journalLines(size_t count) {
    Array<pu::JournalEntry> entries;
    pu::ReadJournal(entries);
    std::map<BaseString::Storage, std::vector<std::string>> lines;
    // Runs from the end of the journal to its start, so the first count entries met for a package
    // are its latest. Each is put in front of those already kept, which restores the journal's
    // order: with entries 1 to 12 and a count of 10, 12 comes first and 3 last, giving 3 to 12.
    for (size_t i = entries.size(); i-- > 0;) {
        std::vector<std::string>& shown = lines[entries[i].packageId.str()];
        if (shown.size() < count)
            shown.insert(shown.begin(), journalLine(entries[i]));
    }
    return lines;
}

// The first sentence of the library's validity text (the rest names the package and its path).
std::string validityText(const CPackage& package, CPackage::ValidityState state) {
    BaseString text;
    package.GetErrorTextForState(state, text);
    // The cut is at a full stop followed by two spaces, and end + 1 keeps the stop. A full stop
    // with one space, as in a path or an abbreviation, does not end the sentence; without such a
    // place the whole text is returned.
    std::string sentence = u8(text);
    size_t end = sentence.find(".  ");
    return end == std::string::npos ? sentence : sentence.substr(0, end + 1);
}

// Problems per package, in the walk's order: each package's validation problems, then what the
// audit finds for it (markers, alias blocks, unmet requirements, copy lists); after them the
// audit's problems of ids the walk does not list and of the root itself.
Problems rootProblems(const std::vector<PackageStatus>& packages) {
    std::vector<std::pair<std::string, std::vector<std::string>>> audited;
    try {
        // Neighbouring problems of the same id share one group. An id that turns up again later
        // starts a second group, which auditedOf allows for by looking through all of them.
        for (const AuditProblem& p : auditServer()) {
            if (audited.empty() || audited.back().first != p.id)
                audited.emplace_back(p.id, std::vector<std::string>());
            audited.back().second.push_back(p.text);
        }
    } catch (const tessaly::Exception& e) {
        // A failed audit becomes a problem itself, so the page is still written with each
        // package's own validation results.
        audited.emplace_back("apps",
                             std::vector<std::string>{"could not be audited: " + firstLine(e)});
    }
    // Takes the audit's texts for an id and empties their groups. What is still filled after the
    // loop over the packages thus belongs to ids the walk did not list, and no text is reported
    // twice.
    auto auditedOf = [&](const std::string& id) {
        std::vector<std::string> found;
        for (auto& entry : audited)
            if (entry.first == id) {
                found.insert(found.end(), entry.second.begin(), entry.second.end());
                entry.second.clear();
            }
        return found;
    };
    Problems problems;
    for (const PackageStatus& status : packages) {
        // Starts from a copy of the read errors, so they stand before the validation messages and
        // the audit's findings.
        std::vector<std::string> found = status.readErrors;
        CPackage package(status.id.text());
        try {
            Array<BaseString> messages;
            // A package that could not be read is not validated again: packageStatus has already
            // put the reason into readErrors. The audit's findings are still added for it below.
            if (status.readable)
                package.IsPackageConfigValid(messages);
            for (const BaseString& m : messages)
                found.push_back(withoutLineEnd(u8(m)));
        } catch (const tessaly::Exception& e) {
            found.push_back("could not be checked: " + firstLine(e));
        }
        std::vector<std::string> more = auditedOf(u8(status.id));
        found.insert(found.end(), more.begin(), more.end());
        // Packages without problems get no entry. statusPage relies on this when it takes an empty
        // list for "no problems found".
        if (!found.empty())
            problems.emplace_back(status.id, found);
    }
    // The groups no package has claimed, in the audit's order. Empty groups are those auditedOf
    // has already handed out.
    for (const auto& entry : audited)
        if (!entry.second.empty())
            problems.emplace_back(wide(entry.first), entry.second);
    return problems;
}

// Id, name, state and installation time are read before the validity test, so a broken package
// still gets its row and its section. The settings follow only for a valid package, each with its
// own error handling.
PackageStatus packageStatus(const Invocation& inv, const CPackage& package) {
    PackageStatus s;
    s.id = BaseString(package.GetPackageId());
    BaseString name;
    package.GetPackageDisplayName(name);
    s.displayName = u8(name);
    s.state = stateText(package);
    s.installedAt = package.GetPackageInstallationTime();
    // Validity decides whether the settings can be asked for at all; any result other than
    // PackageValid ends the reading here with one explanation.
    CPackage::ValidityState validity = package.IsValid(false);
    if (validity != CPackage::PackageValid) {
        // Nothing more can be read; asking would only repeat the library's warning.
        s.readable = false;
        s.readErrors.push_back(validityText(package, validity));
        return s;
    }
    Array<CPackage::NameValue_Tag> version = settingsOf(package, CPackage::KeywordVersion, s);
    // Only the first version setting counts. Without one the text stays empty, which the table
    // shows as "none" and the section leaves out.
    if (version.size())
        s.version = u8(version[0].value);
    try {
        // Does not go through settingsOf, so it needs its own catch to turn a failure into a read
        // error in the same form.
        s.requires = directRequirements(s.id);
    } catch (const tessaly::Exception& e) {
        s.readErrors.push_back("could not read require: " + firstLine(e));
    }
    for (const CPackage::NameValue_Tag& w : settingsOf(package, CPackage::KeywordWeb, s)) {
        // The value of a custom entry is a configuration line and not a folder, so it must not go
        // through shownPath.
        bool custom = hasOption(w.options, "custom");
        s.web.push_back({u8(w.name), u8(custom ? w.value : shownPath(inv, w.value)), custom});
    }
    for (const CPackage::NameValue_Tag& d : settingsOf(package, CPackage::KeywordData, s))
        s.data.push_back(u8(shownPath(inv, d.value)));
    // All oninstall entries come before all onuninstall entries, whatever their order in the
    // package. Within one keyword the order of the settings is kept.
    const std::pair<CPackage::PackageKeyword, const char*> events[] = {
        {CPackage::KeywordOninstall, "oninstall"}, {CPackage::KeywordOnuninstall, "onuninstall"}};
    for (const auto& event : events)
        for (const CPackage::NameValue_Tag& e : settingsOf(package, event.first, s)) {
            // The log targets are paths; commands are shown as the interpreter gets them.
            bool log = u8(e.name) == "stdout" || u8(e.name) == "stderr";
            s.events.push_back(
                {event.second, u8(e.name), u8(log ? shownPath(inv, e.value) : e.value)});
        }
    return s;
}

// The time of the last change, taken from when the stamp file in the apps folder was last written.
// Any error, such as a stamp that does not exist, gives 0, which the page shows as "never" and the
// JSON as null.
long changeStampTime() {
    std::error_code error;
    fs::path stamp = fs::u8path(u8(nativePath(appsFolder() + TY_WIDE("\\.update"))));
    fs::file_time_type written = fs::last_write_time(stamp, error);
    if (error)
        return 0;
    // The file clock may count from another epoch than the system clock, so only the distance to
    // its own present is used. For a stamp written 90 seconds ago written minus now is -90
    // seconds, and the system time less 90 seconds is the result. Reading two clocks can shift it
    // by a tiny amount.
    auto now = std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   written - fs::file_time_type::clock::now());
    return static_cast<long>(std::chrono::system_clock::to_time_t(now));
}

// Collects everything before any file is written. The order matters: the walk first, then the
// journal and the requirements, which refer to the finished list of packages, and then the
// problems, which need the read errors.
ServerStatus gather(const Invocation& inv) {
    ServerStatus status;
    status.writtenAt = static_cast<long>(std::time(nullptr));
    status.root =
        u8(shownPath(inv, tessaly::kxOrvDir::GetDirectory(tessaly::kxOrvDir::ServerRoot)));
    status.version = u8(pu::GetTYVersion());
    status.lastChange = changeStampTime();
    // The same package object is filled anew on each step, so packageStatus copies out what it
    // needs and keeps no reference to it.
    CPackageIterator walk(pu::AllPackages);
    CPackage package;
    while (walk.GetNextPackage(package))
        status.packages.push_back(packageStatus(inv, package));
    std::map<BaseString::Storage, std::vector<std::string>> journal =
        journalLines(JournalLinesShown);
    // Looked up by id with find, so a package without journal entries keeps an empty list. Journal
    // entries of ids that are no longer listed are not shown.
    for (PackageStatus& p : status.packages) {
        auto found = journal.find(p.id.str());
        if (found != journal.end())
            p.journal = found->second;
    }

    // Positions, not pointers, into the finished list. The loops below add to lists inside the
    // packages but must not add packages themselves, or their references would no longer hold.
    std::map<BaseString::Storage, size_t> index;
    for (size_t i = 0; i < status.packages.size(); ++i)
        index[status.packages[i].id.str()] = i;
    // The ids that already have a node. All listed packages enter first, so a required id is added
    // as missing only if no package has it, wherever that package stands in the walk.
    std::set<BaseString::Storage> named;
    for (const PackageStatus& p : status.packages) {
        status.nodes.push_back({p.id, p.state});
        named.insert(p.id.str());
    }
    // Each requirement gives an edge from the package to what it requires, and the reverse entry
    // in requiredBy if the target is listed. If A and B both require an unlisted C, there are two
    // edges but one node for C, because the second insert into named fails.
    for (const PackageStatus& p : status.packages)
        for (const BaseString& r : p.requires) {
            status.edges.emplace_back(p.id, r);
            auto found = index.find(r.str());
            if (found != index.end())
                status.packages[found->second].requiredBy.push_back(p.id);
            else if (named.insert(r.str()).second)
                status.nodes.push_back({r, MissingState});
        }
    status.problems = rootProblems(status.packages);
    return status;
}

// --- the graph ---------------------------------------------------------------------------

struct StateLook {
    // Compared letter for letter with the text stateText returns and with MissingState.
    const char* state;
    const char* css; // class name on the page
    // The graph needs the colours as values, since Graphviz writes them into the drawing. They
    // repeat the variables at the top of Style, such as --active-bg for fill and --active for
    // line, so a change belongs in both places.
    const char* fill;
    const char* line;
};
// The order is that of the summary cards, of the legend and of the states in the JSON. lookOf
// falls back on index 3, so "not installed" must keep that place or the index must change with it.
const StateLook StateLooks[] = {
    {"active", "active", "#dcf5e3", "#1f883d"},
    {"active+embedded", "both", "#efe5ff", "#8250df"},
    {"embedded", "embedded", "#ddeeff", "#0969da"},
    {"not installed", "off", "#eef0f3", "#6e7781"},
    {MissingState, "missing", "#fff0ee", "#cf222e"},
};

// Always gives a look, so callers can use css and the colours without a test. A state that is not
// in the table is drawn as "not installed", while its own text is still shown by badge.
const StateLook& lookOf(const std::string& state) {
    for (const StateLook& look : StateLooks)
        if (state == look.state)
            return look;
    return StateLooks[3];
}

// Used for the id of a package's section and for the links to it in the tables, lists and graph.
// Both sides must be made here, or the links lead nowhere.
std::string anchorOf(const BaseString& id) {
    return "pkg-" + urlPart(u8(id));
}

// A program of that name in a folder of PATH.
bool onPath(const std::string& program) {
    // An unset PATH counts as "not found" and does not stop the command; the page then explains
    // how to get Graphviz.
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    // Told apart by the path separator of the platform: ';' on Windows, where ':' occurs in "C:\",
    // and ':' elsewhere.
    const char separator = fs::path::preferred_separator == '\\' ? ';' : ':';
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, separator);) {
        if (folder.empty())
            continue;
        // Both names are tried on every platform. The test follows links, so a dot that is a link
        // to the real program is found; an entry that cannot be read counts as not containing it.
        for (const std::string& name : {program, program + ".exe"}) {
            std::error_code error;
            if (fs::is_regular_file(fs::u8path(folder) / name, error))
                return true;
        }
    }
    return false;
}

// Runs a command line in a folder: the command names no path, so no path needs quoting for
// either command interpreter.
int runIn(const fs::path& folder, const std::string& command) {
    // The current folder belongs to the whole process, so it is put back at once. That also
    // matters for publish: Windows does not rename a folder while it is some process's current
    // one.
    fs::path before = fs::current_path();
    fs::current_path(folder);
    int code = std::system(command.c_str());
    std::error_code ignored;
    fs::current_path(before, ignored);
    return code;
}

// A file that cannot be opened gives an empty text and no error. drawGraph can live with that,
// because an empty drawing ends in a hint on the page.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode keeps line ends as they are on every platform, so the UTF-8 text is written byte for
// byte.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test, since buffered data may reach the disk only now; a full disk would
    // otherwise go unnoticed until the destructor, which reports nothing. A failed open or write
    // also still shows in the stream's state here.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.u8string());
}

// Declared ahead because drawGraph marks packages that have problems, while the definition stands
// with the JSON helpers.
const std::vector<std::string>& problemsOf(const ServerStatus& s, const BaseString& id);

// Draws the graph with Graphviz in the (new) folder and keeps its SVG; the files it needed are
// removed again.
void drawGraph(ServerStatus& status, const fs::path& folder) {
    // Asked beforehand so that a missing Graphviz can be told apart from one that fails; the two
    // get different hints on the page.
    if (!onPath("dot")) {
        status.graphNote = "absent";
        return;
    }
    std::map<BaseString::Storage, std::string> states;
    // Every listed package is a starting point, so packages that nothing requires and that require
    // nothing are handed over for drawing too.
    std::vector<BaseString> roots;
    for (const GraphNode& n : status.nodes)
        states[n.id.str()] = n.state;
    for (const PackageStatus& p : status.packages)
        roots.push_back(p.id);
    DotStyle style;
    // Defaults for the whole graph. The attributes that the two functions below return for a
    // single node or edge take precedence over them.
    style.preamble = {
        "graph [rankdir=LR, bgcolor=\"transparent\", pad=\"0.25\", nodesep=\"0.3\", "
        "ranksep=\"0.7\"];",
        "node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=12, "
        "penwidth=1.6, margin=\"0.2,0.1\", height=0.4];",
        "edge [color=\"#8c959f\", penwidth=1.2, arrowsize=0.7];"};
    // Holds references to states and status, which is sound because the style is used only within
    // this function. The returned text is a list of DOT attributes without brackets.
    style.node = [&](const BaseString& id) {
        auto found = states.find(id.str());
        std::string state = found == states.end() ? MissingState : found->second;
        const StateLook& look = lookOf(state);
        std::string attributes = std::string("fillcolor=\"") + look.fill + "\", color=\"" +
                                 look.line + "\", tooltip=\"" + state + "\"";
        // A missing package has no section on the page, so its node gets a dashed outline and no
        // link.
        if (found == states.end() || state == MissingState)
            return attributes + ", style=\"rounded,filled,dashed\", fontcolor=\"#cf222e\"";
        // Graphviz uses the last value when an attribute is repeated, so this red replaces the
        // line colour given above while the fill still tells the state. An active package with a
        // problem is green inside with a thick red outline.
        if (!problemsOf(status, id).empty()) // a package in trouble stands out whatever its state
            attributes += ", color=\"#cf222e\", penwidth=2.6, fontcolor=\"#a40e26\"";
        return attributes + ", href=\"#" + anchorOf(id) + "\"";
    };
    // A requirement an installed package lacks is drawn red.
    style.edge = [&](const BaseString& from, const BaseString& to) {
        // Only packages in use can lack something. From "active" to "not installed" the edge is
        // red and dashed; from "not installed" to a missing package it stays plain, because
        // nothing depends on it yet. An embedded package counts as installed at either end.
        auto fromState = states.find(from.str());
        auto toState = states.find(to.str());
        bool installed = fromState != states.end() && fromState->second != "not installed" &&
                         fromState->second != MissingState;
        bool lacking = toState == states.end() || toState->second == "not installed" ||
                       toState->second == MissingState;
        return installed && lacking
                   ? std::string("color=\"#cf222e\", penwidth=2, style=dashed, tooltip=\"not met\"")
                   : std::string();
    };
    // Fixed names do no harm here, as the folder is new and empty, and they let the command line
    // below stay constant. They must match the names in that command.
    const fs::path input = folder / "requirements.dot";
    const fs::path output = folder / "requirements.svg";
    writeFile(input, requirementsDot(roots, style));
    // The file names are relative to the folder that runIn enters. A code other than 0 leads to
    // "failed" after the clean-up; it does not stop the page.
    int code = runIn(folder, "dot -Tsvg -o requirements.svg requirements.dot");
    std::string svg = code == 0 ? readFile(output) : std::string();
    std::error_code ignored;
    // Removed on success and on failure alike, before publish renames the folder, so neither file
    // is served with the page.
    fs::remove(input, ignored);
    fs::remove(output, ignored);
    if (code != 0) {
        status.graphNote = "failed";
        return;
    }
    // The drawing goes straight into the page, so only what inertSvg returns is used. An empty
    // result means it is left out and "unsafe" picks the hint.
    status.svg = inertSvg(svg);
    if (status.svg.empty())
        status.graphNote = "unsafe";
}

// --- the JSON document ---------------------------------------------------------------------

std::string jsonIds(const std::vector<BaseString>& ids) {
    std::vector<std::string> items;
    for (const BaseString& id : ids)
        items.push_back(jsonString(id));
    return jsonArray(items);
}

// Gives an array even for an empty list, so readers of the JSON find the same type in each
// package.
std::string jsonTexts(const std::vector<std::string>& texts) {
    std::vector<std::string> items;
    for (const std::string& t : texts)
        items.push_back(jsonString(t));
    return jsonArray(items);
}

std::string webLink(const WebEntry& w) {
    std::string name = w.name;
    while (!name.empty() && name[0] == '/')
        name.erase(0, 1); // "//host" would leave the web server
    return "/" + urlPart(name) + "/";
}

// Returns a reference into s.problems, or to a shared empty list, so callers need no test for "no
// entry". It holds only while s.problems is unchanged. The first match is enough because
// rootProblems collects all texts of a listed package in one entry.
const std::vector<std::string>& problemsOf(const ServerStatus& s, const BaseString& id) {
    static const std::vector<std::string> None;
    for (const auto& entry : s.problems)
        if (entry.first == id)
            return entry.second;
    return None;
}

// Counts texts, not packages: one package with three problems and another with one give 4.
// Problems of ids that are not listed count as well.
size_t problemCount(const ServerStatus& s) {
    size_t n = 0;
    for (const auto& entry : s.problems)
        n += entry.second.size();
    return n;
}

// The installation states in the order the page shows them, each with its number of packages.
std::vector<std::pair<std::string, size_t>> stateCounts(const ServerStatus& s) {
    std::vector<std::pair<std::string, size_t>> counts;
    // Goes over the table and not over the packages, so a state that no package has still gets its
    // card with 0. MissingState is left out, as no listed package has it.
    for (const StateLook& look : StateLooks)
        if (look.state != std::string(MissingState)) {
            size_t n = 0;
            for (const PackageStatus& p : s.packages)
                n += p.state == look.state;
            counts.emplace_back(look.state, n);
        }
    return counts;
}

// Writes the same data as the page, for programs. add expects a value that is already JSON, so
// texts go through jsonString while numbers, null, true and false are passed as they are.
std::string statusJson(const ServerStatus& s) {
    JsonObject states;
    for (const auto& count : stateCounts(s))
        states.add(count.first, std::to_string(count.second));
    std::vector<std::string> packages;
    for (const PackageStatus& p : s.packages) {
        std::vector<std::string> web, events;
        for (const WebEntry& w : p.web) {
            JsonObject entry;
            entry.add("name", jsonString(w.name)).add("value", jsonString(w.value));
            // Null and not an empty text, so that a reader can tell a custom entry, which has no
            // address of its own, from an alias.
            entry.add("link", w.custom ? "null" : jsonString(webLink(w)));
            web.push_back(entry.text());
        }
        for (const EventEntry& e : p.events)
            events.push_back(JsonObject()
                                 .add("event", jsonString(e.event))
                                 .add("name", jsonString(e.name))
                                 .add("value", jsonString(e.value))
                                 .text());
        packages.push_back(JsonObject()
                               .add("id", jsonString(p.id))
                               .add("display-name", jsonString(p.displayName))
                               .add("version", jsonString(p.version))
                               .add("state", jsonString(p.state))
                               .add("installed-at", std::to_string(p.installedAt))
                               .add("problems", jsonTexts(problemsOf(s, p.id)))
                               .add("requires", jsonIds(p.requires))
                               .add("required-by", jsonIds(p.requiredBy))
                               .add("web", jsonArray(web))
                               .add("data", jsonTexts(p.data))
                               .add("events", jsonArray(events))
                               .add("journal", jsonTexts(p.journal))
                               .text());
    }
    // Repeats the problems of the packages above and adds those of ids the walk does not list,
    // which have no object in "packages" to carry them.
    JsonObject problems;
    for (const auto& entry : s.problems)
        problems.add(entry.first, jsonTexts(entry.second));
    std::vector<std::string> nodes, edges;
    for (const GraphNode& n : s.nodes)
        nodes.push_back(
            JsonObject().add("id", jsonString(n.id)).add("state", jsonString(n.state)).text());
    // An edge is a pair of ids: the package that requires, then what it requires.
    for (const auto& e : s.edges)
        edges.push_back(jsonArray({jsonString(e.first), jsonString(e.second)}));
    return JsonObject()
        .add("root", jsonString(s.root))
        .add("server-version", s.version.empty() ? "null" : jsonString(s.version))
        .add("written-at", std::to_string(s.writtenAt))
        .add("last-change", s.lastChange ? std::to_string(s.lastChange) : "null")
        .add("states", states.text())
        .add("problem-count", std::to_string(problemCount(s)))
        .add("packages", jsonArray(packages))
        .add("problems", problems.text())
        .add("graph", JsonObject()
                          .add("nodes", jsonArray(nodes))
                          .add("edges", jsonArray(edges))
                          .add("drawn", s.svg.empty() ? "false" : "true")
                          .text())
        .text();
}

// --- the page -------------------------------------------------------------------------------

std::string h(const std::string& text) {
    return htmlText(text);
}
// The ids are BaseString and the other texts UTF-8; with this overload both are encoded by the
// same call. Use h for every value from outside that goes into the page, in attributes too.
std::string h(const BaseString& text) {
    return htmlText(u8(text));
}

// The format takes 23 characters and the closing zero, which fits the 32 of the buffer. gmtime may
// return null for a time it cannot express; the text is then empty.
std::string utcTime(long seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    char text[32] = "";
    if (const std::tm* tm = std::gmtime(&t))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", tm);
    return text;
}

// Zero and negative times mean "no such moment" and give "never". The result is markup and must
// not be passed through h again.
std::string timeElement(long seconds) {
    if (seconds <= 0)
        return "<span class=\"none\">never</span>";
    std::string shown = utcTime(seconds);
    // Cuts the fixed layout of utcTime: characters 0 to 9 are the date, 11 to 18 the time. 86400
    // seconds is shown as "1970-01-02 00:00:00 UTC" and becomes "1970-01-02T00:00:00Z" for the
    // attribute.
    std::string machine = shown.substr(0, 10) + "T" + shown.substr(11, 8) + "Z";
    return "<time datetime=\"" + h(machine) + "\">" + h(shown) + "</time>";
}

// The class comes from the table and the text is the state itself, so an unknown state looks like
// "not installed" but keeps its own wording.
std::string badge(const std::string& state) {
    return "<span class=\"badge " + std::string(lookOf(state).css) + "\">" + h(state) + "</span>";
}

// Embedded in the page because the page loads no other file. The state classes are the css names
// in StateLooks. The narrow layout hides the table head and takes the column names from the cells'
// data-label attributes, and the rule for cells 4 and 5 keeps State and Installed on one line, so
// a change of columns must be followed here.
const char* const Style = R"css(
:root{--ink:#1f2328;--soft:#59636e;--line:#d1d9e0;--paper:#f6f8fa;--card:#fff;
--active:#1f883d;--active-bg:#dcf5e3;--embedded:#0969da;--embedded-bg:#ddeeff;
--both:#8250df;--both-bg:#efe5ff;--off:#6e7781;--off-bg:#eef0f3;--bad:#cf222e;--bad-bg:#fff0ee}
*{box-sizing:border-box}
body{margin:0;font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;
color:var(--ink);background:var(--paper)}
header.top{background:#24292f;color:#fff;padding:20px 24px}
header.top h1{margin:0;font-size:22px;font-weight:600}
header.top p{margin:4px 0 0;color:#c9d1d9;font-size:13px;overflow-wrap:anywhere}
main{max-width:1180px;margin:0 auto;padding:20px 16px 40px}
h2{font-size:17px;margin:28px 0 10px}
a{color:var(--embedded);text-decoration:none}a:hover{text-decoration:underline}
code,.mono{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:13px}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:12px}
.card{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:12px 14px;
border-top:4px solid var(--line)}
.card .k{display:block;color:var(--soft);font-size:12px;text-transform:uppercase;letter-spacing:.04em}
.card .v{display:block;font-size:24px;font-weight:600;margin-top:2px;overflow-wrap:anywhere}
.card .v.small{font-size:15px;font-weight:500;margin-top:8px}
.card.active{border-top-color:var(--active)}.card.embedded{border-top-color:var(--embedded)}
.card.both{border-top-color:var(--both)}.card.off{border-top-color:var(--off)}
.card.bad{border-top-color:var(--bad);background:var(--bad-bg)}.card.bad .v{color:var(--bad)}
.card.good{border-top-color:var(--active)}
.badge{display:inline-block;padding:1px 9px;border-radius:999px;font-size:12px;font-weight:600;
white-space:nowrap;border:1px solid}
.badge.active{color:var(--active);background:var(--active-bg);border-color:var(--active)}
.badge.embedded{color:var(--embedded);background:var(--embedded-bg);border-color:var(--embedded)}
.badge.both{color:var(--both);background:var(--both-bg);border-color:var(--both)}
.badge.off{color:var(--off);background:var(--off-bg);border-color:var(--off)}
.badge.missing{color:var(--bad);background:var(--bad-bg);border-color:var(--bad);border-style:dashed}
.count{display:inline-block;min-width:26px;text-align:center;padding:1px 8px;border-radius:999px;
font-weight:600;font-size:13px;background:var(--off-bg);color:var(--soft)}
.count.bad{background:var(--bad);color:#fff}
table.packages{width:100%;border-collapse:separate;border-spacing:0;background:var(--card);
border:1px solid var(--line);border-radius:10px;overflow:hidden}
.packages th,.packages td{text-align:left;padding:9px 12px;border-bottom:1px solid var(--line);
vertical-align:top;overflow-wrap:anywhere}
.packages th{background:#f0f3f6;font-size:12px;color:var(--soft);text-transform:uppercase;
letter-spacing:.04em}
.packages tr:last-child td{border-bottom:0}
.packages th,.packages td:first-child,.packages td:nth-child(4),.packages td:nth-child(5){
white-space:nowrap}
.packages td:first-child{border-left:4px solid var(--off)}
.packages tr.active td:first-child{border-left-color:var(--active)}
.packages tr.embedded td:first-child{border-left-color:var(--embedded)}
.packages tr.both td:first-child{border-left-color:var(--both)}
.packages tr.trouble{background:#fffafa}
ul.problems{list-style:none;margin:0;padding:0;background:var(--card);border:1px solid var(--line);
border-left:4px solid var(--bad);border-radius:10px}
ul.problems li{padding:8px 14px;border-bottom:1px solid var(--line);overflow-wrap:anywhere}
ul.problems li:last-child{border-bottom:0}
ul.problems .pkg{font-weight:600;margin-right:8px}
p.fine{background:var(--active-bg);border:1px solid var(--active);color:var(--active);
border-radius:10px;padding:10px 14px;margin:0}
.graph{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:12px;
overflow-x:auto}
.graph svg{display:block;max-width:100%;height:auto;margin:0 auto}
.legend{display:flex;flex-wrap:wrap;gap:8px;margin:0 0 10px;padding:0;list-style:none}
.hint{background:var(--card);border:1px dashed var(--line);border-radius:10px;padding:14px;margin:0}
.details{display:grid;grid-template-columns:repeat(auto-fill,minmax(340px,1fr));gap:14px;
align-items:start}
details summary{cursor:pointer;color:var(--embedded)}
ul.events li{margin-top:4px;overflow-wrap:anywhere}
.ename{font-weight:600}
.event{display:inline-block;font-size:11px;color:var(--soft);background:var(--off-bg);
border-radius:4px;padding:0 5px}
article.pkg{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:14px 16px;
border-top:4px solid var(--off);min-width:0}
article.pkg.active{border-top-color:var(--active)}article.pkg.embedded{border-top-color:var(--embedded)}
article.pkg.both{border-top-color:var(--both)}
article.pkg:target{box-shadow:0 0 0 3px #54aeff66}
article.pkg h3{margin:0;font-size:16px;display:flex;flex-wrap:wrap;gap:8px;align-items:center;
overflow-wrap:anywhere}
article.pkg .sub{margin:2px 0 10px;color:var(--soft);font-size:13px;overflow-wrap:anywhere}
article.pkg dl{margin:0;display:grid;grid-template-columns:110px 1fr;gap:6px 10px}
article.pkg dt{color:var(--soft);font-size:13px}
article.pkg dd{margin:0;min-width:0;overflow-wrap:anywhere}
article.pkg dd ul{margin:0;padding:0;list-style:none}
article.pkg dd li+li{margin-top:2px}
article.pkg .problem{color:var(--bad)}
.none{color:var(--soft)}
pre.journal{margin:0;white-space:pre-wrap;overflow-wrap:anywhere;background:var(--paper);
padding:6px 8px;border-radius:6px}
footer{color:var(--soft);font-size:13px;margin-top:30px;overflow-wrap:anywhere}
@media (max-width:700px){
header.top{padding:16px}
.packages thead{display:none}
table.packages,.packages tbody,.packages tr,.packages td{display:block;width:100%}
table.packages{border:0;background:none}
.packages tr{background:var(--card);border:1px solid var(--line);border-left:4px solid var(--off);
border-radius:10px;margin-bottom:10px;overflow:hidden}
.packages tr.active{border-left-color:var(--active)}.packages tr.embedded{border-left-color:var(--embedded)}
.packages tr.both{border-left-color:var(--both)}
.packages td,.packages td:first-child{border:0;border-bottom:1px solid var(--line);display:flex;
gap:12px;justify-content:space-between}
.packages td::before{content:attr(data-label);color:var(--soft);font-size:12px;
text-transform:uppercase;flex:none}
.packages td{padding:5px 12px;border-bottom:0}
.packages td:first-child{display:block;white-space:normal;font-weight:600;font-size:16px;
background:#f6f8fa;
border-bottom:1px solid var(--line);padding:9px 12px}
.packages td:first-child::before{content:none}
.packages td:last-child{padding-bottom:9px}
.graph svg{max-width:none}
.details{grid-template-columns:1fr}
article.pkg dl{grid-template-columns:1fr}
article.pkg dt{margin-top:6px}
}
)css";

// Makes links only for ids that have a section on this page. Others are shown as plain text with
// the "missing" badge, which matches the nodes gather adds for them.
std::string idLinks(const ServerStatus& s, const std::vector<BaseString>& ids) {
    if (ids.empty())
        return "<span class=\"none\">none</span>";
    std::set<BaseString::Storage> present;
    for (const PackageStatus& p : s.packages)
        present.insert(p.id.str());
    std::string out = "<ul>";
    for (const BaseString& id : ids) {
        if (present.count(id.str()))
            out += "<li><a href=\"#" + h(anchorOf(id)) + "\">" + h(id) + "</a></li>";
        else
            out += "<li>" + h(id) + " " + badge(MissingState) + "</li>";
    }
    return out + "</ul>";
}

// The items are encoded here, so callers pass plain text. The class name is not encoded and must
// be a constant from the code.
std::string textList(const std::vector<std::string>& items, const std::string& css = "") {
    if (items.empty())
        return "<span class=\"none\">none</span>";
    std::string out = "<ul>";
    for (const std::string& item : items)
        out += "<li" + (css.empty() ? "" : " class=\"" + css + "\"") + ">" + h(item) + "</li>";
    return out + "</ul>";
}

// The section that the links to a package lead to. Each part appears even when it has nothing to
// show, with "none" or "no entries", so a reader can see that it was looked at.
std::string packageSection(const ServerStatus& s, const PackageStatus& p) {
    const std::vector<std::string>& problems = problemsOf(s, p.id);
    std::string out = "<article class=\"pkg " + std::string(lookOf(p.state).css) + "\" id=\"" +
                      h(anchorOf(p.id)) + "\" data-id=\"" + h(p.id) + "\">\n<h3>" + h(p.id) + " " +
                      badge(p.state) + "</h3>\n<p class=\"sub\">" + h(p.displayName) +
                      (p.version.empty() ? "" : " · version " + h(p.version)) + "</p>\n<dl>\n";
    out += "<dt>Problems</dt><dd>" + textList(problems, "problem") + "</dd>\n";
    out += "<dt>Requires</dt><dd>" + idLinks(s, p.requires) + "</dd>\n";
    out += "<dt>Required by</dt><dd>" + idLinks(s, p.requiredBy) + "</dd>\n";
    out += "<dt>Web</dt><dd>";
    if (p.web.empty())
        out += "<span class=\"none\">none</span>";
    else {
        out += "<ul>";
        for (const WebEntry& w : p.web) {
            // A custom entry may configure anything, so no address can be made from it and its
            // line is shown instead.
            if (w.custom)
                out += "<li><code>" + h(w.value) + "</code></li>";
            else
                out += "<li><a href=\"" + h(webLink(w)) + "\">" + h("/" + w.name) +
                       "</a> <span class=\"mono none\">" + h(w.value) + "</span></li>";
        }
        out += "</ul>";
    }
    out += "</dd>\n<dt>Data</dt><dd class=\"mono\">" + textList(p.data) + "</dd>\n";
    out += "<dt>Events</dt><dd>";
    if (p.events.empty())
        out += "<span class=\"none\">none</span>";
    else {
        // Closed by default: a long install script would push the rest of the page down.
        out += "<details><summary>" + std::to_string(p.events.size()) +
               (p.events.size() == 1 ? " entry" : " entries") + "</summary><ul class=\"events\">";
        for (const EventEntry& e : p.events)
            out += "<li><span class=\"event\">" + h(e.event) + "</span> <span class=\"ename\">" +
                   h(e.name) + "</span> <code>" + h(e.value) + "</code></li>";
        out += "</ul></details>";
    }
    out += "</dd>\n<dt>Journal</dt><dd>";
    if (p.journal.empty())
        out += "<span class=\"none\">no entries</span>";
    else {
        out += "<pre class=\"journal\">";
        // The element keeps line breaks, so a plain line end separates the entries, oldest at the
        // top.
        for (const std::string& line : p.journal)
            out += h(line) + "\n";
        out += "</pre>";
    }
    return out + "</dd>\n</dl>\n</article>\n";
}

// Builds the whole page in memory from finished data and reads nothing from the server, so it
// cannot fail half way through a file. Values are encoded by h; only Style, s.svg and the results
// of the helpers that return markup go in as they are.
std::string statusPage(const ServerStatus& s) {
    size_t problems = problemCount(s);
    // The policy must stand before the style element, since a policy in a meta element does not
    // cover what precedes it. It allows the embedded style and data: images and refuses scripts,
    // forms and files from elsewhere, so anything new on the page, such as a picture file, also
    // needs a change here. With 3 problems the title begins with "(3) ".
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:; script-src 'none'; base-uri 'none'; "
        "form-action 'none'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"generator\" content=\"tessaly-pkg status\">\n<title>" +
        h((problems ? "(" + std::to_string(problems) + ") " : std::string()) +
          "Tessaly server status") +
        "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n";
    out += "<header class=\"top\"><h1>Tessaly server status</h1><p>Server root <span "
           "class=\"mono\">" +
           h(s.root) + "</span> · page written " + timeElement(s.writtenAt) + "</p></header>\n";
    out += "<main>\n<section class=\"cards\" id=\"summary\" aria-label=\"Summary\">\n";
    out += "<div class=\"card\" id=\"server-version\"><span class=\"k\">Server version</span>"
           "<span class=\"v\">" +
           (s.version.empty() ? "<span class=\"none\">unknown</span>" : h(s.version)) +
           "</span></div>\n";
    // One card for each state that stateCounts returns, including those with 0 packages. The
    // data-state attribute carries the exact state text, since the class is only a short name for
    // the look.
    for (const auto& count : stateCounts(s))
        out += "<div class=\"card " + std::string(lookOf(count.first).css) + "\" data-state=\"" +
               h(count.first) + "\"><span class=\"k\">" + h(count.first) +
               "</span><span class=\"v\">" + std::to_string(count.second) + "</span></div>\n";
    out += std::string("<div class=\"card ") + (problems ? "bad" : "good") +
           "\" id=\"problem-count\"><span class=\"k\">Problems</span><span class=\"v\">" +
           std::to_string(problems) + "</span></div>\n";
    out += "<div class=\"card\" id=\"last-change\"><span class=\"k\">Last change</span>"
           "<span class=\"v small\">" +
           timeElement(s.lastChange) + "</span></div>\n</section>\n";

    out += "<h2 id=\"problems\">Problems</h2>\n";
    if (s.problems.empty())
        out += "<p class=\"fine\">No problems found.</p>\n";
    else {
        out += "<ul class=\"problems\">\n";
        // One line for each problem, with the id repeated, in the order rootProblems laid down.
        for (const auto& entry : s.problems)
            for (const std::string& problem : entry.second)
                out += "<li data-id=\"" + h(entry.first) + "\"><a class=\"pkg\" href=\"#" +
                       h(anchorOf(entry.first)) + "\">" + h(entry.first) +
                       "</a><span class=\"msg\">" + h(problem) + "</span></li>\n";
        out += "</ul>\n";
    }

    out += "<h2 id=\"packages\">Packages</h2>\n<table class=\"packages\">\n<thead><tr><th>Package"
           "</th><th>Name</th><th>Version</th><th>State</th><th>Installed</th><th>Problems</th>"
           "</tr></thead>\n<tbody>\n";
    for (const PackageStatus& p : s.packages) {
        // The same lookup as in the section below, so the number in the row equals the length of
        // the list there.
        size_t n = problemsOf(s, p.id).size();
        // The state class sets the colour of the left edge and "trouble" tints the row, so an
        // active package with problems carries both.
        out += "<tr class=\"" + std::string(lookOf(p.state).css) + (n ? " trouble" : "") +
               "\" data-id=\"" + h(p.id) + "\" data-state=\"" + h(p.state) + "\">";
        out += "<td data-label=\"Package\"><a href=\"#" + h(anchorOf(p.id)) + "\">" + h(p.id) +
               "</a></td>";
        out += "<td data-label=\"Name\">" + h(p.displayName) + "</td>";
        out += "<td data-label=\"Version\">" +
               (p.version.empty() ? "<span class=\"none\">none</span>" : h(p.version)) + "</td>";
        out += "<td data-label=\"State\">" + badge(p.state) + "</td>";
        // Tested here and not left to timeElement, which would say "never" where "not installed"
        // is the better answer.
        out += "<td data-label=\"Installed\">" +
               (p.installedAt > 0 ? timeElement(p.installedAt)
                                  : std::string("<span class=\"none\">not installed</span>")) +
               "</td>";
        out += "<td data-label=\"Problems\" class=\"problems\"><span class=\"count" +
               std::string(n ? " bad" : "") + "\">" + std::to_string(n) + "</span></td></tr>\n";
    }
    out += "</tbody>\n</table>\n";

    out += "<h2 id=\"graph\">Requirements</h2>\n<ul class=\"legend\">";
    // Unlike the cards, the legend takes the whole table, because the graph also draws missing
    // packages.
    for (const StateLook& look : StateLooks)
        out += "<li>" + badge(look.state) + "</li>";
    out += "</ul>\n";
    // The drawing is inserted as markup, having passed inertSvg. Without one, graphNote selects
    // the hint, so the section is never left blank.
    if (!s.svg.empty())
        out += "<div class=\"graph\">" + s.svg + "</div>\n";
    else if (s.graphNote == "absent")
        out += "<p class=\"hint\" id=\"no-graph\">The requirement graph is drawn with Graphviz, "
               "which is not installed here. Install it (<code>apt-get install graphviz</code>, "
               "or the Graphviz package for Windows with <code>dot</code> on PATH) and write "
               "the page again.</p>\n";
    else
        out += "<p class=\"hint\" id=\"no-graph\">" +
               h(s.graphNote == "unsafe"
                     ? "Graphviz drew the graph with elements that are not plain drawing, so it "
                       "is left out."
                     : "Graphviz (dot) failed to draw the graph; see the tool's error output.") +
               "</p>\n";

    out += "<h2 id=\"details\">Package details</h2>\n<div class=\"details\">\n";
    // The walk's order again, the same as in the table. Listed packages get a section even if they
    // could not be read, so every package link in the table has a target.
    for (const PackageStatus& p : s.packages)
        out += packageSection(s, p);
    out += "</div>\n<footer>Written by tessaly-pkg " TESSALY_PKG_VERSION
           " status. The page does not refresh itself: write it again after each change.</footer>"
           "\n</main>\n</body>\n</html>\n";
    return out;
}

// --- writing the folder ---------------------------------------------------------------------

std::string randomPart() {
    // Seeded once per process; later calls go on in the same sequence, so repeated attempts get
    // new names.
    static std::mt19937_64 generator{std::random_device{}()};
    // Holds 36 characters and a closing zero, which the remainder by 36, at most 35, cannot reach.
    // Without capitals, two names cannot differ by case alone, which some file systems would treat
    // as the same.
    static const char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += Digits[generator() % 36];
    return text;
}

// A new, empty folder beside the target, created by this call.
fs::path freshSibling(const fs::path& target, const char* kind) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Beside the target and so normally on the same file system, where renaming a folder is
        // possible without copying. For a target "status" and the kind "new" the name is
        // ".status.new-" and 12 random characters.
        fs::path candidate = target.parent_path() /
                             ("." + target.filename().u8string() + "." + kind + "-" + randomPart());
        // create_directory returns true only if this call made the folder. False without an error
        // means a folder of that name was already there, and file_exists that something else was;
        // both lead to another name. Any other error, such as missing rights, would recur and is
        // reported at once.
        std::error_code error;
        if (fs::create_directory(candidate, error))
            return candidate;
        if (error && error != std::errc::file_exists)
            throw std::runtime_error("cannot create " + candidate.u8string() + ": " +
                                     error.message());
    }
    throw std::runtime_error("cannot create a folder beside " + target.u8string());
}

// The folder of an earlier page may be replaced; anything else stays untouched.
void checkReplaceable(const fs::path& target) {
    std::error_code error;
    // Looks at the entry itself and does not follow a link, so a link whose target is gone is also
    // recognised and refused below.
    fs::file_status status = fs::symlink_status(target, error);
    if (!fs::exists(status))
        return;
    if (fs::is_symlink(status))
        throw std::runtime_error(target.u8string() +
                                 " is a link; name the folder itself, or a new one");
    if (!fs::is_directory(status))
        throw std::runtime_error(target.u8string() + " exists and is not a folder");
    // An empty folder is accepted without the marker. If the folder cannot be read, both calls
    // return false, which counts as "not empty and no marker", so it is refused.
    if (!fs::is_empty(target, error) && !fs::exists(target / PageMarker, error))
        throw std::runtime_error(target.u8string() +
                                 " holds files that are not a status page; name an empty or a "
                                 "new folder");
}

// Fills a new folder beside the target and renames it into place, so that the web server finds
// either the old page or the new one. The old folder is moved away first (a folder cannot be
// renamed over a full one), then removed.
void publish(const fs::path& target, const std::function<void(const fs::path&)>& fill) {
    std::error_code error;
    // freshSibling creates just one level and needs this folder. Testing it first gives a clear
    // message before anything is created.
    if (!fs::is_directory(target.parent_path(), error))
        throw std::runtime_error("the folder " + target.parent_path().u8string() +
                                 " does not exist");
    checkReplaceable(target);
    fs::path fresh = freshSibling(target, "new");
    try {
        fill(fresh);
        // Written after fill has succeeded and before the rename, so a page put in place carries
        // the marker and the next run may replace it.
        writeFile(fresh / PageMarker, "written by tessaly-pkg status; replaced as a whole\n");
        if (fs::exists(fs::symlink_status(target))) {
            fs::path old = freshSibling(target, "old");
            // freshSibling was needed only to find an unused name. The empty folder has to go
            // again, because Windows does not rename a folder onto an existing one.
            fs::remove(old);
            fs::rename(target, old);
            try {
                fs::rename(fresh, target);
            } catch (...) {
                // The new page could not be put in place, so the old one is moved back. The error
                // code keeps a second failure from hiding the first, which is thrown again.
                fs::rename(old, target, error);
                throw;
            }
            // The new page is already in place, so a failure to remove the old one is not reported
            // as a failure of the command; a hidden folder may then be left beside the target.
            fs::remove_all(old, error);
        } else {
            fs::rename(fresh, target);
        }
    } catch (...) {
        // Whatever failed, the half-built folder is removed, and the error goes on to the caller.
        // Failures of this clean-up are ignored so that they do not replace the real cause.
        fs::remove_all(fresh, error);
        throw;
    }
}

// Checks the folder, gathers the data, builds and publishes the files and only then prints, so
// output appears only for a page that is in place.
int runStatus(const Invocation& inv) {
    if (!inv.has("--html"))
        usageError(inv, "status needs --html DIR, the folder the page is written to");
    std::string dir = inv.value("--html");
    if (dir.empty())
        usageError(inv, "--html needs a folder");
    // Made absolute because runIn changes the current folder for a while, and normalised because
    // publish needs a real last name and parent. In the folder /srv/www, "x/../status" becomes
    // /srv/www/status.
    fs::path target = fs::absolute(fs::u8path(dir)).lexically_normal();
    // A closing separator leaves the file name empty: /srv/www/status/ becomes /srv/www/status.
    // The same step turns "." into the current folder's own path.
    if (target.filename().empty())
        target = target.parent_path(); // "DIR/"
    // For "/" the step above changes nothing and the name is still empty. A root has no parent in
    // which a new folder could be built and cannot be renamed.
    if (target.filename().empty() || target == target.root_path())
        usageError(inv, "--html needs a folder below the root of the file system");

    // Before publish, so an error while gathering leaves the disk as it was.
    ServerStatus status = gather(inv);
    // Kept outside the function below so that the text written to status.json is the same one that
    // is printed afterwards.
    std::string document;
    publish(target, [&](const fs::path& folder) {
        // Must come first: it sets the drawing or the note that both statusPage and statusJson
        // read. It changes status, which is why the function holds it by reference.
        drawGraph(status, folder);
        writeFile(folder / "index.html", statusPage(status));
        if (inv.json) {
            document = statusJson(status);
            writeFile(folder / "status.json", document + "\n");
        }
    });
    // The printed path is the final one, not the temporary folder the file was written in. With
    // --json standard output gets only the document, so that another program can read it.
    if (inv.json)
        printJson(document);
    else
        printLine((target / "index.html").u8string());
    return ExitOk;
}

} // namespace

void addStatusCommand(std::vector<CommandSpec>& table) {
    CommandSpec status;
    status.name = "status";
    // The name must match the one runStatus asks for with has and value. --json is not listed
    // here, as runStatus reads it from inv.json.
    status.options = {{"--html", "DIR",
                       "write the status page into DIR (index.html; with --json also "
                       "status.json), replacing the page written there before"}};
    status.summary = "write a status page of the whole server for the web server to serve";
    status.details =
        "Writes a static page of every package: the server version, the packages by state,\n"
        "their problems (validation, and packages an installed package requires that are\n"
        "missing or not installed), one row per package and a section with what it requires,\n"
        "what requires it, its web aliases, data folders and event entries, and the requirement\n"
        "graph drawn by Graphviz (dot on PATH; without it the page says how to get it).\n"
        "The page runs no script and loads nothing from elsewhere. It is built in a new folder\n"
        "beside DIR and renamed into place; an existing DIR must be empty or a page written\n"
        "by this command. With --json the same data goes to DIR/status.json and to standard\n"
        "output; otherwise the path of index.html is printed.\n"
        "Exit code 0; 1 when the page cannot be written; 2 without --html.";
    status.run = runStatus;
    table.push_back(std::move(status));
}

} // namespace tool
