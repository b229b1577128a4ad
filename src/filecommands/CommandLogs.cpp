/*
 * Opens the logs of a file command, formats lines into them and turns exceptions into log lines.
 * The constructor decides whether errors share the stdout log's file object or get their own;
 * runReporting then runs the command's body and sends what escapes it through writeLog. A log that
 * did not open loses its lines but does not stop the command.
 */
#include "filecommands/CommandLogs.h"

#include "filecommands/CopyPkgFiles.h"
#include "host/Format.h"
#include "host/Path.h"
#include "tessaly/Exception.h"
#include "tessaly/util.h"

#include <cstdarg>

namespace tessaly {
namespace CopyPkgFiles {

const WideChar* const GroupName = TY_WIDE("CopyPkgFiles");
const WideChar* const CopyErrorPrefix = TY_WIDE("ERROR: CopyPkgFiles::CopyFilesBySpec");
const WideChar* const DeleteErrorPrefix = TY_WIDE("ERROR: CopyPkgFiles::DeleteFilesInList");
const WideChar* const ArgSources = TY_WIDE("sources");
const WideChar* const ArgDestdir = TY_WIDE("destdir");
const WideChar* const ArgCopylist = TY_WIDE("copylist");
const WideChar* const ArgFilelist = TY_WIDE("filelist");
const WideChar* const ArgStdout = TY_WIDE("stdout");
const WideChar* const ArgStderr = TY_WIDE("stderr");
const WideChar* const LineFeed = TY_WIDE("\n");

namespace {
const WideChar* const TessalyExceptionFormat = TY_WIDE("%ls: Tessaly exception: %ls\n");
const WideChar* const SevereErrorFormat = TY_WIDE("%ls: Severe error\n");
} // namespace

CommandLogs::CommandLogs(const BaseString& stdoutPath, const BaseString& stderrPath,
                         const WideChar* title)
    : m_errLog(nullptr) {
    BaseString outPath = path::unquoted(stdoutPath);
    BaseString errPath = path::unquoted(stderrPath);
    if (!outPath.isEmpty() &&
        m_out.Open(outPath.text(), kxFile::ModeAppend, kxFile::EncodingText, true))
        m_out.WriteString(title);
    if (errPath.isEmpty())
        return;
    // If both paths match but the stdout log failed to open, this still points at it; err() then
    // gives null and no second open is tried.
    if (util::strcmpAdvanced(outPath.text(), errPath.text(), 1) == 0)
        m_errLog = &m_out;
    else if (m_err.Open(errPath.text(), kxFile::ModeAppend, kxFile::EncodingText, true))
        m_errLog = &m_err;
}

CommandLogs::~CommandLogs() {
    close();
}

void CommandLogs::close() {
    // m_errLog keeps its pointer, but err() tests IsOpen and so gives null once the file is
    // closed.
    m_out.Close();
    m_err.Close();
}

void writeLog(kxFile* log, const WideChar* format, ...) {
    if (!log || !log->IsOpen())
        return;
    va_list args;
    va_start(args, format);
    BaseString text = formatV(format, args);
    va_end(args);
    log->WriteString(text.text());
}

bool runReporting(CommandLogs& logs, const WideChar* errorPrefix,
                  const std::function<bool()>& body) {
    try {
        return body();
    } catch (Exception& e) {
        // The message block is a temporary that lives until writeLog returns, so the pointer
        // passed for %ls stays valid.
        writeLog(logs.err(), TessalyExceptionFormat, errorPrefix,
                 e.getErrorMessageBlock(LineFeed).text());
        e.clear();
    } catch (...) {
        writeLog(logs.err(), SevereErrorFormat, errorPrefix);
    }
    // Reached only after a catch; the caller cannot tell it from a false that body returned.
    return false;
}

} // namespace CopyPkgFiles
} // namespace tessaly
