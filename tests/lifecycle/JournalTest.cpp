// The journal of the lifecycle operations: one entry per operation, how it ended, and that a
// journal that cannot be written never changes an operation's result.
#include "lifecycle/Journal.h"

#include "host/platform.h"
#include "packaging/packageutils.h"
#include "support/TestServer.h"

#include "packaging/CPackage.h"
#include "packaging/CPackageIterator.h"

namespace tessaly {
namespace test {
namespace {

namespace pu = packageutils;

// Runs lifecycle operations and reads the journal back through ReadJournal, comparing the entries
// in the order they were written. The journal is a text file below apps with one line per entry
// and tabs between the fields. Tests let the operations fill it, write its lines by hand or put a
// folder in its place. It is read anew on each call of entries(), so a test can look again after
// adding an entry. The last test checks the time format alone.
class JournalTest : public ServerTest {
protected:
    std::vector<pu::JournalEntry> entries() {
        Array<pu::JournalEntry> read;
        pu::ReadJournal(read);
        return std::vector<pu::JournalEntry>(read.begin(), read.end());
    }
};

TEST_F(JournalTest, EachOperationAppendsOneEntryWithItsResult) {
    server.addPackage("a/b", "name B\n");
    CPackage package(TY_WIDE("a/b"));
    long long before = platform::currentTime();
    package.OnActivatePackage();
    // A refused operation is journalled too, so this call accounts for the second of the six
    // entries.
    EXPECT_THROW(package.OnActivatePackage(), Exception);
    package.OnUninstallPackage();
    package.OnEmbedPackage();
    package.OnUninstallPackage();
    EXPECT_EQ(package.OnRepairPackage(), CPackage::RepairDone);

    std::vector<pu::JournalEntry> read = entries();
    struct Expected {
        const char* operation;
        bool succeeded;
        const char* error;
    };
    // The error field holds the message alone, without the frame line that the exception also
    // carries.
    const Expected expected[] = {
        {"activate", true, ""},  {"activate", false, "Package a/b is already active"},
        {"uninstall", true, ""}, {"embed", true, ""},
        {"uninstall", true, ""}, {"repair", true, ""}};
    // The loop indexes expected by the entry's number, so a longer journal has to stop the test
    // here.
    ASSERT_EQ(read.size(), 6u);
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(U8(read[i].operation), expected[i].operation) << i;
        EXPECT_EQ(U8(read[i].packageId), "a/b") << i;
        EXPECT_EQ(read[i].succeeded, expected[i].succeeded) << i;
        EXPECT_EQ(U8(read[i].error), expected[i].error) << i;
        EXPECT_EQ(read[i].processId, platform::processId()) << i;
        EXPECT_EQ(read[i].account, platform::accountName()) << i;
        // The ISO form has fixed widths, so comparing the texts compares the times. Equal is
        // allowed, since both may fall in the same second.
        EXPECT_GE(U8(read[i].time), U8(journal::isoTime(before))) << i;
    }
    // A hidden file of the library's folder: the walk lists only the package.
    CPackageIterator walk(pu::AllPackages);
    CPackage found;
    int count = 0;
    while (walk.GetNextPackage(found))
        ++count;
    EXPECT_EQ(count, 1);
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenLeavesTheResultAlone) {
    server.addPackage("a/b", "name B\n");
    server.makeFolder("apps/.tessaly/journal"); // a folder where the file belongs
    std::vector<std::string> warnings;
    Exception::setWarningSink([&](const BaseString& text) { warnings.push_back(U8(text)); });
    CPackage package(TY_WIDE("a/b"));
    EXPECT_NO_THROW(package.OnActivatePackage());
    EXPECT_TRUE(package.IsActivated());
    try {
        package.OnActivatePackage();
        ADD_FAILURE() << "a second activation must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(U8(e.getMessage(0)), "Package a/b is already active");
    }
    // The sink refers to the local vector, so it is removed before that goes out of scope.
    Exception::setWarningSink(nullptr);
    // One warning for each operation, the refused one included, whose own error still reached the
    // caller.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("The journal ", 0), 0u) << warnings[0];
    // Reading is as tolerant as writing: a folder in the journal's place reads as no entries.
    EXPECT_TRUE(entries().empty());
}

TEST_F(JournalTest, FieldsStayOnOneLineAndCutLinesArePassedOver) {
    server.writeFile("apps/.tessaly/journal",
                     "2026-01-02T03:04:05Z\tops\t12\tactivate\tx/y\tok\n"
                     "2026-01-02T03:04:06Z\tops\t12\tembed\n" // cut short by a crash
                     "2026-01-02T03:04:07Z\tops\t13\tuninstall\tx/y\tfailed\tno space\n");
    std::vector<pu::JournalEntry> read = entries();
    // A whole line has six fields, or seven with an error. The embed line ends after four and is
    // dropped without harm to the line behind it.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(U8(read[0].operation), "activate");
    EXPECT_EQ(U8(read[1].error), "no space");
    EXPECT_EQ(read[1].processId, 13ul);

    // An error text with line ends and tabs is written as one field.
    Exception e(TY_WIDE("first\tpart\nsecond line"));
    journal::record(TY_WIDE("activate"), TY_WIDE("x/y"), &e);
    read = entries();
    ASSERT_EQ(read.size(), 3u);
    // The tab and the line end each became a blank; kept as they were, they would start a new
    // field and a new line.
    EXPECT_EQ(U8(read[2].error), "first part second line");
}

TEST_F(JournalTest, TimesAreUtcInIsoForm) {
    // 951782400 is 11016 days: 10957 up to the year 2000 and 59 more, which is 29 February. One
    // second after 4107542399 comes 1 March. For -1 the day must be rounded down to -1, leaving
    // 86399 seconds or 23:59:59; plain integer division would give day 0.
    const std::pair<long long, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a century divisible by 400
        {4107542399, "2100-02-28T23:59:59Z"}, // 2100 has none
        {1798219509, "2026-12-25T17:25:09Z"},
        {-1, "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(journal::isoTime(c.first)), c.second) << c.first;
}

} // namespace
} // namespace test
} // namespace tessaly
