#include "model/ConfigLines.h"

#include "host/Utf.h"
#include "host/kxFile.h"

namespace tessaly {

std::vector<LongConfigLine> longConfigLines(const BaseString& path) {
    std::vector<LongConfigLine> found;
    kxFile file;
    if (!file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
        return found;
    const char* text = nullptr;
    size_t length = 0;
    size_t number = 0, units = 0;
    bool open = false; // a line without its end yet
    while (file.ReadLine(text, length)) {
        const bool ends = length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r');
        if (!open)
            units = 0;
        units += utf::utf16Length(text, length);
        open = !ends;
        if (open)
            continue;
        ++number;
        units -= length > 1 && text[length - 2] == '\r' && text[length - 1] == '\n' ? 2 : 1;
        if (units > ConfigLineLimit)
            found.push_back(LongConfigLine{number, units});
    }
    if (open && units > ConfigLineLimit)
        found.push_back(LongConfigLine{number + 1, units});
    file.Close();
    return found;
}

} // namespace tessaly
