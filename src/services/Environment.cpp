// Environment variables: set, or add an element to a separated list at its end or front unless
// the element is already there.
#include "host/Frame.h"
#include "host/platform.h"
#include "model/Names.h"
#include "packaging/packageutils.h"

#include <algorithm>
#include <vector>

namespace tessaly {

namespace {

const WideChar* const UtilsClass = names::UtilsClass;
const WideChar* const SetFailed = TY_WIDE("Failed to set \"%ls\" environment variable. Error: %ls");
const WideChar* const TooLong =
    TY_WIDE("Cannot set \"%ls\" environment variable: its value would be "
            "%lu characters long, and the system keeps at most %lu");
const WideChar* const KeepsChanging =
    TY_WIDE("Failed to read \"%ls\" environment variable: its value keeps changing");
// Fills the read buffer before each read: a buffer the system did not fill shows it.
const WideChar Unfilled = 0xFFFF;
const uint32_t ValueBufferSize = 33000; // wide characters, terminator included
const uint32_t SeparatorBits = 0xFF;
const WideChar DefaultSeparator = ';';
// A value that keeps growing between the size query and the read is given up on after this
// many reads.
const int MaximumReads = 8;

// The variable's current value; false when it is absent or empty. The answer is a length only
// when the buffer shows it was filled to that length (a terminator there and none before it): a
// host may answer a length without having written the value (Wine does so for buffers above
// 32,767 characters). Otherwise the answer is the size needed, and the value is read again into
// a buffer of that size.
bool readVariable(const WideChar* name, BaseString& value) {
    uint32_t size = ValueBufferSize;
    std::vector<WideChar> buffer;
    for (int attempt = 0; attempt < MaximumReads; ++attempt) {
        buffer.assign(size, Unfilled);
        uint32_t result = platform::getEnvironmentVariable(name, buffer.data(), size);
        if (result == 0)
            return false;
        const WideChar* text = buffer.data();
        if (result < size && text[result] == 0 &&
            std::find(text, text + result, WideChar(0)) == text + result) {
            value = BaseString(text, result);
            return true;
        }
        size = result; // the size needed, terminator included
    }
    throw Exception(KeepsChanging, name);
}

// A value the host would cut is refused whole.
void checkLength(const WideChar* name, size_t length) {
    unsigned long limit = platform::environmentValueLimit();
    if (limit != 0 && length > limit)
        throw Exception(TooLong, name, static_cast<unsigned long>(length), limit);
}

void setVariable(const WideChar* name, const WideChar* value) {
    if (platform::setEnvironmentVariable(name, value))
        return;
    BaseString text = platform::formatSystemMessage(platform::getLastError());
    if (!text.isEmpty())
        throw Exception(SetFailed, name, text.text());
}

// True when value is one of the elements of list, the elements being separated by separator.
bool isElement(const BaseString& list, const WideChar* value, WideChar separator) {
    BaseString element(value);
    size_t n = element.length();
    size_t m = list.length();
    if (m < n)
        return false;
    const BaseString::Storage& text = list.str();
    for (size_t at = text.find(element.str(), 0); at != BaseString::npos && at + n <= m;
         at = at + 1 <= m ? text.find(element.str(), at + 1) : BaseString::npos) {
        bool startsElement = at == 0 || text[at - 1] == separator;
        bool endsElement = at + n == m || text[at + n] == separator;
        if (startsElement && endsElement)
            return true;
    }
    return false;
}

} // namespace

void packageutils::SetEnvironmentVariableW(const WideChar* name, const WideChar* value,
                                           uint32_t flags) {
    frame(UtilsClass, TY_WIDE("SetEnvironmentVariable"), [&] {
        // No value changes nothing, in every mode (there is no element to add).
        if (!value)
            return;
        bool prepend = (flags & EnvPrepend) != 0;
        bool append = !prepend && (flags & EnvAppend) != 0;
        BaseString current;
        if ((!prepend && !append) || !readVariable(name, current)) {
            checkLength(name, BaseString(value).length());
            setVariable(name, value);
            return;
        }
        WideChar separator = static_cast<WideChar>(flags & SeparatorBits);
        if (separator == 0)
            separator = DefaultSeparator;
        if (isElement(current, value, separator))
            return;
        BaseString updated;
        if (prepend) {
            updated = BaseString(value);
            updated.append(separator);
            updated.append(current);
        } else {
            updated = current;
            updated.append(separator);
            updated.append(value);
        }
        checkLength(name, updated.length());
        setVariable(name, updated);
    });
}

} // namespace tessaly
