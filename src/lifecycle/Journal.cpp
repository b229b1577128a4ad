/*
 * Turns each finished operation into one line of tab-separated fields at the end of the journal
 * file, and reads such lines back as entries. Writing and reading share no state but the file, so
 * the order of the fields in record and the indexes in ReadJournal must change together. Values
 * are stripped of separators and line ends before they are joined, which lets the reader split a
 * line without any unescaping.
 */
#include "lifecycle/Journal.h"

#include "host/platform.h"
#include "model/ServerLayout.h"
#include "packaging/packageutils.h"

#include <cstdio>
#include <string>

namespace tessaly {
namespace journal {

namespace {
const WideChar* const NotWritten = TY_WIDE("The journal %ls could not be written: %ls");
const char Separator = '\t';

// A field holds no separator and no line end, so that each entry stays one line of fields.
std::string field(const BaseString& text) {
    // Replacing single bytes is sound here: in UTF-8 the bytes of a multi-byte character are all
    // 0x80 or above, so none can equal a tab or a line end.
    std::string utf8 = text.toUtf8();
    for (char& c : utf8)
        if (c == Separator || c == '\n' || c == '\r')
            c = ' ';
    return utf8;
}

// Empty fields are kept, so positions hold when a value such as the package id is empty: "a\t\tb"
// gives three fields, and an empty line gives one.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(Separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}
} // namespace

BaseString isoTime(long long seconds) {
    // Days since 1970 to a civil date (the proleptic Gregorian calendar), no time zone asked.
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // Days were rounded down, so rest is 0 to 86399 before 1970 too: second -1 is day -1 with rest
    // 86399, that is 23:59:59.
    long long rest = seconds - days * 86400;
    // Day 0 moves to 1 March of year 0, which puts a leap day last in its counted year; an era is
    // 400 years, 146097 days.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. For 25 December dayOfYear is 299: monthIndex is 1497 / 153 =
    // 9, day is 299 - 275 + 1 = 25, month is 12.
    long long monthIndex = (5 * dayOfYear + 2) / 153;
    long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February end a year counted from March, so they belong to the next civil year.
    long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day,
                  rest / 3600, rest / 60 % 60, rest % 60);
    return BaseString::fromUtf8(text);
}

void record(const WideChar* operation, const WideChar* packageId, const Exception* error) {
    BaseString path;
    try {
        path = layout::journalPath();
        std::string line = field(isoTime(platform::currentTime()));
        line += Separator + field(platform::accountName());
        line += Separator + std::to_string(platform::processId());
        line += Separator + field(BaseString(operation));
        line += Separator + field(BaseString(packageId ? packageId : TY_WIDE("")));
        line += Separator + std::string(error ? "failed" : "ok");
        // Only a failure with a message gets a seventh field; the reader therefore requires six.
        if (error && error->getMessageCount() > 0)
            line += Separator + field(error->getMessage(0));
        line += '\n';
        bool written = false;
        if (layout::ensureLibraryFolder()) {
            if (FILE* file = platform::openFile(path.text(), "ab")) {
                written = std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
                          std::fflush(file) == 0 && platform::flushToDisk(file);
                // fclose stands first so that the file is closed even after a failed write; its
                // own failure also counts.
                written = std::fclose(file) == 0 && written;
            }
        }
        if (!written)
            Exception::warn(NotWritten, path.text(), platform::lastErrorText().text());
    } catch (...) {
        // The operation's own result is what the caller must see.
    }
}

} // namespace journal

namespace packageutils {

BaseString JournalTime(long long seconds) {
    return journal::isoTime(seconds);
}

void ReadJournal(Array<JournalEntry>& entries) {
    entries.clear();
    BaseString path = layout::journalPath();
    FILE* file = platform::openRegularFile(path.text());
    if (!file)
        return; // no operation has been journaled yet
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        // A last line without a line end is still read, and the loop then stops.
        start = end == std::string::npos ? text.size() : end + 1;
        std::vector<std::string> fields = journal::splitFields(line);
        // A line cut short by a crash is passed over, not guessed at.
        if (fields.size() < 6)
            continue;
        JournalEntry entry;
        entry.time = BaseString::fromUtf8(fields[0]);
        entry.account = BaseString::fromUtf8(fields[1]);
        entry.processId = std::strtoul(fields[2].c_str(), nullptr, 10);
        entry.operation = BaseString::fromUtf8(fields[3]);
        entry.packageId = BaseString::fromUtf8(fields[4]);
        entry.succeeded = fields[5] == "ok";
        entry.error = BaseString::fromUtf8(fields.size() > 6 ? fields[6] : std::string());
        entries.add(entry);
    }
}

} // namespace packageutils
} // namespace tessaly
