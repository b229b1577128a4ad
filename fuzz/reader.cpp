// The package.conf reader: the input is written as the package.conf of fuzz/main (active); a line
// "%%dep" starts the package.conf of fuzz/dep (present, not installed), which main's require
// lines may name. Every keyword is queried with both values of requireInstalled, plus a few
// nested queries. Only tessaly::Exception may leave a query, and every record must be well formed;
// the package's own records must be those of a reference reading of the file.
#include "FuzzSupport.h"

#include "host/kxFile.h"
#include "packaging/CPackage.h"
#include "tessaly/util.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tessaly;
using fuzz::u8;
typedef CPackage::NameValue_Tag Record;

namespace {

const char* const DepSeparator = "\n%%dep\n";

bool isValueBlank(WideChar c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0;
}

bool hasNul(const BaseString& s) {
    return s.str().find(WideChar(0)) != BaseString::Storage::npos;
}

std::string describe(const Record& r) {
    return "{" + u8(r.name) + "|" + u8(r.value) + "|" + u8(r.options) + "}";
}

// What every record of a query must look like, whatever the file held. form is the keyword whose
// value form applies (the nested keyword of a nested query).
void checkRecord(const Record& r, CPackage::PackageKeyword form) {
    const CPackage::PackageKeywordInfo_Tag& info = CPackage::s_KeywordInfo[form];
    bool nameValue = (info.flags & 0x03) == CPackage::FlagNameValue;
    std::string d = describe(r);
    FUZZ_CHECK(!r.name.isNull() && !r.value.isNull() && !r.options.isNull(), d);
    FUZZ_CHECK(!hasNul(r.name) && !hasNul(r.value) && !hasNul(r.options), d);
    if (nameValue) {
        FUZZ_CHECK(!r.name.isEmpty(), d);
        for (WideChar c : r.name.str())
            FUZZ_CHECK(!util::isSpace(c), d);
    } else {
        FUZZ_CHECK(r.name == BaseString(info.keyword), d);
    }
    // The comment is cut and the ends trimmed before macros are replaced; the package folder
    // and the root hold neither "#" nor "$" nor trailing blanks.
    FUZZ_CHECK(r.value.find(WideChar('#')) == BaseString::npos, d);
    FUZZ_CHECK(r.value.isEmpty() || !isValueBlank(r.value[r.value.length() - 1]), d);
    FUZZ_CHECK(r.value.isEmpty() || !util::isSpace(r.value[0]), d);
    FUZZ_CHECK(r.value.find(TY_WIDE("$(package)")) == BaseString::npos, d);
    FUZZ_CHECK(r.value.find(TY_WIDE("$(orvroot)")) == BaseString::npos, d);
    FUZZ_CHECK(r.options.isEmpty() || r.options[r.options.length() - 1] == '|', d);
    FUZZ_CHECK(r.options.find(WideChar('>')) == BaseString::npos, d);
}

bool sameRecords(const Array<Record>& a, const Array<Record>& b) {
    if (a.getSize() != b.getSize())
        return false;
    for (size_t i = 0; i < a.getSize(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].options != b[i].options)
            return false;
    return true;
}

// The reference for which lines give which records: the file read through the wide line reader
// into a buffer of 512 units, the pieces of a longer line joined into one line (its first
// 1,048,576 units read), every line widened and judged whole. The records themselves come from
// the library's own record builder.
class Model : public CPackage {
public:
    using CPackage::CPackage;

    void records(PackageKeyword keyword, PackageKeyword nested, Array<Record>& out) const {
        out.clear();
        kxFile file;
        BaseString path = BaseString(GetFullPath()) + PATHSEP + TY_WIDE("package.conf");
        if (!file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
            return;
        const WideChar* keywordText = s_KeywordInfo[keyword].keyword;
        const WideChar* nestedText = s_KeywordInfo[nested].keyword;
        size_t keywordLength = util::length(keywordText);
        bool plain = nested == KeywordNone;
        bool inBlock = false, blockMatched = false, inNested = false, nestedMatched = false;
        BaseString blockOptions, nestedOptions;
        const size_t lineLimit = 1024 * 1024;
        WideChar buffer[512];
        size_t count = 0;
        std::basic_string<WideChar> whole;
        while (file.ReadString(buffer, 512, count)) {
            whole.assign(buffer, count);
            while (count > 0 && buffer[count - 1] != '\n' && buffer[count - 1] != '\r' &&
                   file.ReadString(buffer, 512, count))
                whole.append(buffer, count);
            if (whole.size() > lineLimit)
                whole.resize(lineLimit);
            size_t length = whole.size();
            while (length > 0 && (whole[length - 1] == '\n' || whole[length - 1] == '\r'))
                --length;
            whole.resize(length);
            WideChar* line = &whole[0];
            while (*line && util::isSpace(*line))
                ++line;
            if (!*line || *line == '#')
                continue;
            if (!inBlock) {
                if (plain && keywordLength > 0 &&
                    util::strnicmpAscii(line, keywordText, keywordLength) == 0 &&
                    util::isSpace(line[keywordLength])) {
                    LoadSettingLine(line + keywordLength, keyword, nullptr, out);
                } else if (line[0] == '<' && line[1] != '/') {
                    inBlock = true;
                    blockMatched = keywordText && ProcessKeyTag(line, keywordText, blockOptions);
                }
                continue;
            }
            if (line[0] == '<') {
                if (line[1] == '/') {
                    if (inNested) {
                        inNested = nestedMatched = false;
                        nestedOptions.clear();
                    } else {
                        inBlock = blockMatched = false;
                        blockOptions.clear();
                    }
                } else {
                    inNested = true;
                    nestedMatched = !plain && ProcessKeyTag(line, nestedText, nestedOptions);
                }
                continue;
            }
            if (!blockMatched)
                continue;
            if (!inNested) {
                if (plain)
                    LoadSettingLine(line, keyword,
                                    blockOptions.isEmpty() ? nullptr : blockOptions.text(), out);
            } else if (nestedMatched) {
                LoadSettingLine(line, nested,
                                nestedOptions.isEmpty() ? nullptr : nestedOptions.text(), out);
            }
        }
    }
};

// The package's own records come first; those of the packages it requires follow them.
void checkAgainstModel(const CPackage& package, CPackage::PackageKeyword keyword,
                       CPackage::PackageKeyword nested, const Array<Record>& got) {
    if (package.IsValid(false) != CPackage::PackageValid)
        return;
    Model model(package.GetPackageId());
    Array<Record> want;
    model.records(keyword, nested, want);
    bool dependencies = (CPackage::s_KeywordInfo[keyword].flags & CPackage::FlagDependencies) != 0;
    std::string d = "keyword " + std::to_string(keyword) + "/" + std::to_string(nested);
    FUZZ_CHECK(dependencies ? got.getSize() >= want.getSize() : got.getSize() == want.getSize(), d);
    for (size_t i = 0; i < want.getSize(); ++i)
        FUZZ_CHECK(got[i].name == want[i].name && got[i].value == want[i].value &&
                       got[i].options == want[i].options,
                   d + " " + describe(got[i]) + " " + describe(want[i]));
}

// Runs one query; false when it threw (a tessaly::Exception with at least one line).
bool query(const CPackage& package, CPackage::PackageKeyword keyword,
           CPackage::PackageKeyword nested, bool requireInstalled, Array<Record>& out) {
    try {
        package.GetNestedKeywordSettings(keyword, nested, out, requireInstalled);
    } catch (const Exception& e) {
        FUZZ_CHECK(e.getMessageCount() >= 1, "an exception without a message");
        return false;
    }
    CPackage::PackageKeyword form = nested == CPackage::KeywordNone ? keyword : nested;
    for (const Record& r : out)
        checkRecord(r, form);
    checkAgainstModel(package, keyword, nested, out);
    return true;
}

void queryTwice(const CPackage& package, CPackage::PackageKeyword keyword,
                CPackage::PackageKeyword nested, bool requireInstalled) {
    Array<Record> first, second;
    bool ok1 = query(package, keyword, nested, requireInstalled, first);
    if (!(CPackage::s_KeywordInfo[keyword].flags & CPackage::FlagCached))
        return;
    bool ok2 = query(package, keyword, nested, requireInstalled, second);
    // The second answer of a cached keyword comes from the cache; either way the two agree.
    if (ok1 && ok2)
        FUZZ_CHECK(sameRecords(first, second),
                   "keyword " + std::to_string(keyword) + "/" + std::to_string(nested));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Root& root = fuzz::Root::instance();
    fuzz::quietWarnings();
    fuzz::resetSettingsCache();

    std::string input(reinterpret_cast<const char*>(data), size);
    std::string mainConf = input, depConf;
    size_t cut = input.find(DepSeparator);
    if (cut != std::string::npos) {
        mainConf = input.substr(0, cut);
        depConf = input.substr(cut + std::char_traits<char>::length(DepSeparator));
    }
    root.write("apps/fuzz/main/package.conf", mainConf);
    root.write("apps/fuzz/main/.active", "format\t100\nstatus\tactivated\ndate\t1\n");
    if (cut != std::string::npos)
        root.write("apps/fuzz/dep/package.conf", depConf);
    else
        root.remove("apps/fuzz/dep");

    CPackage main(TY_WIDE("fuzz/main"));
    CPackage dep(TY_WIDE("fuzz/dep"));
    for (unsigned k = 0; k < CPackage::KeywordCount; ++k) {
        CPackage::PackageKeyword keyword = static_cast<CPackage::PackageKeyword>(k);
        queryTwice(main, keyword, CPackage::KeywordNone, false);
        queryTwice(main, keyword, CPackage::KeywordNone, true);
        queryTwice(dep, keyword, CPackage::KeywordNone, false);
    }
    const CPackage::PackageKeyword nested[][2] = {
        {CPackage::KeywordWeb, CPackage::KeywordXml},
        {CPackage::KeywordWeb, CPackage::KeywordData},
        {CPackage::KeywordHelpdoc, CPackage::KeywordWeb},
        {CPackage::KeywordOninstall, CPackage::KeywordPerl},
        {CPackage::KeywordPerl, CPackage::KeywordRequire},
        {CPackage::KeywordSetenv, CPackage::KeywordSetenv},
    };
    for (const auto& q : nested) {
        queryTwice(main, q[0], q[1], false);
        queryTwice(main, q[0], q[1], true);
    }
    // A keyword number outside the table is refused, not read past the table.
    Array<Record> out;
    FUZZ_CHECK(!query(main, static_cast<CPackage::PackageKeyword>(CPackage::KeywordCount),
                      CPackage::KeywordNone, false, out),
               "keyword out of range");
    return 0;
}
