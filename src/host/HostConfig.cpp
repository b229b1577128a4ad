/*
 * Keeps the program's folders and the drive map in one process-wide Config, created at the first
 * call that needs it. Creation reads the initial drives from TESSALY_DRIVES; later mapDrive and
 * clearDriveMap calls change that same map. One mutex guards both maps, and lookups copy their
 * result out while holding it.
 */
#include "host/HostConfig.h"

#include "host/platform.h"

#include <map>
#include <mutex>

namespace tessaly {
namespace host {

namespace {

struct Config {
    std::mutex lock;
    std::map<int, BaseString> directories;
    std::map<char, std::string> drives;
    Config() {
        std::string spec;
        if (platform::getConfigVariable("TESSALY_DRIVES", spec))
            parseDrives(spec);
    }
    // "C=/mnt/c;D=/data"
    void parseDrives(const std::string& spec) {
        size_t start = 0;
        // With "C=/mnt/c;D=/data" (16 units) the first item ends at 8 and the next starts at 9;
        // the last ends at 16, which sets start to 17 and ends the loop. A trailing ";" only adds
        // an empty item, which is skipped.
        while (start <= spec.size()) {
            size_t end = spec.find(';', start);
            if (end == std::string::npos)
                end = spec.size();
            std::string item = spec.substr(start, end - start);
            // Items of another shape, such as "CD=/x", are passed over. "C=" maps the drive to an
            // empty folder, and a repeated letter keeps its last value.
            if (item.size() >= 2 && item[1] == '=') {
                char letter = item[0];
                if (letter >= 'a' && letter <= 'z')
                    letter = static_cast<char>(letter - 'a' + 'A');
                if (letter >= 'A' && letter <= 'Z')
                    drives[letter] = item.substr(2);
            }
            start = end + 1;
        }
    }
};

// The instance is never deleted, so destructors of static objects can still call in at exit.
// Static initialisation runs the constructor once, even with several threads.
Config& config() {
    static Config* instance = new Config();
    return *instance;
}

// The range is checked before narrowing, so a wide unit cannot be cut down to a letter by the
// cast. 0 means no drive.
char driveKey(WideChar letter) {
    if (letter >= 'a' && letter <= 'z')
        return static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z')
        return static_cast<char>(letter);
    return 0;
}

} // namespace

bool programDirectory(int type, BaseString& path) {
    Config& c = config();
    std::lock_guard<std::mutex> hold(c.lock);
    auto it = c.directories.find(type);
    if (it == c.directories.end())
        return false;
    path = it->second;
    return true;
}

void setProgramDirectory(int type, const WideChar* path) {
    Config& c = config();
    std::lock_guard<std::mutex> hold(c.lock);
    // Null removes the setting; an empty string is stored and still counts as set.
    if (path)
        c.directories[type] = BaseString(path);
    else
        c.directories.erase(type);
}

bool mappedDrive(WideChar letter, std::string& folder) {
    char key = driveKey(letter);
    if (!key)
        return false;
    Config& c = config();
    std::lock_guard<std::mutex> hold(c.lock);
    auto it = c.drives.find(key);
    if (it == c.drives.end())
        return false;
    folder = it->second;
    return true;
}

void mapDrive(WideChar letter, const char* folder) {
    char key = driveKey(letter);
    if (!key)
        return;
    Config& c = config();
    std::lock_guard<std::mutex> hold(c.lock);
    if (folder)
        c.drives[key] = folder;
    else
        c.drives.erase(key);
}

void clearDriveMap() {
    Config& c = config();
    std::lock_guard<std::mutex> hold(c.lock);
    c.drives.clear();
}

} // namespace host
} // namespace tessaly
