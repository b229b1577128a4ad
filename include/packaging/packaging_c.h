/* The packaging library's C interface, for programs built with another compiler or written in
 * another language (anything with a C foreign-function interface).
 *
 * Conventions:
 * - Every function returns a ty_status; results come back through pointer arguments. An out
 *   pointer is required unless its description says it may be NULL. An out pointer that receives
 *   a handle or a result object is set to NULL on failure (and before anything can fail), so
 *   the caller may free it unconditionally.
 * - Handles and result objects are checked on every call: one that was closed or freed already,
 *   or was never handed out, is refused with TY_INVALID_ARGUMENT (a double free is harmless).
 * - Text handed in is UTF-8 (functions ending in _w take UTF-16 instead). Text handed out lives
 *   in result objects (ty_text, ty_list, ty_records) that offer it as UTF-8 and as UTF-16; the
 *   caller frees each with its own free function, never with its own allocator.
 * - After a failure, ty_last_error gives the message lines of the calling thread's most recent
 *   failed call, innermost cause first. No C++ exception ever leaves the library.
 * - Handles (ty_package, ty_iterator) are as thread-safe as the C++ objects behind them: any
 *   thread may use one, one thread at a time; separate handles may be used at the same time.
 * - The ABI holds only fixed-size integers, pointers and opaque handles. Counts and indexes are
 *   int32_t. Booleans are int32_t, 0 for false and 1 for true. Functions use the C calling
 *   convention (__cdecl on 32-bit Windows).
 */
#ifndef PACKAGING_PACKAGING_C_H
#define PACKAGING_PACKAGING_C_H

#include "tessaly/Export.h"

#include <stddef.h> /* wchar_t, for C */
#include <stdint.h>

#if defined(_WIN32)
#define TY_CALL __cdecl
/* A UTF-16 code unit: wchar_t on Windows, so L"..." literals can be passed as they are. */
typedef wchar_t ty_utf16;
#else
#define TY_CALL
typedef uint16_t ty_utf16;
#endif

#define TY_API TY_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

/* --- status codes ------------------------------------------------------------------------ */

typedef int32_t ty_status;
#define TY_OK 0               /* success */
#define TY_FAILED 1           /* the operation failed; ty_last_error says why */
#define TY_NO_MEMORY 2        /* an allocation failed */
#define TY_INVALID_ARGUMENT 3 /* a NULL pointer, a number out of range, a handle not live */

/* A short English text for a status code, static (never freed). An unknown code gives
 * "unknown status" and TY_INVALID_ARGUMENT. */
TY_API ty_status TY_CALL ty_status_text(ty_status status, const char** text);

/* --- version ----------------------------------------------------------------------------- */

/* The version of this header. TY_VERSION is one number for comparisons: 10000 * major +
 * 100 * minor + patch. */
#define TY_VERSION_MAJOR 1
#define TY_VERSION_MINOR 0
#define TY_VERSION_PATCH 0
#define TY_VERSION (TY_VERSION_MAJOR * 10000 + TY_VERSION_MINOR * 100 + TY_VERSION_PATCH)
/* The ABI of this header. It changes only when a program built against an earlier header
 * could no longer run against the library (a function removed or changed, a number's meaning
 * changed); additions keep it. A program checks ty_abi_version against it at start. */
#define TY_ABI_VERSION 1

/* The loaded library's version; each out pointer may be NULL. text is static ("1.0.0"). */
TY_API ty_status TY_CALL ty_version(int32_t* major, int32_t* minor, int32_t* patch,
                                    const char** text);
/* The loaded library's ABI number (TY_ABI_VERSION of the header it was built with). */
TY_API ty_status TY_CALL ty_abi_version(int32_t* abi);

/* --- result objects ---------------------------------------------------------------------- */

typedef struct ty_text ty_text;       /* one text */
typedef struct ty_list ty_list;       /* texts in order */
typedef struct ty_records ty_records; /* settings records: name, value, options */

/* Pointers handed out stay valid until the object is freed. */
TY_API ty_status TY_CALL ty_text_utf8(const ty_text* text, const char** utf8);
TY_API ty_status TY_CALL ty_text_utf16(const ty_text* text, const ty_utf16** utf16);
TY_API ty_status TY_CALL ty_text_free(ty_text* text); /* NULL is accepted */

TY_API ty_status TY_CALL ty_list_count(const ty_list* list, int32_t* count);
TY_API ty_status TY_CALL ty_list_item(const ty_list* list, int32_t index, const char** utf8);
TY_API ty_status TY_CALL ty_list_item_w(const ty_list* list, int32_t index, const ty_utf16** utf16);
TY_API ty_status TY_CALL ty_list_free(ty_list* list); /* NULL is accepted */

TY_API ty_status TY_CALL ty_records_count(const ty_records* records, int32_t* count);
/* Any of name, value and options may be NULL when the caller does not want it. */
TY_API ty_status TY_CALL ty_records_item(const ty_records* records, int32_t index,
                                         const char** name, const char** value,
                                         const char** options);
TY_API ty_status TY_CALL ty_records_item_w(const ty_records* records, int32_t index,
                                           const ty_utf16** name, const ty_utf16** value,
                                           const ty_utf16** options);
TY_API ty_status TY_CALL ty_records_free(ty_records* records); /* NULL is accepted */

/* The message lines of the calling thread's most recent failed call, innermost cause first (an
 * empty list when no call of this thread has failed). A successful call leaves them as they are. */
TY_API ty_status TY_CALL ty_last_error(ty_list** lines);

/* --- host configuration ------------------------------------------------------------------ */

#define TY_DIR_SERVER_ROOT 0 /* holds apps */
#define TY_DIR_WORK 1        /* searched first for relative file names */
#define TY_DIR_PERL 10       /* the Perl interpreter */
#define TY_DIR_GLOBALS 13    /* folder of the stored global properties */

/* Only these four types are accepted; any other number is TY_INVALID_ARGUMENT. Sets (NULL path:
 * clears) the program's value for a directory type; ty_get_directory answers with it, else the
 * type's environment variable, else the default. */
TY_API ty_status TY_CALL ty_set_directory(int32_t type, const char* path);
TY_API ty_status TY_CALL ty_set_directory_w(int32_t type, const ty_utf16* path);
TY_API ty_status TY_CALL ty_get_directory(int32_t type, ty_text** path);

/* POSIX hosts: Windows-style paths on drive letter (A-Z, either case) reach native_folder; a
 * NULL folder removes the mapping. Windows ignores the map. */
TY_API ty_status TY_CALL ty_map_drive(char letter, const char* native_folder);
TY_API ty_status TY_CALL ty_clear_drive_map(void);

/* Receives each warning as one UTF-8 text, on the thread that raised it. NULL restores the
 * default, which writes the warning to standard error. */
typedef void(TY_CALL* ty_warning_callback)(void* user, const char* text);
TY_API ty_status TY_CALL ty_set_warning_callback(ty_warning_callback callback, void* user);

/* --- packages ---------------------------------------------------------------------------- */

typedef struct ty_package ty_package;

/* Validity states. */
#define TY_PACKAGE_VALID 0
#define TY_PACKAGE_FOLDER_MISSING 1
#define TY_PACKAGE_CONFIG_UNREADABLE 2
#define TY_PACKAGE_NOT_INSTALLED 3
#define TY_PACKAGE_NAME_MISSING 4

/* Keywords of package.conf. */
#define TY_KEYWORD_NONE 0
#define TY_KEYWORD_NAME 1
#define TY_KEYWORD_VENDOR 2
#define TY_KEYWORD_VERSION 3
#define TY_KEYWORD_REQUIRE 4
#define TY_KEYWORD_XML 5
#define TY_KEYWORD_PERL 6
#define TY_KEYWORD_JAVA 7
#define TY_KEYWORD_VBSCRIPT 8
#define TY_KEYWORD_RUNPROGRAM 9
#define TY_KEYWORD_SETENV 10
#define TY_KEYWORD_APPENDENV 11
#define TY_KEYWORD_PREPENDENV 12
#define TY_KEYWORD_GLOBAL 13
#define TY_KEYWORD_DATA 14
#define TY_KEYWORD_WEB 15
#define TY_KEYWORD_HELPDOC 16
#define TY_KEYWORD_ONINSTALL 17
#define TY_KEYWORD_ONUNINSTALL 18
#define TY_KEYWORD_TESSALYSCRIPT 19

/* A handle on the package with that id (vendor/name); an empty id fails. The package need not
 * exist: ty_package_validity tells. */
TY_API ty_status TY_CALL ty_package_open(const char* id, ty_package** package);
TY_API ty_status TY_CALL ty_package_open_w(const ty_utf16* id, ty_package** package);
TY_API ty_status TY_CALL ty_package_close(ty_package* package); /* NULL is accepted */
/* Points the handle at another package. */
TY_API ty_status TY_CALL ty_package_set_id(ty_package* package, const char* id);
TY_API ty_status TY_CALL ty_package_set_id_w(ty_package* package, const ty_utf16* id);

TY_API ty_status TY_CALL ty_package_id(const ty_package* package, ty_text** id);
/* vendor and name parts of the id; *split is 0 (both empty) when the id has no "/". */
TY_API ty_status TY_CALL ty_package_name_info(const ty_package* package, ty_text** vendor,
                                              ty_text** name, int32_t* split);
/* The package folder, Windows-style (backslashes), also on POSIX hosts. */
TY_API ty_status TY_CALL ty_package_path(const ty_package* package, ty_text** path);
/* One of the TY_PACKAGE_ states; with require_installed, an uninstalled package is not valid. */
TY_API ty_status TY_CALL ty_package_validity(const ty_package* package, int32_t require_installed,
                                             int32_t* state);
TY_API ty_status TY_CALL ty_package_validity_text(const ty_package* package, int32_t state,
                                                  ty_text** text);
/* "vendor/name" from the configuration, else from the id; *from_file (may be NULL) says which. */
TY_API ty_status TY_CALL ty_package_display_name(const ty_package* package, ty_text** name,
                                                 int32_t* from_file);

/* Keyword queries: the settings in file order, with those of required packages where the
 * keyword takes them; the nested form gives the nested keyword's settings inside the blocks of
 * keyword. */
TY_API ty_status TY_CALL ty_package_settings(const ty_package* package, int32_t keyword,
                                             int32_t require_installed, ty_records** settings);
TY_API ty_status TY_CALL ty_package_nested_settings(const ty_package* package, int32_t keyword,
                                                    int32_t nested_keyword,
                                                    int32_t require_installed,
                                                    ty_records** settings);

/* Installation state. The time is seconds since 1970 (0 when not installed). */
TY_API ty_status TY_CALL ty_package_is_activated(const ty_package* package, int32_t* activated);
TY_API ty_status TY_CALL ty_package_is_embedded(const ty_package* package, int32_t* embedded);
TY_API ty_status TY_CALL ty_package_is_installed(const ty_package* package, int32_t* installed);
TY_API ty_status TY_CALL ty_package_installation_time(const ty_package* package, int64_t* seconds);
/* Writes or removes only the marker file (no event commands, no aliases); *done (may be NULL)
 * is 0 when the package folder does not exist and nothing was written. */
TY_API ty_status TY_CALL ty_package_set_activated(ty_package* package, int32_t install,
                                                  int32_t* done);
TY_API ty_status TY_CALL ty_package_set_embedded(ty_package* package, int32_t install,
                                                 int32_t* done);

/* Lifecycle: event commands, web aliases, marker file. */
TY_API ty_status TY_CALL ty_package_activate(ty_package* package);
TY_API ty_status TY_CALL ty_package_embed(ty_package* package);
TY_API ty_status TY_CALL ty_package_uninstall(ty_package* package);

/* Repair: brings a package that a failed or interrupted activation or embedding left half done
 * back to a consistent state, under the package's lock. A package that is not installed has its
 * onuninstall entries run and its alias block removed, and no marker is written; an installed
 * one is left as it is. *repaired (may be NULL) is 1 in the first case, 0 in the second. */
TY_API ty_status TY_CALL ty_package_repair(ty_package* package, int32_t* repaired);

/* Every package this one requires, directly or through others; with include_base also the
 * base packages. */
TY_API ty_status TY_CALL ty_package_required(const ty_package* package, int32_t include_base,
                                             ty_list** packages);
/* *valid is 1 when the configuration has no problem; messages holds one line per problem. */
TY_API ty_status TY_CALL ty_package_validate(const ty_package* package, int32_t* valid,
                                             ty_list** messages);

/* Data paths within this package's data folders. *found says whether there was an answer;
 * the text or list is handed out in either case (empty when nothing was found). */
TY_API ty_status TY_CALL ty_package_find_data(ty_package* package, const char* relative_path,
                                              int32_t* found, ty_text** absolute_path);
TY_API ty_status TY_CALL ty_package_find_data_w(ty_package* package, const ty_utf16* relative_path,
                                                int32_t* found, ty_text** absolute_path);
TY_API ty_status TY_CALL ty_package_relative_data(ty_package* package, const char* absolute_path,
                                                  int32_t* found, ty_text** relative_path);
TY_API ty_status TY_CALL ty_package_relative_data_w(ty_package* package,
                                                    const ty_utf16* absolute_path, int32_t* found,
                                                    ty_text** relative_path);
TY_API ty_status TY_CALL ty_package_match_data(ty_package* package, const char* relative_spec,
                                               int32_t* found, ty_list** matches);
TY_API ty_status TY_CALL ty_package_match_data_w(ty_package* package, const ty_utf16* relative_spec,
                                                 int32_t* found, ty_list** matches);

/* --- the package iterator ---------------------------------------------------------------- */

typedef struct ty_iterator ty_iterator;

#define TY_ACTIVE_PACKAGES 1
#define TY_EMBEDDED_PACKAGES 2
#define TY_INSTALLED_PACKAGES 3
#define TY_UNINSTALLED_PACKAGES 4
#define TY_ALL_PACKAGES 7

TY_API ty_status TY_CALL ty_iterator_open(int32_t which, ty_iterator** iterator);
/* A new handle on the next package (the caller closes it), or NULL after the last one. */
TY_API ty_status TY_CALL ty_iterator_next(ty_iterator* iterator, ty_package** package);
TY_API ty_status TY_CALL ty_iterator_reset(ty_iterator* iterator);
TY_API ty_status TY_CALL ty_iterator_close(ty_iterator* iterator); /* NULL is accepted */

/* --- reading scopes ---------------------------------------------------------------------- */

/* While a reading scope is open on a thread, that thread's validations and queries read each
 * package.conf once and look at each path a validation checks once, so that a batch (validating
 * every package, say) reports one moment's state of the server; a file changed or a path made
 * meanwhile may go unseen until the scope is closed. A scope opened inside another on the same
 * thread adds nothing; closing the outermost drops what was kept. A scope belongs to the thread
 * that opened it: closing it on another thread fails with TY_INVALID_ARGUMENT and leaves it
 * open. */
typedef struct ty_reading_scope ty_reading_scope;

TY_API ty_status TY_CALL ty_reading_scope_open(ty_reading_scope** scope);
TY_API ty_status TY_CALL ty_reading_scope_close(ty_reading_scope* scope); /* NULL is accepted */

/* --- services across packages ------------------------------------------------------------ */

/* Data paths across the data folders of the active packages. */
TY_API ty_status TY_CALL ty_find_relative_data_path(const char* relative_path, int32_t* found,
                                                    ty_text** absolute_path);
TY_API ty_status TY_CALL ty_find_relative_data_path_w(const ty_utf16* relative_path, int32_t* found,
                                                      ty_text** absolute_path);
TY_API ty_status TY_CALL ty_find_absolute_data_path(const char* absolute_path, int32_t* found,
                                                    ty_text** relative_path);
TY_API ty_status TY_CALL ty_find_absolute_data_path_w(const ty_utf16* absolute_path, int32_t* found,
                                                      ty_text** relative_path);
/* path made absolute (work folder, then the data folders) when it names an existing file. */
TY_API ty_status TY_CALL ty_confirm_absolute_path(const char* path, int32_t* found,
                                                  ty_text** absolute_path);
TY_API ty_status TY_CALL ty_confirm_absolute_path_w(const ty_utf16* path, int32_t* found,
                                                    ty_text** absolute_path);
/* The existing files a specification (wildcards allowed) names. */
TY_API ty_status TY_CALL ty_find_paths_for_file_spec(const char* spec, int32_t* found,
                                                     ty_list** matches);
TY_API ty_status TY_CALL ty_find_paths_for_file_spec_w(const ty_utf16* spec, int32_t* found,
                                                       ty_list** matches);

/* Environment: flags bits 0-7 the separator character (0 gives ';'), TY_ENV_APPEND or
 * TY_ENV_PREPEND to add to the current value instead of replacing it. A name that is empty or
 * holds '=' (Windows keeps names such as "=C:" for itself) is TY_INVALID_ARGUMENT. */
#define TY_ENV_APPEND 0x100u
#define TY_ENV_PREPEND 0x200u
TY_API ty_status TY_CALL ty_set_environment_variable(const char* name, const char* value,
                                                     uint32_t flags);
TY_API ty_status TY_CALL ty_set_environment_variable_w(const ty_utf16* name, const ty_utf16* value,
                                                       uint32_t flags);

/* The native form of a path the library hands out, for other programs: as it is on Windows; on
 * POSIX hosts the mapped native path (C:\srv\x is /srv/x when C: is not mapped). */
TY_API ty_status TY_CALL ty_native_path(const char* library_path, ty_text** native_path);
TY_API ty_status TY_CALL ty_native_path_w(const ty_utf16* library_path, ty_text** native_path);

/* The server version: the version of orvane/core. */
TY_API ty_status TY_CALL ty_server_version(ty_text** version);

/* *updated is 1 when packages may have changed since that time (seconds since 1970). */
TY_API ty_status TY_CALL ty_packages_updated_since(int64_t since, int32_t* updated);
/* *needed is 1 when the stored global properties are missing or not newer than the last
 * change. */
TY_API ty_status TY_CALL ty_global_properties_need_update(int32_t* needed);
/* Exports the installed packages' global properties and writes them to the stored file. With
 * exported (may be NULL) also hands them out: one record per value, name the property's path
 * (/vendor/name/SETTING, /tessaly_data/vendor/name), value the text; a package with several
 * data folders gives one record per folder, in order. */
TY_API ty_status TY_CALL ty_export_global_properties(ty_records** exported);

/* --- settings of the lifecycle operations (the whole process) --------------------------- */

/* Where the command line of each event command is echoed before it runs. */
#define TY_ECHO_STDOUT 0 /* the default */
#define TY_ECHO_STDERR 1
#define TY_ECHO_OFF 2
TY_API ty_status TY_CALL ty_set_command_echo(int32_t where);
/* How long an operation waits for a package's lock held by another operation before it fails
 * with nothing changed: milliseconds; -1 waits for ever (the default), 0 does not wait. */
TY_API ty_status TY_CALL ty_set_lock_wait_limit(int64_t milliseconds);
/* Called once, on the waiting thread, when an operation has waited after_milliseconds for a
 * package's lock; package_id in UTF-8. NULL (the default) for no notice. */
typedef void(TY_CALL* ty_lock_wait_callback)(void* user, const char* package_id);
TY_API ty_status TY_CALL ty_set_lock_wait_callback(ty_lock_wait_callback callback, void* user,
                                                   int64_t after_milliseconds);
/* The longest an event command may run, in milliseconds; one past it is ended with every
 * process it started and counts as a failed entry. 0 (the default): no limit. */
TY_API ty_status TY_CALL ty_set_command_time_limit(int64_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* PACKAGING_PACKAGING_C_H */
