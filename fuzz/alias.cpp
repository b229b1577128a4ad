// The alias file: UpdatePkgAliasFile(add false or true) on a fuzzed pkgalias.conf. Afterwards
// the file must hold, apart from blank lines, exactly the lines it held outside the package's
// own blocks, in their order (so no other package's block and no hand-written line is lost; a
// block of the package ends at its own end marker, and one without an end marker ends where
// another package's block begins), followed by the package's new block when one was added. The
// first byte chooses the package, whether a block is added, whether the settings are empty and
// whether the file exists at all.
#include "FuzzSupport.h"

#include "host/Path.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "packaging/CPackage.h"
#include "packaging/packageutils.h"
#include "tessaly/util.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace tessaly;
typedef CPackage::NameValue_Tag Record;

namespace {

class AliasPackage : public CPackage {
public:
    explicit AliasPackage(const WideChar* id) : CPackage(id) {}
    using CPackage::UpdatePkgAliasFile;
};

const WideChar* const Ids[] = {TY_WIDE("orvane/demo"), TY_WIDE("orvane/demotools"),
                               TY_WIDE("ORVANE/Demo"), TY_WIDE("a/b")};

typedef std::basic_string<WideChar> Text;

bool isLineEnd(WideChar c) {
    return c == '\r' || c == '\n';
}

// The file's lines as the file layer decodes them, line ends and anything after a NUL removed.
std::vector<Text> logicalLines(const BaseString& path) {
    std::vector<Text> lines;
    kxFile file;
    if (!file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
        return lines;
    std::vector<WideChar> buffer(1 << 20);
    size_t count = 0;
    Text line;
    while (!file.AtEOF() && file.ReadString(buffer.data(), buffer.size(), count)) {
        line.append(buffer.data(), count);
        if (count > 0 && isLineEnd(buffer[count - 1])) {
            while (!line.empty() && isLineEnd(line.back()))
                line.pop_back();
            lines.push_back(line.substr(0, line.find(WideChar(0))));
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line.substr(0, line.find(WideChar(0))));
    file.Close();
    return lines;
}

// The marker keyword matches in any letter case; the id only where file names do.
bool isMarker(const Text& line, const WideChar* keyword, const WideChar* id) {
    size_t k = util::length(keyword);
    if (line.size() != k + util::length(id) || util::strnicmpAscii(line.c_str(), keyword, k) != 0)
        return false;
    if (platform::fileNamesIgnoreCase())
        return util::strcmpAdvanced(line.c_str() + k, id, 1) == 0;
    return line.compare(k, Text::npos, id) == 0;
}

std::vector<Text> withoutBlank(const std::vector<Text>& lines) {
    std::vector<Text> out;
    for (const Text& l : lines)
        if (!l.empty())
            out.push_back(l);
    return out;
}

std::string show(const Text& line) {
    return BaseString(line).toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::Root& root = fuzz::Root::instance();
    fuzz::quietWarnings();
    const WideChar* id = Ids[data[0] & 3];
    bool add = (data[0] & 4) != 0;
    bool noSettings = (data[0] & 8) != 0;
    bool noFile = (data[0] & 16) != 0;
    std::string content(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string alias = "apps/pkgalias.conf";
    root.remove(alias);
    root.remove(alias + ".tmp");
    if (!noFile)
        root.write(alias, content);
    BaseString path = root.path(alias);

    Array<Record> settings;
    if (!noSettings) {
        Record& help = settings.addNew();
        help.name = TY_WIDE("help");
        help.value = TY_WIDE("C:\\srv\\h");
        help.options = TY_WIDE("browsable|");
        Record& insert = settings.addNew();
        insert.name = TY_WIDE("Insert");
        insert.value = TY_WIDE("Alias /raw \"x\"");
        insert.options = TY_WIDE("custom|");
        Record& skipped = settings.addNew();
        skipped.name = TY_WIDE("skip");
        skipped.value = TY_WIDE("v");
        skipped.options = TY_WIDE("secure|custom|");
    }

    // The expected lines: the old ones outside the package's blocks, then the new block.
    BaseString begin = BaseString(TY_WIDE("#BEGIN:")) + id;
    BaseString end = BaseString(TY_WIDE("#END:")) + id;
    std::vector<Text> before;
    if (noFile) {
        before.push_back(TY_WIDE("# This file contains Apache alias directives extracted from"));
        before.push_back(TY_WIDE("# Tessaly application package configuration files."));
    } else {
        before = logicalLines(path);
    }
    std::vector<Text> expected;
    bool found = false;
    const WideChar* const Begin = TY_WIDE("#BEGIN:");
    const WideChar* const End = TY_WIDE("#END:");
    for (size_t i = 0; i < before.size(); ++i) {
        if (!isMarker(before[i], Begin, id)) {
            expected.push_back(before[i]);
            continue;
        }
        found = true;
        // The block ends at its own end marker when one follows before the package's next block
        // begins; without one it ends where another package's block begins, or at the end.
        size_t j = i + 1;
        while (j < before.size() && !isMarker(before[j], End, id) &&
               !isMarker(before[j], Begin, id))
            ++j;
        if (j < before.size() && isMarker(before[j], End, id)) {
            i = j;
            continue;
        }
        j = i + 1;
        while (j < before.size() && !isMarker(before[j], Begin, id) &&
               util::strnicmpAscii(before[j].c_str(), Begin, 7) != 0)
            ++j;
        i = j - 1;
    }
    bool changes = (found && !(add && noSettings)) || (add && !noSettings);
    if (!changes)
        expected = before;
    if (add && !noSettings) {
        expected.push_back(begin.str());
        Text folder = packageutils::NativePath(TY_WIDE("C:\\srv\\h")).str();
        expected.push_back(TY_WIDE("Alias /help \"") + folder + TY_WIDE("\""));
        expected.push_back(TY_WIDE("<Directory \"") + folder + TY_WIDE("\">"));
        expected.push_back(TY_WIDE("Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec"));
        if (path::nativeStyle() == path::Style::Windows) {
            expected.push_back(TY_WIDE("Order allow,deny"));
            expected.push_back(TY_WIDE("Allow from all"));
        } else {
            expected.push_back(TY_WIDE("Require all granted"));
        }
        expected.push_back(TY_WIDE("</Directory>"));
        expected.push_back(TY_WIDE("Alias /raw \"x\""));
        expected.push_back(end.str());
    }

    AliasPackage package(id);
    try {
        package.UpdatePkgAliasFile(settings, add);
    } catch (const Exception& e) {
        fuzz::fail("UpdatePkgAliasFile threw", e.getErrorMessageBlock(TY_WIDE("; ")).toUtf8());
    }

    if (!changes && !noFile)
        FUZZ_CHECK(root.read(alias) == content, "a file with nothing to change was rewritten");
    std::vector<Text> got = withoutBlank(logicalLines(path));
    expected = withoutBlank(expected);
    for (size_t i = 0; i < got.size() || i < expected.size(); ++i) {
        std::string g = i < got.size() ? show(got[i]) : "(end)";
        std::string x = i < expected.size() ? show(expected[i]) : "(end)";
        FUZZ_CHECK(g == x, "line " + std::to_string(i + 1) + ": got '" + g + "' expected '" + x +
                               "' (package " + BaseString(id).toUtf8() + ", add " +
                               std::to_string(add) + ")");
    }
    FUZZ_CHECK(!root.exists(alias + ".tmp"), "the temporary file was left behind");
    return 0;
}
