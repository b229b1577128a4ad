// Shared pieces of the multi-process tests: a server whose root the library reaches through a
// path without a leading "/" (command arguments that begin with one are options), test packages
// with event commands and a web block, the pkgop helper, and readers for markers and the alias
// file.
#pragma once

#include "support/TestServer.h"

#include "host/platform.h"
#include "packaging/CPackage.h"
#include "tessaly/kxOrvDir.h"

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tessaly {
namespace test {

// A TestServer whose root the library and the helper processes see as drive T: on POSIX hosts
// (the native root of a Windows host already begins with a drive).
class DriveServer : public ServerTest {
protected:
    DriveServer() {
        if (server.nativeRoot()[0] == '/') {
            kxOrvDir::MapDrive('T', server.nativeRoot().c_str());
            m_root = "T:";
            m_drive = "T=" + server.nativeRoot();
        } else {
            m_root = server.nativeRoot();
        }
        kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(m_root).text());
    }

    // A package with a copy step, a command and a log on install, the matching delete step on
    // uninstall, and one browsable web alias.
    void addEventPackage(const std::string& id) {
        std::string name = id.substr(id.find('/') + 1);
        server.addPackage(id, "name " + name +
                                  "\n"
                                  "oninstall stdout $(package)/logs/events.log\n"
                                  "oninstall copy -sources $(package)/files/* -destdir "
                                  "$(package)/installed -copylist $(package)/copy.lst\n"
                                  "oninstall command echo installed " +
                                  name +
                                  "\n"
                                  "onuninstall stdout $(package)/logs/events.log\n"
                                  "onuninstall delete -filelist $(package)/copy.lst\n"
                                  "<web browsable>\n" +
                                  name + " $(package)/htdocs\n</web>\n");
        server.writeFile("apps/" + id + "/files/one.txt", "one");
        server.writeFile("apps/" + id + "/files/two.txt", "two");
    }

    // The block that the package's web setting gives.
    std::vector<std::string> expectedBlock(const std::string& id) const {
        CPackage package(W(id).text());
        std::string folder = test::AliasPath(U8(package.GetFullPath()) + "\\htdocs");
        std::string name = id.substr(id.find('/') + 1);
        std::vector<std::string> block = {
            "#BEGIN:" + id, "Alias /" + name + " \"" + folder + "\"",
            "<Directory \"" + folder + "\">",
            "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec"};
        for (const std::string& line : test::AliasAccessLines())
            block.push_back(line);
        block.push_back("</Directory>");
        block.push_back("#END:" + id);
        return block;
    }

    // The helper's command line for operations (pairs of operation and id).
    std::string helperCommand(const std::vector<std::string>& operations, long long killAt,
                              const std::string& report) const {
        std::string exe = std::string(TEST_HELPER_DIR) + "/pkgop";
        if (platform::isWindows())
            exe += ".exe";
        std::ostringstream c;
        c << quote(exe);
        if (m_drive.empty())
            c << " --root " << quote(m_root);
        else
            c << " --drive " << quote(m_drive);
        if (killAt > 0)
            c << " --kill-at " << killAt;
        if (!report.empty())
            c << " --report " << quote(report);
        for (const std::string& word : operations)
            c << " " << word;
        return c.str();
    }

    // Runs the helper; false when it could not be started.
    bool runHelper(const std::vector<std::string>& operations, long long killAt,
                   const std::string& report, unsigned long& exitCode) const {
        return platform::runProcess(W(helperCommand(operations, killAt, report)), W("pkgop"),
                                    exitCode);
    }

    static std::string quote(const std::string& word) { return "\"" + word + "\""; }

    std::string m_root;
    std::string m_drive;
};

// The lines of pkgalias.conf grouped by package: every block (begin to end marker) per id, and
// the lines outside blocks.
struct AliasFile {
    std::map<std::string, std::vector<std::vector<std::string>>> blocks;
    std::vector<std::string> outside;
    bool unterminated = false;

    explicit AliasFile(const std::vector<std::string>& lines) {
        std::string id;
        std::vector<std::string> block;
        for (const std::string& line : lines) {
            if (id.empty()) {
                if (line.rfind("#BEGIN:", 0) == 0) {
                    id = line.substr(7);
                    block = {line};
                } else if (!line.empty()) {
                    outside.push_back(line);
                }
                continue;
            }
            block.push_back(line);
            if (line == "#END:" + id) {
                blocks[id].push_back(block);
                id.clear();
            }
        }
        unterminated = !id.empty();
    }
    size_t count(const std::string& id) const {
        auto it = blocks.find(id);
        return it == blocks.end() ? 0 : it->second.size();
    }
};

// A marker holds exactly its three lines: the format, its status and a decimal date.
inline bool IsWholeMarker(const std::string& content, const std::string& status) {
    static const std::regex date("date\t-?[0-9]+");
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return content.size() > 0 && content.back() == '\n' && lines.size() == 3 &&
           lines[0] == "format\t100" && lines[1] == "status\t" + status &&
           std::regex_match(lines[2], date);
}

} // namespace test
} // namespace tessaly
