// Result objects, the last error and the translation of exceptions into status codes.
#include "capi/Interface.h"

#include "capi/LastErrors.h"
#include "host/Frame.h"
#include "tessaly/Exception.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace tessaly {
namespace capi {

namespace {

// One line per entry: a message that holds line breaks (a system's text often ends with one)
// becomes several lines, without empty ones.
void addLines(std::vector<std::string>& lines, const std::string& text) {
    size_t start = 0;
    // For "a\r\nb" this yields "a", then an empty span between the two break characters that is
    // skipped, then "b". A start equal to the size gives one more empty span and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> linesOf(const Exception& e) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < e.getMessageCount(); ++i)
        addLines(lines, e.getMessage(i).toUtf8());
    return lines;
}

// The live handles by address, each with the kind it was enrolled as. Hold lock for every access
// to objects.
struct Registry {
    std::mutex lock;
    std::map<const void*, Kind> objects;
};

Registry& registry() {
    static Registry* the = new Registry; // never destroyed: a caller may free after exit began
    return *the;
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Text:
        return "ty_text";
    case Kind::List:
        return "ty_list";
    case Kind::Records:
        return "ty_records";
    case Kind::Package:
        return "ty_package";
    case Kind::Iterator:
        return "ty_iterator";
    case Kind::ReadingScope:
        return "ty_reading_scope";
    }
    // Reached only by a value that is none of the enumerators.
    return "object";
}

// Ends in run, which puts the entry point's name in front of the line and returns
// TY_INVALID_ARGUMENT. The callers throw from here with the registry lock held; their lock_guard
// releases it.
[[noreturn]] void notLive(Kind kind, const char* argument) {
    throw InvalidArgument{std::string(argument) + " is not a live " + kindName(kind) +
                          " (freed already, or never handed out)"};
}

// The frame's own text for a failure that arrives without message lines.
std::vector<std::string> frameLine(const WideChar* format, const char* name) {
    // The temporary wide string lives until the full expression ends, so the pointer from text()
    // stays valid while the message is formatted.
    return linesOf(Exception(format, BaseString::fromUtf8(name).text()));
}

void record(std::vector<std::string>&& lines) noexcept {
    lastErrors().set(std::move(lines));
}

// Under memory pressure the lines may not be buildable; then the thread's lines are emptied.
template <class F> void recordSafely(F&& build) noexcept {
    try {
        record(build());
    } catch (...) {
        // An empty vector needs no allocation, so this fallback works even when build ran out of
        // memory.
        record(std::vector<std::string>());
    }
}

} // namespace

// Runs body and turns whatever it throws into a status plus recorded lines, since no exception may
// cross the C boundary and one leaving a noexcept function would end the process. The order of the
// handlers matters: MemoryException derives from Exception and would be reported as TY_FAILED if
// caught after it. Success records nothing, so lines from an earlier failure are not cleared here.
ty_status run(const char* name, void (*body)(void*), void* data) noexcept {
    try {
        body(data);
        return TY_OK;
    } catch (const InvalidArgument& e) {
        recordSafely([&] { return std::vector<std::string>{std::string(name) + ": " + e.line}; });
        return TY_INVALID_ARGUMENT;
    } catch (const OutOfMemoryException& e) {
        // This exception's own message lines are kept, unlike those of MemoryException below,
        // which are replaced by the frame's text with the entry point's name.
        recordSafely([&] { return linesOf(e); });
        return TY_NO_MEMORY;
    } catch (const MemoryException&) {
        recordSafely([&] { return frameLine(FrameTexts::NameMemory, name); });
        return TY_NO_MEMORY;
    } catch (const std::bad_alloc&) {
        recordSafely([&] { return frameLine(FrameTexts::NameMemory, name); });
        return TY_NO_MEMORY;
    } catch (const Exception& e) {
        recordSafely([&] { return linesOf(e); });
        return TY_FAILED;
    } catch (...) {
        recordSafely([&] { return frameLine(FrameTexts::NameSevere, name); });
        return TY_FAILED;
    }
}

// Assigning through the subscript replaces any entry at that address, so a reused address takes
// the new kind.
void enroll(const void* object, Kind kind) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.objects[object] = kind;
}

// Checks and removes under one hold of the lock, so of two threads freeing the same handle only
// one succeeds and the other gets the exception. It only forgets the address; destroying the
// object is left to the caller.
void withdraw(const void* object, Kind kind, const char* argument) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.objects.find(object);
    if (found == r.objects.end() || found->second != kind)
        notLive(kind, argument);
    r.objects.erase(found);
}

// Looks the address up without dereferencing it, so a stale pointer can be tested. A live handle
// of another kind is refused as well, such as a list passed where a text is expected.
void checkLive(const void* object, Kind kind, const char* argument) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.objects.find(object);
    if (found == r.objects.end() || found->second != kind)
        notLive(kind, argument);
}

void need(const void* pointer, const char* argument) {
    if (!pointer)
        throw InvalidArgument{std::string(argument) + " is NULL"};
}

// Both bounds are inclusive.
void inRange(long long value, long long low, long long high, const char* argument) {
    if (value < low || value > high)
        throw InvalidArgument{std::string(argument) + " is out of range: " + std::to_string(value)};
}

// A null pointer becomes a null string, which BaseString keeps distinct from an empty one.
BaseString fromC(const char* text) {
    return text ? BaseString::fromUtf8(text) : BaseString();
}

BaseString fromC(const ty_utf16* text) {
    if (!text)
        return BaseString();
    BaseString::Storage units;
    // Copied unit by unit because WideChar is a different type from one platform to another. The
    // first zero unit ends the text; an empty text gives an empty string, not a null one.
    for (; *text; ++text)
        units.push_back(static_cast<WideChar>(*text));
    return BaseString(units);
}

// Builds both encodings at once, so the accessors can lend pointers into the object without
// converting or allocating. In the UTF-16 form a null string and an empty one look the same: a
// lone terminator.
ty_text makeText(const BaseString& text) {
    ty_text t;
    t.utf8 = text.toUtf8();
    // One unit more than the text for the terminator, which the vector does not add itself: "ab"
    // takes 3 units.
    t.utf16.reserve(text.length() + 1);
    for (size_t i = 0; i < text.length(); ++i)
        t.utf16.push_back(static_cast<ty_utf16>(text[i]));
    t.utf16.push_back(0);
    return t;
}

std::unique_ptr<ty_text> newText(const BaseString& text) {
    return std::unique_ptr<ty_text>(new ty_text(makeText(text)));
}

// The unique_ptr frees the partly filled list if converting one of the texts throws.
std::unique_ptr<ty_list> newList(const Array<BaseString>& texts) {
    std::unique_ptr<ty_list> list(new ty_list);
    list->items.reserve(texts.getSize());
    for (const BaseString& text : texts)
        list->items.push_back(makeText(text));
    return list;
}

std::unique_ptr<ty_records> newRecords(const Array<CPackage::NameValue_Tag>& settings) {
    std::unique_ptr<ty_records> records(new ty_records);
    records->items.reserve(settings.getSize());
    for (const CPackage::NameValue_Tag& setting : settings)
        records->items.push_back(
            {makeText(setting.name), makeText(setting.value), makeText(setting.options)});
    return records;
}

} // namespace capi
} // namespace tessaly

using namespace tessaly::capi;

namespace {

// With 3 items the range is 0 to 2. With none the upper bound becomes -1, so every index is
// refused.
void checkIndex(int32_t index, size_t count) {
    inRange(index, 0, static_cast<long long>(count) - 1, "index");
}

// A text in the encoding of the out pointer; a null out pointer asks for nothing.
void give(const ty_text& text, const char** out) {
    if (out)
        *out = text.utf8.c_str();
}

void give(const ty_text& text, const ty_utf16** out) {
    if (out)
        *out = text.utf16.data();
}

// Serves both encodings: Unit is char or ty_utf16, and the type of the out pointers selects the
// matching give. The entry point passes its own name, because __func__ in here would name this
// helper in the error lines.
template <class Unit>
ty_status recordItem(const char* entryName, const ty_records* records, int32_t index,
                     const Unit** name, const Unit** value, const Unit** options) {
    return entry(entryName, [&] {
        live(records, "records");
        // Comes before the first write, so a refused index leaves all three out pointers
        // untouched.
        checkIndex(index, records->items.size());
        const ty_records::Record& r = records->items[static_cast<size_t>(index)];
        give(r.name, name);
        give(r.value, value);
        give(r.options, options);
    });
}

} // namespace

extern "C" {

// The pointer handed out is borrowed from text and must not be used after ty_text_free.
ty_status TY_CALL ty_text_utf8(const ty_text* text, const char** utf8) {
    return entry(__func__, [&] {
        live(text, "text");
        need(utf8, "utf8");
        *utf8 = text->utf8.c_str();
    });
}

ty_status TY_CALL ty_text_utf16(const ty_text* text, const ty_utf16** utf16) {
    return entry(__func__, [&] {
        live(text, "text");
        need(utf16, "utf16");
        *utf16 = text->utf16.data();
    });
}

ty_status TY_CALL ty_text_free(ty_text* text) {
    return entry(__func__, [&] { release(text, "text"); });
}

ty_status TY_CALL ty_list_count(const ty_list* list, int32_t* count) {
    return entry(__func__, [&] {
        live(list, "list");
        need(count, "count");
        *count = static_cast<int32_t>(list->items.size());
    });
}

// The out pointer is required here, whereas the record accessors accept null for fields the caller
// does not want. The text belongs to the list and ends with it.
ty_status TY_CALL ty_list_item(const ty_list* list, int32_t index, const char** utf8) {
    return entry(__func__, [&] {
        live(list, "list");
        need(utf8, "utf8");
        checkIndex(index, list->items.size());
        *utf8 = list->items[static_cast<size_t>(index)].utf8.c_str();
    });
}

ty_status TY_CALL ty_list_item_w(const ty_list* list, int32_t index, const ty_utf16** utf16) {
    return entry(__func__, [&] {
        live(list, "list");
        need(utf16, "utf16");
        checkIndex(index, list->items.size());
        *utf16 = list->items[static_cast<size_t>(index)].utf16.data();
    });
}

ty_status TY_CALL ty_list_free(ty_list* list) {
    return entry(__func__, [&] { release(list, "list"); });
}

ty_status TY_CALL ty_records_count(const ty_records* records, int32_t* count) {
    return entry(__func__, [&] {
        live(records, "records");
        need(count, "count");
        *count = static_cast<int32_t>(records->items.size());
    });
}

ty_status TY_CALL ty_records_item(const ty_records* records, int32_t index, const char** name,
                                  const char** value, const char** options) {
    return recordItem(__func__, records, index, name, value, options);
}

ty_status TY_CALL ty_records_item_w(const ty_records* records, int32_t index, const ty_utf16** name,
                                    const ty_utf16** value, const ty_utf16** options) {
    return recordItem(__func__, records, index, name, value, options);
}

ty_status TY_CALL ty_records_free(ty_records* records) {
    return entry(__func__, [&] { release(records, "records"); });
}

ty_status TY_CALL ty_status_text(ty_status status, const char** text) {
    // Stays null for a status without a case, which gives "unknown status" and TY_INVALID_ARGUMENT
    // below. This function bypasses entry, so asking about a status leaves the last error as it
    // is.
    const char* answer = nullptr;
    switch (status) {
    case TY_OK:
        answer = "success";
        break;
    case TY_FAILED:
        answer = "the operation failed";
        break;
    case TY_NO_MEMORY:
        answer = "out of memory";
        break;
    case TY_INVALID_ARGUMENT:
        answer = "invalid argument";
        break;
    }
    if (!text)
        return TY_INVALID_ARGUMENT;
    *text = answer ? answer : "unknown status";
    return answer ? TY_OK : TY_INVALID_ARGUMENT;
}

ty_status TY_CALL ty_version(int32_t* major, int32_t* minor, int32_t* patch, const char** text) {
#define TY_TEXT_OF(n) #n
// The second macro level makes the arguments expand before # turns them into text: 1, 2 and 3 give
// "1.2.3", where a single level would give the macros' names.
#define TY_VERSION_TEXT(a, b, c) TY_TEXT_OF(a) "." TY_TEXT_OF(b) "." TY_TEXT_OF(c)
    // Each out pointer is optional, so a caller can ask for just one part.
    if (major)
        *major = TY_VERSION_MAJOR;
    if (minor)
        *minor = TY_VERSION_MINOR;
    if (patch)
        *patch = TY_VERSION_PATCH;
    if (text)
        *text = TY_VERSION_TEXT(TY_VERSION_MAJOR, TY_VERSION_MINOR, TY_VERSION_PATCH);
    return TY_OK;
#undef TY_VERSION_TEXT
#undef TY_TEXT_OF
}

ty_status TY_CALL ty_abi_version(int32_t* abi) {
    if (!abi)
        return TY_INVALID_ARGUMENT;
    *abi = TY_ABI_VERSION;
    return TY_OK;
}

ty_status TY_CALL ty_last_error(ty_list** lines) {
    // Not through entry(): asking for the last error must not replace it.
    if (!lines)
        return TY_INVALID_ARGUMENT;
    *lines = nullptr;
    // Without run around it, this function has to stop exceptions itself. The out pointer is
    // already null, so a failure leaves no list to free.
    try {
        // The list is built from a copy, so later failures do not change it and the recorded lines
        // stay available. With nothing recorded the caller gets an empty list, not null.
        std::vector<std::string> copy = lastErrors().get();
        std::unique_ptr<ty_list> list(new ty_list);
        for (const std::string& line : copy)
            list->items.push_back(makeText(tessaly::BaseString::fromUtf8(line)));
        *lines = handOut(std::move(list));
        return TY_OK;
    } catch (...) {
        return TY_NO_MEMORY;
    }
}

} // extern "C"
