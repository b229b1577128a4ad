// The exception-translation frame: runs an operation and translates what escapes it. A host
// Exception gets one line naming the operation appended and travels on; an allocation failure
// becomes a new Exception "... Out of memory"; anything else a new Exception "... Severe error
// caught". Nested frames each add their line, so a message reads from the innermost cause out.
// Internal to the library: callers only ever see the Exceptions it throws.
#pragma once

#include "tessaly/Exception.h"

#include <new>
#include <utility>

namespace tessaly {

struct FrameTexts {
    static const WideChar* const ClassCaught; // "%ls::%ls: Tessaly exception caught"
    static const WideChar* const ClassMemory; // "%ls::%ls: Out of memory"
    static const WideChar* const ClassSevere; // "%ls::%ls: Severe error caught"
    static const WideChar* const NameCaught;  // "%ls: Tessaly exception caught"
    static const WideChar* const NameMemory;  // "%ls: Out of memory"
    static const WideChar* const NameSevere;  // "%ls: Severe error caught"
};

// What a frame throws for an allocation failure: an Exception like any other to its callers,
// told apart only where a status code is made of it (the C interface's TY_NO_MEMORY).
class OutOfMemoryException : public Exception {
public:
    explicit OutOfMemoryException(const Exception& message) : Exception(message) {}
};

// Two-argument form: class string and operation name.
template <class F>
auto frame(const WideChar* className, const WideChar* operation, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (MemoryException&) {
        throw OutOfMemoryException(Exception(FrameTexts::ClassMemory, className, operation));
    } catch (std::bad_alloc&) {
        throw OutOfMemoryException(Exception(FrameTexts::ClassMemory, className, operation));
    } catch (Exception& e) {
        e.appendMessage(FrameTexts::ClassCaught, className, operation);
        throw;
    } catch (...) {
        throw Exception(FrameTexts::ClassSevere, className, operation);
    }
}

// One-argument form, for internal functions that carry a single name.
template <class F> auto frame(const WideChar* name, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (MemoryException&) {
        throw OutOfMemoryException(Exception(FrameTexts::NameMemory, name));
    } catch (std::bad_alloc&) {
        throw OutOfMemoryException(Exception(FrameTexts::NameMemory, name));
    } catch (Exception& e) {
        e.appendMessage(FrameTexts::NameCaught, name);
        throw;
    } catch (...) {
        throw Exception(FrameTexts::NameSevere, name);
    }
}

// The frame of an operation that must not throw: what escapes gets the frame's text like any
// other, then is cleared and dropped without a report; the result is then a value-initialised one
// (false for a bool).
template <class F>
auto frameDropping(const WideChar* className, const WideChar* operation, F&& body)
    -> decltype(body()) {
    typedef decltype(body()) Result;
    try {
        return frame(className, operation, std::forward<F>(body));
    } catch (Exception& e) {
        e.clear();
    } catch (...) {
    }
    return Result();
}

} // namespace tessaly
