// TCP over IPv6: skipped and counted without -6, read with it by every reader, in the same
// connection table and with the same options as IPv4; the texts of its addresses; the dump's
// IPv6 block; the HTTP module over IPv6.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

const std::string kData = SEGSCOPE_DATA;

std::string skipped_line(int n)
{
    return "segscope: skipped " + std::to_string(n) +
           " TCP packet(s) over IPv6 (use -6 to read them)\n";
}

// Every capture of tests/data: the real ones, the malformed and the hostile ones.
std::vector<std::string> all_captures()
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::recursive_directory_iterator(kData)) {
        if (!e.is_regular_file())
            continue;
        std::string p = e.path().string(), ext = e.path().extension().string();
        bool hostile_reader = p.find("/hostile/reader_") != std::string::npos;
        if (hostile_reader || ext == ".pcap" || ext == ".pcapng" || ext == ".snoop" ||
            ext == ".ep" || ext == ".netm")
            v.push_back(p);
    }
    std::sort(v.begin(), v.end());
    return v;
}

// The number of TCP packets of a run's summary ("N packets seen"), or 0.
int packets_seen(const std::string& out)
{
    size_t at = out.find(" packets seen, ");
    if (at == std::string::npos)
        return 0;
    size_t start = out.rfind('\n', at);
    return std::stoi(out.substr(start == std::string::npos ? 0 : start + 1));
}

// A connection over IPv6 behind a hop-by-hop options header, with one data segment each way.
std::vector<Record> v6_conn(const char* a = "fd23:6::1", const char* b = "fd23:6::2",
                            uint16_t pa = 1024, uint16_t pb = 80, double t = 1.0)
{
    std::vector<Record> recs;
    Conn c(recs, ip6(a), pa, ip6(b), pb);
    c.ext = ext_hdr(6, 8);
    c.ext_first = HOPOPTS;
    c.handshake(t, pad(opt_mss(1440) + opt_ws(2) + opt_sackperm() + opt_ts(1, 0)),
                pad(opt_mss(1440) + opt_ws(2) + opt_sackperm() + opt_ts(2, 1)));
    c.send(true, t + 0.01, ACK | PSH, 100);
    c.send(false, t + 0.02, ACK | PSH, 300);
    c.send(true, t + 0.03, ACK, 0);
    c.close(t + 0.04);
    return recs;
}

}  // namespace

// Every capture in tests/data, run with and without -6: where the run without -6 says that it
// skipped no TCP over IPv6, the two print the same, byte for byte (the report, the dump, the
// status); where it skipped some, -6 reads exactly that many packets more (fewer when some are too
// short to trace). (Runs go side by
// side, a batch at a time, each in a directory of its own.)
TEST(IPv6, EveryCaptureWithAndWithoutTheOption)
{
    struct Run {
        std::unique_ptr<TempDir> d = std::make_unique<TempDir>();
        std::optional<TempDir::Child> child;
    };
    struct Job {
        std::string what;
        Run off, on;
    };
    int with_ipv6 = 0, without = 0;
    auto check = [&](Job& j) {
        SCOPED_TRACE(j.what);
        e2e::Result off = j.off.child->wait(), on = j.on.child->wait();
        size_t at = off.err.find("segscope: skipped ");
        if (at == std::string::npos) {
            EXPECT_EQ(on.out, off.out);
            EXPECT_EQ(on.err, off.err);
            EXPECT_EQ(on.status, off.status);
            ++without;
            return;
        }
        ++with_ipv6;
        int skipped = std::stoi(off.err.substr(at + 18));
        EXPECT_EQ(off.err.substr(at), skipped_line(skipped));  // once, at the end
        EXPECT_EQ(on.err.find("segscope: skipped "), std::string::npos);
        // (Segments too short to trace are no packets seen.)
        if (contains(on.out, "packets were too short to process"))
            EXPECT_LE(packets_seen(on.out), packets_seen(off.out) + skipped);
        else
            EXPECT_EQ(packets_seen(on.out), packets_seen(off.out) + skipped);
        EXPECT_EQ(on.status, off.status);
    };
    std::vector<Job> batch;
    for (const std::string& cap : all_captures()) {
        for (const std::vector<std::string>& opts :
             {std::vector<std::string>{"-n", "-l", "-r", "-W"}, {"-n", "-p", "-w", "-X"}}) {
            Job j;
            j.what = cap + " " + opts[1];
            std::vector<std::string> args = opts;
            args.push_back(cap);
            j.off.child.emplace(j.off.d->start(args, TempDir::Options{}));
            args.insert(args.begin(), "-6");
            j.on.child.emplace(j.on.d->start(args, TempDir::Options{}));
            batch.push_back(std::move(j));
            if (batch.size() == 8) {
                for (Job& b : batch)
                    check(b);
                batch.clear();
            }
        }
    }
    for (Job& b : batch)
        check(b);
    EXPECT_GE(with_ipv6, 2 * 6);  // the ipv6-* captures and diag/mix-bidir-v6
    EXPECT_GT(without, 2 * 40);
}

// The line says how many were skipped over the whole run, once; standard output and the
// status are those of a run of the IPv4 packets alone. +6 undoes -6.
TEST(IPv6, SkippedPacketsAreSaidOnceAtTheEnd)
{
    TempDir d;
    std::string v6 = d.capture("v6.pcap", pcap_file(v6_conn()));
    std::string v4 = d.capture("v4.pcap", pcap_file(simple_conn()));
    e2e::Result r = d.run({"-n", v6, v4, v6});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, skipped_line(20));
    e2e::Result alone = d.run({"-n", v4});
    EXPECT_EQ(r.out.substr(r.out.find("9 packets seen")),
              alone.out.substr(alone.out.find("9 packets seen")));
    EXPECT_TRUE(contains(d.run({"-n", v6}).out, "no traced packets\n"));

    r = d.run({"-n", "-6", v6, v4});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "19 packets seen, 19 TCP packets traced\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  1: [fd23:6::1]:1024 - [fd23:6::2]:80 (a2b)")) << r.out;
    EXPECT_TRUE(contains(r.out, "  2: 10.0.0.1:1024 - 10.0.0.2:80 (c2d)")) << r.out;
    EXPECT_EQ(d.run({"-n", "-6", "+6", v6}).err, skipped_line(10));

    // Records are counted as they are read: a file after the one that reached -E is still read
    // to its end (its packets are numbered beyond -E).
    EXPECT_EQ(d.run({"-n", "-E3", v4, v6}).err, skipped_line(10));
}

// The settings dump (-dd) has a line for -6 only when it is given: without it the dump is what
// it was.
TEST(IPv6, TheSettingsDumpNamesTheOptionOnlyWhenGiven)
{
    TempDir d;
    std::string f = d.capture("v4.pcap", pcap_file(simple_conn()));
    const std::string last = "debug:            2\n";
    e2e::Result r = d.run({"-n", "-dd", "-6", f});
    EXPECT_TRUE(contains(r.err, last + "read IPv6:        1\n")) << r.err;
    r = d.run({"-n", "-dd", f});
    EXPECT_TRUE(contains(r.err, last)) << r.err;
    EXPECT_FALSE(contains(r.err, "read IPv6")) << r.err;
    r = d.run({"-n", "-dd", "-6", "+6", f});
    EXPECT_FALSE(contains(r.err, "read IPv6")) << r.err;
}

// snoop, EtherPeek and NetMetrix store Ethernet frames: their records of type IPv6 go the same
// way as the tcpdump reader's.
TEST(IPv6, EveryReaderReadsIt)
{
    std::vector<Record> recs = v6_conn();
    std::vector<Record> v4 = simple_conn();
    recs.insert(recs.end(), v4.begin(), v4.end());
    TempDir d;
    std::string ref = d.run({"-n", "-6", d.capture("r.pcap", pcap_file(recs))}).out;
    ref = ref.substr(ref.find("packets seen") - 3);
    ASSERT_TRUE(contains(ref, "  1: [fd23:6::1]:1024 - [fd23:6::2]:80 (a2b)")) << ref;
    const std::pair<const char*, std::string> files[] = {
        {"r.snoop", snoop_file(recs)},   {"r5.ep", ep_file(recs, 5)},
        {"r6.ep", ep_file(recs, 6)},     {"r3.netm", netm_file(recs, 3)},
        {"r4.netm", netm_file(recs, 4)},
    };
    for (const auto& [name, contents] : files) {
        SCOPED_TRACE(name);
        std::string f = d.capture(name, contents);
        e2e::Result r = d.run({"-n", "-6", f});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, ref)) << r.out;
        r = d.run({"-n", f});
        EXPECT_EQ(r.err, skipped_line(10));
        EXPECT_TRUE(contains(r.out, "9 packets seen, 9 TCP packets traced\n")) << r.out;
    }
}

// Every link type that can carry IPv6 hands it on: Linux cooked (v1 and v2), raw IP (101, and
// 229 for a file of IPv6 alone), BSD loopback in either byte order, OpenBSD loopback; and VLAN
// tags over Ethernet and cooked headers. Each gives the report of the Ethernet file.
TEST(IPv6, EveryLinkTypeAndVlanTagsCarryIt)
{
    std::vector<Record> v6 = v6_conn(), recs = v6;
    std::vector<Record> v4 = simple_conn();
    recs.insert(recs.end(), v4.begin(), v4.end());
    TempDir d;
    auto report = [&](const std::string& name, const std::string& file, bool with6) {
        std::vector<std::string> args = {"-n", "-l", d.capture(name, file)};
        if (with6)
            args.insert(args.begin(), "-6");
        e2e::Result r = d.run(args);
        EXPECT_EQ(r.status, 0) << name << r.err;
        size_t at = r.out.find("connection(s) traced");
        return std::make_pair(at == std::string::npos ? r.out : r.out.substr(at), r.err);
    };
    auto ref = report("ref.pcap", pcap_file(recs), true);
    ASSERT_TRUE(contains(ref.first, "host a:        [fd23:6::1]:1024")) << ref.first;
    auto ref6 = report("ref6.pcap", pcap_file(v6), true);
    struct Case {
        const char* name;
        std::string file;
        int skipped;
    };
    const Case cases[] = {
        {"sll", pcap_file(rewrap(recs, Link::sll), LT_SLL), 10},
        {"sll2", pcap_file(rewrap(recs, Link::sll2), LT_SLL2), 10},
        {"raw", pcap_file(rewrap(recs, Link::raw), LT_RAW), 10},
        {"null-le", pcap_file(rewrap(recs, Link::null_le), LT_NULL), 10},
        {"null-be", pcap_file(rewrap(recs, Link::null_be), LT_NULL), 10},
        {"loop", pcap_file(rewrap(recs, Link::loop), LT_LOOP), 10},
        {"802.1q", pcap_file(tag(recs, {{0x8100, 0xa07b}})), 10},
        {"qinq over sll2",
         pcap_file(rewrap(tag(recs, {{0x88a8, 0x63ff}, {0x8100, 0x0017}}), Link::sll2), LT_SLL2),
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report(std::string(c.name) + ".pcap", c.file, true).first, ref.first);
        EXPECT_EQ(report(std::string(c.name) + "-4.pcap", c.file, false).second,
                  skipped_line(c.skipped));
    }
    SCOPED_TRACE("ipv6 (229)");
    EXPECT_EQ(report("229.pcap", pcap_file(rewrap(v6, Link::raw), LT_IPV6), true).first,
              ref6.first);
}

// What a reader passes over: a later fragment (no TCP header), a chain to another protocol or
// one whose next header bytes were not captured, a record of type IPv6 whose version is not 6.
// None is numbered, none is counted as skipped.
TEST(IPv6, RecordsThatAreNoTcpOverIPv6ArePassedOver)
{
    std::vector<Record> recs = v6_conn();
    Record later = recs[3];  // A's data segment, as a later fragment
    auto splice = [](Record r, size_t at, const Bytes& b) {
        r.data.insert(r.data.begin() + long(at), b.begin(), b.end());
        return r;
    };
    later.data[14 + 6] = FRAGMENT;
    later = splice(later, 14 + 40, ext_frag(6, 1232, false));
    later.data[14 + 5] = uint8_t(later.data[14 + 5] + 8);
    Record udp = recs[3];
    udp.data[14 + 40] = 17;  // the options header names UDP after it
    Record cut = recs[3];
    cut.wire_len = uint32_t(cut.data.size());
    cut.data.resize(14 + 41);  // the options header's length byte not captured
    Record v4 = recs[3];
    v4.data[14] = 0x46;
    std::vector<Record> all = recs;
    for (const Record& r : {later, udp, cut, v4})
        all.insert(all.begin() + 4, r);
    TempDir d;
    std::string f = d.capture("f.pcap", pcap_file(all));
    e2e::Result with = d.run({"-n", "-6", "-p", f});
    e2e::Result plain = d.run({"-n", "-6", "-p", d.capture("p.pcap", pcap_file(recs))});
    EXPECT_EQ(with.out.substr(with.out.find("Packet 1\n")),
              plain.out.substr(plain.out.find("Packet 1\n")));
    EXPECT_EQ(d.run({"-n", f}).err, skipped_line(10));
}

// -i, -o, -c, -B and -E over a capture of both families: connections and packets are numbered
// across both, as -6 reads them.
TEST(IPv6, SelectionAndPacketNumbersCountBothFamilies)
{
    TempDir d;
    std::string mixed = kData + "/ipv6-mixed.pcap";
    e2e::Result r = d.run({"-n", "-6", "-o2", "-o4", mixed});
    EXPECT_TRUE(contains(r.out, "  2: [fd23:6::1]:53684 - [fd23:6::2]:7007 (c2d)")) << r.out;
    EXPECT_TRUE(contains(r.out, "  4: [fd23:6::1]:38226 - [fd23:6::2]:5001 (g2h)"));
    EXPECT_FALSE(contains(r.out, "  1: "));
    EXPECT_FALSE(contains(r.out, "  3: "));
    r = d.run({"-n", "-6", "-i1", mixed});
    EXPECT_FALSE(contains(r.out, "  1: "));
    EXPECT_TRUE(contains(r.out, " 13: 10.123.6.1:35720 - 10.123.6.2:5001 (y2z)")) << r.out;
    // Packets 1 to 10 are connection 1 (IPv4), 11 and 12 the first of connection 2 (IPv6).
    r = d.run({"-n", "-6", "-E12", mixed});
    EXPECT_TRUE(contains(r.out, "12 packets seen, 12 TCP packets traced\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  2: [fd23:6::1]:53684 - [fd23:6::2]:7007 (c2d)")) << r.out;
    r = d.run({"-n", "-6", "-B605", mixed});
    EXPECT_TRUE(contains(r.out, "10 packets seen, 10 TCP packets traced\n")) << r.out;
    r = d.run({"-n", "-6", "-c", "-l", kData + "/ipv6-frag.pcap"});
    EXPECT_TRUE(contains(r.out, "connection 1:\n")) << r.out;
}

// The dump's IPv6 block: the fixed header's fields, then each extension header with its type
// and length, a fragment header with its offset; numbers in hexadecimal with -X (the default),
// in decimal with -D.
TEST(IPv6, TheDumpShowsTheIPv6Block)
{
    std::vector<Record> recs;
    Conn c(recs, ip6("2001:db8::1"), 1024, ip6("2001:db8::2"), 80);
    c.ext = ext_hdr(ROUTING, 8) + ext_hdr(FRAGMENT, 16) + ext_frag(AH, 0, true) + ext_ah(6, 16);
    c.ext_first = HOPOPTS;
    c.send(true, 1.0, ACK | PSH, 100);
    TempDir d;
    std::string f = d.capture("x.pcap", pcap_file(recs));
    e2e::Result r = d.run({"-n", "-6", "-p", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\t    Type: 0x86dd (IPv6)\n"
                                "\tIP6 VERS: 6\n"
                                "\t    TCLS: 0x00\n"
                                "\t    FLOW: 0x12345\n"
                                "\t    PLEN: 168\n"
                                "\t    NEXT: 0x0 (HOPOPT)\n"
                                "\t    HLIM: 64\n"
                                "\t    Srce: 2001:db8::1 \n"
                                "\t    Dest: 2001:db8::2 \n"
                                "\t    EXTH: 0x0 (HOPOPT) 8 bytes\n"
                                "\t    EXTH: 0x2b (IPv6-Route) 16 bytes\n"
                                "\t    EXTH: 0x2c (IPv6-Frag) 8 bytes, offset 0, more fragments\n"
                                "\t    EXTH: 0x33 (AH) 16 bytes\n"
                                "\tTCP SPRT: 1024 \n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\t    data: 100 bytes\n"));
    r = d.run({"-n", "-6", "-p", "-D", f});
    EXPECT_TRUE(contains(r.out, "\t    Type: 34525 (IPv6)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\t    NEXT: 0 (HOPOPT)\n"));
    EXPECT_TRUE(contains(r.out, "\t    EXTH: 51 (AH) 16 bytes\n"));
}

// Names over IPv6 from the host database of the run (getnameinfo, through the same cache): a
// name goes without brackets, an address without a name in brackets; -s cuts the name.
TEST(IPv6, HostNamesOfIPv6Addresses)
{
    TempDir d;
    std::string etc = d.root() + "/etc";
    std::filesystem::create_directory(etc);
    write_file(etc + "/hosts", "fd23:6::1 segscope6.example.org\n");
    write_file(etc + "/services", "segtest 80/tcp\n");
    write_file(etc + "/nsswitch.conf", "hosts: files\nservices: files\n");
    if (std::filesystem::exists("/etc/ld.so.cache"))
        std::filesystem::copy_file("/etc/ld.so.cache", etc + "/ld.so.cache");
    TempDir::Options o;
    o.etc_dir = etc;
    std::string f = d.capture("v6.pcap", pcap_file(v6_conn()));
    e2e::Result r = d.run({"-6", f}, o);
    if (r.status == TempDir::ETC_UNAVAILABLE)
        GTEST_SKIP() << "needs root and a mount namespace of its own";
    EXPECT_TRUE(contains(r.out, "  1: segscope6.example.org:1024 - [fd23:6::2]:segtest (a2b)"))
        << r.out;
    r = d.run({"-6", "-s", f}, o);
    EXPECT_TRUE(contains(r.out, "  1: segscope6:1024 - [fd23:6::2]:segtest (a2b)")) << r.out;
    r = d.run({"-6", "-ddd", "-p", f}, o);
    EXPECT_TRUE(contains(r.err, "Searching cache for host 'fd23:6::1'\n"
                                "Putting host fd23:6::1='segscope6.example.org' in cache\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "Found host fd23:6::1='segscope6.example.org' in cache\n"));
    EXPECT_TRUE(contains(r.out, "\t    Srce: fd23:6::1 (segscope6.example.org)\n"
                                "\t    Dest: fd23:6::2 \n"))
        << r.out;
}

// The HTTP module over IPv6 (curl -6 against a server on [::]:80): every request of the three
// connections, the hosts in brackets.
TEST(IPv6, HttpRequestsOverIPv6)
{
    TempDir d;
    e2e::Result r = d.run({"-n", "-6", "-H", kData + "/ipv6-http.pcap"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Http module output:\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[fd23:6::1]:33780 ==> [fd23:6::2]:80 (a2b)\n"));
    EXPECT_TRUE(contains(r.out, "\tGet string:    /missing.html HTTP/1.1\r\n"));
    size_t requests = 0;
    for (const std::string& l : e2e::lines(d.file("http.times")))
        requests += l.empty() ? 0 : 1;
    EXPECT_EQ(requests, 5u);  // three on the first connection, one on each other
}
