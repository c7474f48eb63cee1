// The link types of today's captures (Linux cooked, raw IP, loopback), VLAN tags, and pcapng
// files whose interfaces differ in link type: the same traffic gives the same reports whatever
// link layer carries it.
#include <gtest/gtest.h>

#include <map>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

const std::string DATA = SEGSCOPE_DATA;

// What follows the "Running file" line: the summary and the reports.
std::string report(const e2e::Result& r)
{
    size_t at = r.out.find("Running file");
    return at == std::string::npos ? r.out : r.out.substr(r.out.find('\n', at) + 1);
}

// The lines of a text without those that start (after blanks) with one of the labels.
std::string without(const std::string& text, const std::vector<std::string>& labels)
{
    std::string out;
    for (const std::string& l : e2e::lines(text)) {
        size_t k = l.find_first_not_of(" \t");
        bool drop = false;
        for (const std::string& label : labels)
            drop = drop || (k != std::string::npos && l.compare(k, label.size(), label) == 0);
        if (!drop)
            out += l + "\n";
    }
    return out;
}

// The rows of the long report that depend on the capture's times: two capture points stamp
// one packet a few microseconds apart.
const std::vector<std::string> timed_rows = {
    "first packet:",  "last packet:",   "elapsed time:",  "throughput:",   "RTT ",
    "min retr time:", "max retr time:", "avg retr time:", "sdv retr time:"};

// Every output of one run with -G: standard output after the file's name, and each graph file.
std::map<std::string, std::string> outputs(const std::vector<std::string>& args,
                                           const std::string& capture)
{
    TempDir d;
    std::vector<std::string> a = args;
    a.push_back(capture);
    e2e::Result r = d.run(a);
    std::map<std::string, std::string> out{{"(stdout)", report(r)}, {"(stderr)", r.err}};
    out["(status)"] = std::to_string(r.status);
    for (const std::string& f : d.files())
        out[f] = d.file(f);
    return out;
}

std::vector<Record> recorded(const std::string& name)
{
    uint32_t lt = 0;
    std::vector<Record> recs = read_pcap(read_file(DATA + "/" + name), &lt);
    EXPECT_EQ(lt, LT_ETHER) << name;
    EXPECT_FALSE(recs.empty()) << name;
    return recs;
}

}  // namespace

// Real twins: the same traffic captured at the same moment on a veth (Ethernet), with -i any
// (Linux cooked v2) and with -i any -y LINUX_SLL; on a VLAN trunk (802.1Q, and 802.1ad over
// 802.1Q) and untagged (tests/data/README). Each set holds the same segments in the same order,
// stamped a few microseconds apart: every row of the reports that depends on no time agrees.
TEST(LinkTypes, RealTwinsAgreeOnEveryRowThatDependsOnNoTime)
{
    const std::vector<std::vector<std::string>> sets = {
        {"linktwins-ether", "linktwins-sll2", "linktwins-sll"},
        {"vlan-8021q-untagged", "vlan-8021q-tagged"},
        {"vlan-qinq-untagged", "vlan-qinq-tagged"},
    };
    for (const auto& set : sets) {
        TempDir d;
        auto reports = [&](const std::string& name) {
            std::string f = DATA + "/" + name + ".pcap";
            e2e::Result l = d.run({"-n", "-l", "-r", "-W", f});
            e2e::Result b = d.run({"-n", f});
            EXPECT_EQ(l.status, 0) << name << l.err;
            EXPECT_EQ(l.err, "") << name;
            return without(report(l), timed_rows) + report(b);
        };
        std::string want = reports(set[0]);
        ASSERT_TRUE(contains(want, "connection(s) traced:\n")) << want;
        for (size_t i = 1; i < set.size(); ++i) {
            SCOPED_TRACE(set[i] + " against " + set[0]);
            EXPECT_EQ(reports(set[i]), want);
        }
    }
}

// The strongest test of the link-layer step: one recorded capture rewrapped, packet for packet
// with the same stamps, in every link layer and tag stack read. Every output, graph files
// included, is the Ethernet file's byte for byte.
TEST(LinkTypes, TwinsWithEqualStampsGiveIdenticalOutputs)
{
    std::vector<Record> eth = recorded("linktwins-ether.pcap");
    std::vector<Record> untagged = recorded("vlan-qinq-untagged.pcap");
    struct Twin {
        const char* name;
        std::vector<Record> recs;
        uint32_t linktype;
        const std::vector<Record>* of;
    };
    const Tags q{{0x8100, 0xa07b}}, qinq{{0x88a8, 0x63ff}, {0x8100, 0x0017}};
    const Tags old_qinq{{0x9100, 0x1064}, {0x8100, 0x3017}};
    const Tags deep{{0x88a8, 1}, {0x9100, 2}, {0x8100, 3},     {0x8100, 4}, {0x8100, 5},
                    {0x8100, 6}, {0x8100, 7}, {0x8100, 0xf008}};  // as many as are peeled
    const std::vector<Twin> twins = {
        {"sll", rewrap(eth, Link::sll), LT_SLL, &eth},
        {"sll2", rewrap(eth, Link::sll2), LT_SLL2, &eth},
        {"raw", rewrap(eth, Link::raw), LT_RAW, &eth},
        {"raw12", rewrap(eth, Link::raw), 12, &eth},
        {"raw14", rewrap(eth, Link::raw), 14, &eth},
        {"ipv4", rewrap(eth, Link::raw), LT_IPV4, &eth},
        {"ipv6", rewrap(eth, Link::raw), LT_IPV6, &eth},  // the version decides, not the type
        {"null-le", rewrap(eth, Link::null_le), LT_NULL, &eth},
        {"null-be", rewrap(eth, Link::null_be), LT_NULL, &eth},
        {"loop", rewrap(eth, Link::loop), LT_LOOP, &eth},
        {"8021q", tag(untagged, q), LT_ETHER, &untagged},
        {"qinq", tag(untagged, qinq), LT_ETHER, &untagged},
        {"9100", tag(untagged, old_qinq), LT_ETHER, &untagged},
        {"deep", tag(untagged, deep), LT_ETHER, &untagged},
        {"sll-8021q", rewrap(tag(untagged, q), Link::sll), LT_SLL, &untagged},
        {"sll2-qinq", rewrap(tag(untagged, qinq), Link::sll2), LT_SLL2, &untagged},
    };
    const std::vector<std::string> args = {"-n", "-l", "-r", "-W", "-G"};
    TempDir d;
    std::string eth_file = d.capture("eth.pcap", pcap_file(eth, LT_ETHER, 262144));
    std::string untagged_file = d.capture("untagged.pcap", pcap_file(untagged, LT_ETHER, 262144));
    const auto eth_want = outputs(args, eth_file), untagged_want = outputs(args, untagged_file);
    ASSERT_GT(eth_want.size(), 10u);  // the graph files
    ASSERT_TRUE(contains(eth_want.at("(stdout)"), "394 packets seen, 394 TCP packets traced\n"));
    ASSERT_TRUE(contains(untagged_want.at("(stdout)"), "282 packets seen, 282 TCP packets"));
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.name);
        auto got = outputs(args, d.capture(t.name, pcap_file(t.recs, t.linktype, 262144)));
        EXPECT_EQ(got, t.of == &eth ? eth_want : untagged_want);
    }
}

// The packet dump of a tagged frame: the Ethernet block with the inner type, then one line per
// tag, outermost first; the rest as for the untagged frame.
TEST(LinkTypes, DumpShowsEachTagUnderTheTypeLine)
{
    std::vector<Record> plain = snap(simple_conn(), 200);
    const Tags tags{{0x88a8, 0x63ff}, {0x8100, 0x1017}, {0x9100, 0xe001}};
    TempDir d;
    std::string pf = d.capture("plain.pcap", pcap_file(plain));
    std::string tf = d.capture("tagged.pcap", pcap_file(tag(plain, tags)));
    e2e::Result p = d.run({"-n", "-p", pf});
    e2e::Result t = d.run({"-n", "-p", tf});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(contains(t.out, "\tETH Srce: 2:0:0:0:0:aa\n"
                                "\t    Dest: 2:0:0:0:0:bb\n"
                                "\t    Type: 0x800 (IP)\n"
                                "\t    VLAN: 0x88a8 (802.1ad) prio 3 id 1023\n"
                                "\t    VLAN: 0x8100 (802.1Q) prio 0 DEI id 23\n"
                                "\t    VLAN: 0x9100 (QinQ) prio 7 id 1\n"
                                "\tIP  Srce: 10.0.0.1 \n"))
        << t.out;
    std::vector<std::string> length_lines = {"Packet Length:", "VLAN:", "Running file",
                                             "1 args remaining"};
    EXPECT_EQ(without(t.out, length_lines), without(p.out, length_lines));
    EXPECT_TRUE(contains(t.out, "\tPacket Length: 66\n")) << t.out;  // 54 + 3 tags
    // In decimal, as the type line.
    t = d.run({"-n", "-p", "-D", tf});
    EXPECT_TRUE(contains(t.out, "\t    Type: 2048 (IP)\n"
                                "\t    VLAN: 34984 (802.1ad) prio 3 id 1023\n"))
        << t.out;
    // The other readers of Ethernet frames peel the tags too.
    for (const std::string& f : {snoop_file(tag(plain, tags)), ep_file(tag(plain, tags)),
                                 netm_file(tag(plain, tags), 3)}) {
        e2e::Result o = d.run({"-n", "-p", d.capture("other", f)});
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(contains(o.out, "\t    Type: 0x800 (IP)\n"
                                    "\t    VLAN: 0x88a8 (802.1ad) prio 3 id 1023\n"))
            << o.out;
        EXPECT_TRUE(contains(o.out, "9 packets seen, 9 TCP packets traced\n")) << o.out;
    }
    // A cooked header carries the sender's address; the destination is not in it. One whose
    // address is not an Ethernet one gives zeros.
    for (Link l : {Link::sll, Link::sll2}) {
        std::vector<Record> cooked = rewrap(tag(plain, {{0x8100, 0xa07b}}), l);
        uint32_t lt = linktype_of(l);
        e2e::Result c = d.run({"-n", "-p", d.capture("c.pcap", pcap_file(cooked, lt))});
        std::string len = l == Link::sll ? "60" : "64";
        EXPECT_TRUE(contains(c.out, "\tPacket Length: " + len + "\n" +
                                        "\tCollected: Thu Jan  1 00:00:01.000000\n"
                                        "\tETH Srce: 2:0:0:0:0:aa\n"
                                        "\t    Dest: 0:0:0:0:0:0\n"
                                        "\t    Type: 0x800 (IP)\n"
                                        "\t    VLAN: 0x8100 (802.1Q) prio 5 id 123\n"
                                        "\tIP  Srce: 10.0.0.1 \n"))
            << c.out;
        for (Record& r : cooked) {
            if (l == Link::sll)
                r.data[5] = 8;  // an address of 8 bytes
            else
                r.data[11] = 4;
        }
        c = d.run({"-n", "-p", d.capture("c.pcap", pcap_file(cooked, lt))});
        EXPECT_TRUE(contains(c.out, "\tETH Srce: 0:0:0:0:0:0\n")) << c.out;
        EXPECT_TRUE(contains(c.out, "9 packets seen, 9 TCP packets traced\n")) << c.out;
    }
    // A raw or loopback packet has none.
    e2e::Result c =
        d.run({"-n", "-p", d.capture("n.pcap", pcap_file(rewrap(plain, Link::null_le), LT_NULL))});
    EXPECT_TRUE(contains(c.out, "\tETH Srce: 0:0:0:0:0:0\n"
                                "\t    Dest: 0:0:0:0:0:0\n"
                                "\t    Type: 0x800 (IP)\n"))
        << c.out;
}

// What a link step passes over: records too short for their link header, a cooked address of
// another length, families and versions that are not IP, tags cut short or stacked deeper than
// are peeled. Nothing else of the file is lost, and nothing is said without debug.
TEST(LinkTypes, RecordsWithoutAnIPv4PacketArePassedOver)
{
    std::vector<Record> eth = simple_conn();  // 9 packets
    struct Case {
        const char* name;
        std::vector<Record> recs;
        uint32_t linktype;
        size_t bad;     // the record made bad, of the 9
        size_t keep;    // its bytes kept (0: all)
        size_t set_at;  // a byte set (0: none)
        uint8_t set_to;
        std::string why;  // what -ddd says
    };
    const std::string too_short = "pread_tcpdump: record of 10 bytes too short for a link header\n";
    const std::string not_ip = "pread_tcpdump: not an IP packet\n";
    const std::string no_ip_hdr = "too short for an IP header\n";
    const std::vector<Case> cases = {
        {"sll-short", rewrap(eth, Link::sll), LT_SLL, 2, 10, 0, 0, too_short},
        {"sll2-short", rewrap(eth, Link::sll2), LT_SLL2, 2, 10, 0, 0, too_short},
        {"null-short", rewrap(eth, Link::null_le), LT_NULL, 2, 3, 0, 0,
         "pread_tcpdump: record of 3 bytes too short for a link header\n"},
        {"loop-short", rewrap(eth, Link::loop), LT_LOOP, 2, 3, 0, 0,
         "pread_tcpdump: record of 3 bytes too short for a link header\n"},
        {"raw-empty", rewrap(eth, Link::raw), LT_RAW, 2, 0, 0, 0, no_ip_hdr},
        {"raw-version-5", rewrap(eth, Link::raw), LT_RAW, 2, 0, 0, 0x55, not_ip},
        {"null-family-7", rewrap(eth, Link::null_le), LT_NULL, 2, 0, 0, 7, not_ip},
        {"loop-family-le", rewrap(eth, Link::loop), LT_LOOP, 2, 0, 0, 0, not_ip},
        {"sll-arp", rewrap(eth, Link::sll), LT_SLL, 2, 0, 15, 0x06, not_ip},
        {"sll2-arp", rewrap(eth, Link::sll2), LT_SLL2, 2, 0, 1, 0x06, not_ip},
        {"tag-cut", tag(eth, {{0x8100, 5}}), LT_ETHER, 2, 16, 0, 0, no_ip_hdr},
        {"sll-tag-cut", rewrap(tag(eth, {{0x8100, 5}}), Link::sll), LT_SLL, 2, 18, 0, 0, no_ip_hdr},
        {"tags-9", tag(eth, {{0x8100, 5}}), LT_ETHER, 2, 0, 0, 0, not_ip},
        {"tag-arp", tag(eth, {{0x8100, 5}}), LT_ETHER, 2, 0, 17, 0x06, not_ip},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> recs = c.recs;
        Record& r = recs[c.bad];
        if (c.name == std::string("tags-9"))
            r = tag({eth[c.bad]}, Tags(9, {0x8100, 5}))[0];
        if (c.name == std::string("raw-empty"))
            r.data.clear();
        if (c.keep)
            r.data.resize(c.keep);
        if (c.set_at || c.set_to)
            r.data[c.set_at] = c.set_to;
        if (c.name == std::string("loop-family-le"))  // LOOP's family is in network order only
            r.data = Bytes{2, 0, 0, 0} + Bytes(r.data.begin() + 4, r.data.end());
        std::string f = d.capture(c.name, pcap_file(recs, c.linktype));
        e2e::Result q = d.run({"-n", f});
        EXPECT_EQ(q.status, 0) << q.err;
        EXPECT_EQ(q.err, "");
        EXPECT_TRUE(contains(q.out, "8 packets seen, 8 TCP packets traced\n")) << q.out;
        e2e::Result v = d.run({"-n", "-ddd", f});
        EXPECT_TRUE(contains(v.err, c.why)) << v.err;
    }
}

// The tcpdump reader's word on each link type, with debug; PPP and the other types stay
// refused.
TEST(LinkTypes, DebugNamesTheLinkType)
{
    std::vector<Record> eth = simple_conn();
    struct Case {
        uint32_t linktype;
        Link link;
        std::string said;
    };
    const std::vector<Case> cases = {
        {LT_SLL, Link::sll, "113 (Linux cooked)"},
        {LT_SLL2, Link::sll2, "276 (Linux cooked v2)"},
        {LT_RAW, Link::raw, "12 (Raw IP)"},  // libpcap gives a file's 101 as DLT_RAW
        {12, Link::raw, "12 (Raw IP)"},
        {14, Link::raw, "14 (Raw IP)"},
        {LT_IPV4, Link::raw, "228 (Raw IPv4)"},
        {LT_IPV6, Link::raw, "229 (Raw IPv6)"},
        {LT_NULL, Link::null_be, "0 (BSD loopback)"},
        {LT_LOOP, Link::loop, "108 (OpenBSD loopback)"},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        e2e::Result r =
            d.run({"-n", "-d", d.capture("f.pcap", pcap_file(rewrap(eth, c.link), c.linktype))});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "Tcpdump format, physical type is " + c.said + "\n")) << r.err;
        EXPECT_TRUE(contains(r.out, "9 packets seen, 9 TCP packets traced\n")) << r.out;
    }
    for (uint32_t refused : {9u, 104u, 105u, 127u, 192u, 220u}) {
        e2e::Result r = d.run({"-n", "-d", d.capture("x.pcap", pcap_file(eth, refused))});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "is_tcpdump: Don't understand packet format (" +
                                        std::to_string(refused) + ")\n"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "Unknown input file format\n"));
    }
}

// A pcapng file whose interfaces differ in link type (or snapshot length) cannot be read
// through libpcap, which gives a savefile one of each: the run says so with the file's name,
// keeps what was read before, goes on with the next file and fails at its end.
TEST(LinkTypes, PcapngOfMixedLinkTypesIsSaidUnreadable)
{
    const std::string mixed = DATA + "/linktypes-mixed.pcapng";
    const std::string why =
        ": cannot be read through libpcap: its interfaces have different link types (an "
        "interface has a type 113 different from the type of the first interface); the rest of "
        "the file is not read. Split it into one file per interface (see MIXED LINK TYPES in "
        "segscope(1)).\n";
    TempDir d;
    e2e::Result r = d.run({"-n", mixed, DATA + "/sample.pcap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "segscope: " + mixed + why);
    EXPECT_TRUE(contains(r.out, "Running file '" + DATA + "/sample.pcap'\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "47 packets seen, 47 TCP packets traced\n")) << r.out;
    r = d.run({"-n", mixed});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "no traced packets\n")) << r.out;

    // Each interface split off as the manual page says (tshark, then editcap) is read whole,
    // and holds the same connections (tests/data/linktypes-mixed.if0.counts and .if1.counts).
    std::string want;
    for (uint32_t n : {0u, 1u}) {
        SCOPED_TRACE(n);
        uint32_t lt = 0;
        std::vector<Record> recs = pcapng_interface(read_file(mixed), n, &lt);
        EXPECT_EQ(lt, n == 0 ? LT_ETHER : LT_SLL);
        EXPECT_EQ(recs.size(), 26u);
        e2e::Result s = d.run({"-n", "-l", d.capture("if.pcap", pcap_file(recs, lt, 262144))});
        EXPECT_EQ(s.status, 0) << s.err;
        std::string rep = without(report(s), timed_rows);
        if (n == 0)
            want = rep;
        EXPECT_EQ(rep, want);
        EXPECT_TRUE(contains(rep, "26 packets seen, 26 TCP packets traced\n")) << rep;
    }

    // Made here: the packets before the description of the interface that differs are read;
    // so is a file whose interfaces share a link type.
    std::vector<Record> eth = simple_conn();
    std::vector<NgPacket> pkts;
    for (const Record& rec : eth)
        pkts.push_back({0, rec});
    for (const Record& rec : rewrap(eth, Link::sll))
        pkts.push_back({1, rec});
    std::string late =
        d.capture("late.pcapng", pcapng_file({{LT_ETHER, 262144, 0}, {LT_SLL, 262144, 9}}, pkts));
    r = d.run({"-n", late});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "segscope: " + late + why);
    EXPECT_TRUE(contains(r.out, "9 packets seen, 9 TCP packets traced\n")) << r.out;
    // Snapshot lengths that differ are refused the same way.
    pkts.clear();
    for (uint32_t n : {0u, 1u})
        for (const Record& rec : eth)
            pkts.push_back({n, rec});
    std::string snaps =
        d.capture("snaps.pcapng", pcapng_file({{LT_ETHER, 262144, 0}, {LT_ETHER, 96, 9}}, pkts));
    r = d.run({"-n", snaps});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "segscope: " + snaps +
                         ": cannot be read through libpcap: its interfaces have different "
                         "snapshot lengths (an interface has a snapshot length 96 different "
                         "from the snapshot length of the first interface); the rest of the file "
                         "is not read. Split it into one file per interface (see MIXED LINK "
                         "TYPES in segscope(1)).\n");
    EXPECT_TRUE(contains(r.out, "9 packets seen, 9 TCP packets traced\n")) << r.out;
    std::string same =
        d.capture("same.pcapng", pcapng_file({{LT_ETHER, 262144, 0}, {LT_ETHER, 262144, 9}}, pkts));
    r = d.run({"-n", same});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "18 packets seen, 18 TCP packets traced\n")) << r.out;
}
