// The C interface over CPackage and CPackageIterator.
#include "capi/Interface.h"

#include <memory>
#include <string>

using namespace tessaly;
using namespace tessaly::capi;

namespace {

// The range check comes before the cast, so a number outside the enumeration never reaches
// CPackage as a keyword. Values run from 0 to KeywordCount - 1: KeywordCount itself is refused,
// and so is -1. argument names the offending parameter, which matters for calls that take two
// keywords.
CPackage::PackageKeyword keywordArgument(int32_t keyword, const char* argument) {
    inRange(keyword, 0, CPackage::KeywordCount - 1, argument);
    return static_cast<CPackage::PackageKeyword>(keyword);
}

// Both encodings of open share this body: Char selects the fromC overload and the rest is the
// same. Beyond the null check nothing here tests the id; ty_package_validity is the call that asks
// for the package's state.
template <class Char>
ty_status openPackage(const char* name, const Char* id, ty_package** package) {
    // Capturing by reference is enough because entry runs the body before it returns.
    return entry(name, [&] {
        // The out pointer is checked and cleared before the id is looked at, so a refused id
        // leaves the caller with NULL and not with a stale or uninitialized handle.
        need(package, "package");
        *package = nullptr;
        // fromC lets a null through as null, so it has to be stopped here.
        need(id, "id");
        // Until handOut takes over, the unique_ptr owns the handle: a throw from the conversion or
        // from SetPackageId frees it, and the registry has never heard of it.
        std::unique_ptr<ty_package> handle(new ty_package);
        handle->package.SetPackageId(fromC(id).text());
        *package = handOut(std::move(handle));
    });
}

// The shape of the three data-path operations: a path in, a found flag and a text out.
template <class Char, class Op>
ty_status dataPath(const char* name, ty_package* package, const Char* path, int32_t* found,
                   ty_text** result, Op op) {
    return entry(name, [&] {
        need(result, "result");
        *result = nullptr;
        // This follows the clearing of *result, so a closed or foreign handle is refused with
        // *result already NULL.
        live(package, "package");
        need(path, "path");
        // Required, unlike the optional answer of stateChange: a text is handed out on a miss too,
        // so found is the only thing that tells a miss from a hit.
        need(found, "found");
        BaseString answer(TY_WIDE(""));
        // The path is converted for this call alone; op must not keep a pointer into it.
        bool ok = op(package->package, fromC(path), answer);
        // Built before *found is written, so a failure while making the text leaves the caller's
        // flag as it was. With found = 0 the caller still receives a text and has to free it.
        std::unique_ptr<ty_text> text(newText(answer));
        *found = ok ? 1 : 0;
        *result = handOut(std::move(text));
    });
}

// The installation-state tests: a flag out.
ty_status stateQuery(const char* name, const ty_package* package, int32_t* answer,
                     const char* argument, bool (CPackage::*test)() const) {
    // One body serves the three const tests; the member pointer chooses which question is put to
    // the package.
    return entry(name, [&] {
        live(package, "package");
        // argument is the public parameter's name, such as "embedded", so the error line speaks of
        // what the caller passed.
        need(answer, argument);
        *answer = (package->package.*test)() ? 1 : 0;
    });
}

// Setting or clearing a marker: the answer out only when asked for.
ty_status stateChange(const char* name, ty_package* package, int32_t install, int32_t* done,
                      bool (CPackage::*change)(bool)) {
    return entry(name, [&] {
        live(package, "package");
        // Any nonzero install counts as setting the marker: 1 and 2 both pass true, 0 passes
        // false.
        bool answer = (package->package.*change)(install != 0);
        // The change has been requested by now, so a null done merely drops the answer.
        if (done)
            *done = answer ? 1 : 0;
    });
}

// Points an existing handle at another id: the handle's address and its registry entry stay as
// they are.
template <class Char> ty_status setId(const char* name, ty_package* package, const Char* id) {
    return entry(name, [&] {
        live(package, "package");
        // Refused before the package is touched, so it keeps its previous id.
        need(id, "id");
        package->package.SetPackageId(fromC(id).text());
    });
}

template <class Char>
ty_status matchData(const char* name, ty_package* package, const Char* relative_spec,
                    int32_t* found, ty_list** matches) {
    return entry(name, [&] {
        need(matches, "matches");
        *matches = nullptr;
        live(package, "package");
        need(relative_spec, "relative_spec");
        need(found, "found");
        // Only a working array: newList makes texts of its own from it, so the caller's list
        // outlives paths.
        Array<BaseString> paths;
        bool ok = package->package.MatchRelativeDataPathSpec(fromC(relative_spec).text(), paths);
        // The list is handed out whether or not anything matched, so it must be freed after found
        // = 0 as well.
        std::unique_ptr<ty_list> list(newList(paths));
        *found = ok ? 1 : 0;
        *matches = handOut(std::move(list));
    });
}

// Adapts RelativeDataPathExists to what dataPath expects of op: path in, answer by reference, hit
// as the return value. It needs a non-const CPackage, so the entry points built on it cannot take
// a const handle.
bool findData(CPackage& p, const BaseString& relative, BaseString& absolute) {
    return p.RelativeDataPathExists(relative.text(), absolute);
}

// The opposite direction of findData, in the same shape: an absolute path goes in and the relative
// one comes out.
bool relativeData(CPackage& p, const BaseString& absolute, BaseString& relative) {
    return p.TruncateAbsoluteDataPath(absolute.text(), relative);
}

} // namespace

extern "C" {

// __func__ is taken here and passed down, because inside the template or its lambda it would give
// the name of that function instead of the exported one.
ty_status TY_CALL ty_package_open(const char* id, ty_package** package) {
    return openPackage(__func__, id, package);
}

ty_status TY_CALL ty_package_open_w(const ty_utf16* id, ty_package** package) {
    return openPackage(__func__, id, package);
}

// Closes handles from ty_package_open and from ty_iterator_next alike, since both are enrolled as
// Kind::Package.
ty_status TY_CALL ty_package_close(ty_package* package) {
    return entry(__func__, [&] { release(package, "package"); });
}

ty_status TY_CALL ty_package_set_id(ty_package* package, const char* id) {
    return setId(__func__, package, id);
}

ty_status TY_CALL ty_package_set_id_w(ty_package* package, const ty_utf16* id) {
    return setId(__func__, package, id);
}

ty_status TY_CALL ty_package_id(const ty_package* package, ty_text** id) {
    // The id is copied into a text of its own, so it stays readable after ty_package_set_id or
    // after the package is closed.
    return entry(__func__, [&] {
        need(id, "id");
        *id = nullptr;
        live(package, "package");
        *id = handOut(newText(BaseString(package->package.GetPackageId())));
    });
}

ty_status TY_CALL ty_package_name_info(const ty_package* package, ty_text** vendor, ty_text** name,
                                       int32_t* split) {
    return entry(__func__, [&] {
        // Both out pointers are checked before either is written, so a null name is refused with
        // *vendor untouched.
        need(vendor, "vendor");
        need(name, "name");
        *vendor = nullptr;
        *name = nullptr;
        live(package, "package");
        need(split, "split");
        BaseString v, n;
        // A false answer is not a failed call: both texts are still handed out and split is 0.
        bool ok = package->package.GetPackageNameInfo(v, n);
        std::unique_ptr<ty_text> vendorText(newText(v));
        std::unique_ptr<ty_text> nameText(newText(n));
        *split = ok ? 1 : 0;
        // Both enrolled before either is handed out: a failure leaves both out pointers NULL.
        enroll(vendorText.get(), Kind::Text);
        // Calling handOut twice would not do: if the second enrollment threw, the first text would
        // already be live and in *vendor while the call reported failure. After this block only
        // the two release calls remain, and they cannot throw.
        try {
            enroll(nameText.get(), Kind::Text);
        } catch (...) {
            // Must happen before unwinding deletes the text, or the registry would go on listing a
            // freed address as a live text.
            withdraw(vendorText.get(), Kind::Text, "vendor");
            throw;
        }
        *vendor = vendorText.release();
        *name = nameText.release();
    });
}

ty_status TY_CALL ty_package_path(const ty_package* package, ty_text** path) {
    return entry(__func__, [&] {
        need(path, "path");
        *path = nullptr;
        live(package, "package");
        *path = handOut(newText(BaseString(package->package.GetFullPath())));
    });
}

// *state receives a CPackage::ValidityState as a plain number, which ty_package_validity_text
// accepts. A package that is not valid still gives a successful call; the status says only whether
// the question could be answered.
ty_status TY_CALL ty_package_validity(const ty_package* package, int32_t require_installed,
                                      int32_t* state) {
    return entry(__func__, [&] {
        live(package, "package");
        need(state, "state");
        *state = static_cast<int32_t>(package->package.IsValid(require_installed != 0));
    });
}

ty_status TY_CALL ty_package_validity_text(const ty_package* package, int32_t state,
                                           ty_text** text) {
    return entry(__func__, [&] {
        need(text, "text");
        *text = nullptr;
        live(package, "package");
        // Both ends are accepted. The check relies on PackageValid and PackageNameMissing bounding
        // the enumeration: a state added outside them would be refused here until the bounds are
        // moved.
        inRange(state, CPackage::PackageValid, CPackage::PackageNameMissing, "state");
        BaseString answer;
        package->package.GetErrorTextForState(static_cast<CPackage::ValidityState>(state), answer);
        *text = handOut(newText(answer));
    });
}

ty_status TY_CALL ty_package_display_name(const ty_package* package, ty_text** name,
                                          int32_t* from_file) {
    return entry(__func__, [&] {
        need(name, "name");
        *name = nullptr;
        live(package, "package");
        BaseString answer;
        bool fromFile = package->package.GetPackageDisplayName(answer);
        std::unique_ptr<ty_text> text(newText(answer));
        // Optional: a null from_file drops the flag, and the name is handed out either way.
        if (from_file)
            *from_file = fromFile ? 1 : 0;
        *name = handOut(std::move(text));
    });
}

ty_status TY_CALL ty_package_settings(const ty_package* package, int32_t keyword,
                                      int32_t require_installed, ty_records** settings) {
    return entry(__func__, [&] {
        need(settings, "settings");
        *settings = nullptr;
        live(package, "package");
        // A bad keyword makes keywordArgument throw while the arguments are still being evaluated,
        // so GetKeywordSettings is never entered and *settings stays NULL.
        Array<CPackage::NameValue_Tag> found;
        package->package.GetKeywordSettings(keywordArgument(keyword, "keyword"), found,
                                            require_installed != 0);
        *settings = handOut(newRecords(found));
    });
}

ty_status TY_CALL ty_package_nested_settings(const ty_package* package, int32_t keyword,
                                             int32_t nested_keyword, int32_t require_installed,
                                             ty_records** settings) {
    // Each keyword is checked under its own parameter name. C++ leaves the order of argument
    // evaluation open, so when both are out of range either may be the one reported.
    return entry(__func__, [&] {
        need(settings, "settings");
        *settings = nullptr;
        live(package, "package");
        Array<CPackage::NameValue_Tag> found;
        package->package.GetNestedKeywordSettings(keywordArgument(keyword, "keyword"),
                                                  keywordArgument(nested_keyword, "nested_keyword"),
                                                  found, require_installed != 0);
        *settings = handOut(newRecords(found));
    });
}

ty_status TY_CALL ty_package_is_activated(const ty_package* package, int32_t* activated) {
    return stateQuery(__func__, package, activated, "activated", &CPackage::IsActivated);
}

ty_status TY_CALL ty_package_is_embedded(const ty_package* package, int32_t* embedded) {
    return stateQuery(__func__, package, embedded, "embedded", &CPackage::IsEmbedded);
}

ty_status TY_CALL ty_package_is_installed(const ty_package* package, int32_t* installed) {
    return stateQuery(__func__, package, installed, "installed", &CPackage::IsInstalled);
}

ty_status TY_CALL ty_package_installation_time(const ty_package* package, int64_t* seconds) {
    return entry(__func__, [&] {
        live(package, "package");
        need(seconds, "seconds");
        *seconds = static_cast<int64_t>(package->package.GetPackageInstallationTime());
    });
}

// Goes through ActivateInstallation in both directions, whereas ty_package_activate calls
// OnActivatePackage.
ty_status TY_CALL ty_package_set_activated(ty_package* package, int32_t install, int32_t* done) {
    return stateChange(__func__, package, install, done, &CPackage::ActivateInstallation);
}

ty_status TY_CALL ty_package_set_embedded(ty_package* package, int32_t install, int32_t* done) {
    return stateChange(__func__, package, install, done, &CPackage::EmbedInstallation);
}

// There is no out flag, so the caller learns of a failure only from what OnActivatePackage throws.
ty_status TY_CALL ty_package_activate(ty_package* package) {
    return entry(__func__, [&] {
        live(package, "package");
        package->package.OnActivatePackage();
    });
}

ty_status TY_CALL ty_package_embed(ty_package* package) {
    return entry(__func__, [&] {
        live(package, "package");
        package->package.OnEmbedPackage();
    });
}

// The handle is neither withdrawn nor deleted, so it stays live after the uninstall and must still
// be closed.
ty_status TY_CALL ty_package_uninstall(ty_package* package) {
    return entry(__func__, [&] {
        live(package, "package");
        package->package.OnUninstallPackage();
    });
}

ty_status TY_CALL ty_package_repair(ty_package* package, int32_t* repaired) {
    return entry(__func__, [&] {
        // Cleared ahead of the handle check, so a caller that reads the flag after a failed call
        // finds 0.
        if (repaired)
            *repaired = 0;
        live(package, "package");
        // Only RepairDone is reported as 1. Other outcomes give 0 with a successful status, so the
        // two have to be read together.
        CPackage::RepairOutcome outcome = package->package.OnRepairPackage();
        if (repaired)
            *repaired = outcome == CPackage::RepairDone ? 1 : 0;
    });
}

ty_status TY_CALL ty_package_required(const ty_package* package, int32_t include_base,
                                      ty_list** packages) {
    return entry(__func__, [&] {
        need(packages, "packages");
        *packages = nullptr;
        live(package, "package");
        Array<BaseString> ids;
        package->package.GetRequiredPackages(ids, include_base != 0);
        *packages = handOut(newList(ids));
    });
}

// A faulty configuration is a result and not an error: valid becomes 0 and the lines collected by
// the check come back in messages.
ty_status TY_CALL ty_package_validate(const ty_package* package, int32_t* valid,
                                      ty_list** messages) {
    return entry(__func__, [&] {
        need(messages, "messages");
        *messages = nullptr;
        live(package, "package");
        need(valid, "valid");
        Array<BaseString> lines;
        bool ok = package->package.IsPackageConfigValid(lines);
        std::unique_ptr<ty_list> list(newList(lines));
        *valid = ok ? 1 : 0;
        *messages = handOut(std::move(list));
    });
}

ty_status TY_CALL ty_package_find_data(ty_package* package, const char* relative_path,
                                       int32_t* found, ty_text** absolute_path) {
    return dataPath(__func__, package, relative_path, found, absolute_path, findData);
}

ty_status TY_CALL ty_package_find_data_w(ty_package* package, const ty_utf16* relative_path,
                                         int32_t* found, ty_text** absolute_path) {
    return dataPath(__func__, package, relative_path, found, absolute_path, findData);
}

ty_status TY_CALL ty_package_relative_data(ty_package* package, const char* absolute_path,
                                           int32_t* found, ty_text** relative_path) {
    return dataPath(__func__, package, absolute_path, found, relative_path, relativeData);
}

ty_status TY_CALL ty_package_relative_data_w(ty_package* package, const ty_utf16* absolute_path,
                                             int32_t* found, ty_text** relative_path) {
    return dataPath(__func__, package, absolute_path, found, relative_path, relativeData);
}

ty_status TY_CALL ty_package_match_data(ty_package* package, const char* relative_spec,
                                        int32_t* found, ty_list** matches) {
    return matchData(__func__, package, relative_spec, found, matches);
}

ty_status TY_CALL ty_package_match_data_w(ty_package* package, const ty_utf16* relative_spec,
                                          int32_t* found, ty_list** matches) {
    return matchData(__func__, package, relative_spec, found, matches);
}

ty_status TY_CALL ty_iterator_open(int32_t which, ty_iterator** iterator) {
    return entry(__func__, [&] {
        need(iterator, "iterator");
        *iterator = nullptr;
        // Each selection is compared by name, so nothing is assumed about the numbers being
        // consecutive. The refusal comes before the cast and before an iterator exists.
        if (which != packageutils::ActivePackages && which != packageutils::EmbeddedPackages &&
            which != packageutils::InstalledPackages &&
            which != packageutils::UninstalledPackages && which != packageutils::AllPackages)
            throw InvalidArgument{"which is not a package selection: " + std::to_string(which)};
        *iterator = handOut(std::unique_ptr<ty_iterator>(
            new ty_iterator(static_cast<packageutils::WhichPackages>(which))));
    });
}

ty_status TY_CALL ty_iterator_next(ty_iterator* iterator, ty_package** package) {
    return entry(__func__, [&] {
        need(package, "package");
        *package = nullptr;
        live(iterator, "iterator");
        // Allocated before the iterator moves, so running out of memory at this point does not use
        // up a package.
        std::unique_ptr<ty_package> next(new ty_package);
        // At the end nothing is handed out and the unused handle is freed here. The caller sees a
        // successful call with *package NULL, which is the signal to stop.
        if (iterator->iterator.GetNextPackage(next->package))
            *package = handOut(std::move(next));
    });
}

// Packages already handed out are enrolled separately, so they stay live across a reset and still
// need closing.
ty_status TY_CALL ty_iterator_reset(ty_iterator* iterator) {
    return entry(__func__, [&] {
        live(iterator, "iterator");
        iterator->iterator.Reset();
    });
}

ty_status TY_CALL ty_iterator_close(ty_iterator* iterator) {
    return entry(__func__, [&] { release(iterator, "iterator"); });
}

// Creating the scope records the calling thread as its owner, so the same thread has to close it.
ty_status TY_CALL ty_reading_scope_open(ty_reading_scope** scope) {
    return entry(__func__, [&] {
        need(scope, "scope");
        *scope = nullptr;
        *scope = handOut(std::unique_ptr<ty_reading_scope>(new ty_reading_scope));
    });
}

ty_status TY_CALL ty_reading_scope_close(ty_reading_scope* scope) {
    return entry(__func__, [&] {
        // Tested first because live refuses a null, while closing NULL is allowed.
        if (!scope)
            return;
        // Has to precede the read of scope->owner: for a scope already closed, that read would
        // touch freed memory.
        live(scope, "scope");
        // What the scope keeps is found through its thread: ended elsewhere, it would be freed
        // under that thread's later queries.
        if (scope->owner != std::this_thread::get_id())
            throw InvalidArgument{"scope belongs to the thread that opened it"};
        // Reached only on the owning thread. A refused close leaves the scope enrolled, so its
        // owner can still close it.
        release(scope, "scope");
    });
}

} // extern "C"
