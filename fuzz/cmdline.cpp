// CParseCmdLine: the input is split at NUL bytes into the argument list (the first piece is the
// command name). The pairs that GetArgument hands out must equal those of a reference model
// written from the parsing rules, and no index past the last pair may give one.
#include "FuzzSupport.h"

#include "filecommands/CopyPkgFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace tessaly;

namespace {

typedef std::vector<std::pair<BaseString, BaseString>> Pairs;

bool isOption(const std::string& argument) {
    return !argument.empty() && (argument[0] == '-' || argument[0] == '/');
}

Pairs referenceParse(const std::vector<std::string>& args) {
    Pairs pairs;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string name, value;
        if (isOption(args[i])) {
            name = args[i].substr(1);
            if (i + 1 < args.size() && !isOption(args[i + 1]))
                value = args[++i];
        } else {
            value = args[i];
        }
        pairs.emplace_back(BaseString::fromUtf8(name), BaseString::fromUtf8(value));
    }
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    Pairs expected = referenceParse(args);
    try {
        CParseCmdLine parser(static_cast<int>(args.size()), argv.data());
        BaseString name(TY_WIDE("stale")), value(TY_WIDE("stale"));
        for (unsigned i = 0; i < expected.size(); ++i) {
            FUZZ_CHECK(parser.GetArgument(i, name, value), "pair " + std::to_string(i));
            FUZZ_CHECK(name.str() == expected[i].first.str(), "name of pair " + std::to_string(i));
            FUZZ_CHECK(value.str() == expected[i].second.str(),
                       "value of pair " + std::to_string(i));
        }
        FUZZ_CHECK(!parser.GetArgument(static_cast<unsigned>(expected.size()), name, value),
                   "a pair past the end");
        FUZZ_CHECK(!parser.GetArgument(~0u, name, value), "the largest index");
    } catch (const Exception& e) {
        fuzz::fail("CParseCmdLine threw", e.getErrorMessageBlock(TY_WIDE("; ")).toUtf8());
    }
    return 0;
}
