// Texts of IPv6 addresses and endpoints: RFC 5952's form, brackets around an address joined to
// a port, -s and -n as for IPv4.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "capbuild.h"
#include "segscope.h"

using namespace capbuild;

namespace {

class Names : public testing::Test {
protected:
    void SetUp() override
    {
        run_reset();
        trace_init();
    }
    void TearDown() override
    {
        nonames = use_short_names = false;
        run_reset();
    }
};

// RFC 5952 section 4: no leading zeros, "::" for the longest run of two or more zero fields
// (the first of runs of equal length), never for one field alone, lower case; section 5: an
// IPv4-mapped address ends in its dotted quad.
TEST_F(Names, IPv6TextsAreInTheFormOfRfc5952)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
        {"2001:DB8:0:0:0:0:2:1", "2001:db8::2:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero field stays
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
        {"0:0:0:0:0:0:0:1", "::1"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"fe80:0:0:0:0:0:0:0", "fe80::"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"fd23:6:0:0:0:0:0:1", "fd23:6::1"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        Bytes a = ip6(in);
        EXPECT_STREQ(ipv6_text(a.data()), want);
    }
}

// The text is the one glibc's inet_ntop writes, for addresses of every shape: runs of zero
// fields of every length at every place, the dotted tails.
TEST_F(Names, IPv6TextsAreThoseOfInetNtop)
{
    uint64_t rng = 2323;
    for (int n = 0; n < 200000; ++n) {
        rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
        u_char a[16];
        for (int i = 0; i < 8; ++i) {
            unsigned shape = unsigned(rng >> (4 + 3 * i)) & 7;  // zero fields made common
            uint16_t w = shape < 4    ? 0
                         : shape == 4 ? 1
                         : shape == 5 ? 0xffff
                                      : uint16_t(rng >> (i * 7));
            a[2 * i] = uint8_t(w >> 8);
            a[2 * i + 1] = uint8_t(w);
        }
        if (n % 7 == 0) {  // IPv4-mapped and IPv4-compatible
            memset(a, 0, 10);
            a[10] = a[11] = n % 14 == 0 ? 0xff : 0;
        }
        char want[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a, want, sizeof want), nullptr);
        ASSERT_STREQ(ipv6_text(a), want) << n;
    }
}

TEST_F(Names, AnAddressJoinedToAPortIsInBrackets)
{
    nonames = true;
    Bytes a = ip6("fd23:6::1");
    EXPECT_STREQ(EndpointName6(a.data(), 5001), "[fd23:6::1]:5001");
    EXPECT_STREQ(HostName6(a.data()), "fd23:6::1");
    // -s cuts a host text at its first dot whatever its source, as for IPv4: an address whose
    // text has a dotted quad keeps its first number, and its brackets.
    nonames = false;
    use_short_names = true;
    Bytes m = ip6("::ffff:192.0.2.7");  // of the documentation range: no name
    EXPECT_STREQ(EndpointName6(m.data(), 2000), "[::ffff:192]:2000");
}

}  // namespace
