// Configuration validation: the problems a package author can put into package.conf, one
// message each.
#include "packaging/CPackage.h"

#include "discovery/Discovery.h"
#include "host/Format.h"
#include "host/Frame.h"
#include "host/kxFile.h"
#include "model/ConfigLines.h"
#include "model/MergedPaths.h"
#include "model/Names.h"
#include "model/ReadingScope.h"
#include "model/ServerLayout.h"
#include "tessaly/util.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace tessaly {

namespace {

const WideChar* const ClassName = names::PackageClass;

// Message pieces.
const WideChar* const PieceOpening = TY_WIDE("Directive \"");
const WideChar* const PieceRequired = TY_WIDE("\" is required.");
const WideChar* const PieceLimited = TY_WIDE("\" is limited to 1 occurence.\n");
const WideChar* const PieceValue = TY_WIDE("\" value");
const WideChar* const PieceNumber = TY_WIDE(" #");
const WideChar* const PieceDoesNotExist = TY_WIDE(" path does not exist:\t");
const WideChar* const PieceOutside = TY_WIDE(" path is outside package directory:\t");
const WideChar* const PieceItemOpening = TY_WIDE("HelpDoc\" contains unknown item \"");
const WideChar* const PieceItemValue = TY_WIDE("\" with value \"");
const WideChar* const PieceItemEnd = TY_WIDE("\".");
const WideChar* const PieceLine = TY_WIDE("Line ");
const WideChar* const PieceLineLength = TY_WIDE(" is ");
const WideChar* const PieceLineRead = TY_WIDE(" characters long: only its first ");
const WideChar* const PieceLineEnd = TY_WIDE(" are read.");
const WideChar* const PieceMissingLocation = TY_WIDE("HelpDoc\" is missing \"Location\" item.\n");

// Display labels.
const WideChar* const LabelName = TY_WIDE("Name");
const WideChar* const LabelVendor = TY_WIDE("Vendor");
const WideChar* const LabelVersion = TY_WIDE("Version");
const WideChar* const LabelXml = TY_WIDE("Xml");
const WideChar* const LabelPerl = TY_WIDE("Perl");
const WideChar* const LabelJava = TY_WIDE("Java");
const WideChar* const LabelVbscript = TY_WIDE("VBScript");
const WideChar* const LabelData = TY_WIDE("Data");
const WideChar* const LabelWeb = TY_WIDE("Web");
const WideChar* const LabelHelpdoc = TY_WIDE("HelpDoc");

const WideChar* const ItemLocation = TY_WIDE("location");
const WideChar* const ItemTitle = TY_WIDE("title");
const WideChar* const ParentStep = TY_WIDE("..");

struct KeywordLabel {
    CPackage::PackageKeyword keyword;
    const WideChar* label;
};

const KeywordLabel IdentityKeywords[] = {
    {CPackage::KeywordName, LabelName},
    {CPackage::KeywordVendor, LabelVendor},
    {CPackage::KeywordVersion, LabelVersion},
};

const KeywordLabel PathKeywords[] = {
    {CPackage::KeywordPerl, LabelPerl},         {CPackage::KeywordJava, LabelJava},
    {CPackage::KeywordVbscript, LabelVbscript}, {CPackage::KeywordData, LabelData},
    {CPackage::KeywordWeb, LabelWeb},
};

BaseString directive(const WideChar* label, const WideChar* piece) {
    BaseString message(PieceOpening);
    message.append(label);
    message.append(piece);
    return message;
}

bool isItem(const BaseString& name, const WideChar* item) {
    return util::strcmpAdvanced(name.text(), item, 1) == 0;
}

// What a path below the package's folder that leaves it begins with: the folder, a separator,
// "..", a separator.
BaseString escapeOf(const BaseString& packageDir) {
    BaseString escape = packageDir;
    escape.append(PATHSEP);
    escape.append(ParentStep);
    escape.append(PATHSEP);
    return escape;
}

// The records' paths checked against the package's escape, each message numbered by its place
// when numbered.
bool checkPaths(const BaseString& escape, const WideChar* label,
                Array<CPackage::NameValue_Tag>& records, bool numbered,
                Array<BaseString>& messages) {
    return frame(TY_WIDE("FilesExistInPackageDir"), [&] {
        bool passed = true;
        // Settings of required packages repeat once for each path to them: each distinct path
        // is looked at once, and once for a whole batch under a reading scope.
        std::unordered_map<std::basic_string<WideChar>, bool> exists;
        const WideChar* const slash = TY_WIDE("/");
        const WideChar* const backslash = TY_WIDE("\\");
        for (size_t i = 0; i < records.getSize(); ++i) {
            BaseString& value = records[i].value;
            if (value.str().find(slash[0]) != BaseString::Storage::npos)
                value.replaceAll(slash, backslash);

            bool known = false;
            bool found = reading::pathExists(value, known);
            if (!known) {
                auto seen = exists.find(value.str());
                if (seen == exists.end())
                    seen = exists.emplace(value.str(), kxFile::DoesPathExist(value.text())).first;
                found = seen->second;
            }
            const bool outside =
                !value.isEmpty() && value.length() >= escape.length() &&
                std::memcmp(value.text(), escape.text(), escape.length() * sizeof(WideChar)) == 0;
            if (found && !outside)
                continue;
            BaseString lead = directive(label, PieceValue);
            if (numbered) {
                lead.append(PieceNumber);
                lead.append(BaseString::number(static_cast<long long>(i + 1)));
            }
            if (!found) {
                messages.add(lead + PieceDoesNotExist + value);
                passed = false;
            }
            if (outside) {
                messages.add(lead + PieceOutside + value);
                passed = false;
            }
        }
        return passed;
    });
}

} // namespace

bool FilesExistInPackageDir(const BaseString& packageDir, const BaseString& label,
                            Array<CPackage::NameValue_Tag>& records, Array<BaseString>& messages) {
    return checkPaths(escapeOf(packageDir), label.text(), records, records.getSize() > 1, messages);
}

bool CPackage::IsPackageConfigValid(Array<BaseString>& messages) const {
    return frame(ClassName, TY_WIDE("IsPackageConfigValid"), [&] {
        bool valid = true;
        Array<NameValue_Tag> records;

        // A folder named like one of the library's own files is no package.
        BaseString part;
        if (const WideChar* reason = layout::reservedIdReason(GetPackageId(), part)) {
            messages.add(format(reason, part.text()));
            valid = false;
        }

        // Every query below reads package.conf: it is read once for all of them.
        HeldConfigText held(ConfigFilePath());

        // The readings below that no other package's settings take part in, made at once from
        // the held text when none of them can warn; otherwise each is asked where it stands.
        // Outside a reading scope the identity and xml queries go through the settings cache, whose
        // first answer stands for the process; within one the scope's text is that answer.
        const PackageKeyword ownKeywords[] = {KeywordName,   KeywordVendor, KeywordVersion,
                                              KeywordXml,    KeywordData,   KeywordWeb,
                                              KeywordHelpdoc};
        const size_t allOwn = sizeof ownKeywords / sizeof ownKeywords[0];
        const size_t ownFrom = reading::inScope() ? 0 : 4;
        const size_t ownCount = allOwn - ownFrom;
        Array<NameValue_Tag> own[allOwn];
        const bool readAhead =
            MergedPaths::readKept(*this, ownKeywords + ownFrom, own + ownFrom, ownCount);
        auto settingsOf = [&](PackageKeyword keyword, Array<NameValue_Tag>& out) {
            for (size_t i = ownFrom; readAhead && i < allOwn; ++i)
                if (ownKeywords[i] == keyword) {
                    out = std::move(own[i]);
                    return;
                }
            GetKeywordSettings(keyword, out, false);
        };

        for (const KeywordLabel& identity : IdentityKeywords) {
            settingsOf(identity.keyword, records);
            if (records.isEmpty() || records[0].value.isEmpty()) {
                messages.add(directive(identity.label, PieceRequired));
                valid = false;
            } else if (records.getSize() > 1) {
                messages.add(directive(identity.label, PieceLimited));
                valid = false;
            }
        }

        settingsOf(KeywordXml, records);
        if (records.getSize() > 1) {
            messages.add(directive(LabelXml, PieceLimited));
            valid = false;
        }
        const BaseString escape = escapeOf(BaseString(GetFullPath()));
        if (!checkPaths(escape, LabelXml, records, records.getSize() > 1, messages))
            valid = false;

        for (const KeywordLabel& paths : PathKeywords) {
            // Under a reading scope, what required packages add is judged once for the batch:
            // when it is sound only the package's own records, first in the answer, can give a
            // message, numbered by their place in the whole answer.
            const MergedPaths::Verdict verdict = MergedPaths::ask(*this, paths.keyword);
            if (verdict.known && verdict.clean)
                continue;
            if (verdict.known && verdict.othersClean) {
                MergedPaths::readOwn(*this, paths.keyword, records);
                if (!checkPaths(escape, paths.label, records, verdict.count > 1, messages))
                    valid = false;
                continue;
            }
            settingsOf(paths.keyword, records);
            if (!checkPaths(escape, paths.label, records, records.getSize() > 1, messages))
                valid = false;
        }

        // A line the reader cuts: what the author wrote past the cut is not read.
        if (IsValid(false) == PackageValid)
            for (const LongConfigLine& line : longConfigLines(held.path())) {
                BaseString message(PieceLine);
                message.append(BaseString::number(static_cast<long long>(line.number)));
                message.append(PieceLineLength);
                message.append(BaseString::number(static_cast<long long>(line.length)));
                message.append(PieceLineRead);
                message.append(BaseString::number(static_cast<long long>(ConfigLineLimit)));
                message.append(PieceLineEnd);
                messages.add(message);
                valid = false;
            }

        settingsOf(KeywordHelpdoc, records);
        if (!records.isEmpty()) {
            Array<NameValue_Tag> locations;
            for (const NameValue_Tag& item : records) {
                if (isItem(item.name, ItemLocation)) {
                    locations.add(item);
                } else if (!isItem(item.name, ItemTitle)) {
                    BaseString message = directive(PieceItemOpening, TY_WIDE(""));
                    message.append(item.name);
                    message.append(PieceItemValue);
                    message.append(item.value);
                    message.append(PieceItemEnd);
                    messages.add(message);
                    valid = false;
                }
            }
            if (locations.isEmpty()) {
                messages.add(directive(PieceMissingLocation, TY_WIDE("")));
                valid = false;
            }
            if (!checkPaths(escape, LabelHelpdoc, locations, locations.getSize() > 1, messages))
                valid = false;
        }
        return valid;
    });
}

} // namespace tessaly
