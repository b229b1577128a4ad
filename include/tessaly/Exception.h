// The host's exception classes and the warning channel.
#pragma once

#include "tessaly/BaseString.h"
#include "tessaly/Export.h"

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <vector>

namespace tessaly {

// A failure with a message of one or more lines. The format is printf-style over wide text and
// supports %ls (wide text), %s (UTF-8 text), %d, %ld, %u, %lu and %%.
class TY_EXPORT Exception {
public:
    Exception();
    explicit Exception(const WideChar* format, ...);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    virtual ~Exception();

    // Adds a further line to the message.
    void appendMessage(const WideChar* format, ...);
    void appendMessageV(const WideChar* format, va_list args);
    // The whole message, lines joined by the separator.
    BaseString getErrorMessageBlock(const WideChar* separator) const;
    size_t getMessageCount() const { return m_lines.size(); }
    const BaseString& getMessage(size_t index) const { return m_lines.at(index); }
    // Empties the message; used where an exception is caught and dropped.
    void clear();

    // Hands a warning to the warning sink and returns.
    static void warn(const WideChar* format, ...);
    typedef std::function<void(const BaseString& text)> WarningSink;
    // Replaces the warning sink and returns the previous one. An empty sink restores the default,
    // which writes "warning: <text>" as one line to standard error.
    static WarningSink setWarningSink(WarningSink sink);

private:
    std::vector<BaseString> m_lines;
};

// An allocation of count elements of elementSize bytes failed.
class TY_EXPORT MemoryException : public Exception {
public:
    MemoryException(size_t count, size_t elementSize);
};

// An indexed access with an index that is not below the element count.
class TY_EXPORT InvalidIndexException : public Exception {
public:
    InvalidIndexException(size_t index, long maxIndex);
};

} // namespace tessaly
