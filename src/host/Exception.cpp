/*
 * Keeps an exception's message as a list of formatted lines, begun by the formatting constructor,
 * extended by appendMessage and joined only when the block is asked for. Warnings take a separate
 * path: they are formatted at once and handed to the installed sink, or written to stderr when
 * there is none. That sink is shared by all threads and guarded by a mutex.
 */
#include "tessaly/Exception.h"

#include "host/Format.h"
#include "host/Frame.h"

#include <cstdio>
#include <mutex>

namespace tessaly {

// The Class texts take two names and the Name texts one, so the arguments passed must fit the text
// chosen.
const WideChar* const FrameTexts::ClassCaught = TY_WIDE("%ls::%ls: Tessaly exception caught");
const WideChar* const FrameTexts::ClassMemory = TY_WIDE("%ls::%ls: Out of memory");
const WideChar* const FrameTexts::ClassSevere = TY_WIDE("%ls::%ls: Severe error caught");
const WideChar* const FrameTexts::NameCaught = TY_WIDE("%ls: Tessaly exception caught");
const WideChar* const FrameTexts::NameMemory = TY_WIDE("%ls: Out of memory");
const WideChar* const FrameTexts::NameSevere = TY_WIDE("%ls: Severe error caught");

Exception::Exception() = default;

Exception::Exception(const WideChar* format, ...) {
    va_list args;
    va_start(args, format);
    m_lines.push_back(formatV(format, args));
    va_end(args);
}

Exception::~Exception() = default;

void Exception::appendMessage(const WideChar* format, ...) {
    va_list args;
    va_start(args, format);
    appendMessageV(format, args);
    va_end(args);
}

void Exception::appendMessageV(const WideChar* format, va_list args) {
    m_lines.push_back(formatV(format, args));
}

// The separator goes between lines only; with no lines the result is empty but not null.
BaseString Exception::getErrorMessageBlock(const WideChar* separator) const {
    BaseString block(TY_WIDE(""));
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            block.append(separator);
        block.append(m_lines[i]);
    }
    return block;
}

void Exception::clear() {
    m_lines.clear();
}

namespace {

void defaultSink(const BaseString& text) {
    std::string line = "warning: " + text.toUtf8() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

struct WarningChannel {
    std::mutex lock;
    Exception::WarningSink sink;
};

// Never destroyed, so a warning given while static objects are being torn down still finds its
// lock and sink.
WarningChannel& channel() {
    static WarningChannel* instance = new WarningChannel(); // lives until the process ends
    return *instance;
}

} // namespace

void Exception::warn(const WideChar* format, ...) {
    va_list args;
    va_start(args, format);
    BaseString text = formatV(format, args);
    va_end(args);
    WarningSink sink;
    {
        // The sink is copied under the lock and called after its release, so it may itself call
        // warn or setWarningSink without deadlock. A thread that has already copied a sink can
        // therefore still call it after it was replaced.
        std::lock_guard<std::mutex> hold(channel().lock);
        sink = channel().sink;
    }
    try {
        if (sink)
            sink(text);
        else
            defaultSink(text);
    } catch (...) {
        // A warning never fails the operation that gives it.
    }
}

// Returns the previous sink so that the caller can put it back; an empty sink brings back the
// stderr output.
Exception::WarningSink Exception::setWarningSink(WarningSink sink) {
    std::lock_guard<std::mutex> hold(channel().lock);
    WarningSink previous = channel().sink;
    channel().sink = std::move(sink);
    return previous;
}

// The casts make the arguments match %lu, since variadic arguments are not converted to the type
// the format names.
MemoryException::MemoryException(size_t count, size_t elementSize)
    : Exception(TY_WIDE("Failed to allocate %lu elements of %lu bytes"),
                static_cast<unsigned long>(count), static_cast<unsigned long>(elementSize)) {}

InvalidIndexException::InvalidIndexException(size_t index, long maxIndex)
    : Exception(TY_WIDE("Invalid index %lu (maximum index %ld)"), static_cast<unsigned long>(index),
                maxIndex) {}

} // namespace tessaly
