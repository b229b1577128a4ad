/*
 * Turns an argv array into parallel lists of option names and values, converted from UTF-8, which
 * callers read by index until GetArgument returns false.
 */
#include "filecommands/CopyPkgFiles.h"

#include "host/Frame.h"
#include "tessaly/util.h"

namespace tessaly {

namespace {
const WideChar* const ParserFrameName = TY_WIDE("CParseCmdLine::char");

bool isOption(const char* argument) {
    return argument && (argument[0] == '-' || argument[0] == '/');
}
} // namespace

CParseCmdLine::CParseCmdLine(int argc, char** argv) : m_count(0) {
    frame(ParserFrameName, [&] {
        if (!argv)
            return;
        for (int i = 1; i < argc; ++i) {
            const char* name = "";
            const char* value = argv[i] ? argv[i] : "";
            // For example, "-sources a -recursive -stdout b" gives (sources, a), (recursive,
            // empty) and (stdout, b); an argument that no option takes up is stored with an empty
            // name.
            if (isOption(argv[i])) {
                name = argv[i] + 1;
                value = "";
                // A null next entry is no option, so it is consumed here as an empty value.
                if (i + 1 < argc && !isOption(argv[i + 1]))
                    value = argv[++i] ? argv[i] : "";
            }
            BaseString wideName, wideValue;
            util::ConvertUTF8toString(wideName, name);
            util::ConvertUTF8toString(wideValue, value);
            m_names.add(wideName);
            m_values.add(wideValue);
            ++m_count;
        }
    });
}

CParseCmdLine::~CParseCmdLine() {}

bool CParseCmdLine::GetArgument(unsigned index, BaseString& name, BaseString& value) const {
    if (index >= m_count)
        return false;
    name = m_names[index];
    value = m_values[index];
    return true;
}

} // namespace tessaly
