// Capture times as text and payload bytes in readable form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "segscope.h"

namespace {

std::string raw(const std::string& bytes)
{
    // Exactly the bytes of the range in a block of their own.
    std::vector<u_char> block(bytes.begin(), bytes.end());
    testing::internal::CaptureStdout();
    u_char two[2] = {'a', 'b'};
    if (block.empty())  // a range whose last byte comes before its first
        PrintRawData("lbl", two + 1, two);
    else
        PrintRawData("lbl", block.data(), block.data() + block.size() - 1);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Ts2ascii, EpochAndOrdinaryTimes)
{
    setenv("TZ", "UTC", 1);
    tzset();
    timeval zero{0, 0};
    EXPECT_STREQ(ts2ascii(&zero), "        <the epoch>       ");
    EXPECT_EQ(strlen(ts2ascii(&zero)), 26u);
    timeval t{869778614, 250};  // Thu Jul 24 21:10:14 1997
    EXPECT_STREQ(ts2ascii(&t), "Thu Jul 24 21:10:14.000250");
    timeval usec_only{0, 5};
    EXPECT_STREQ(ts2ascii(&usec_only), "Thu Jan  1 00:00:00.000005");
}

TEST(PrintRawData, LinesEscapesAndBreaks)
{
    EXPECT_EQ(raw("GET /\r\n"),
              "========================================\nlbl (7 bytes):\n\tGET /\n\t\n");
    EXPECT_EQ(raw("a\tb"), "========================================\nlbl (3 bytes):\n\ta\\011b\n");
    // A carriage return at the end of the range is not joined with what follows it.
    EXPECT_EQ(raw("x\r"), "========================================\nlbl (2 bytes):\n\tx\\015\n");
    // Past column 60 the line breaks.
    std::string line(61, 'z');
    EXPECT_EQ(raw(line + "y"),
              "========================================\nlbl (62 bytes):\n\t" + line + "\n\ty\n");
    EXPECT_EQ(raw(""), "");
}

}  // namespace

namespace {

// The long report's cells of doubles against snprintf's "%8.*f": milliseconds (1 decimal)
// and rates (none), halfway values in binary and in decimal, large, tiny and negative ones,
// and those too long for the cell's buffer.
TEST(FormatFixed, TheDigitsOfPrintf)
{
    std::vector<double> values = {0.0,        -0.0,  0.05,   0.15,  0.25,   2.5,
                                  3.5,        0.45,  1e-300, -1.25, 12.345, 99999.95,
                                  1e15 + 0.5, 4.5e9, 1e22,   1e300, -1e300, 123456789.0};
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // microseconds over 1000 and over an elapsed time, as the report's cells are made
        values.push_back(double(x % 100000000) / 1000.0);
        values.push_back(double(x % 1000000) * 1e6 / double((x >> 20) % 9999999 + 1));
        values.push_back(double(x % 2000) / 2.0 + 0.05 * double(x % 3));
    }
    for (double v : values)
        for (int decimals : {0, 1, 3}) {
            char want[64], got[64];
            snprintf(want, sizeof want, "%8.*f", decimals, v);
            FormatFixed(got, sizeof got, decimals, v);
            ASSERT_STREQ(got, want) << v << " with " << decimals;
        }
}

}  // namespace
