// journal and audit: what the lifecycle operations did, and what is inconsistent now.
#include "Json.h"
#include "Tool.h"

#include <cctype>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
namespace pu = tessaly::packageutils;

namespace {

// --since: a time as the journal writes it, or a date or a prefix of one ("2026-12-25",
// "2026-12-25T17:40"), or seconds since 1970. The journal's times compare as text.
std::string sinceTime(const Invocation& inv) {
    std::string text = inv.value("--since");
    bool digits = !text.empty();
    for (char c : text)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits && text.size() != 4) // a lone year reads as a year
        return u8(pu::JournalTime(std::stoll(text)));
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

int runJournal(const Invocation& inv) {
    std::string since = inv.has("--since") ? sinceTime(inv) : std::string();
    Array<pu::JournalEntry> entries;
    pu::ReadJournal(entries);
    std::vector<std::string> objects;
    for (const pu::JournalEntry& e : entries) {
        if (u8(e.time) < since)
            continue;
        std::string result = e.succeeded ? "ok" : "failed";
        if (inv.json) {
            JsonObject object;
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
        std::string line = u8(e.time) + "\t" + u8(e.account) + "\t" + std::to_string(e.processId) +
                           "\t" + u8(e.operation) + "\t" + u8(e.packageId) + "\t" + result;
        if (!e.succeeded)
            line += "\t" + u8(e.error);
        printLine(line);
    }
    if (inv.json)
        printJson(jsonArray(objects));
    return ExitOk;
}

} // namespace

void addAdminCommands(std::vector<CommandSpec>& table) {
    CommandSpec journal;
    journal.name = "journal";
    journal.options = {{"--since", "TIME",
                        "only the entries from TIME on: UTC as YYYY-MM-DDTHH:MM:SSZ or a leading "
                        "part of it (2026-12-25), or seconds since 1970"}};
    journal.summary = "show the journal of the lifecycle operations";
    journal.details =
        "Every activation, embedding and uninstall the library runs (repair runs an uninstall)\n"
        "appends one line to apps/.tessaly/journal. Prints each entry, oldest first: time (UTC,\n"
        "ISO 8601), account, process id, operation, id, result (ok or failed) and, for a\n"
        "failure, the first line of its error, separated by tabs. With --json: an array of\n"
        "objects with the keys time, account, pid (a number), operation, id, result and error.\n"
        "Exit code 0, also when the journal is empty or missing.";
    journal.run = runJournal;
    table.push_back(journal);
}

} // namespace tool
