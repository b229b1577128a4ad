// info and settings: what one package is and what its package.conf declares.
#include "Json.h"
#include "Requirements.h"
#include "Tool.h"

#include "tessaly/util.h"

#include <cctype>

namespace tool {

using tessaly::Array;
using tessaly::BaseString;
using tessaly::CPackage;

// The two tests are independent, so a package can be both, and the combined case must come first:
// tested later, it would be reported as plain "active". The help text of info lists these four
// results, so a changed string must be changed there too.
std::string stateText(const CPackage& package) {
    bool active = package.IsActivated();
    bool embedded = package.IsEmbedded();
    if (active && embedded)
        return "active+embedded";
    if (active)
        return "active";
    if (embedded)
        return "embedded";
    return "not installed";
}

// The order of this list is the order of the lines info prints, and its keys become the keys of
// the JSON object. All values are text here, even the time; runInfo decides by key which one is
// written to JSON as a number.
std::vector<PackageFact> packageFacts(const Invocation& inv, const CPackage& package) {
    BaseString displayName;
    package.GetPackageDisplayName(displayName);
    BaseString validity;
    package.GetErrorTextForState(package.IsValid(false), validity);
    return {{"id", u8(package.GetPackageId())},
            {"path", u8(shownPath(inv, BaseString(package.GetFullPath())))},
            {"state", stateText(package)},
            {"installed-at", std::to_string(package.GetPackageInstallationTime())},
            {"display-name", u8(displayName)},
            {"valid", u8(validity)}};
}

namespace {

int runInfo(const Invocation& inv) {
    CPackage package(wide(inv.args[0]).text());
    // An unknown package ends here with its validity text as the error and no facts printed. The
    // check takes the id from the package object, not the raw argument, so both speak of the same
    // package.
    if (!packageExists(BaseString(package.GetPackageId()))) {
        BaseString text;
        package.GetErrorTextForState(package.IsValid(false), text);
        printError("tessaly-pkg: info: " + withoutLineEnd(u8(text)));
        return ExitFailed;
    }
    std::vector<PackageFact> facts = packageFacts(inv, package);
    if (inv.json) {
        JsonObject object;
        // installed-at comes from std::to_string and so is already a valid JSON number. It goes in
        // without quotes, while the other values need jsonString for quoting.
        for (const PackageFact& f : facts)
            object.add(f.key, f.key == "installed-at" ? f.value : jsonString(f.value));
        printJson(object.text());
        return ExitOk;
    }
    for (const PackageFact& f : facts)
        printLine(f.key + "\t" + f.value);
    return ExitOk;
}

// Empty text is not a number, so an empty keyword goes on to the comparison by name.
bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A keyword by its text (any case) or its number.
CPackage::PackageKeyword parseKeyword(const Invocation& inv, const std::string& text) {
    // Text made of digits alone is only ever taken as a number, not compared with the names. The
    // length test comes first so that std::stoul cannot throw on a huge number: "07" gives 7, but
    // "007" is refused for its three digits.
    if (allDigits(text)) {
        if (text.size() <= 2 && std::stoul(text) < CPackage::KeywordCount)
            return static_cast<CPackage::PackageKeyword>(std::stoul(text));
    } else {
        BaseString wanted = wide(text);
        // Entry 0 of the table is left out here and in the list of known names, so it can be
        // chosen only by number.
        for (unsigned k = 1; k < CPackage::KeywordCount; ++k)
            if (tessaly::util::strcmpAdvanced(wanted.text(), CPackage::s_KeywordInfo[k].keyword,
                                              1) == 0)
                return static_cast<CPackage::PackageKeyword>(k);
    }
    std::string known;
    for (unsigned k = 1; k < CPackage::KeywordCount; ++k)
        known += (k > 1 ? ", " : "") + u8(CPackage::s_KeywordInfo[k].keyword);
    // No return follows, so the function relies on usageError not coming back.
    usageError(inv, "unknown keyword " + text + " (known: " + known + "; or a number 0-" +
                        std::to_string(CPackage::KeywordCount - 1) + ")");
}

int runSettings(const Invocation& inv) {
    // Both keywords are parsed before the package object is made, so a misspelt one ends in a
    // usage error whatever the package is.
    CPackage::PackageKeyword keyword = parseKeyword(inv, inv.args[1]);
    CPackage::PackageKeyword nested =
        inv.has("--nested") ? parseKeyword(inv, inv.value("--nested")) : CPackage::KeywordNone;
    CPackage package(wide(inv.args[0]).text());
    Array<CPackage::NameValue_Tag> settings;
    package.GetNestedKeywordSettings(keyword, nested, settings, inv.has("--installed"));
    // Values of path keywords are paths, shown as the other paths are.
    CPackage::PackageKeyword valueKeyword = nested != CPackage::KeywordNone ? nested : keyword;
    // With --nested the printed values belong to the inner keyword, so its flags decide, not those
    // of the outer one. For web with nested xml, the entry of xml is looked up.
    bool paths = (CPackage::s_KeywordInfo[valueKeyword].flags & CPackage::FlagPathValue) != 0;
    // Filled only for --json, since an array can be written only once it is complete; text lines
    // are printed as the loop runs. No settings leave it empty, and the exit code is still ExitOk.
    std::vector<std::string> records;
    for (const CPackage::NameValue_Tag& s : settings) {
        BaseString value = paths ? shownPath(inv, s.value) : s.value;
        if (inv.json)
            records.push_back(JsonObject()
                                  .add("name", jsonString(s.name))
                                  .add("value", jsonString(value))
                                  .add("options", jsonString(s.options))
                                  .text());
        else
            printLine(u8(s.name) + "\t" + u8(value) + "\t" + u8(s.options));
    }
    if (inv.json)
        printJson(jsonArray(records));
    return ExitOk;
}

} // namespace

void addPackageCommands(std::vector<CommandSpec>& table) {
    CommandSpec info;
    info.name = "info";
    info.args = "ID";
    // runInfo reads args[0] without a check, so the minimum must stay at 1 or more.
    info.minArgs = info.maxArgs = 1;
    info.summary = "show a package's id, folder, installation state and validity";
    info.details =
        "Prints one line per fact, key and value separated by a tab:\n"
        "  id            the id as given\n"
        "  path          the package folder\n"
        "  state         active, embedded, active+embedded or not installed (marker files)\n"
        "  installed-at  the time written in the marker file (seconds since 1970; 0 if none)\n"
        "  display-name  vendor/name as package.conf declares them (falling back to the id)\n"
        "  valid         the result of the validity check, without the installation test\n"
        "With --json: an object with these keys, installed-at a number, the others strings.\n"
        "Exit code 0; 1 when the package does not exist (no folder or no readable package.conf).";
    info.run = runInfo;
    table.push_back(std::move(info));

    CommandSpec settings;
    settings.name = "settings";
    settings.args = "ID KEYWORD";
    // runSettings reads args[0] and args[1] without a check and depends on this minimum.
    settings.minArgs = settings.maxArgs = 2;
    // The names must match the strings runSettings passes to has and value. The empty second field
    // goes with an option that is only tested for presence, as --installed is.
    settings.options = {
        {"--nested", "KEYWORD",
         "only the lines inside nested KEYWORD tags of the KEYWORD blocks (for example web xml)"},
        {"--installed", "",
         "require the package to be installed: a package that is not fails (xml excepted)"}};
    settings.summary = "run one keyword query on a package";
    settings.details =
        "KEYWORD is a keyword of package.conf in any letter case (name, vendor, version,\n"
        "require, xml, perl, java, vbscript, runprogram, setenv, appendenv, prependenv,\n"
        "global, data, web, helpdoc, oninstall, onuninstall, tessalyscript) or its number.\n"
        "Prints one record per line in file order, followed for perl, java, vbscript and\n"
        "runprogram by the records of the required packages: name, tab, value, tab, options\n"
        "(each option of the enclosing block tag followed by \"|\"). With --json: an array\n"
        "of objects with the keys name, value and options.\n"
        "Exit code 0, also when there are no records; 1 when the query fails.";
    settings.run = runSettings;
    table.push_back(std::move(settings));
}

} // namespace tool
