// The argument parser shared by copyfiles and deletefiles.
#include "FileCommandTest.h"

namespace tessaly {
namespace {

using test::U8;

// Feeds CParseCmdLine hand-built argument arrays and checks the name and value pairs it yields.
// The helper reads the pairs back by rising index until GetArgument returns false, and the table
// test compares whole lists, so order and repeated options count. The tests about UTF-16 results,
// untouched outputs and null entries build argv themselves and call GetArgument directly.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

Pairs parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    // The loop must bind by reference: argv keeps pointers into these strings, and pointers into a
    // loop copy would dangle. An empty word still gives a valid pointer, to its terminating zero.
    for (std::string& s : words)
        argv.push_back(&s[0]);
    // With no words argc is 0 and data() may be null, so the first table row also covers an empty
    // argv.
    CParseCmdLine parser(static_cast<int>(argv.size()), argv.data());
    Pairs pairs;
    BaseString name, value;
    for (unsigned i = 0; parser.GetArgument(i, name, value); ++i)
        pairs.emplace_back(U8(name), U8(value));
    return pairs;
}

TEST(ParseCmdLine, PairsInOrder) {
    struct Case {
        std::vector<std::string> words; // the command name first
        Pairs pairs;
    } cases[] = {
        {{}, {}},
        {{"copyfiles"}, {}},
        {{"x", "-recursive", "-stdout", "out"}, {{"recursive", ""}, {"stdout", "out"}}},
        {{"x", "/filelist", "list.txt"}, {{"filelist", "list.txt"}}},
        // a value never begins with "-" or "/": the next option stays an option
        {{"x", "-filelist", "-stdout", "out"}, {{"filelist", ""}, {"stdout", "out"}}},
        {{"x", "-a", "/b"}, {{"a", ""}, {"b", ""}}},
        // positional arguments have an empty name
        {{"x", "one", "-a", "v", "two"}, {{"", "one"}, {"a", "v"}, {"", "two"}}},
        {{"x", "", "tail"}, {{"", ""}, {"", "tail"}}},
        {{"x", "-a", ""}, {{"a", ""}}},
        {{"x", "-"}, {{"", ""}}},
        // the command name is never looked at, even when it looks like an option
        {{"-sources", "v"}, {{"", "v"}}},
        // paths and quoted paths come through unchanged; a repeated option stays twice
        {{"x", "-sources", "C:\\a\\*", "-stdout", "\"C:\\log dir\\out.log\"", "-stdout", "y"},
         {{"sources", "C:\\a\\*"}, {"stdout", "\"C:\\log dir\\out.log\""}, {"stdout", "y"}}},
        {{"x", "-recursive", "C:\\dir"}, {{"recursive", "C:\\dir"}}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words)
            shown += "[" + w + "]";
        EXPECT_EQ(parse(c.words), c.pairs) << shown;
    }
}

TEST(ParseCmdLine, Utf8BecomesUtf16) {
    // The literal is split after \x9C because the letter b is a hex digit and would otherwise be
    // read as part of the escape.
    std::vector<std::string> words = {"x", "-n\xC3\xA4me",
                                      "\xC3\x9C"
                                      "ber \xE2\x82\xAC \xF0\x9F\x98\x80"};
    std::vector<char*> argv;
    for (std::string& s : words)
        argv.push_back(&s[0]);
    CParseCmdLine parser(3, argv.data());
    BaseString name, value;
    ASSERT_TRUE(parser.GetArgument(0, name, value));
    EXPECT_EQ(name, BaseString(TY_WIDE("n\u00E4me")));
    EXPECT_EQ(value, BaseString(TY_WIDE("\u00DCber \u20AC \U0001F600")));
    // Four units for the first word, two spaces, one euro sign and two for the emoji: 4 + 2 + 1 +
    // 2 = 9.
    EXPECT_EQ(value.length(), 9u); // the emoji is a surrogate pair
}

// Two pairs give the valid indexes 0 and 1, so 2 is the first one past the end. The cast of -1
// gives the largest unsigned value, which a signed comparison would let through.
TEST(ParseCmdLine, GetArgumentPastTheEndLeavesOutputsAlone) {
    std::vector<std::string> words = {"x", "-a", "1", "-b", "2"};
    std::vector<char*> argv;
    for (std::string& s : words)
        argv.push_back(&s[0]);
    CParseCmdLine parser(static_cast<int>(argv.size()), argv.data());
    BaseString name(TY_WIDE("keep")), value(TY_WIDE("me"));
    EXPECT_FALSE(parser.GetArgument(2, name, value));
    EXPECT_FALSE(parser.GetArgument(static_cast<unsigned>(-1), name, value));
    EXPECT_EQ(U8(name), "keep");
    EXPECT_EQ(U8(value), "me");
    ASSERT_TRUE(parser.GetArgument(1, name, value));
    EXPECT_EQ(U8(name), "b");
    EXPECT_EQ(U8(value), "2");
}

TEST(ParseCmdLine, NullArgumentsAreEmpty) {
    char command[] = "x";
    char option[] = "-a";
    char* argv[] = {command, option, nullptr, nullptr};
    // A null array holds no arguments, whatever count comes with it.
    CParseCmdLine none(5, nullptr);
    BaseString name, value;
    EXPECT_FALSE(none.GetArgument(0, name, value));
    CParseCmdLine parser(4, argv);
    ASSERT_TRUE(parser.GetArgument(0, name, value));
    EXPECT_EQ(U8(name), "a");
    EXPECT_EQ(U8(value), "");
    // The first null was taken as the value of -a; the second stands alone and becomes a
    // positional argument with an empty value.
    ASSERT_TRUE(parser.GetArgument(1, name, value));
    EXPECT_EQ(U8(name), "");
    EXPECT_FALSE(parser.GetArgument(2, name, value));
}

} // namespace
} // namespace tessaly
