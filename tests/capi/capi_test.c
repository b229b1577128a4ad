/* The C interface as a C program uses it, linked against the shared library.
 *   test_capi ROOT PRINT_ENV
 * ROOT is a server root whose folders make_root.cmake has just built (the test writes the files);
 * PRINT_ENV the helper that writes an environment variable to a file. Prints one line per case
 * and a summary; exits non-zero when a case fails. */
#include "packaging/packaging_c.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Set once by main before the first case. hostConfiguration compares it byte for byte with what
   the library reports, so it has to be passed in a form that the library returns unchanged. */
static const char* g_root;
/* Becomes the first word of the command entry that environment() writes into a package.conf. */
static const char* g_printEnv;
/* A plain counter without a lock, so the thread functions count their own mistakes and return them
   instead of using CHECK. */
static int g_failed; /* checks failed in the current case */

/* Returns quietly when the error cannot be fetched: check() calls this on a failure, so a CHECK in
   here could recurse. The lines may stem from an earlier call than the one that failed the check,
   since a successful call leaves the last error in place. */
static void printLastError(void) {
    ty_list* lines = NULL;
    int32_t count = 0, i;
    if (ty_last_error(&lines) != TY_OK)
        return;
    ty_list_count(lines, &count);
    for (i = 0; i < count; ++i) {
        const char* line = NULL;
        ty_list_item(lines, i, &line);
        printf("    last error %d: %s\n", (int)i, line);
    }
    ty_list_free(lines);
}

/* Records a failure and lets the case go on. The condition is handed back so that a caller can
   skip what depends on it, as writeFile does with a file that did not open and the iterator loop
   with its array index. */
static int check(int ok, const char* text, int line) {
    if (!ok) {
        ++g_failed;
        printf("  FAILED line %d: %s\n", line, text);
        printLastError();
    }
    return ok;
}
/* Comparing with 0 reduces the condition to 0 or 1 before it is passed as an int. The condition is
   evaluated once, so calls with side effects can stand inside it. */
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)
#define CHECK_OK(call) check((call) == TY_OK, #call, __LINE__)

/* Text results copied into a few rotating buffers, the object freed. */
static const char* take(ty_text* text) {
    /* Eight results can be in use at once; the ninth call overwrites the first. A text that must
       last longer, or serve as input to later calls, is copied into a local array by the caller.
       The shared index also ties this helper to the main thread. */
    static char buffers[8][2048];
    static int next;
    char* buffer = buffers[next++ % 8];
    const char* utf8 = NULL;
    buffer[0] = '\0';
    if (text && ty_text_utf8(text, &utf8) == TY_OK)
        snprintf(buffer, sizeof buffers[0], "%s", utf8);
    else
        snprintf(buffer, sizeof buffers[0], "(no text)");
    /* The text is released only after the copy, because utf8 points into it. Every path reaches
       this line, so a caller must not free or reuse a text it has passed to take(). */
    ty_text_free(text);
    return buffer;
}

/* The length test comes first because text + a - b would otherwise point before the start. For
   "a.txt" and "readme.txt", 5 >= 10 is false and strcmp is not reached. */
static int endsWith(const char* text, const char* tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && strcmp(text + a - b, tail) == 0;
}

/* The pointer belongs to the list and ends with it, so compare before freeing. An index past the
   end gives "(none)" rather than NULL, which lets callers pass the result straight to strcmp or
   strstr. */
static const char* listItem(const ty_list* list, int32_t index) {
    const char* item = NULL;
    return ty_list_item(list, index, &item) == TY_OK ? item : "(none)";
}

/* Starting at -1 keeps a count that was not written from looking like an empty list. */
static int32_t listCount(const ty_list* list) {
    int32_t count = -1;
    ty_list_count(list, &count);
    return count;
}

/* Line index of the calling thread's last error, or NULL when there is none (main thread only:
 * the copy lives in a static buffer). */
static const char* errorLine(int32_t index) {
    static char buffer[2048];
    ty_list* lines = NULL;
    const char* line = NULL;
    if (ty_last_error(&lines) != TY_OK)
        return NULL;
    if (ty_list_item(lines, index, &line) == TY_OK)
        snprintf(buffer, sizeof buffer, "%s", line);
    ty_list_free(lines);
    /* After the free, line is only tested against NULL and no longer read; the text comes from
       buffer. An index past the end yields NULL, which badIds uses to show that an error has no
       further line. */
    return line ? buffer : NULL;
}

/* Whether line index of the calling thread's last error holds fragment (safe in any thread). */
static int errorHas(int32_t index, const char* fragment) {
    ty_list* lines = NULL;
    const char* line = NULL;
    int has;
    if (ty_last_error(&lines) != TY_OK)
        return 0;
    /* The search has to finish before the list is freed, and line is read only when ty_list_item
       succeeded. */
    has = ty_list_item(lines, index, &line) == TY_OK && strstr(line, fragment) != NULL;
    ty_list_free(lines);
    return has;
}

/* One static buffer serves all calls, so the result must be used before the next call; writeFile
   and readFile hand it directly to fopen. */
static const char* nativePath(const char* relative) {
    static char buffer[1024];
    snprintf(buffer, sizeof buffer, "%s/%s", g_root, relative);
    return buffer;
}

/* Binary mode writes the line ends as given, and an existing file is replaced. fopen creates no
   folders, so the folder of each file must exist beforehand. */
static void writeFile(const char* relative, const char* text) {
    FILE* f = fopen(nativePath(relative), "wb");
    if (!CHECK(f != NULL))
        return;
    fputs(text, f);
    fclose(f);
}

/* Whole file (first 4 KB), or "" when it cannot be read. */
static const char* readFile(const char* relative) {
    static char buffer[4096];
    size_t n = 0;
    FILE* f = fopen(nativePath(relative), "rb");
    if (f) {
        n = fread(buffer, 1, sizeof buffer - 1, f);
        fclose(f);
    }
    /* When the file did not open, n is still 0, so this also cuts off the content left in the
       static buffer by an earlier read. At most 4095 bytes are read, which leaves room for the
       terminator. */
    buffer[n] = '\0';
    return buffer;
}

/* Opening only needs an acceptable id: t/missing opens as well, although its folder does not
   exist. The caller closes the handle. After a failure the case goes on with NULL. */
static ty_package* openPackage(const char* id) {
    ty_package* package = NULL;
    CHECK_OK(ty_package_open(id, &package));
    return package;
}

/* The cases depend on the exact texts written here. For example, version 9.8.7 of orvane/core is
   what servicesAcrossPackages expects as the server version. */
static void writeFixture(void) {
    writeFile("apps/orvane/core/package.conf", "name Core\nvendor Orvane\nversion 9.8.7\n");
    /* PackageState is declared without a value; once t/base is active, the export is expected to
       report it as "Active", next to the literal "red" of Colour. */
    writeFile("apps/t/base/package.conf", "name Base\nvendor Test\nversion 2.0\n"
                                          "data $(package)/data\n"
                                          "global Colour red\nglobal PackageState\n");
    writeFile("apps/t/base/data/base.txt", "base data\n");
    /* The vendor "Test Co" differs from the "t" in the id on purpose of the checks: the display
       name must come from this file and the split name from the id. The two events write separate
       logs, so each can be checked alone. */
    writeFile("apps/t/app/package.conf",
              "name App\nvendor Test Co\nversion 1.0\nrequire t/base\n"
              "data $(package)/files\n"
              "<web browsable>\napp $(package)/htdocs\n<xml>\n$(package)/site.xml\n</xml>\n</web>\n"
              "<oninstall>\nstdout $(package)/install.log\ncommand echo installing app\n"
              "</oninstall>\n"
              "<onuninstall>\nstdout $(package)/uninstall.log\ncommand echo removing app\n"
              "</onuninstall>\n");
    writeFile("apps/t/app/files/readme.txt", "app data\n");
    writeFile("apps/t/app/site.xml", "<site/>\n");
    /* Two names, a missing data folder: validation problems. */
    writeFile("apps/t/broken/package.conf",
              "name Broken\nname Broken Twice\nvendor Test\ndata $(package)/missing\n");
    /* A failing command here makes the whole activation fail, whereas the one in t/warn's
       onuninstall section below ends in a warning and the uninstall still succeeds. */
    writeFile("apps/t/failing/package.conf",
              "name Failing\nvendor Test\n<oninstall>\nstdout $(package)/install.log\n"
              "command exit 3\n</oninstall>\n");
    writeFile("apps/t/warn/package.conf",
              "name Warn\nvendor Test\n<onuninstall>\ncommand exit 4\n</onuninstall>\n");
}

/* --- main road ------------------------------------------------------------------------------ */

static void packageIdentity(void) {
    /* Must run before t/app is activated: the same package is expected to be valid when
       installation is not asked for (0) and not installed when it is (1). */
    ty_package* app = openPackage("t/app");
    ty_text *vendor = NULL, *name = NULL;
    int32_t state = -1, split = -1, fromFile = -1;
    static const ty_utf16 wideId[] = {'t', '/', 'a', 'p', 'p', 0};
    ty_package* wide = NULL;
    const ty_utf16* units = NULL;
    ty_text* path = NULL;

    CHECK(strcmp(take(NULL), "(no text)") == 0);
    {
        ty_text* id = NULL;
        CHECK_OK(ty_package_id(app, &id));
        CHECK(strcmp(take(id), "t/app") == 0);
    }
    /* The parts come from the id "t/app" and not from the configuration, whose vendor and name are
       "Test Co" and "App". */
    CHECK_OK(ty_package_name_info(app, &vendor, &name, &split));
    CHECK(split == 1);
    CHECK(strcmp(take(vendor), "t") == 0);
    CHECK(strcmp(take(name), "app") == 0);
    CHECK_OK(ty_package_path(app, &path));
    {
        char libraryPath[1024];
        ty_text* native = NULL;
        /* Copied out of take()'s rotating buffer because the path is also the input of
           ty_native_path. The library form uses backslashes on every platform. */
        snprintf(libraryPath, sizeof libraryPath, "%s", take(path));
        CHECK(endsWith(libraryPath, "\\apps\\t\\app"));
        /* The native form is a folder name this program can open files in. */
        CHECK_OK(ty_native_path(libraryPath, &native));
        {
            char conf[1100];
            FILE* f;
            snprintf(conf, sizeof conf, "%s/package.conf", take(native));
            f = fopen(conf, "rb");
            CHECK(f != NULL);
            if (f)
                fclose(f);
        }
    }
    CHECK_OK(ty_package_validity(app, 0, &state));
    CHECK(state == TY_PACKAGE_VALID);
    {
        /* A fresh handle: one found valid stays valid for later checks. */
        ty_package* fresh = openPackage("t/app");
        CHECK_OK(ty_package_validity(fresh, 1, &state));
        CHECK(state == TY_PACKAGE_NOT_INSTALLED);
        ty_package_close(fresh);
    }
    {
        ty_text* text = NULL;
        /* The text belongs to the state passed in, not to the state the package is in: app was
           found valid just above, yet the message for a package that is not installed comes back. */
        CHECK_OK(ty_package_validity_text(app, TY_PACKAGE_NOT_INSTALLED, &text));
        CHECK(strstr(take(text), "The package is not installed.") != NULL);
    }
    {
        ty_text* display = NULL;
        CHECK_OK(ty_package_display_name(app, &display, &fromFile));
        CHECK(strcmp(take(display), "Test Co/App") == 0);
        CHECK(fromFile == 1);
    }

    /* The UTF-16 road in and out. */
    CHECK_OK(ty_package_open_w(wideId, &wide));
    CHECK_OK(ty_package_path(wide, &path));
    CHECK_OK(ty_text_utf16(path, &units));
    CHECK(units != NULL && units[0] != 0);
    {
        size_t n = 0;
        while (units && units[n])
            ++n;
        /* The path must end in "\app": the last unit is 'p' and the backslash stands four from the
           end. Testing n > 6 first keeps both indexes inside the text. */
        CHECK(n > 6 && units[n - 1] == 'p' && units[n - 4] == '\\');
    }
    ty_text_free(path);
    ty_package_close(wide);
    ty_package_close(app);

    /* Text beyond ASCII: UTF-8 in, the same UTF-8 and its UTF-16 out (a surrogate pair for the
     * emoji); a byte that is not UTF-8 is kept: the lone surrogate U+DC00 + byte in UTF-16,
     * the byte itself in UTF-8. */
    {
        ty_package* p = openPackage("t/caf\xc3\xa9\xf0\x9f\x98\x80");
        ty_text* id = NULL;
        /* The accented letter is the single unit 0xE9. The emoji is U+1F600: less 0x10000 that
           leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give
           0xDE00. */
        static const ty_utf16 expected[] = {'t', '/', 'c', 'a', 'f', 0xE9, 0xD83D, 0xDE00, 0};
        CHECK_OK(ty_package_id(p, &id));
        CHECK_OK(ty_text_utf16(id, &units));
        /* The size includes the final 0, so the comparison also proves that the text ends there.
           It has to precede take(), which frees the text that units points into. */
        CHECK(units && memcmp(units, expected, sizeof expected) == 0);
        CHECK(strcmp(take(id), "t/caf\xc3\xa9\xf0\x9f\x98\x80") == 0);
        ty_package_close(p);
        p = openPackage("t/\xff");
        /* The byte 0xFF becomes 0xDC00 + 0xFF = 0xDCFF, and converting back must return that one
           byte. */
        static const ty_utf16 kept[] = {'t', '/', 0xDCFF, 0};
        CHECK_OK(ty_package_id(p, &id));
        CHECK_OK(ty_text_utf16(id, &units));
        CHECK(units && memcmp(units, kept, sizeof kept) == 0);
        CHECK(strcmp(take(id), "t/\xff") == 0);
        ty_package_close(p);
    }
}

/* Runs while t/app is still not installed, so its queries pass 0 for the installation requirement.
   Each set of records is freed before the variable is used for the next query, since the call
   overwrites the pointer. */
static void keywordQueries(void) {
    ty_package* app = openPackage("t/app");
    ty_records* records = NULL;
    int32_t count = -1;
    const char *name = NULL, *value = NULL, *options = NULL;
    const ty_utf16* wideValue = NULL;

    CHECK_OK(ty_package_settings(app, TY_KEYWORD_VERSION, 0, &records));
    CHECK_OK(ty_records_count(records, &count));
    CHECK(count == 1);
    /* Outputs that are not wanted can be NULL, in both encodings. */
    CHECK_OK(ty_records_item(records, 0, NULL, &value, NULL));
    CHECK(value && strcmp(value, "1.0") == 0);
    CHECK_OK(ty_records_item_w(records, 0, NULL, &wideValue, NULL));
    CHECK(wideValue && wideValue[0] == '1' && wideValue[1] == '.' && wideValue[3] == 0);
    /* With one record, index 1 is the first one past the end and must be refused, not answered
       with an empty record. */
    CHECK(ty_records_item(records, 1, &name, NULL, NULL) == TY_INVALID_ARGUMENT);
    ty_records_free(records);

    /* The name is the entry inside the section, the options come from the opening tag "<web
       browsable>", and $(package) in the value has been replaced by the package's library path. */
    CHECK_OK(ty_package_settings(app, TY_KEYWORD_WEB, 0, &records));
    CHECK_OK(ty_records_count(records, &count));
    CHECK(count == 1);
    CHECK_OK(ty_records_item(records, 0, &name, &value, &options));
    CHECK(name && strcmp(name, "app") == 0);
    CHECK(value && endsWith(value, "\\apps\\t\\app\\htdocs"));
    CHECK(options && strstr(options, "browsable") != NULL);
    ty_records_free(records);

    CHECK_OK(ty_package_nested_settings(app, TY_KEYWORD_WEB, TY_KEYWORD_XML, 0, &records));
    CHECK_OK(ty_records_count(records, &count));
    CHECK(count == 1);
    CHECK_OK(ty_records_item(records, 0, NULL, &value, NULL));
    CHECK(value && endsWith(value, "\\apps\\t\\app\\site.xml"));
    ty_records_free(records);

    /* Not installed: a query that requires installation fails, with the reason first. */
    {
        ty_package* fresh = openPackage("t/broken");
        /* A non-null start value, not used as a pointer: the NULL check after the call then proves
           that a failing call resets its output. */
        records = (ty_records*)1;
        CHECK(ty_package_settings(fresh, TY_KEYWORD_DATA, 1, &records) == TY_FAILED);
        CHECK(records == NULL);
        CHECK(errorHas(0, "The package is not installed."));
        CHECK(errorHas(1, "GetNestedKeywordSettingsInternal"));
        CHECK(ty_package_nested_settings(fresh, TY_KEYWORD_WEB, TY_KEYWORD_XML, 1, &records) ==
              TY_FAILED);
        CHECK(errorHas(0, "The package is not installed."));
        ty_package_close(fresh);
    }

    /* The number lies outside the keyword range. The refusal names the C function and the bad
       value, unlike a library failure, which starts with its cause. */
    CHECK(ty_package_settings(app, 20, 0, &records) == TY_INVALID_ARGUMENT);
    CHECK(errorHas(0, "ty_package_settings: keyword is out of range: 20"));
    CHECK(ty_package_settings(app, TY_KEYWORD_WEB, 0, NULL) == TY_INVALID_ARGUMENT);
    ty_package_close(app);
}

/* Leaves t/base and t/app active for the cases that follow, up to the uninstall of t/app. The
   required package t/base is activated before t/app. */
static void activateAndIterate(void) {
    ty_package* base = openPackage("t/base");
    ty_package* app = openPackage("t/app");
    ty_iterator* it = NULL;
    ty_package* next = NULL;
    int32_t yes = -1, state = -1, round;
    int64_t when = -1;
    /* The expected order is not the order of activation, which was t/base first. */
    const char* expected[] = {"t/app", "t/base"};

    CHECK_OK(ty_package_activate(base));
    CHECK_OK(ty_package_activate(app));
    CHECK_OK(ty_package_is_activated(app, &yes));
    CHECK(yes == 1);
    CHECK_OK(ty_package_is_embedded(app, &yes));
    CHECK(yes == 0);
    CHECK_OK(ty_package_is_installed(app, &yes));
    CHECK(yes == 1);
    CHECK_OK(ty_package_validity(app, 1, &state));
    CHECK(state == TY_PACKAGE_VALID);
    CHECK_OK(ty_package_installation_time(app, &when));
    /* The lower bound rules out -1, 0 and other unset values; the extra second above allows for
       rounding against the clock read here. */
    CHECK(when > 1000000000 && when <= (int64_t)time(NULL) + 1);
    CHECK(strstr(readFile("apps/t/app/install.log"), "installing app") != NULL);
    /* The alias file must name the package's web folder now; uninstallAndWarnings checks that the
       entry has gone again. */
    CHECK(strstr(readFile("apps/pkgalias.conf"), "htdocs") != NULL);
    CHECK(ty_package_activate(app) == TY_FAILED);
    CHECK(errorHas(0, "Package t/app is already active"));

    CHECK_OK(ty_iterator_open(TY_ACTIVE_PACKAGES, &it));
    /* The second round proves that ty_iterator_reset goes back to the first package after the end
       was reached. */
    for (round = 0; round < 2; ++round) {
        int n = 0;
        for (;;) {
            /* The end is not an error: the call succeeds and sets next to NULL. Each package
               handed out is the caller's to close. */
            CHECK_OK(ty_iterator_next(it, &next));
            if (!next)
                break;
            /* Keeps a surplus package from reading past expected; n still counts it, so the total
               check fails as well. */
            if (CHECK(n < 2)) {
                ty_text* id = NULL;
                ty_package_id(next, &id);
                CHECK(strcmp(take(id), expected[n]) == 0);
            }
            ++n;
            ty_package_close(next);
        }
        CHECK(n == 2);
        CHECK_OK(ty_iterator_reset(it));
    }
    CHECK_OK(ty_iterator_close(it));
    CHECK(ty_iterator_open(5, &it) == TY_INVALID_ARGUMENT);
    CHECK(it == NULL);

    ty_package_close(app);
    ty_package_close(base);
}

static void requiresAndValidation(void) {
    ty_package* app = openPackage("t/app");
    ty_package* broken = openPackage("t/broken");
    ty_list* list = NULL;
    int32_t valid = -1;

    CHECK_OK(ty_package_required(app, 0, &list));
    CHECK(listCount(list) == 1);
    CHECK(strcmp(listItem(list, 0), "t/base") == 0);
    ty_list_free(list);

    /* The call's status says that validation ran; whether the package is in order is told by valid
       and the messages. */
    CHECK_OK(ty_package_validate(app, &valid, &list));
    CHECK(valid == 1);
    CHECK(listCount(list) == 0);
    ty_list_free(list);

    CHECK_OK(ty_package_validate(broken, &valid, &list));
    CHECK(valid == 0);
    /* The three messages come from the second name line, the absent version line and the data
       folder that does not exist, in that order. */
    CHECK(listCount(list) == 3);
    CHECK(strstr(listItem(list, 0), "\"Name\" is limited to 1") != NULL);
    CHECK(strstr(listItem(list, 1), "\"Version\" is required") != NULL);
    CHECK(strstr(listItem(list, 2), "does not exist") != NULL);
    ty_list_free(list);

    ty_package_close(broken);
    ty_package_close(app);
}

/* Needs both packages active from activateAndIterate, because the lookups without a package handle
   are expected to find the data of t/app and t/base. */
static void dataLookups(void) {
    ty_package* app = openPackage("t/app");
    ty_text* text = NULL;
    ty_list* list = NULL;
    int32_t found = -1;
    char absolute[1024];

    CHECK_OK(ty_package_find_data(app, "readme.txt", &found, &text));
    CHECK(found == 1);
    /* Copied because the path goes back in as an argument for the reverse lookup. */
    snprintf(absolute, sizeof absolute, "%s", take(text));
    CHECK(endsWith(absolute, "\\apps\\t\\app\\files\\readme.txt"));
    CHECK_OK(ty_package_relative_data(app, absolute, &found, &text));
    CHECK(found == 1);
    CHECK(endsWith(take(text), "readme.txt"));
    /* Finding nothing is a success with found 0. The text is still an object holding "", which
       take() tells apart from "(no text)". */
    CHECK_OK(ty_package_find_data(app, "absent.txt", &found, &text));
    CHECK(found == 0);
    CHECK(strcmp(take(text), "") == 0);
    CHECK_OK(ty_package_match_data(app, "*.txt", &found, &list));
    CHECK(found == 1 && listCount(list) == 1);
    CHECK(endsWith(listItem(list, 0), "readme.txt"));
    ty_list_free(list);

    /* Across the active packages: t/app and t/base. */
    CHECK_OK(ty_find_relative_data_path("base.txt", &found, &text));
    CHECK(found == 1);
    snprintf(absolute, sizeof absolute, "%s", take(text));
    CHECK(endsWith(absolute, "\\apps\\t\\base\\data\\base.txt"));
    CHECK_OK(ty_find_absolute_data_path(absolute, &found, &text));
    CHECK(found == 1);
    CHECK(endsWith(take(text), "base.txt"));
    CHECK_OK(ty_confirm_absolute_path("readme.txt", &found, &text));
    CHECK(found == 1);
    CHECK(endsWith(take(text), "\\files\\readme.txt"));
    CHECK_OK(ty_find_paths_for_file_spec("*.txt", &found, &list));
    CHECK(found == 1 && listCount(list) >= 1);
    ty_list_free(list);
    CHECK(ty_find_relative_data_path(NULL, &found, &text) == TY_INVALID_ARGUMENT);
    /* take() freed the previous text but left the old pointer here, so NULL shows that the refused
       call reset it. */
    CHECK(text == NULL);
    ty_package_close(app);
}

static void servicesAcrossPackages(void) {
    ty_text* text = NULL;
    ty_records* records = NULL;
    int32_t yes = -1, count = 0, i, colour = 0, state = 0, data = 0;
    char globals[1024];

    CHECK_OK(ty_server_version(&text));
    CHECK(strcmp(take(text), "9.8.7") == 0);

    /* Time 0 lies before every change, so the answer is yes; 1000 seconds ahead of the clock
       nothing can have changed yet, so it is no. */
    CHECK_OK(ty_packages_updated_since(0, &yes));
    CHECK(yes == 1);
    CHECK_OK(ty_packages_updated_since((int64_t)time(NULL) + 1000, &yes));
    CHECK(yes == 0);

    snprintf(globals, sizeof globals, "%s/globals", g_root);
    /* Sends the export to a folder under the test root. The NULL at the end of the case takes the
       setting back so that later cases do not inherit it. */
    CHECK_OK(ty_set_directory(TY_DIR_GLOBALS, globals));
    CHECK_OK(ty_global_properties_need_update(&yes));
    CHECK(yes == 1); /* no stored file yet */
    CHECK_OK(ty_export_global_properties(&records));
    CHECK_OK(ty_records_count(records, &count));
    /* Records are picked by path, so neither their order nor additional ones matter. The three
       flags start at 0, which makes an absent record fail the check just as a wrong value does. */
    for (i = 0; i < count; ++i) {
        const char *path = NULL, *value = NULL;
        ty_records_item(records, i, &path, &value, NULL);
        if (strcmp(path, "/t/base/Colour") == 0)
            colour = strcmp(value, "red") == 0;
        else if (strcmp(path, "/t/base/PackageState") == 0)
            state = strcmp(value, "Active") == 0;
        else if (strcmp(path, "/tessaly_data/t/base") == 0)
            data = endsWith(value, "\\apps\\t\\base\\data");
    }
    CHECK(colour && state && data);
    ty_records_free(records);
    CHECK(strstr(readFile("globals/AppGlobals.xml"), "red") != NULL);
    /* The records are optional: with NULL the export still runs and the caller has nothing to
       free. */
    CHECK_OK(ty_export_global_properties(NULL));
    CHECK_OK(ty_set_directory(TY_DIR_GLOBALS, NULL));
}

static void environment(void) {
    /* The handle is opened before package.conf is written below; that works because opening does
       not need the file, which has to be there by the activation. */
    ty_package* env = openPackage("t/env");
    char conf[2048];

    /* Traced: "one" is set, the append without a given separator makes "one;two", and the prepend
       with ',' in its flags makes "zero,one;two". The helper's file must hold exactly that. */
    CHECK_OK(ty_set_environment_variable("TY_CAPI_VARIABLE", "one", 0));
    CHECK_OK(ty_set_environment_variable("TY_CAPI_VARIABLE", "two", TY_ENV_APPEND));
    CHECK_OK(ty_set_environment_variable("TY_CAPI_VARIABLE", "zero", TY_ENV_PREPEND | ','));
    /* A started process inherits the result. */
    snprintf(
        conf, sizeof conf,
        "name Env\nvendor Test\n<oninstall>\ncommand %s TY_CAPI_VARIABLE %s/apps/t/env/out.txt\n"
        "</oninstall>\n",
        g_printEnv, g_root);
    writeFile("apps/t/env/package.conf", conf);
    CHECK_OK(ty_package_activate(env));
    CHECK(strcmp(readFile("apps/t/env/out.txt"), "zero,one;two") == 0);
    CHECK(ty_set_environment_variable(NULL, "x", 0) == TY_INVALID_ARGUMENT);
    ty_package_close(env);
}

/* Handed to the library as the callback's user pointer, so a count of 1 also shows that the
   pointer is passed through. */
static int g_warnings;
/* Holds a copy of the last warning, since the case looks at it after the uninstall has returned. */
static char g_warning[1024];
static void TY_CALL onWarning(void* user, const char* text) {
    ++*(int*)user;
    snprintf(g_warning, sizeof g_warning, "%s", text);
}

/* Leaves t/app uninstalled while t/base stays active, which wideVariants builds on. */
static void uninstallAndWarnings(void) {
    ty_package* app = openPackage("t/app");
    ty_package* warn = openPackage("t/warn");
    int32_t yes = -1, changed = -1;

    CHECK_OK(ty_package_uninstall(app));
    CHECK_OK(ty_package_is_installed(app, &yes));
    CHECK(yes == 0);
    CHECK(strstr(readFile("apps/t/app/uninstall.log"), "removing app") != NULL);
    CHECK(strstr(readFile("apps/pkgalias.conf"), "t\\app\\htdocs") == NULL);
    CHECK(ty_package_uninstall(app) == TY_FAILED);
    CHECK(errorHas(0, "Package t/app is not installed"));

    /* Repair of a package that is not installed runs its onuninstall entries and leaves it not
     * installed; a null package is refused. */
    {
        int32_t repaired = -1;
        CHECK_OK(ty_package_repair(app, &repaired));
        CHECK(repaired == 1);
        CHECK_OK(ty_package_is_installed(app, &yes));
        CHECK(yes == 0);
        CHECK(ty_package_repair(NULL, &repaired) == TY_INVALID_ARGUMENT);
        /* repaired was 1 from the call before, so 0 proves that a refused call resets this output
           too. */
        CHECK(repaired == 0);
    }

    /* A failed uninstall command is only a warning, and it reaches the callback. */
    CHECK_OK(ty_package_set_embedded(warn, 1, &changed));
    /* Marking the package as embedded is enough for the uninstall below to be accepted, so t/warn
       needs no activation. */
    CHECK(changed == 1);
    CHECK_OK(ty_package_is_embedded(warn, &yes));
    CHECK(yes == 1);
    CHECK_OK(ty_set_warning_callback(onWarning, &g_warnings));
    CHECK_OK(ty_package_uninstall(warn));
    /* Taken back only after the uninstall, as the warning arrives during it; warnings in later
       cases then no longer reach this counter. */
    CHECK_OK(ty_set_warning_callback(NULL, NULL));
    CHECK(g_warnings == 1);
    CHECK(strstr(g_warning, "t/warn") != NULL);
    CHECK_OK(ty_package_is_installed(warn, &yes));
    CHECK(yes == 0);

    ty_package_close(warn);
    ty_package_close(app);
}

/* --- failures ------------------------------------------------------------------------------- */

static void badIds(void) {
    /* Starts non-null so that the failed open is seen to set it to NULL. */
    ty_package* package = (ty_package*)1;
    ty_records* records = NULL;
    int32_t state = -1;

    CHECK(ty_package_open("", &package) == TY_FAILED);
    CHECK(package == NULL);
    CHECK(errorHas(0, "The specified package id is empty"));
    CHECK(errorHas(1, "tessaly::CPackage::SetPackageId"));
    CHECK(errorLine(2) == NULL);
    /* A NULL id is stopped by the C function as an invalid argument. The empty id above got as far
       as the library's SetPackageId and came back as TY_FAILED with that frame in its lines. */
    CHECK(ty_package_open(NULL, &package) == TY_INVALID_ARGUMENT);
    CHECK(errorHas(0, "ty_package_open: id is NULL"));

    package = openPackage("t/missing");
    CHECK_OK(ty_package_validity(package, 0, &state));
    CHECK(state == TY_PACKAGE_FOLDER_MISSING);
    CHECK(ty_package_settings(package, TY_KEYWORD_NAME, 1, &records) == TY_FAILED);
    /* the cause, then the frames on the way out */
    CHECK(errorHas(0, "The folder for this package cannot be located."));
    CHECK(errorHas(1, "GetNestedKeywordSettingsInternal"));
    {
        int32_t done = -1;
        CHECK_OK(ty_package_set_activated(package, 1, &done));
        CHECK(done == 0); /* no folder, no marker */
    }
    /* A failed change of id does not end the handle's life: it is closed normally on the next
       line. */
    CHECK(ty_package_set_id(package, "") == TY_FAILED);
    ty_package_close(package);
    CHECK_OK(ty_package_close(NULL));
}

static void unreadableConfiguration(void) {
    ty_package* package = openPackage("t/unreadable");
    ty_records* records = NULL;
    ty_list* messages = NULL;
    int32_t state = -1, valid = -1;

    CHECK_OK(ty_package_validity(package, 0, &state));
    CHECK(state == TY_PACKAGE_CONFIG_UNREADABLE);
    CHECK(ty_package_settings(package, TY_KEYWORD_NAME, 1, &records) == TY_FAILED);
    CHECK(records == NULL);
    CHECK(errorHas(0, "The package configuration file cannot be read."));
    /* Validation may fail or succeed for such a package, and both are accepted; if it succeeds, it
       has to report the package as invalid, and then there is a message list to free. */
    if (ty_package_validate(package, &valid, &messages) == TY_OK) {
        CHECK(valid == 0);
        ty_list_free(messages);
    }
    ty_package_close(package);
}

static void failedEvent(void) {
    ty_package* package = openPackage("t/failing");
    int32_t yes = -1;
    const char* last;

    CHECK(ty_package_activate(package) == TY_FAILED);
    CHECK(errorHas(1, "t/failing"));
    /* Fetched once and tested for NULL first, as an error with fewer than three lines gives no
       text to search. */
    last = errorLine(2);
    CHECK(last && strstr(last, "DoEventCommand") != NULL);
    CHECK_OK(ty_package_is_installed(package, &yes));
    /* The failed install command must not leave the package marked as installed, although its
       output was already written to the log. */
    CHECK(yes == 0);
    CHECK(strstr(readFile("apps/t/failing/install.log"), "exit 3") != NULL);
    ty_package_close(package);
}

/* Each thread reads the lines of its own last failure, whatever the others do meanwhile. */
static void* failRepeatedly(void* arg) {
    /* The id picks the role: "" fails in ty_package_open, while any other id opens and then fails
       in the settings query with a different message. */
    const char* id = (const char*)arg;
    int i;
    long wrong = 0;
    ty_list* lines = NULL;
    if (ty_last_error(&lines) != TY_OK || listCount(lines) != 0)
        ++wrong; /* a new thread starts without an error */
    ty_list_free(lines);
    for (i = 0; i < 200; ++i) {
        ty_package* package = NULL;
        ty_records* records = NULL;
        if (*id == '\0') {
            if (ty_package_open(id, &package) != TY_FAILED ||
                !errorHas(0, "The specified package id is empty"))
                ++wrong;
        } else {
            /* Here the empty-id message must be absent: two other threads keep producing it, so
               seeing it would mean that the error is shared between threads. */
            if (ty_package_open(id, &package) != TY_OK ||
                ty_package_settings(package, TY_KEYWORD_DATA, 1, &records) != TY_FAILED ||
                errorHas(0, "The specified package id is empty"))
                ++wrong;
            ty_package_close(package);
        }
    }
    /* The count travels as the thread's return pointer, so zero mistakes arrive in errorsPerThread
       as NULL. */
    return (void*)wrong;
}

static void errorsPerThread(void) {
    pthread_t threads[4];
    const char* ids[4] = {"", "t/missing", "", "t/unreadable"};
    int i;
    void* wrong = NULL;

    /* Gives the main thread an error of its own before the others start. It must still be there
       after they have failed hundreds of times. */
    CHECK(ty_package_open("", NULL) == TY_INVALID_ARGUMENT);
    for (i = 0; i < 4; ++i)
        CHECK(pthread_create(&threads[i], NULL, failRepeatedly, (void*)ids[i]) == 0);
    for (i = 0; i < 4; ++i) {
        pthread_join(threads[i], &wrong);
        CHECK(wrong == NULL);
    }
    CHECK(errorHas(0, "ty_package_open: package is NULL")); /* this thread's own */
    CHECK(ty_last_error(NULL) == TY_INVALID_ARGUMENT);
}

/* Closing a scope on a thread that did not open it is refused. */
static void* closeElsewhere(void* arg) {
    ty_reading_scope* scope = (ty_reading_scope*)arg;
    /* The message is looked up only if the close was refused as expected, and on this thread,
       because the error belongs to the thread that made the call. */
    long wrong = ty_reading_scope_close(scope) != TY_INVALID_ARGUMENT ||
                 !errorHas(0, "belongs to the thread that opened it");
    return (void*)wrong;
}

/* Within a scope a batch sees one moment: a path made meanwhile stays missing until it closes. */
static void readingScope(void) {
    ty_reading_scope* scope = NULL;
    ty_reading_scope* inner = NULL;
    ty_package* package = NULL;
    ty_list* list = NULL;
    int32_t valid = -1;
    pthread_t thread;
    void* wrong = NULL;

    writeFile("apps/t/scoped/package.conf",
              "name Scoped\nvendor Test\nversion 1\ndata $(package)/later\n");
    package = openPackage("t/scoped");
    /* The scope has to be open before the first validation, which is the one that finds the data
       path absent. Creating the path afterwards must not change the answer. */
    CHECK_OK(ty_reading_scope_open(&scope));
    CHECK_OK(ty_reading_scope_open(&inner)); /* adds nothing */
    CHECK_OK(ty_package_validate(package, &valid, &list));
    CHECK(valid == 0 && listCount(list) == 1);
    ty_list_free(list);
    writeFile("apps/t/scoped/later", "");
    CHECK_OK(ty_package_validate(package, &valid, &list));
    CHECK(valid == 0); /* the scope's moment */
    ty_list_free(list);

    /* The refused close must also leave the scope open: the validation after it still gives the
       old answer. */
    CHECK(pthread_create(&thread, NULL, closeElsewhere, scope) == 0);
    pthread_join(thread, &wrong);
    CHECK(wrong == NULL);
    CHECK_OK(ty_reading_scope_close(inner));
    CHECK_OK(ty_package_validate(package, &valid, &list));
    CHECK(valid == 0); /* the outer scope is still open */
    ty_list_free(list);
    CHECK_OK(ty_reading_scope_close(scope));
    CHECK_OK(ty_package_validate(package, &valid, &list));
    /* The same call on the same handle now sees the new path. It is an empty file, so existence
       alone satisfies the data entry. */
    CHECK(valid == 1 && listCount(list) == 0);
    ty_list_free(list);

    CHECK(ty_reading_scope_close(scope) == TY_INVALID_ARGUMENT); /* closed already */
    CHECK_OK(ty_reading_scope_close(NULL));
    CHECK(ty_reading_scope_open(NULL) == TY_INVALID_ARGUMENT);
    ty_package_close(package);
}

/* Only letters are accepted as drives, and a NULL folder removes a mapping. The map is cleared at
   the end so that no later case resolves paths through it. */
static void hostConfiguration(void) {
    ty_text* text = NULL;
    CHECK_OK(ty_get_directory(TY_DIR_SERVER_ROOT, &text));
    CHECK(strcmp(take(text), g_root) == 0);
    CHECK(ty_map_drive('1', "/x") == TY_INVALID_ARGUMENT);
    CHECK_OK(ty_map_drive('Q', g_root));
    CHECK_OK(ty_map_drive('Q', NULL));
    CHECK_OK(ty_clear_drive_map());
}

/* The header's numbers against the loaded library's, and a text for every status. */
static void versionAndStatus(void) {
    int32_t major = -1, minor = -1, patch = -1, abi = -1;
    const char* text = NULL;
    char expected[64];
    static const ty_status known[] = {TY_OK, TY_FAILED, TY_NO_MEMORY, TY_INVALID_ARGUMENT};
    const char* texts[4] = {NULL, NULL, NULL, NULL};
    size_t i, j;

    CHECK_OK(ty_version(&major, &minor, &patch, &text));
    CHECK(major == TY_VERSION_MAJOR && minor == TY_VERSION_MINOR && patch == TY_VERSION_PATCH);
    snprintf(expected, sizeof expected, "%d.%d.%d", (int)major, (int)minor, (int)patch);
    CHECK(text != NULL && strcmp(text, expected) == 0);
    /* The combined number gives minor and patch two decimal digits each: 1.2.3 would be 10000 +
       200 + 3 = 10203. */
    CHECK(major * 10000 + minor * 100 + patch == TY_VERSION);
    /* Here every output is optional, whereas ty_abi_version has just one and refuses NULL. */
    CHECK_OK(ty_version(NULL, NULL, NULL, NULL));
    CHECK_OK(ty_abi_version(&abi));
    CHECK(abi == TY_ABI_VERSION);
    CHECK(ty_abi_version(NULL) == TY_INVALID_ARGUMENT);

    for (i = 0; i < 4; ++i) {
        CHECK_OK(ty_status_text(known[i], &texts[i]));
        CHECK(texts[i] != NULL && texts[i][0] != '\0');
        /* Compares each text with those before it, so all six pairs of the four statuses are
           checked once. */
        for (j = 0; j < i; ++j)
            CHECK(strcmp(texts[i], texts[j]) != 0);
    }
    {
        static const ty_status unknown[] = {-1, 4, 99};
        for (i = 0; i < 3; ++i) {
            /* Cleared in each round, so a text left from the round before cannot satisfy the
               check. */
            text = NULL;
            CHECK(ty_status_text(unknown[i], &text) == TY_INVALID_ARGUMENT);
            CHECK(text != NULL && strcmp(text, "unknown status") == 0);
        }
    }
    CHECK(ty_status_text(TY_OK, NULL) == TY_INVALID_ARGUMENT);
}

/* Freed, closed and made-up handles are refused on every call instead of being used. */
static void handlesChecked(void) {
    /* One handle stays live for the whole case to show that refusing the bad ones does it no harm;
       the other is closed at once and then passed in again. */
    ty_package* package = openPackage("t/app");
    ty_package* closed = openPackage("t/app");
    ty_iterator* iterator = NULL;
    ty_text* text = NULL;
    ty_text* freed = NULL;
    ty_list* list = NULL;
    ty_records* records = NULL;
    const char* utf8 = NULL;
    int32_t count = -1;
    char notAnObject[64] = {0};

    CHECK_OK(ty_package_close(closed));
    /* Closing receives the pointer by value, so closed still holds the old address, and the
       library has to recognise it as ended. */
    CHECK(ty_package_close(closed) == TY_INVALID_ARGUMENT);
    CHECK(errorHas(0, "ty_package_close: package is not a live ty_package"));
    CHECK(ty_package_id(closed, &text) == TY_INVALID_ARGUMENT);
    CHECK(text == NULL);
    CHECK(ty_package_activate(closed) == TY_INVALID_ARGUMENT);
    CHECK(ty_package_set_id(closed, "t/app") == TY_INVALID_ARGUMENT);

    CHECK_OK(ty_package_id(package, &freed));
    CHECK_OK(ty_text_free(freed));
    CHECK(ty_text_free(freed) == TY_INVALID_ARGUMENT);
    CHECK(ty_text_utf8(freed, &utf8) == TY_INVALID_ARGUMENT);
    CHECK_OK(ty_text_free(NULL));

    CHECK_OK(ty_package_required(package, 1, &list));
    CHECK_OK(ty_list_free(list));
    CHECK(ty_list_free(list) == TY_INVALID_ARGUMENT);
    CHECK(ty_list_count(list, &count) == TY_INVALID_ARGUMENT);

    CHECK_OK(ty_package_settings(package, TY_KEYWORD_NAME, 0, &records));
    CHECK_OK(ty_records_free(records));
    CHECK(ty_records_free(records) == TY_INVALID_ARGUMENT);
    CHECK(ty_records_count(records, &count) == TY_INVALID_ARGUMENT);

    CHECK_OK(ty_iterator_open(TY_ALL_PACKAGES, &iterator));
    CHECK_OK(ty_iterator_close(iterator));
    CHECK(ty_iterator_close(iterator) == TY_INVALID_ARGUMENT);
    CHECK(ty_iterator_reset(iterator) == TY_INVALID_ARGUMENT);

    /* Never handed out, or handed out as another kind. */
    CHECK(ty_package_close((ty_package*)(void*)notAnObject) == TY_INVALID_ARGUMENT);
    CHECK(ty_text_free((ty_text*)(void*)package) == TY_INVALID_ARGUMENT);
    CHECK(ty_list_count((const ty_list*)(const void*)package, &count) == TY_INVALID_ARGUMENT);
    /* ...and the live handle is still fine afterwards. */
    CHECK_OK(ty_package_id(package, &text));
    CHECK(strcmp(take(text), "t/app") == 0);
    CHECK_OK(ty_package_close(package));
}

/* Only the directory types the header defines. */
static void directoryTypes(void) {
    /* If the header gains a directory type with one of these numbers, the number must leave this
       list. Keep 99 last, because the message checked after the loop quotes the last value
       refused. */
    static const int32_t undefined[] = {-1, 2, 9, 11, 12, 14, 99};
    size_t i;
    ty_text* text = NULL;
    for (i = 0; i < sizeof undefined / sizeof undefined[0]; ++i) {
        CHECK(ty_set_directory(undefined[i], "/x") == TY_INVALID_ARGUMENT);
        CHECK(ty_set_directory_w(undefined[i], NULL) == TY_INVALID_ARGUMENT);
        /* Its own address serves as a non-null start value that is not used as a text; each round
           thus proves anew that the output is reset. */
        text = (ty_text*)(void*)&text;
        CHECK(ty_get_directory(undefined[i], &text) == TY_INVALID_ARGUMENT);
        CHECK(text == NULL);
    }
    CHECK(errorHas(0, "type is not a directory type: 99"));
    CHECK_OK(ty_get_directory(TY_DIR_WORK, &text));
    ty_text_free(text);
    CHECK_OK(ty_get_directory(TY_DIR_PERL, &text));
    ty_text_free(text);
}

/* Names Windows reserves or refuses, in both encodings; the messages are single lines. */
static void environmentNames(void) {
    /* Each name is empty or contains '='. The longest, "=ExitCode", takes 9 units plus the
       terminator of the 16 in wide, and the unit-by-unit cast needs the names to be ASCII. */
    static const char* refused[] = {"=C:", "=ExitCode", "A=B", "=", ""};
    size_t i;
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        ty_utf16 wide[16];
        size_t k;
        ty_list* lines = NULL;
        int32_t count = 0, n;
        for (k = 0; refused[i][k] != '\0'; ++k)
            wide[k] = (ty_utf16)refused[i][k];
        wide[k] = 0;
        CHECK(ty_set_environment_variable(refused[i], "value", 0) == TY_INVALID_ARGUMENT);
        CHECK(ty_set_environment_variable_w(wide, wide, TY_ENV_APPEND) == TY_INVALID_ARGUMENT);
        /* These are the lines of the UTF-16 call, the last one to fail. */
        CHECK_OK(ty_last_error(&lines));
        CHECK_OK(ty_list_count(lines, &count));
        CHECK(count == 1);
        for (n = 0; n < count; ++n)
            CHECK(strpbrk(listItem(lines, n), "\r\n") == NULL);
        ty_list_free(lines);
    }
    /* "A=B" must not have been split into a variable A with the value B. */
    CHECK(getenv("A") == NULL);
}

/* The UTF-16 variants answer as the UTF-8 ones do. */
static void wideVariants(void) {
    static const ty_utf16 base[] = {'t', '/', 'b', 'a', 's', 'e', 0};
    static const ty_utf16 txt[] = {'*', '.', 't', 'x', 't', 0};
    static const ty_utf16 baseTxt[] = {'b', 'a', 's', 'e', '.', 't', 'x', 't', 0};
    ty_package* package = openPackage("t/app"); /* uninstalled by now; t/base is active */
    ty_list *narrowList = NULL, *wideList = NULL;
    ty_text *narrow = NULL, *wide = NULL;
    int32_t foundNarrow = -1, foundWide = -1;
    char first[1024];

    /* The handle was opened as t/app and now stands for t/base, so the data matches below concern
       the files of t/base. */
    CHECK_OK(ty_package_set_id_w(package, base));
    CHECK_OK(ty_package_id(package, &wide));
    CHECK(strcmp(take(wide), "t/base") == 0);

    CHECK_OK(ty_package_match_data(package, "*.txt", &foundNarrow, &narrowList));
    CHECK_OK(ty_package_match_data_w(package, txt, &foundWide, &wideList));
    CHECK(foundNarrow == 1 && foundWide == 1 && listCount(narrowList) == listCount(wideList));
    CHECK(strcmp(listItem(narrowList, 0), listItem(wideList, 0)) == 0);
    ty_list_free(narrowList);
    ty_list_free(wideList);

    CHECK_OK(ty_confirm_absolute_path("base.txt", &foundNarrow, &narrow));
    CHECK_OK(ty_confirm_absolute_path_w(baseTxt, &foundWide, &wide));
    snprintf(first, sizeof first, "%s", take(narrow));
    CHECK(foundNarrow == 1 && foundWide == 1 && strcmp(first, take(wide)) == 0);

    CHECK_OK(ty_find_paths_for_file_spec("*.txt", &foundNarrow, &narrowList));
    CHECK_OK(ty_find_paths_for_file_spec_w(txt, &foundWide, &wideList));
    CHECK(foundNarrow == foundWide && listCount(narrowList) == listCount(wideList));
    ty_list_free(narrowList);
    ty_list_free(wideList);

    CHECK_OK(ty_package_path(package, &narrow));
    snprintf(first, sizeof first, "%s", take(narrow));
    {
        ty_utf16 path[1024];
        size_t k;
        /* Each byte becomes one unit, which is correct only while the path is ASCII; the unsigned
           cast prevents sign extension. Stopping at index 1023 leaves room for the terminator. */
        for (k = 0; first[k] != '\0' && k + 1 < 1024; ++k)
            path[k] = (ty_utf16)(unsigned char)first[k];
        path[k] = 0;
        CHECK_OK(ty_native_path(first, &narrow));
        CHECK_OK(ty_native_path_w(path, &wide));
        /* first is overwritten only now, because until here it held the library path that both
           conversions started from. */
        snprintf(first, sizeof first, "%s", take(narrow));
        CHECK(strcmp(first, take(wide)) == 0);
    }
    CHECK(ty_native_path_w(NULL, &wide) == TY_INVALID_ARGUMENT);
    CHECK(wide == NULL);
    ty_package_close(package);
}

/* run returns nothing: a case reports through g_failed, which main reads after it. */
struct Case {
    const char* name;
    void (*run)(void);
};

int main(int argc, char** argv) {
    /* The order matters, as the cases share one server root. The identity and keyword cases need
       t/app not yet installed, the lookups and services need it active, and the wide variants need
       t/base still active after t/app was uninstalled. */
    static const struct Case cases[] = {
        {"host configuration", hostConfiguration},
        {"package identity", packageIdentity},
        {"keyword queries", keywordQueries},
        {"activate and iterate", activateAndIterate},
        {"requires and validation", requiresAndValidation},
        {"data lookups", dataLookups},
        {"services across packages", servicesAcrossPackages},
        {"environment", environment},
        {"uninstall and warnings", uninstallAndWarnings},
        {"bad ids", badIds},
        {"unreadable configuration", unreadableConfiguration},
        {"failed event", failedEvent},
        {"errors per thread", errorsPerThread},
        {"version and status texts", versionAndStatus},
        {"handles checked", handlesChecked},
        {"directory types", directoryTypes},
        {"environment names", environmentNames},
        {"wide variants", wideVariants},
        {"reading scope", readingScope},
    };
    size_t i, n = sizeof cases / sizeof cases[0];
    int failedCases = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: test_capi ROOT PRINT_ENV\n");
        return 2;
    }
    g_root = argv[1];
    g_printEnv = argv[2];
    /* Comes before all other library calls, since packages are looked up below this root. Without
       it there is nothing to test, so the program ends with 1; wrong usage gives 2. */
    if (ty_set_directory(TY_DIR_SERVER_ROOT, g_root) != TY_OK)
        return 1;
    writeFixture();
    for (i = 0; i < n; ++i) {
        g_failed = 0;
        cases[i].run();
        printf("%s %s\n", g_failed ? "FAILED" : "ok", cases[i].name);
        /* Flushed after each case, so the results so far are not lost in the buffer if a later
           case crashes. */
        fflush(stdout);
        if (g_failed)
            ++failedCases;
    }
    printf("capi: %d passed, %d failed\n", (int)n - failedCases, failedCases);
    return failedCases == 0 ? 0 : 1;
}
