// The C interface over the host configuration and the services across packages.
#include "capi/Interface.h"

#include "packaging/packageutils.h"
#include "tessaly/Exception.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

#include <limits>
#include <memory>

using namespace tessaly;
using namespace tessaly::capi;
namespace pu = tessaly::packageutils;

namespace {

// Only the directory types the header defines.
void checkDirectoryType(int32_t type) {
    // Setting and getting share this test, so a type refused by one is refused by the other. The
    // types are compared one by one and need not be consecutive.
    if (type != TY_DIR_SERVER_ROOT && type != TY_DIR_WORK && type != TY_DIR_PERL &&
        type != TY_DIR_GLOBALS)
        throw InvalidArgument{"type is not a directory type: " + std::to_string(type)};
}

// A null path is not refused here: fromC keeps it null and SetDirectory decides what that means.
// Only the type is checked, before anything is converted or set.
template <class Char> ty_status setDirectory(const char* name, int32_t type, const Char* path) {
    return entry(name, [&] {
        checkDirectoryType(type);
        kxOrvDir::SetDirectory(type, fromC(path).c_str());
    });
}

// An environment name Windows accepts: not empty, no '=' (names starting with one, such as
// "=C:", are the shell's per-drive folders) and no NUL.
void checkVariableName(const BaseString& name) {
    if (name.isEmpty())
        throw InvalidArgument{"name is empty"};
    // Looks at the whole name and not just its start: "=C:" is refused at i = 0 and "A=B" at i =
    // 1.
    for (size_t i = 0; i < name.length(); ++i)
        if (name[i] == '=')
            throw InvalidArgument{"name holds '=': " + name.toUtf8()};
}

// The counterpart of dataPath in the package calls, without a handle: op does the search and
// returns whether it succeeded.
template <class Char, class Op>
ty_status lookup(const char* name, const Char* path, int32_t* found, ty_text** result, Op op) {
    return entry(name, [&] {
        need(result, "result");
        *result = nullptr;
        need(path, "path");
        // Needed to recognize a miss, because result receives a text in both cases.
        need(found, "found");
        BaseString answer(TY_WIDE(""));
        bool ok = op(fromC(path), answer);
        // Made before *found is written, so a failure here leaves the flag alone. The caller frees
        // the text after a miss too.
        std::unique_ptr<ty_text> text(newText(answer));
        *found = ok ? 1 : 0;
        *result = handOut(std::move(text));
    });
}

bool findRelative(const BaseString& relative, BaseString& absolute) {
    return pu::FindRelativeDataPath(relative.text(), absolute, nullptr);
}

bool findAbsolute(const BaseString& absolute, BaseString& relative) {
    return pu::FindAbsoluteDataPath(absolute.text(), relative, nullptr);
}

// The service works on its argument in place, so the path is first copied into the answer. After a
// miss the answer may therefore still hold text, and only found tells whether the file was
// confirmed.
bool confirmAbsolute(const BaseString& path, BaseString& absolute) {
    absolute = path;
    return pu::ConfirmAbsolutePathForExistingFile(absolute, nullptr);
}

template <class Char>
ty_status setEnvironment(const char* name, const Char* variable, const Char* value,
                         uint32_t flags) {
    return entry(name, [&] {
        // Reported as "name" because that is the public parameter; in this function name is the
        // entry point. value has no such check, so a null one is passed on as null.
        need(variable, "name");
        // Converted before the check, so UTF-8 and UTF-16 names go through the same test and the
        // checked string is the very one that is set.
        BaseString checked = fromC(variable);
        checkVariableName(checked);
        pu::SetEnvironmentVariableW(checked.c_str(), fromC(value).c_str(), flags);
    });
}

template <class Char>
ty_status fileSpec(const char* name, const Char* spec, int32_t* found, ty_list** matches) {
    return entry(name, [&] {
        need(matches, "matches");
        *matches = nullptr;
        need(spec, "spec");
        need(found, "found");
        Array<BaseString> paths;
        // The return value becomes found, and the list goes out regardless: the caller has a list
        // to free even when found is 0.
        bool ok = pu::FindAbsolutePathsForExistingFileSpec(fromC(spec), paths, nullptr);
        std::unique_ptr<ty_list> list(newList(paths));
        *found = ok ? 1 : 0;
        *matches = handOut(std::move(list));
    });
}

template <class Char>
ty_status nativePath(const char* name, const Char* library_path, ty_text** native_path) {
    return entry(name, [&] {
        need(native_path, "native_path");
        *native_path = nullptr;
        need(library_path, "library_path");
        *native_path = handOut(newText(pu::NativePath(fromC(library_path).text())));
    });
}

// One record per string of each property, in the collection's order.
ty_records* exportedRecords(const iPropertyCollection* globals) {
    // Holds the records while they are filled, so a throw from a text conversion frees what was
    // built. The raw pointer returned belongs to the caller, which must wrap it at once.
    std::unique_ptr<ty_records> records(new ty_records);
    // Without a collection the result is an empty set of records and not a null pointer, so the
    // caller can enroll it like any other.
    if (!globals)
        return records.release();
    Array<BaseString> paths;
    globals->getPaths(paths);
    for (const BaseString& path : paths) {
        // Declared inside the loop so that each property starts with no strings. A property with
        // two strings gives two records of the same name, one with none gives no record, and
        // neither does one without a value.
        Array<BaseString> strings;
        if (const iValue* value = globals->getPropertyValue(path.text()))
            value->getStrings(strings);
        for (const BaseString& text : strings)
            records->items.push_back({makeText(path), makeText(text), makeText(BaseString())});
    }
    return records.release();
}

} // namespace

extern "C" {

ty_status TY_CALL ty_set_directory(int32_t type, const char* path) {
    return setDirectory(__func__, type, path);
}

ty_status TY_CALL ty_set_directory_w(int32_t type, const ty_utf16* path) {
    return setDirectory(__func__, type, path);
}

ty_status TY_CALL ty_get_directory(int32_t type, ty_text** path) {
    return entry(__func__, [&] {
        need(path, "path");
        *path = nullptr;
        // Checked once *path is NULL, so a wrong type leaves no stale text behind.
        checkDirectoryType(type);
        *path = handOut(newText(kxOrvDir::GetDirectory(type)));
    });
}

ty_status TY_CALL ty_map_drive(char letter, const char* native_folder) {
    return entry(__func__, [&] {
        // Plain range tests do not depend on the locale and also refuse negative char values. Case
        // is not folded: 'c' and 'C' both pass and reach MapDrive as given. native_folder is
        // handed on without a null check.
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
            throw InvalidArgument{"letter is not a drive letter"};
        kxOrvDir::MapDrive(static_cast<WideChar>(letter), native_folder);
    });
}

ty_status TY_CALL ty_clear_drive_map(void) {
    return entry(__func__, [&] { kxOrvDir::ClearDriveMap(); });
}

ty_status TY_CALL ty_set_warning_callback(ty_warning_callback callback, void* user) {
    return entry(__func__, [&] {
        // A null callback removes the sink, and user is then ignored. The return leaves only the
        // body, so the call still ends normally.
        if (!callback) {
            Exception::setWarningSink(nullptr);
            return;
        }
        // callback and user are copied because the sink outlives this call. What user points to
        // must stay valid until the sink is replaced or removed.
        Exception::setWarningSink([callback, user](const BaseString& text) {
            // Kept in a local for the duration of the callback: the pointer it receives dies when
            // it returns, so it must copy text it wants to keep.
            std::string utf8 = text.toUtf8();
            callback(user, utf8.c_str());
        });
    });
}

ty_status TY_CALL ty_find_relative_data_path(const char* relative_path, int32_t* found,
                                             ty_text** absolute_path) {
    return lookup(__func__, relative_path, found, absolute_path, findRelative);
}

ty_status TY_CALL ty_find_relative_data_path_w(const ty_utf16* relative_path, int32_t* found,
                                               ty_text** absolute_path) {
    return lookup(__func__, relative_path, found, absolute_path, findRelative);
}

ty_status TY_CALL ty_find_absolute_data_path(const char* absolute_path, int32_t* found,
                                             ty_text** relative_path) {
    return lookup(__func__, absolute_path, found, relative_path, findAbsolute);
}

ty_status TY_CALL ty_find_absolute_data_path_w(const ty_utf16* absolute_path, int32_t* found,
                                               ty_text** relative_path) {
    return lookup(__func__, absolute_path, found, relative_path, findAbsolute);
}

ty_status TY_CALL ty_confirm_absolute_path(const char* path, int32_t* found,
                                           ty_text** absolute_path) {
    return lookup(__func__, path, found, absolute_path, confirmAbsolute);
}

ty_status TY_CALL ty_confirm_absolute_path_w(const ty_utf16* path, int32_t* found,
                                             ty_text** absolute_path) {
    return lookup(__func__, path, found, absolute_path, confirmAbsolute);
}

ty_status TY_CALL ty_find_paths_for_file_spec(const char* spec, int32_t* found, ty_list** matches) {
    return fileSpec(__func__, spec, found, matches);
}

ty_status TY_CALL ty_find_paths_for_file_spec_w(const ty_utf16* spec, int32_t* found,
                                                ty_list** matches) {
    return fileSpec(__func__, spec, found, matches);
}

ty_status TY_CALL ty_set_environment_variable(const char* name, const char* value, uint32_t flags) {
    return setEnvironment(__func__, name, value, flags);
}

ty_status TY_CALL ty_set_environment_variable_w(const ty_utf16* name, const ty_utf16* value,
                                                uint32_t flags) {
    return setEnvironment(__func__, name, value, flags);
}

ty_status TY_CALL ty_native_path(const char* library_path, ty_text** native_path) {
    return nativePath(__func__, library_path, native_path);
}

ty_status TY_CALL ty_native_path_w(const ty_utf16* library_path, ty_text** native_path) {
    return nativePath(__func__, library_path, native_path);
}

ty_status TY_CALL ty_server_version(ty_text** version) {
    return entry(__func__, [&] {
        need(version, "version");
        *version = nullptr;
        *version = handOut(newText(pu::GetTYVersion()));
    });
}

ty_status TY_CALL ty_packages_updated_since(int64_t since, int32_t* updated) {
    // since is 64 bits wide in the interface and is narrowed only after the range check. Where
    // long has 32 bits, 2147483647 passes and 2147483648 is refused instead of wrapping to a
    // negative time.
    return entry(__func__, [&] {
        need(updated, "updated");
        // The change stamp's times are the C runtime's long, 32 bits on Windows.
        inRange(since, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(), "since");
        *updated = pu::PackagesHaveBeenUpdated(static_cast<long>(since)) ? 1 : 0;
    });
}

ty_status TY_CALL ty_global_properties_need_update(int32_t* needed) {
    return entry(__func__, [&] {
        need(needed, "needed");
        *needed = pu::PackageGlobalPropertiesNeedUpdate() ? 1 : 0;
    });
}

ty_status TY_CALL ty_export_global_properties(ty_records** exported) {
    return entry(__func__, [&] {
        // exported is optional: with NULL the properties are still gathered and stored, and just
        // the copy for the caller is left out.
        if (exported)
            *exported = nullptr;
        ComponentDB database;
        pu::ExportPackageGlobalProperties(&database);
        iPropertyCollection* globals = database.getCollection(ORV_AppGlobals);
        // Copied before the store, so running out of memory while copying ends the call with
        // nothing stored yet.
        std::unique_ptr<ty_records> records(exported ? exportedRecords(globals) : nullptr);
        storeGlobalProperties(globals);
        if (exported)
            *exported = handOut(std::move(records));
    });
}

} // extern "C"
