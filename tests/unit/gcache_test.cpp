// The lookup cache: slots, eviction, lifetimes, limits, statistics.
#include "gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The cache reads time through ca_clock, so a test ages entries by assigning this variable instead
// of sleeping. fake_clock ignores its argument; only the returned value carries the time.
time_t fake_now = 1000;
time_t fake_clock(time_t*) { return fake_now; }

// Each test starts with every descriptor free and the clock under its control.
class Cache : public testing::Test {
protected:
    void SetUp() override
    {
        cainit();
        ca_clock = fake_clock;
        // The variable outlives each test, so without this a test would start at whatever time the
        // previous one left, such as 2004.
        fake_now = 1000;
    }
    void TearDown() override
    {
        // Every descriptor is tried, created or not, so that no cache leaks into the next test.
        // cadestroy complains on stderr about unused ones, hence the quiet wrapper.
        for (int i = 0; i < maxcaches; ++i)
            cadestroy_quiet(i);
        ca_clock = time;
    }
    static void cadestroy_quiet(int cid)
    {
        // Google Test allows one stderr capture at a time, so neither this helper nor dump() may
        // be called while a test is capturing.
        testing::internal::CaptureStderr();
        cadestroy(cid);
        testing::internal::GetCapturedStderr();
    }
    // A real lookup, with its side effects: it counts in the statistics and renews the time stamp
    // of an entry it finds. Adding a call can change both the expected rows and the next eviction
    // victim.
    static bool has(int cid, const std::string& key, std::string* val = nullptr)
    {
        char buf[600];
        // len goes in as the buffer's size and comes back as the result's length. 600 exceeds the
        // 500-byte limit on results, so a false return never means a short buffer.
        uint16_t len = sizeof buf;
        if (calookup(cid, key.data(), int(key.size()), buf, &len) != 0)
            return false;
        if (val)
            val->assign(buf, len);
        return true;
    }
    static void put(int cid, const std::string& key, const std::string& val)
    {
        // A failed ASSERT leaves only put(), not the calling test, which runs on.
        ASSERT_EQ(cainsert(cid, key.data(), int(key.size()), val.data(), int(val.size())), 0);
    }
    // A row of the statistics table.
    static std::string line(int ix, const char* name, int maxent, int nument, int htsize, int life,
                            int tos, int full, int finds, int hits, int pct)
    {
        char b[200];
        // %-15s pads a name but does not cut it, while the table shows at most 14 characters, so
        // rows built here match only for short names.
        snprintf(b, sizeof b, "%2d %-15s %6d %6d %6d %4d %4d %4d %6d %6d %3d%%\n", ix, name, maxent,
                 nument, htsize, life, tos, full, finds, hits, pct);
        return b;
    }
    static std::string dump()
    {
        testing::internal::CaptureStderr();
        cadump();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Cache, CreateLimitsAndMessages)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(cacreate("big", 255, 0), -1);
    EXPECT_EQ(cacreate("zero", 0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cacreate(big,255,0): SYSERR, nentries > max (255)\n"
              "cacreate(zero,0,0): SYSERR, nentries > max (255)\n");
    // Descriptor 0 comes back because the two refused calls used up no slot.
    EXPECT_EQ(cacreate("ok", 254, 0), 0);
    for (int i = 1; i < maxcaches; ++i)
        EXPECT_EQ(cacreate("c", 1, 0), i);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cacreate("more", 3, 7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cacreate(more,3,7): SYSERR, no more caches\n");
    EXPECT_EQ(cadestroy(4), 0);
    // With all the others taken, the slot just freed is the only one that can be handed out.
    EXPECT_EQ(cacreate("again", 3, 0), 4);
}

TEST_F(Cache, BadCidMessages)
{
    char buf[4];
    uint16_t len = 4;
    testing::internal::CaptureStderr();
    // Both kinds of bad descriptor get the same message: 3, 5 and 9 are in range but not created,
    // -1 and 10 lie outside 0 to 9.
    EXPECT_EQ(cadestroy(3), -1);
    EXPECT_EQ(cainsert(-1, "k", 1, "v", 1), -1);
    EXPECT_EQ(calookup(10, "k", 1, buf, &len), -1);
    EXPECT_EQ(caremove(5, "k", 1), -1);
    EXPECT_EQ(capurge(9), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cadestroy(3,...) cid is bad\n"
                                                      "cainsert(-1,...) cid is bad\n"
                                                      "calookup(10,...) cid is bad\n"
                                                      "caremove(5,...) cid is bad\n"
                                                      "capurge(9,...) cid is bad\n");
}

TEST_F(Cache, SizesAndBinaryKeys)
{
    int cid = cacreate("sizes", 10, 0);
    std::string k500(500, 'k'), k501(501, 'k');
    put(cid, k500, std::string(500, 'v'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(cainsert(cid, k501.data(), 501, "v", 1), -1);
    EXPECT_EQ(cainsert(cid, "k", 1, k501.data(), 501), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cainsert: SYSERR, key or result too large\n"
              "cainsert: SYSERR, key or result too large\n");
    std::string v;
    EXPECT_TRUE(has(cid, k500, &v));
    EXPECT_EQ(v, std::string(500, 'v'));
    // The first 500 bytes equal the stored key, so a lookup that cut long keys to the limit would
    // wrongly hit.
    EXPECT_FALSE(has(cid, k501));
    // Keys are bytes: a NUL inside and negative bytes are part of them.
    std::string bin("\x00\xff\x80", 3);
    put(cid, bin, "bin");
    EXPECT_TRUE(has(cid, bin, &v));
    EXPECT_EQ(v, "bin");
    // A prefix of the stored key must miss: the length is compared too, not just the bytes up to a
    // NUL.
    EXPECT_FALSE(has(cid, std::string("\x00\xff", 2)));
}

TEST_F(Cache, EvictsTheLeastRecentlyUsedLowestSlotOnTies)
{
    int cid = cacreate("lru", 3, 0);
    put(cid, "A", "1");
    fake_now = 1001;
    put(cid, "B", "2");
    fake_now = 1002;
    put(cid, "C", "3");
    fake_now = 1003;
    // The fourth entry exceeds the capacity of 3 and takes the place of A, stamped 1000; this is
    // the 1 in the row's full column.
    put(cid, "D", "4");
    EXPECT_FALSE(has(cid, "A"));
    EXPECT_TRUE(has(cid, "B") && has(cid, "C") && has(cid, "D"));
    // finds: 4 inserts and 4 lookups; hits: the 3 lookups that found their key
    EXPECT_NE(dump().find(line(cid, "lru", 3, 3, 13, 0, 0, 1, 8, 3, 37)), std::string::npos);

    // A lookup renews an entry: the next victim is another one.
    int c2 = cacreate("lru2", 3, 0);
    fake_now = 2000;
    put(c2, "A", "1");
    fake_now = 2001;
    put(c2, "B", "2");
    fake_now = 2002;
    put(c2, "C", "3");
    fake_now = 2003;
    // A's stamp moves from 2000 to 2003, leaving B, at 2001, the oldest when D arrives.
    EXPECT_TRUE(has(c2, "A"));
    fake_now = 2004;
    put(c2, "D", "4");
    EXPECT_TRUE(has(c2, "A"));
    EXPECT_FALSE(has(c2, "B"));

    // All time stamps equal: the lowest slot (the first inserted) goes.
    int c3 = cacreate("ties", 3, 0);
    // The clock stays at 2004 through all four inserts, so age cannot choose the victim.
    put(c3, "X", "1");
    put(c3, "Y", "2");
    put(c3, "Z", "3");
    put(c3, "W", "4");
    EXPECT_FALSE(has(c3, "X"));
    EXPECT_TRUE(has(c3, "Y") && has(c3, "Z") && has(c3, "W"));
}

TEST_F(Cache, LifetimeDropsStaleEntries)
{
    int cid = cacreate("life", 5, 10);
    put(cid, "k", "v");
    fake_now = 1010;
    EXPECT_TRUE(has(cid, "k"));  // exactly 10 seconds: still alive, and renewed
    fake_now = 1021;
    EXPECT_FALSE(has(cid, "k"));  // 11 seconds since the lookup
    EXPECT_FALSE(has(cid, "k"));  // gone, no second drop
    // The row expects 4 finds, the insert and three lookups, and 2 hits, hence 50%. The last
    // lookup adds a find but neither a hit nor a timeout.
    std::string d = dump();
    // finds 3, hits 2 (the stale one counts as a hit), tos 1
    EXPECT_NE(d.find(line(cid, "life", 5, 0, 13, 10, 1, 0, 4, 2, 50)), std::string::npos) << d;
}

TEST_F(Cache, ReuseRemovePurgeAndSmallBuffers)
{
    int cid = cacreate("reuse", 4, 0);
    put(cid, "k", "a long result");
    char small[4];
    uint16_t len = sizeof small;
    EXPECT_EQ(calookup(cid, "k", 1, small, &len), -1);  // does not fit: silent miss
    // Inserting an existing key replaces its result, so the entry count stays 1, and it counts as
    // a hit. With the lookup that did not fit, that makes 2 hits in 3 finds, cut to 66%.
    put(cid, "k", "other");
    std::string d = dump();
    EXPECT_NE(d.find(line(cid, "reuse", 4, 1, 13, 0, 0, 0, 3, 2, 66)), std::string::npos) << d;

    EXPECT_EQ(caremove(cid, "k", 1), 0);
    // Removing an absent key succeeds as well, and still counts as a find.
    EXPECT_EQ(caremove(cid, "absent", 6), 0);
    EXPECT_FALSE(has(cid, "k"));

    for (const char* k : {"1", "2", "3", "4"})
        put(cid, k, k);
    EXPECT_EQ(capurge(cid), 0);
    for (const char* k : {"1", "2", "3", "4"})
        EXPECT_FALSE(has(cid, k));
    // Filling the cache to its capacity of 4 again shows that the purge freed the slots: the full
    // column stays 0 below.
    for (const char* k : {"5", "6", "7", "8"})
        put(cid, k, k);
    for (const char* k : {"5", "6", "7", "8"})
        EXPECT_TRUE(has(cid, k));
    // Purges add no finds. The total of 22 is 3 so far, 2 removals, 1 lookup and 16 calls in the
    // loops; the 7 hits are 2, 1 removal and the last 4 lookups.
    EXPECT_EQ(capurge(cid), 0);
    EXPECT_NE(dump().find(line(cid, "reuse", 4, 0, 13, 0, 0, 0, 22, 7, 31)), std::string::npos)
        << dump();
}

TEST_F(Cache, DumpTable)
{
    cacreate("a-name-of-twenty-chr", 250, 0);
    int cid = cacreate("hits", 25, 0);
    put(cid, "x", "y");
    has(cid, "x");
    has(cid, "z");
    has(cid, "w");
    // Comparing the whole text also shows that descriptors not in use get no row, and that a cache
    // with no finds prints 0%. The second row has one insert and three lookups, of which one hits:
    // 25%.
    EXPECT_EQ(dump(),
              "\nmaxcaches: 10   (caching enabled)\n"
              "ix name            maxent nument htsize life tos  full finds  hits   hit%\n"
              "== =============== ====== ====== ====== ==== ==== ==== ====== ====== ====\n"
              " 0 a-name-of-twen     250      0    312    0    0    0      0      0   0%\n"
              " 1 hits                25      1     29    0    0    0      4      1  25%\n");
}

}  // namespace
