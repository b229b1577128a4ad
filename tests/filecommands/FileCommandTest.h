// A server root for the file commands, with their argument lists built from UTF-8 words.
#pragma once

#include "support/TestServer.h"

#include "filecommands/CopyPkgFiles.h"
#include "filecommands/FileCommands.h"
#include "host/kxFile.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly {
namespace test {

class FileCommandTest : public ServerTest {
protected:
    // A path below the root in the library's form (backslashes, as the event commands pass
    // paths; a native POSIX path would begin with "/" and read as an option).
    std::string at(const std::string& relative) const {
        return U8(kxFileName(server.path(relative).text(), false).GetCanonicalName());
    }

    static bool run(bool (*command)(int, char**), const char* name,
                    const std::vector<std::string>& words) {
        std::vector<std::string> storage;
        storage.push_back(name);
        storage.insert(storage.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        return command(static_cast<int>(storage.size()), argv.data());
    }
    static bool copy(const std::vector<std::string>& words) {
        return run(copyfiles, "copyfiles", words);
    }
    static bool remove(const std::vector<std::string>& words) {
        return run(deletefiles, "deletefiles", words);
    }

    // The lines of a file below the root; none when it does not exist.
    std::vector<std::string> lines(const std::string& relative) const {
        return server.exists(relative) ? server.readLines(relative) : std::vector<std::string>();
    }
    // Names in a folder below the root.
    std::vector<std::string> entries(const std::string& relative) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(
                 std::filesystem::u8path(server.nativePath(relative)), ec))
            names.push_back(e.path().filename().u8string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace test
} // namespace tessaly
