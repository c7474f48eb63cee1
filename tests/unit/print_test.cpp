// Capture times as text and payload bytes in readable form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
