// Pieces shared by the C interface's entry points: the result objects, text conversion and the
// one place where exceptions become status codes.
#pragma once

#include "packaging/CPackage.h"
#include "packaging/CPackageIterator.h"
#include "packaging/packageutils.h"
#include "packaging/packaging_c.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"

#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

struct ty_text {
    std::string utf8;
    std::vector<ty_utf16> utf16; // ends with a 0
};

struct ty_list {
    std::vector<ty_text> items;
};

struct ty_records {
    struct Record {
        ty_text name, value, options;
    };
    std::vector<Record> items;
};

struct ty_package {
    tessaly::CPackage package;
};

struct ty_iterator {
    explicit ty_iterator(tessaly::packageutils::WhichPackages which) : iterator(which) {}
    tessaly::CPackageIterator iterator;
};

struct ty_reading_scope {
    tessaly::packageutils::ReadingScope scope;
    std::thread::id owner = std::this_thread::get_id();
};

namespace tessaly {
namespace capi {

// A refused argument: the call returns TY_INVALID_ARGUMENT with this line.
struct InvalidArgument {
    std::string line;
};

// Runs the body of the entry point name; what escapes it becomes the status and, for a failure,
// the calling thread's last error lines. Every entry point goes through here.
ty_status run(const char* name, void (*body)(void*), void* data) noexcept;

template <class F> ty_status entry(const char* name, F&& body) noexcept {
    typedef typename std::remove_reference<F>::type Body;
    Body* pointer = &body;
    return run(
        name, [](void* data) { (*static_cast<Body*>(data))(); },
        const_cast<void*>(static_cast<const void*>(pointer)));
}

// Throws InvalidArgument when pointer is null.
void need(const void* pointer, const char* argument);
// Throws InvalidArgument unless low <= value <= high.
void inRange(long long value, long long low, long long high, const char* argument);

// The registry of live handles and result objects: every object handed out is enrolled, every
// call checks its arguments against it, and a free or close withdraws the object first, so a
// double free or a use after free is refused instead of touching freed memory.
enum class Kind { Text, List, Records, Package, Iterator, ReadingScope };
void enroll(const void* object, Kind kind);
// Throws InvalidArgument when object is not a live object of that kind.
void withdraw(const void* object, Kind kind, const char* argument);
void checkLive(const void* object, Kind kind, const char* argument);

inline Kind kindOf(const ty_text*) {
    return Kind::Text;
}
inline Kind kindOf(const ty_list*) {
    return Kind::List;
}
inline Kind kindOf(const ty_records*) {
    return Kind::Records;
}
inline Kind kindOf(const ty_package*) {
    return Kind::Package;
}
inline Kind kindOf(const ty_iterator*) {
    return Kind::Iterator;
}
inline Kind kindOf(const ty_reading_scope*) {
    return Kind::ReadingScope;
}

// Throws InvalidArgument when object is null or not live.
template <class T> void live(const T* object, const char* argument) {
    need(object, argument);
    checkLive(object, kindOf(object), argument);
}

// Enrolls object and hands it to the caller: the last step of an entry point, after which
// nothing may fail.
template <class T> T* handOut(std::unique_ptr<T> object) {
    enroll(object.get(), kindOf(object.get()));
    return object.release();
}

// The free and close functions: NULL is accepted, anything else must be live.
template <class T> void release(T* object, const char* argument) {
    if (!object)
        return;
    withdraw(object, kindOf(object), argument);
    delete object;
}

// Text handed in, UTF-8 or UTF-16; null stays null. Call inside entry(): conversion allocates.
BaseString fromC(const char* text);
BaseString fromC(const ty_utf16* text);

ty_text makeText(const BaseString& text);
// New objects for the caller, handed out with handOut once nothing can fail any more.
std::unique_ptr<ty_text> newText(const BaseString& text);
std::unique_ptr<ty_list> newList(const Array<BaseString>& texts);
std::unique_ptr<ty_records> newRecords(const Array<CPackage::NameValue_Tag>& settings);

} // namespace capi
} // namespace tessaly
