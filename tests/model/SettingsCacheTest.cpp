// The settings table: keys, hashing, prime growth and replacement.
#include "support/TestServer.h"

#include "model/SettingsTable.h"

#include <map>

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

Array<Record> records(std::initializer_list<const char*> names) {
    Array<Record> out;
    for (const char* n : names) {
        Record& r = out.addNew();
        r.name = W(n);
        r.value = W(std::string(n) + "-value");
        r.options = W("browsable|");
    }
    return out;
}

TEST(SettingsTable, HashAndBuckets) {
    EXPECT_EQ(SettingsTable::hash(W("a/1")), 94723u);
    EXPECT_EQ(SettingsTable::hash(W("a/1")) % 31, 18u);
    EXPECT_EQ(SettingsTable::hash(W("A/1")) % 31, 18u);
    EXPECT_NE(SettingsTable::hash(W("a/1")), SettingsTable::hash(W("A/1")));
    // Only the low byte of each code unit counts.
    BaseString high(TY_WIDE("a/1"));
    BaseString::Storage s = high.str();
    s[0] = static_cast<WideChar>(0x100 + 'a');
    EXPECT_EQ(SettingsTable::hash(BaseString(s)), SettingsTable::hash(W("a/1")));

    SettingsTable table(31);
    table.put(W("a/1"), SettingsTable::hash(W("a/1")), records({"x"}));
    EXPECT_TRUE(table.exists(W("a/1"), SettingsTable::hash(W("a/1"))));
    EXPECT_FALSE(table.exists(BaseString(s), SettingsTable::hash(BaseString(s))));
}

TEST(SettingsTable, Primes) {
    const size_t expected[] = {31, 67, 137, 277, 557, 1117, 2237, 4481};
    const size_t thresholds[] = {23, 50, 102, 207, 417, 837, 1677, 3360};
    SettingsTable table(31);
    size_t stage = 0;
    for (int i = 0; i < 3360; ++i) {
        EXPECT_EQ(table.bucketCount(), expected[stage]);
        EXPECT_EQ(table.threshold(), thresholds[stage]);
        BaseString key = W("pkg/" + std::to_string(i));
        table.put(key, SettingsTable::hash(key), Array<Record>());
        if (table.bucketCount() != expected[stage]) {
            ++stage;
            // Growth happens before the insert that reaches the threshold.
            EXPECT_EQ(static_cast<size_t>(i), thresholds[stage - 1]);
        }
    }
    EXPECT_EQ(stage, 7u);
    for (int i = 0; i < 3360; ++i) {
        BaseString key = W("pkg/" + std::to_string(i));
        ASSERT_TRUE(table.exists(key, SettingsTable::hash(key))) << i;
    }
    EXPECT_TRUE(SettingsTable::isPrime(1));
    EXPECT_TRUE(SettingsTable::isPrime(3));
    EXPECT_FALSE(SettingsTable::isPrime(9));
    EXPECT_FALSE(SettingsTable::isPrime(25));
    EXPECT_EQ(SettingsTable::nextPrime(1), 2u);
    EXPECT_EQ(SettingsTable::nextPrime(62), 67u);
}

TEST(SettingsTable, ReplaceCopyAndEmptyEntries) {
    SettingsTable table(31);
    BaseString key = W("orvane/core/4");
    uint32_t h = SettingsTable::hash(key);
    Array<Record> out;
    out.addNew();
    EXPECT_FALSE(table.get(key, h, out));
    EXPECT_EQ(out.getSize(), 0u);
    table.put(key, h, records({"a", "b"}));
    table.put(key, h, records({"c"}));
    EXPECT_EQ(table.entryCount(), 1u);
    ASSERT_TRUE(table.get(key, h, out));
    ASSERT_EQ(out.getSize(), 1u);
    EXPECT_EQ(U8(out[0].name), "c");
    EXPECT_EQ(U8(out[0].value), "c-value");
    EXPECT_EQ(U8(out[0].options), "browsable|");
    BaseString empty = W("orvane/core/15/5");
    table.put(empty, SettingsTable::hash(empty), Array<Record>());
    EXPECT_TRUE(table.exists(empty, SettingsTable::hash(empty)));
    EXPECT_TRUE(table.get(empty, SettingsTable::hash(empty), out));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(table.exists(W("orvane/core/15"), SettingsTable::hash(W("orvane/core/15"))));
}

// A hit is written over the records the caller's array holds: no text of theirs may remain, and
// the count is the entry's whether the array held more records or fewer.
TEST(SettingsTable, HitReplacesEveryFieldOfTheCallersRecords) {
    SettingsTable table(31);
    BaseString key = W("orvane/core/6");
    uint32_t h = SettingsTable::hash(key);
    Array<Record> stored = records({"lib", "lib2"});
    stored[1].value = W("");
    stored[1].options = BaseString();
    table.put(key, h, stored);
    Array<Record> out = records({"a-much-longer-name-than-any-stored", "b", "c"});
    ASSERT_TRUE(table.get(key, h, out));
    ASSERT_EQ(out.getSize(), 2u);
    EXPECT_EQ(U8(out[0].name), "lib");
    EXPECT_EQ(U8(out[0].value), "lib-value");
    EXPECT_EQ(U8(out[0].options), "browsable|");
    EXPECT_EQ(U8(out[1].name), "lib2");
    EXPECT_TRUE(out[1].value.isEmpty());
    EXPECT_FALSE(out[1].value.isNull());
    EXPECT_TRUE(out[1].options.isEmpty());
    EXPECT_FALSE(out[1].options.isNull()); // as a fresh record takes it
    Array<Record> fewer = records({"x"});
    ASSERT_TRUE(table.get(key, h, fewer));
    ASSERT_EQ(fewer.getSize(), 2u);
    EXPECT_EQ(U8(fewer[1].name), "lib2");
    EXPECT_EQ(U8(fewer[1].options), "");
}

// The names of an entry, as a walk of require lines reads them: in order, each with its own
// length (an empty one, one holding a 0), after the names already there.
TEST(SettingsTable, NamesOfAnEntry) {
    SettingsTable table(31);
    BaseString key = W("orvane/core/4");
    uint32_t h = SettingsTable::hash(key);
    Array<Record> stored = records({"a/b", "", "c/d"});
    stored[1].name = BaseString(); // stored as an empty name
    stored[2].name.append(WideChar(0)).append(TY_WIDE("e"));
    table.put(key, h, stored);
    PackedNames names;
    names.add(TY_WIDE("kept"), 4);
    EXPECT_FALSE(
        table.getNames(W("orvane/core/14"), SettingsTable::hash(W("orvane/core/14")), names));
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(table.getNames(key, h, names));
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(U8(BaseString(names.text(0), names.length(0))), "kept");
    EXPECT_EQ(U8(BaseString(names.text(1))), "a/b");
    EXPECT_EQ(names.length(1), 3u);
    EXPECT_EQ(names.length(2), 0u);
    EXPECT_EQ(names.text(2)[0], 0);
    ASSERT_EQ(names.length(3), 5u);
    EXPECT_EQ(BaseString(names.text(3), names.length(3)), stored[2].name);
    EXPECT_EQ(names.text(3)[5], 0);
    names.clear();
    EXPECT_TRUE(names.isEmpty());
    table.put(key, h, Array<Record>());
    EXPECT_TRUE(table.getNames(key, h, names));
    EXPECT_TRUE(names.isEmpty());
}

// Entries live in shared blocks: a replacement is written where its entry was when it fits, and
// elsewhere when it does not; an entry larger than a block stands alone. Every entry keeps its
// own records whatever was stored around it.
TEST(SettingsTable, EntriesKeepTheirRecordsAcrossReplacementsAndBlocks) {
    SettingsTable table(31);
    std::map<std::string, Array<Record>> expected;
    auto put = [&](const std::string& key, const Array<Record>& stored) {
        table.put(W(key), SettingsTable::hash(W(key)), stored);
        expected[key] = stored;
    };
    Array<Record> huge = records({"big"});
    huge[0].value = W(std::string(40000, 'v')); // more than a block holds
    for (int i = 0; i < 3000; ++i)
        put("pkg/" + std::to_string(i) + "/4", records({"a", "b"}));
    put("pkg/7/4", records({"c"}));                     // fits where it was
    put("pkg/8/4", records({"d", "e", "f", "g", "h"})); // moves elsewhere
    put("pkg/new/4", records({"i"}));                   // may take the room left
    put("pkg/huge/4", huge);                            // a block of its own
    put("pkg/9/4", huge);                               // moved into one
    put("pkg/after/4", records({"j", "k"}));            // the shared block goes on
    put("pkg/8/4", Array<Record>());                    // emptied in place
    EXPECT_EQ(table.entryCount(), 3003u);
    for (const auto& e : expected) {
        Array<Record> out;
        ASSERT_TRUE(table.get(W(e.first), SettingsTable::hash(W(e.first)), out)) << e.first;
        ASSERT_EQ(out.getSize(), e.second.getSize()) << e.first;
        for (size_t i = 0; i < out.getSize(); ++i) {
            EXPECT_EQ(out[i].name, e.second[i].name) << e.first;
            EXPECT_EQ(out[i].value, e.second[i].value) << e.first;
            EXPECT_EQ(out[i].options, e.second[i].options) << e.first;
        }
    }
    table.destroy();
    EXPECT_EQ(table.bucketCount(), 0u);
}

TEST(SettingsTable, UseAfterDestructionThrows) {
    SettingsTable table(31);
    table.destroy();
    Array<Record> out;
    EXPECT_TY_THROW_FIRST(table.exists(W("a/1"), 1), "Tried to find in a hash map with 0 buckets");
    EXPECT_TY_THROW_FIRST(table.put(W("a/1"), 1, out),
                          "Tried to put into a hash map with 0 buckets");
}

class CacheKeys : public test::ServerTest {};

TEST_F(CacheKeys, KeyTextAndSharing) {
    server.addPackage("keys/core", "name Core\n");
    server.addPackage("Keys/Core", "name Other\n");
    CPackage a(TY_WIDE("keys/core")), b(TY_WIDE("keys/core")), c(TY_WIDE("Keys/Core"));
    Array<Record> r;
    a.GetKeywordSettings(CPackage::KeywordName, r, false);
    CPackage::SettingsCache probe;
    EXPECT_TRUE(probe.Exists(&b, CPackage::KeywordName, CPackage::KeywordNone));
    EXPECT_EQ(U8(probe.GetKey()), "keys/core/1");
    probe.Exists(&b, CPackage::KeywordWeb, CPackage::KeywordXml);
    EXPECT_EQ(U8(probe.GetKey()), "keys/core/15/5");
    c.GetKeywordSettings(CPackage::KeywordName, r, false);
    ASSERT_EQ(r.getSize(), 1u);
    EXPECT_EQ(U8(r[0].value), "Other");
    CPackage none;
    probe.Exists(&none, CPackage::KeywordName, CPackage::KeywordNone);
    EXPECT_EQ(U8(probe.GetKey()), "/1");
}

// A query's key is kept in the query while it is short and on the heap beyond; ids on either
// side of that edge are cached under their own key.
TEST_F(CacheKeys, LongIdsAreKeyedAsShortOnes) {
    for (size_t length : {size_t(40), size_t(46), size_t(47), size_t(120)}) {
        const std::string id = "long/" + std::string(length - 5, 'x');
        server.addPackage(id, "name N" + std::to_string(length) + "\n");
        CPackage package(W(id).text());
        Array<Record> r;
        package.GetKeywordSettings(CPackage::KeywordName, r, false);
        CPackage::SettingsCache probe;
        ASSERT_TRUE(probe.Exists(&package, CPackage::KeywordName, CPackage::KeywordNone)) << id;
        EXPECT_EQ(U8(probe.GetKey()), id + "/1");
        r.clear();
        CPackage again(W(id).text());
        again.GetKeywordSettings(CPackage::KeywordName, r, false);
        ASSERT_EQ(r.getSize(), 1u) << id;
        EXPECT_EQ(U8(r[0].value), "N" + std::to_string(length)) << id;
    }
}

TEST(SettingsCacheAccess, NullPackageIsRefused) {
    CPackage::SettingsCache access;
    Array<Record> records;
    records.addNew().name = W("kept");
    const char* message = "The settings cache was asked about no package (a null pointer)";
    EXPECT_TY_THROW_FIRST(access.Exists(nullptr, CPackage::KeywordName, CPackage::KeywordNone),
                          message);
    EXPECT_TY_THROW_FIRST(
        access.GetSettings(nullptr, CPackage::KeywordName, CPackage::KeywordNone, records),
        message);
    EXPECT_TY_THROW_FIRST(
        access.Populate(nullptr, CPackage::KeywordName, CPackage::KeywordNone, records), message);
    try {
        access.Exists(nullptr, CPackage::KeywordName, CPackage::KeywordNone);
    } catch (const Exception& e) {
        std::vector<std::string> lines = test::Lines(e);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "tessaly::CPackage::SettingsCache::Exists: Tessaly exception caught");
    }
}

} // namespace
} // namespace tessaly
