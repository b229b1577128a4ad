// Environment variables: packageutils::SetEnvironmentVariableW in set, append and prepend mode.
// Bytes 0-1 are the flags; byte 2 says whether the variable exists first and whether the value
// is null; the rest is the current value, a NUL, the value, and optionally a NUL and a name
// suffix (then only "no crash, only tessaly::Exception" is checked). The variable's new value
// must equal that of a reference model whose element test looks for separator + value +
// separator in separator + current + separator.
#include "FuzzSupport.h"

#include "host/platform.h"
#include "packaging/packageutils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace tessaly;

namespace {

typedef std::basic_string<WideChar> Text;

Text readVariable(const WideChar* name) {
    std::vector<WideChar> buffer(1 << 16);
    uint32_t n =
        platform::getEnvironmentVariable(name, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (n == 0 || n >= buffer.size())
        return Text();
    return Text(buffer.data(), n);
}

Text reference(bool exists, const Text& current, bool nullValue, const Text& value,
               uint32_t flags) {
    Text now = exists ? current : Text();
    if (nullValue)
        return now;
    bool prepend = (flags & 0x200) != 0;
    bool append = !prepend && (flags & 0x100) != 0;
    if ((!prepend && !append) || now.empty())
        return value;
    WideChar sep = static_cast<WideChar>(flags & 0xFF);
    if (sep == 0)
        sep = ';';
    Text haystack = sep + now + sep;
    Text needle = sep + value + sep;
    if (haystack.find(needle) != Text::npos)
        return now;
    return prepend ? value + sep + now : now + sep + value;
}

std::string show(const Text& t) {
    return BaseString(t).toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    fuzz::quietWarnings();
    uint32_t flags = static_cast<uint32_t>(data[0] | (data[1] << 8));
    bool exists = (data[2] & 1) != 0;
    bool nullValue = (data[2] & 2) != 0;
    std::vector<std::string> parts(1);
    for (size_t i = 3; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    Text current = BaseString::fromUtf8(parts[0]).str();
    Text value = parts.size() > 1 ? BaseString::fromUtf8(parts[1]).str() : Text();
    bool modelled = parts.size() < 3;
    BaseString name(TY_WIDE("TYFUZZ_ENV"));
    if (!modelled)
        name.append(BaseString::fromUtf8(parts[2]));

    if (exists)
        platform::setEnvironmentVariable(name, BaseString(current).text());
    else
        platform::setEnvironmentVariable(name, nullptr);
    // What the process holds may differ from what was asked for (an invalid name); the model
    // starts from what is there.
    Text before = readVariable(name);

    try {
        packageutils::SetEnvironmentVariableW(name, nullValue ? nullptr : BaseString(value).text(),
                                              flags);
    } catch (const Exception& e) {
        if (modelled)
            fuzz::fail("SetEnvironmentVariableW threw",
                       e.getErrorMessageBlock(TY_WIDE("; ")).toUtf8());
    }
    if (modelled) {
        Text got = readVariable(name);
        Text expected = reference(!before.empty(), before, nullValue, value, flags);
        FUZZ_CHECK(got == expected, "flags " + std::to_string(flags) + " current '" + show(before) +
                                        "' value '" + show(value) + "' got '" + show(got) +
                                        "' expected '" + show(expected) + "'");
    }
    platform::setEnvironmentVariable(name, nullptr);
    return 0;
}
