// Host and service names from the system databases.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

// 127.0.0.1 is "localhost" in the hosts database; 127.0.0.2 has no name; port 80 is "http".
std::vector<Record> loopback_conn()
{
    std::vector<Record> recs;
    // Conn appends its packets to recs, which is why recs is declared first and returned filled;
    // the first address and port become the a side of the report.
    Conn c(recs, ip4(127, 0, 0, 1), 1024, ip4(127, 0, 0, 2), 80);
    c.handshake(1.0);
    c.close(1.1);
    return recs;
}

}  // namespace

// Three runs over one capture: full names, shortened names, then cache messages and the packet
// dump. The expected names must match the machine's own databases.
TEST(Names, HostAndServiceNamesAreLookedUpOnce)
{
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(loopback_conn()));
    e2e::Result r = d.run({f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "  1: localhost:1024 - 127.0.0.2:http (a2b)")) << r.out;

    r = d.run({"-s", f});
    EXPECT_TRUE(contains(r.out, "  1: localhost:1024 - 127:http (a2b)")) << r.out;

    r = d.run({"-ddd", "-p", f});
    EXPECT_TRUE(contains(r.err, "Searching cache for host '127.0.0.1'\n"
                                "Putting host 127.0.0.1='localhost' in cache\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "Searching cache for service 80='1024'\n"
                                "Putting service 80='http' in cache\n"));
    // A later lookup of the same host or port is answered from the cache.
    EXPECT_TRUE(contains(r.err, "Found host 127.0.0.1='localhost' in cache\n"));
    EXPECT_TRUE(contains(r.err, "Found service 80='http' in cache\n"));
    EXPECT_TRUE(contains(r.err, "Max name width: 37\n"));
    EXPECT_TRUE(contains(r.out, "\tIP  Srce: 127.0.0.1 (localhost)\n"
                                "\t    Dest: 127.0.0.2 \n"));
    EXPECT_TRUE(contains(r.out, "\tTCP SPRT: 1024 \n\t    DPRT: 80 (http)\n"));
    // The statistics table: two caches, each address and port resolved once.
    EXPECT_TRUE(contains(r.err, "\nmaxcaches: 10   (caching enabled)\n")) << r.err;
    EXPECT_TRUE(contains(r.err, " 0 host               250      2    312    0    0    0 "));
    EXPECT_TRUE(contains(r.err, " 1 service            250      1    312    0    0    0 "));
}
