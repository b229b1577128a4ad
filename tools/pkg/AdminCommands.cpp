// journal and audit: what the lifecycle operations did, and what is inconsistent now.
#include "Json.h"
#include "Requirements.h"
#include "Tool.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;
namespace pu = tessaly::packageutils;

namespace {

// Stands in the id field of problems that belong to the server root and not to a package.
const char* const RootId = "apps";

// A file the tool reads as the library names it, line by line; false when it cannot be read.
bool readLines(const BaseString& libraryPath, std::vector<std::string>& lines) {
    // Opened in binary mode, so line ends arrive as they are on disk; the loop drops a trailing
    // carriage return, and files with either kind of line end read the same. Lines are appended to
    // what the vector already holds.
    std::ifstream in(std::filesystem::u8path(u8(nativePath(libraryPath))), std::ios::binary);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// Takes the error_code overload, so a path that cannot be examined counts as not there instead of
// throwing out of the audit.
bool exists(const BaseString& libraryPath) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(u8(nativePath(libraryPath))), error);
}

// The ids that have a block in the alias file, in file order; the problems of a file whose
// markers do not pair up.
std::vector<std::string> aliasBlocks(std::vector<AuditProblem>& problems) {
    BaseString path = appsFolder();
    path += TY_WIDE("\\pkgalias.conf");
    std::vector<std::string> lines, ids;
    if (!readLines(path, lines))
        return ids; // no file: no blocks
    const std::string begin = "#BEGIN:", end = "#END:";
    // The id of the block being read; empty means that no block is open.
    std::string open;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string where = "apps/pkgalias.conf does not read back: line " + std::to_string(i + 1);
        if (line.compare(0, begin.size(), begin) == 0) {
            if (!open.empty())
                problems.push_back({RootId, where + " begins a block inside that of " + open});
            open = line.substr(begin.size());
            // Noted at the begin marker, so a block without an end still counts as one and its
            // package is not also reported as having none. An id with two blocks is listed twice.
            ids.push_back(open);
        } else if (line.compare(0, end.size(), end) == 0) {
            std::string id = line.substr(end.size());
            if (id != open)
                problems.push_back(
                    {RootId, where + " ends a block of " + id + " that is not open"});
            // Cleared after a wrong end marker as well, so the same block is not reported again at
            // the end of the file as having no end.
            open.clear();
        }
    }
    if (!open.empty())
        problems.push_back({RootId, "apps/pkgalias.conf does not read back: the block of " + open +
                                        " has no end"});
    return ids;
}

// The files the copy lists of a package's oninstall entries name that are not there.
void checkCopyLists(const CPackage& package, std::vector<AuditProblem>& problems) {
    Array<CPackage::NameValue_Tag> entries;
    package.GetKeywordSettings(CPackage::KeywordOninstall, entries, false);
    const std::string id = u8(package.GetPackageId());
    for (const CPackage::NameValue_Tag& entry : entries) {
        if (u8(entry.name) != "copy")
            continue;
        std::string value = u8(entry.value);
        // "-copylist " is 10 characters long, hence at + 10, and further blanks are skipped. In
        // "-copylist  l.txt -r" start is 11 and stop is 16, which gives "l.txt". With no blank
        // after the name, stop is npos and substr takes the rest of the value.
        size_t at = value.find("-copylist ");
        if (at == std::string::npos)
            continue;
        size_t start = value.find_first_not_of(' ', at + 10);
        size_t stop = start == std::string::npos ? start : value.find(' ', start);
        std::string list = start == std::string::npos ? "" : value.substr(start, stop - start);
        std::vector<std::string> files;
        if (list.empty() || !readLines(wide(list), files))
            continue; // nothing copied yet, or the list is gone with the files
        for (const std::string& file : files)
            if (!file.empty() && !exists(wide(file)))
                problems.push_back(
                    {id, "the copy list " + list + " names " + file + ", which is gone"});
    }
}

// Runs the checks on one package. blocks holds the ids found in the alias file, which the caller
// has to read beforehand.
void checkPackage(const CPackage& package, const std::set<std::string>& blocks,
                  std::vector<AuditProblem>& problems) {
    const std::string id = u8(package.GetPackageId());
    const bool active = package.IsActivated(), embedded = package.IsEmbedded();
    // Reported without a repair, since nothing here tells which of the two markers is the right
    // one.
    if (active && embedded)
        problems.push_back({id, "holds both markers, .active and .embedded"});
    const bool installed = active || embedded;
    const bool block = blocks.count(id) != 0;
    // The one problem found here that --fix can act on; the others go in without a repair and stay
    // in the list of what is left.
    if (block && !installed)
        problems.push_back(
            {id, "has an alias block but is not installed", AuditProblem::RepairPackage});
    // The rest applies only to installed packages. One that is not installed may have web entries
    // without a block, or requirements that are not met.
    if (!installed)
        return;
    Array<CPackage::NameValue_Tag> web;
    package.GetKeywordSettings(CPackage::KeywordWeb, web, false);
    // A missing block is a problem only when the package has web entries; without them there is
    // nothing to expect in the alias file.
    if (!block && !web.isEmpty())
        problems.push_back({id, "is installed with web entries but has no alias block"});
    for (const UnmetRequirement& u : unmetRequirements(BaseString(package.GetPackageId())))
        problems.push_back({id, "requires " + u.text()});
    checkCopyLists(package, problems);
}

// --since: a time as the journal writes it, or a date or a prefix of one ("2026-12-25",
// "2026-12-25T17:40"), or seconds since 1970. The journal's times compare as text.
std::string sinceTime(const Invocation& inv) {
    std::string text = inv.value("--since");
    // Starts as false for an empty value, which then also fails the length check below and ends as
    // a usage error.
    bool digits = !text.empty();
    for (char c : text)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // 1700000000 is turned into the journal's time format, while 2026 goes on to the check below
    // and is returned as it is.
    if (digits && text.size() != 4) // a lone year reads as a year
        return u8(pu::JournalTime(std::stoll(text)));
    // A pattern for the check below: each 0 stands for any digit, and the other characters must
    // match exactly. "2026-12" passes because its 7 characters fit the start of the pattern;
    // "2026/12" fails at the fifth. At least the four digits of the year are needed.
    const std::string form = "0000-00-00T00:00:00Z";
    bool valid = text.size() >= 4 && text.size() <= form.size();
    for (size_t i = 0; valid && i < text.size(); ++i)
        valid = form[i] == '0' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                               : text[i] == form[i];
    if (!valid)
        usageError(inv, "--since needs a UTC time as YYYY-MM-DDTHH:MM:SSZ (or a leading part "
                        "of it) or seconds since 1970, not " +
                            text);
    return text;
}

} // namespace

// Six columns for a success and seven for a failure, where the error is added at the end, so the
// first six keep their places in both cases.
std::string journalLine(const pu::JournalEntry& e) {
    std::string line = u8(e.time) + "\t" + u8(e.account) + "\t" + std::to_string(e.processId) +
                       "\t" + u8(e.operation) + "\t" + u8(e.packageId) + "\t" +
                       (e.succeeded ? "ok" : "failed");
    if (!e.succeeded)
        line += "\t" + u8(e.error);
    return line;
}

namespace {

int runJournal(const Invocation& inv) {
    // An empty string when the option is not given. No text sorts before it, so the comparison in
    // the loop then skips nothing.
    std::string since = inv.has("--since") ? sinceTime(inv) : std::string();
    Array<pu::JournalEntry> entries;
    pu::ReadJournal(entries);
    std::vector<std::string> objects;
    for (const pu::JournalEntry& e : entries) {
        // Compares as text, which is also order in time for this format. With "2026-12-25" an
        // entry at 2026-12-25T00:00:01Z is kept, because a longer text sorts after its own
        // beginning, and one from 2026-12-24 is skipped.
        if (u8(e.time) < since)
            continue;
        std::string result = e.succeeded ? "ok" : "failed";
        if (inv.json) {
            JsonObject object;
            // The process id is added as bare digits and so becomes a JSON number; the other
            // values go through jsonString to be quoted.
            object.add("time", jsonString(e.time))
                .add("account", jsonString(e.account))
                .add("pid", std::to_string(e.processId))
                .add("operation", jsonString(e.operation))
                .add("id", jsonString(e.packageId))
                .add("result", jsonString(result));
            if (!e.succeeded)
                object.add("error", jsonString(e.error));
            objects.push_back(object.text());
            continue;
        }
        printLine(journalLine(e));
    }
    // Printed after the loop because the entries form one array. It is printed when no entry
    // matched too, so a reader of the JSON gets an empty array and not empty output.
    if (inv.json)
        printJson(jsonArray(objects));
    return ExitOk;
}

// What audit prints without --json: one line per problem.
void printProblems(const std::vector<AuditProblem>& problems, const std::string& prefix = "") {
    for (const AuditProblem& p : problems)
        printLine(prefix + p.id + ": " + p.text);
}

// Groups the problems by id. The map alone would sort the ids, so order remembers when each was
// first seen: problems for b, a, b give the keys b and a, with two texts under b.
std::string problemsObject(const std::vector<AuditProblem>& problems) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> byId;
    for (const AuditProblem& p : problems) {
        if (!byId.count(p.id))
            order.push_back(p.id);
        byId[p.id].push_back(jsonString(p.text));
    }
    JsonObject object;
    for (const std::string& id : order)
        object.add(id, jsonArray(byId[id]));
    return object.text();
}

// Runs the one sound repair of a problem; false when it has none or it failed.
bool repair(const AuditProblem& p) {
    // Only two kinds of repair exist: repairing the package by its id, or deleting the one file
    // the problem carries in path.
    switch (p.repair) {
    case AuditProblem::RepairPackage:
        return repairPackage(p.id);
    case AuditProblem::RemoveFile: {
        Array<BaseString> one;
        one.add(p.path);
        // RemoveLeftovers takes a list and returns how many files it removed, so 1 means that this
        // file is gone.
        return pu::RemoveLeftovers(one) == 1;
    }
    case AuditProblem::NoRepair:
        break;
    }
    return false;
}

int runAudit(const Invocation& inv) {
    std::vector<AuditProblem> problems = auditServer();
    // Without --fix nothing is changed, and the exit code alone tells a script whether there were
    // problems.
    if (!inv.has("--fix")) {
        if (inv.json)
            printJson(problemsObject(problems));
        else
            printProblems(problems);
        return problems.empty() ? ExitOk : ExitFailed;
    }
    // Must come before the first repair. Commands echoed during the repairs then go to standard
    // error, and standard output holds only the report, which with --json has to stay parseable.
    pu::SetCommandEcho(pu::EchoToStderr);
    std::vector<AuditProblem> fixed, left;
    for (const AuditProblem& p : problems) {
        bool done = false;
        // Caught for each problem separately, so one failed repair does not stop those after it.
        // done is still false then, and the problem ends up in left.
        try {
            done = repair(p);
        } catch (const tessaly::Exception& e) {
            printException(e);
        }
        (done ? fixed : left).push_back(p);
    }
    if (inv.json) {
        printJson(JsonObject()
                      .add("fixed", problemsObject(fixed))
                      .add("left", problemsObject(left))
                      .text());
    } else {
        printProblems(fixed, "fixed: ");
        printProblems(left, "left: ");
    }
    // Judged by what is left and not by what was found: a run that repaired every problem ends
    // with success.
    return left.empty() ? ExitOk : ExitFailed;
}

} // namespace

// Collects the problems without changing anything; runAudit decides about repairs. Those of the
// root are kept apart and appended last, so the package problems come first in the report.
std::vector<AuditProblem> auditServer() {
    std::vector<AuditProblem> rootProblems, problems;
    // Read before the walk, since checkPackage needs to know which packages have a block. The
    // vector keeps the file's order for the report, and the set is for looking ids up.
    std::vector<std::string> blockIds = aliasBlocks(rootProblems);
    std::set<std::string> blocks(blockIds.begin(), blockIds.end());
    std::set<std::string> packages;
    // Walks all packages, not only the installed ones: a stale alias block is found on a package
    // that is not installed.
    tessaly::CPackageIterator walk(pu::AllPackages);
    CPackage package;
    while (walk.GetNextPackage(package)) {
        // Remembers each id met, so that after the walk the blocks whose package does not exist
        // can be told from the others.
        packages.insert(u8(package.GetPackageId()));
        checkPackage(package, blocks, problems);
    }
    for (const std::string& id : blockIds)
        if (!packages.count(id))
            problems.push_back({id, "has an alias block but does not exist"});
    Array<BaseString> leftovers;
    pu::FindLeftovers(leftovers);
    // The path is stored with the problem in the library's form, which RemoveLeftovers takes
    // later, while the text shows the native form.
    for (const BaseString& path : leftovers)
        rootProblems.push_back(
            {RootId, "leftover file " + u8(nativePath(path)), AuditProblem::RemoveFile, path});
    problems.insert(problems.end(), rootProblems.begin(), rootProblems.end());
    return problems;
}

// Each specification is filled in and then moved into the table, so it must not be used after its
// push_back.
void addAdminCommands(std::vector<CommandSpec>& table) {
    CommandSpec journal;
    journal.name = "journal";
    // The fields are the option, the name of its argument and the help text. The empty second
    // field of --fix below makes it a switch without a value.
    journal.options = {{"--since", "TIME",
                        "only the entries from TIME on: UTC as YYYY-MM-DDTHH:MM:SSZ or a leading "
                        "part of it (2026-12-25), or seconds since 1970"}};
    journal.summary = "show the journal of the lifecycle operations";
    journal.details =
        "Every activation, embedding, uninstall and repair the library runs appends one line\n"
        "to apps/.tessaly/journal. Prints each entry, oldest first: time (UTC,\n"
        "ISO 8601), account, process id, operation, id, result (ok or failed) and, for a\n"
        "failure, the first line of its error, separated by tabs. With --json: an array of\n"
        "objects with the keys time, account, pid (a number), operation, id, result and error.\n"
        "Exit code 0, also when the journal is empty or missing.";
    journal.run = runJournal;
    table.push_back(std::move(journal));

    CommandSpec audit;
    audit.name = "audit";
    audit.options = {{"--fix", "",
                      "repair what has one sound repair, and say what was fixed and what was "
                      "left"}};
    audit.summary = "check every package and the root for inconsistent states";
    // Shown to users as help, so it has to change together with the checks in auditServer and the
    // exit codes in runAudit. ShellIntegrationTest also expects the commands and options that the
    // help lists to appear in the manual page.
    audit.details =
        "Prints one line per problem, \"ID: problem\" (ID apps for the root itself): both\n"
        "markers; an alias block of a package that is not installed, or an installed package\n"
        "with web entries and no block; blocks of packages that do not exist; requirements of\n"
        "installed packages that are not met; leftover temporary files and lock files of no\n"
        "package; copy lists naming files that are gone; an alias file whose block markers do\n"
        "not pair up. With --fix: the block of a package that is not installed goes as repair\n"
        "removes it, leftover files are deleted; each problem is printed as \"fixed: ...\" or\n"
        "\"left: ...\". With --json: an object, id -> array of problems (with --fix an object\n"
        "with the keys fixed and left). Exit code 0 when there is no problem (with --fix: none\n"
        "left); 1 otherwise.";
    audit.run = runAudit;
    table.push_back(std::move(audit));
}

} // namespace tool
