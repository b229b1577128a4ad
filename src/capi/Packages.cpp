// The C interface over CPackage and CPackageIterator.
#include "capi/Interface.h"

#include <memory>
#include <string>

using namespace tessaly;
using namespace tessaly::capi;

namespace {

CPackage::PackageKeyword keywordArgument(int32_t keyword, const char* argument) {
    inRange(keyword, 0, CPackage::KeywordCount - 1, argument);
    return static_cast<CPackage::PackageKeyword>(keyword);
}

template <class Char>
ty_status openPackage(const char* name, const Char* id, ty_package** package) {
    return entry(name, [&] {
        need(package, "package");
        *package = nullptr;
        need(id, "id");
        std::unique_ptr<ty_package> handle(new ty_package);
        handle->package.SetPackageId(fromC(id).text());
        *package = handle.release();
    });
}

// The shape of the three data-path operations: a path in, a found flag and a text out.
template <class Char, class Op>
ty_status dataPath(const char* name, ty_package* package, const Char* path, int32_t* found,
                   ty_text** result, Op op) {
    return entry(name, [&] {
        need(result, "result");
        *result = nullptr;
        need(package, "package");
        need(path, "path");
        need(found, "found");
        BaseString answer(TY_WIDE(""));
        bool ok = op(package->package, fromC(path), answer);
        std::unique_ptr<ty_text> text(newText(answer));
        *found = ok ? 1 : 0;
        *result = text.release();
    });
}

// The installation-state tests: a flag out.
ty_status stateQuery(const char* name, const ty_package* package, int32_t* answer,
                     const char* argument, bool (CPackage::*test)() const) {
    return entry(name, [&] {
        need(package, "package");
        need(answer, argument);
        *answer = (package->package.*test)() ? 1 : 0;
    });
}

// Setting or clearing a marker: the answer out only when asked for.
ty_status stateChange(const char* name, ty_package* package, int32_t install, int32_t* done,
                      bool (CPackage::*change)(bool)) {
    return entry(name, [&] {
        need(package, "package");
        bool answer = (package->package.*change)(install != 0);
        if (done)
            *done = answer ? 1 : 0;
    });
}

bool findData(CPackage& p, const BaseString& relative, BaseString& absolute) {
    return p.RelativeDataPathExists(relative.text(), absolute);
}

bool relativeData(CPackage& p, const BaseString& absolute, BaseString& relative) {
    return p.TruncateAbsoluteDataPath(absolute.text(), relative);
}

} // namespace

extern "C" {

ty_status TY_CALL ty_package_open(const char* id, ty_package** package) {
    return openPackage(__func__, id, package);
}

ty_status TY_CALL ty_package_open_w(const ty_utf16* id, ty_package** package) {
    return openPackage(__func__, id, package);
}

ty_status TY_CALL ty_package_close(ty_package* package) {
    return entry(__func__, [&] { delete package; });
}

ty_status TY_CALL ty_package_set_id(ty_package* package, const char* id) {
    return entry(__func__, [&] {
        need(package, "package");
        need(id, "id");
        package->package.SetPackageId(fromC(id).text());
    });
}

ty_status TY_CALL ty_package_id(const ty_package* package, ty_text** id) {
    return entry(__func__, [&] {
        need(id, "id");
        *id = nullptr;
        need(package, "package");
        *id = newText(BaseString(package->package.GetPackageId()));
    });
}

ty_status TY_CALL ty_package_name_info(const ty_package* package, ty_text** vendor, ty_text** name,
                                       int32_t* split) {
    return entry(__func__, [&] {
        need(vendor, "vendor");
        need(name, "name");
        *vendor = nullptr;
        *name = nullptr;
        need(package, "package");
        need(split, "split");
        BaseString v, n;
        bool ok = package->package.GetPackageNameInfo(v, n);
        std::unique_ptr<ty_text> vendorText(newText(v));
        std::unique_ptr<ty_text> nameText(newText(n));
        *split = ok ? 1 : 0;
        *vendor = vendorText.release();
        *name = nameText.release();
    });
}

ty_status TY_CALL ty_package_path(const ty_package* package, ty_text** path) {
    return entry(__func__, [&] {
        need(path, "path");
        *path = nullptr;
        need(package, "package");
        *path = newText(BaseString(package->package.GetFullPath()));
    });
}

ty_status TY_CALL ty_package_validity(const ty_package* package, int32_t require_installed,
                                      int32_t* state) {
    return entry(__func__, [&] {
        need(package, "package");
        need(state, "state");
        *state = static_cast<int32_t>(package->package.IsValid(require_installed != 0));
    });
}

ty_status TY_CALL ty_package_validity_text(const ty_package* package, int32_t state,
                                           ty_text** text) {
    return entry(__func__, [&] {
        need(text, "text");
        *text = nullptr;
        need(package, "package");
        inRange(state, CPackage::PackageValid, CPackage::PackageNameMissing, "state");
        BaseString answer;
        package->package.GetErrorTextForState(static_cast<CPackage::ValidityState>(state), answer);
        *text = newText(answer);
    });
}

ty_status TY_CALL ty_package_display_name(const ty_package* package, ty_text** name,
                                          int32_t* from_file) {
    return entry(__func__, [&] {
        need(name, "name");
        *name = nullptr;
        need(package, "package");
        BaseString answer;
        bool fromFile = package->package.GetPackageDisplayName(answer);
        std::unique_ptr<ty_text> text(newText(answer));
        if (from_file)
            *from_file = fromFile ? 1 : 0;
        *name = text.release();
    });
}

ty_status TY_CALL ty_package_settings(const ty_package* package, int32_t keyword,
                                      int32_t require_installed, ty_records** settings) {
    return entry(__func__, [&] {
        need(settings, "settings");
        *settings = nullptr;
        need(package, "package");
        Array<CPackage::NameValue_Tag> found;
        package->package.GetKeywordSettings(keywordArgument(keyword, "keyword"), found,
                                            require_installed != 0);
        *settings = newRecords(found);
    });
}

ty_status TY_CALL ty_package_nested_settings(const ty_package* package, int32_t keyword,
                                             int32_t nested_keyword, int32_t require_installed,
                                             ty_records** settings) {
    return entry(__func__, [&] {
        need(settings, "settings");
        *settings = nullptr;
        need(package, "package");
        Array<CPackage::NameValue_Tag> found;
        package->package.GetNestedKeywordSettings(keywordArgument(keyword, "keyword"),
                                                  keywordArgument(nested_keyword, "nested_keyword"),
                                                  found, require_installed != 0);
        *settings = newRecords(found);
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
        need(package, "package");
        need(seconds, "seconds");
        *seconds = static_cast<int64_t>(package->package.GetPackageInstallationTime());
    });
}

ty_status TY_CALL ty_package_set_activated(ty_package* package, int32_t install, int32_t* done) {
    return stateChange(__func__, package, install, done, &CPackage::ActivateInstallation);
}

ty_status TY_CALL ty_package_set_embedded(ty_package* package, int32_t install, int32_t* done) {
    return stateChange(__func__, package, install, done, &CPackage::EmbedInstallation);
}

ty_status TY_CALL ty_package_activate(ty_package* package) {
    return entry(__func__, [&] {
        need(package, "package");
        package->package.OnActivatePackage();
    });
}

ty_status TY_CALL ty_package_embed(ty_package* package) {
    return entry(__func__, [&] {
        need(package, "package");
        package->package.OnEmbedPackage();
    });
}

ty_status TY_CALL ty_package_uninstall(ty_package* package) {
    return entry(__func__, [&] {
        need(package, "package");
        package->package.OnUninstallPackage();
    });
}

ty_status TY_CALL ty_package_repair(ty_package* package, int32_t* repaired) {
    return entry(__func__, [&] {
        if (repaired)
            *repaired = 0;
        need(package, "package");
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
        need(package, "package");
        Array<BaseString> ids;
        package->package.GetRequiredPackages(ids, include_base != 0);
        *packages = newList(ids);
    });
}

ty_status TY_CALL ty_package_validate(const ty_package* package, int32_t* valid,
                                      ty_list** messages) {
    return entry(__func__, [&] {
        need(messages, "messages");
        *messages = nullptr;
        need(package, "package");
        need(valid, "valid");
        Array<BaseString> lines;
        bool ok = package->package.IsPackageConfigValid(lines);
        std::unique_ptr<ty_list> list(newList(lines));
        *valid = ok ? 1 : 0;
        *messages = list.release();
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
    return entry(__func__, [&] {
        need(matches, "matches");
        *matches = nullptr;
        need(package, "package");
        need(relative_spec, "relative_spec");
        need(found, "found");
        Array<BaseString> paths;
        bool ok = package->package.MatchRelativeDataPathSpec(fromC(relative_spec).text(), paths);
        std::unique_ptr<ty_list> list(newList(paths));
        *found = ok ? 1 : 0;
        *matches = list.release();
    });
}

ty_status TY_CALL ty_iterator_open(int32_t which, ty_iterator** iterator) {
    return entry(__func__, [&] {
        need(iterator, "iterator");
        *iterator = nullptr;
        if (which != packageutils::ActivePackages && which != packageutils::EmbeddedPackages &&
            which != packageutils::InstalledPackages &&
            which != packageutils::UninstalledPackages && which != packageutils::AllPackages)
            throw InvalidArgument{"which is not a package selection: " + std::to_string(which)};
        *iterator = new ty_iterator(static_cast<packageutils::WhichPackages>(which));
    });
}

ty_status TY_CALL ty_iterator_next(ty_iterator* iterator, ty_package** package) {
    return entry(__func__, [&] {
        need(package, "package");
        *package = nullptr;
        need(iterator, "iterator");
        std::unique_ptr<ty_package> next(new ty_package);
        if (iterator->iterator.GetNextPackage(next->package))
            *package = next.release();
    });
}

ty_status TY_CALL ty_iterator_reset(ty_iterator* iterator) {
    return entry(__func__, [&] {
        need(iterator, "iterator");
        iterator->iterator.Reset();
    });
}

ty_status TY_CALL ty_iterator_close(ty_iterator* iterator) {
    return entry(__func__, [&] { delete iterator; });
}

} // extern "C"
