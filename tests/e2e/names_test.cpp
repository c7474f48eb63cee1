// Host and service names from the host and service databases (files of the test's own).
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

// 127.0.0.1 has a name in the hosts file of the run, 127.0.0.2 has none; port 80 has a name in
// its services file.
const char* const kHost = "segscope-test.example.org";
const char* const kService = "segtest";

std::vector<Record> loopback_conn()
{
    std::vector<Record> recs;
    Conn c(recs, ip4(127, 0, 0, 1), 1024, ip4(127, 0, 0, 2), 80);
    c.handshake(1.0);
    c.close(1.1);
    return recs;
}

// An /etc for the program whose host and service databases are files of the test's.
std::string make_etc(const TempDir& d)
{
    std::string etc = d.root() + "/etc";
    std::filesystem::create_directory(etc);
    write_file(etc + "/hosts", std::string("127.0.0.1 ") + kHost + "\n");
    write_file(etc + "/services", std::string(kService) + " 80/tcp\n");
    write_file(etc + "/nsswitch.conf", "hosts: files\nservices: files\n");
    if (std::filesystem::exists("/etc/ld.so.cache"))
        std::filesystem::copy_file("/etc/ld.so.cache", etc + "/ld.so.cache");
    return etc;
}

}  // namespace

TEST(Names, HostAndServiceNamesAreLookedUpOnce)
{
    TempDir d;
    std::string f = d.capture("c.pcap", pcap_file(loopback_conn()));
    TempDir::Options o;
    o.etc_dir = make_etc(d);
    e2e::Result r = d.run({f}, o);
    if (r.status == TempDir::ETC_UNAVAILABLE)
        GTEST_SKIP() << "needs root and a mount namespace of its own, to give the program host "
                        "and service databases that the test controls";
    EXPECT_EQ(r.status, 0) << r.err;
    std::string line = std::string(kHost) + ":1024 - 127.0.0.2:" + kService + " (a2b)";
    EXPECT_TRUE(contains(r.out, "  1: " + line)) << r.out;

    r = d.run({"-s", f}, o);
    EXPECT_TRUE(
        contains(r.out, std::string("  1: segscope-test:1024 - 127:") + kService + " (a2b)"))
        << r.out;

    r = d.run({"-ddd", "-p", f}, o);
    EXPECT_TRUE(contains(r.err, std::string("Searching cache for host '127.0.0.1'\n"
                                            "Putting host 127.0.0.1='") +
                                    kHost + "' in cache\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, std::string("Searching cache for service 80='1024'\n"
                                            "Putting service 80='") +
                                    kService + "' in cache\n"));
    EXPECT_TRUE(contains(r.err, std::string("Found host 127.0.0.1='") + kHost + "' in cache\n"));
    EXPECT_TRUE(contains(r.err, std::string("Found service 80='") + kService + "' in cache\n"));
    EXPECT_TRUE(contains(r.err, "Max name width: " + std::to_string(line.size()) + "\n"));
    EXPECT_TRUE(contains(r.out, std::string("\tIP  Srce: 127.0.0.1 (") + kHost +
                                    ")\n"
                                    "\t    Dest: 127.0.0.2 \n"));
    EXPECT_TRUE(
        contains(r.out, std::string("\tTCP SPRT: 1024 \n\t    DPRT: 80 (") + kService + ")\n"));
    // The statistics table: two caches, each address and port resolved once.
    EXPECT_TRUE(contains(r.err, "\nmaxcaches: 10   (caching enabled)\n")) << r.err;
    EXPECT_TRUE(contains(r.err, " 0 host               250      2    312    0    0    0 "));
    EXPECT_TRUE(contains(r.err, " 1 service            250      1    312    0    0    0 "));
}
