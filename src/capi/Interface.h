// Pieces shared by the C interface's entry points: the result objects, text conversion and the
// one place where exceptions become status codes.
#pragma once

#include "packaging/CPackage.h"
#include "packaging/CPackageIterator.h"
#include "packaging/packaging_c.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"

#include <string>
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

// Text handed in, UTF-8 or UTF-16; null stays null. Call inside entry(): conversion allocates.
BaseString fromC(const char* text);
BaseString fromC(const ty_utf16* text);

ty_text makeText(const BaseString& text);
// A new object the caller frees; the out pointer is only set once nothing can fail any more.
ty_text* newText(const BaseString& text);
ty_list* newList(const Array<BaseString>& texts);
ty_records* newRecords(const Array<CPackage::NameValue_Tag>& settings);

} // namespace capi
} // namespace tessaly
