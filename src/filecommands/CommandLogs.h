// What copyfiles and deletefiles share: their log files, the local catch that turns a failure
// into a line of the error log.
#pragma once

#include "host/kxFile.h"
#include "tessaly/BaseString.h"

#include <functional>

namespace tessaly {
namespace CopyPkgFiles {

// Option names both commands take.
extern const WideChar* const ArgStdout; // "stdout"
extern const WideChar* const ArgStderr; // "stderr"
// Ends the list of files in the stdout log; joins the lines of an exception message.
extern const WideChar* const LineFeed; // "\n"

// The stdout log, opened for appending with the command's title, and the error log: the same
// file object when both paths name one file (ASCII case ignored), else a file of its own. Paths
// arrive quoted when they hold a blank; the quotes are dropped.
// Either may stay closed; what is written to a closed log is dropped. Closed on destruction.
class CommandLogs {
public:
    CommandLogs(const BaseString& stdoutPath, const BaseString& stderrPath, const WideChar* title);
    ~CommandLogs();
    CommandLogs(const CommandLogs&) = delete;
    CommandLogs& operator=(const CommandLogs&) = delete;

    kxFile* out() { return &m_out; }
    // Null when no error log is open.
    kxFile* err() { return m_errLog && m_errLog->IsOpen() ? m_errLog : nullptr; }
    void close();

private:
    kxFile m_out;
    kxFile m_err;
    kxFile* m_errLog;
};

// Writes to a log only while it is open; log may be null.
void writeLog(kxFile* log, const WideChar* format, ...);

// Runs body; an exception that escapes it is written to the error log after errorPrefix and
// gives false.
bool runReporting(CommandLogs& logs, const WideChar* errorPrefix,
                  const std::function<bool()>& body);

} // namespace CopyPkgFiles
} // namespace tessaly
