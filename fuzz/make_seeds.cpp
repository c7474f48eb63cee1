// Writes the seed corpora of the fuzz targets: small valid inputs of every kind; with
// --hostile, the damaged captures of tests/data/hostile instead.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "capbuild.h"

using namespace capbuild;

namespace {

std::vector<Record> traffic()
{
    std::vector<Record> recs;
    Conn c(recs, ip4(10, 0, 0, 1), 1024, ip4(10, 0, 0, 2), 80);
    c.handshake(1000000000.0, pad(opt_mss(1460) + opt_ws(2) + opt_sackperm() + opt_ts(1, 0)),
                pad(opt_mss(1400) + opt_ws(1) + opt_sackperm() + opt_ts(2, 1)));
    std::string req = "GET / HTTP/1.0\r\n\r\n";
    c.send(true, 1000000000.01, ACK | PSH, 0, {}, Bytes(req.begin(), req.end()));
    std::string rep = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    c.send(false, 1000000000.02, ACK | PSH, 0, {}, Bytes(rep.begin(), rep.end()));
    c.send(true, 1000000000.03, ACK, 0, pad(opt_sack({{5100, 5200}})));
    c.send_seq(false, 1000000000.2, 5001, ACK, 20);
    recs.push_back({1000000000, 300000, ether_frame(0x0806, Bytes(28, 0)), 0});
    c.close(1000000000.4);
    return recs;
}

// The same exchange over IPv6, its segments behind extension headers of every kind walked
// (hop-by-hop, destination options, routing, AH), then a first and a later fragment.
std::vector<Record> traffic6()
{
    std::vector<Record> recs;
    Conn c(recs, ip6("fd23:6::1"), 1024, ip6("fd23:6::2"), 80);
    c.ext = ext_hdr(DSTOPTS, 8) + ext_hdr(ROUTING, 16) + ext_hdr(AH, 24) + ext_ah(6, 16);
    c.ext_first = HOPOPTS;
    c.handshake(1000000000.0, pad(opt_mss(1440) + opt_ws(2) + opt_sackperm() + opt_ts(1, 0)),
                pad(opt_mss(1440) + opt_ws(1) + opt_sackperm() + opt_ts(2, 1)));
    std::string req = "GET / HTTP/1.0\r\n\r\n";
    c.send(true, 1000000000.01, ACK | PSH, 0, {}, Bytes(req.begin(), req.end()));
    c.ext = ext_frag(6, 0, true);
    c.ext_first = FRAGMENT;
    std::string rep = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    c.send(false, 1000000000.02, ACK | PSH, 0, {}, Bytes(rep.begin(), rep.end()));
    Record later = recs.back();
    later.data[14 + 40 + 3] = 0xa1;  // offset 160, more fragments
    recs.push_back(later);
    c.ext = ext_hdr(6, 8);
    c.ext_first = HOPOPTS;
    c.send(true, 1000000000.03, ACK, 0, pad(opt_sack({{5100, 5200}})));
    c.close(1000000000.4);
    return recs;
}

void put(const std::string& dir, const std::string& name, const std::string& data)
{
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/" + name, data);
}

// A little-endian or big-endian 32-bit field of a file written in place.
void set32(std::string& f, size_t at, uint32_t v, bool big)
{
    for (int i = 0; i < 4; ++i)
        f[at + size_t(i)] = char(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// Damaged captures of every format, as a damaged disk, a cut copy or a hostile writer leaves
// them: cut inside the file header, a record header and a record's data; record lengths of 0,
// one byte short of a link header, just beyond the packet buffer and of all ones.
void hostile(const std::string& root)
{
    std::vector<Record> t = traffic();
    struct Format {
        const char* dir;
        const char* ext;
        std::string file;
        size_t file_hdr;  // bytes before the first record
        size_t len_at;    // offset of the stored length in a record header
        bool big;         // byte order of its fields
        int len_bytes;    // 4, or 2 for EtherPeek's 16-bit lengths
    };
    std::vector<Format> formats = {
        {"reader_tcpdump", "pcap", pcap_file(t), 24, 8, false, 4},
        {"reader_snoop", "snoop", snoop_file(t), 16, 4, true, 4},
        {"reader_etherpeek", "ep", ep_file(t, 5), 50, 2, true, 2},
        {"reader_netm", "netm", netm_file(t, 4), 4096, 24, true, 4},
    };
    for (const Format& f : formats) {
        std::string dir = root + "/" + f.dir;
        auto name = [&](const char* what) { return std::string(what) + "." + f.ext; };
        put(dir, name("cut-file-header"), f.file.substr(0, f.file_hdr / 2));
        put(dir, name("cut-record-header"), f.file.substr(0, f.file_hdr + 5));
        put(dir, name("cut-record-data"), f.file.substr(0, f.file_hdr + 40));
        const uint32_t lengths[] = {0, 13, 65535 + 14 + 1, 0xFFFFFFFF};
        const char* names[] = {"length-0", "length-13", "length-beyond-buffer", "length-all-ones"};
        for (int i = 0; i < 4; ++i) {
            std::string g = f.file;
            if (f.len_bytes == 4) {
                set32(g, f.file_hdr + f.len_at, lengths[i], f.big);
            } else {  // 16 bits: the slice length (0 means the whole packet)
                g[f.file_hdr + f.len_at] = char(lengths[i] >> 8);
                g[f.file_hdr + f.len_at + 1] = char(lengths[i]);
            }
            put(dir, name(names[i]), g);
        }
    }
}

// The tcpdump reader's link layers: the traffic in each link type that it reads, tagged
// frames behind Ethernet and cooked headers, and the first records of the real captures of
// today's link layers (data: tests/data) and their mixed-link-type pcapng file.
void link_layers(const std::string& dir, const std::string& data)
{
    std::vector<Record> t = snap(traffic(), 80);
    struct Layer {
        const char* name;
        Link link;
        uint32_t linktype;
    };
    for (const Layer& l :
         {Layer{"sll", Link::sll, LT_SLL}, Layer{"sll2", Link::sll2, LT_SLL2},
          Layer{"raw101", Link::raw, LT_RAW}, Layer{"raw12", Link::raw, 12},
          Layer{"raw14", Link::raw, 14}, Layer{"ipv4", Link::raw, LT_IPV4},
          Layer{"ipv6", Link::raw, LT_IPV6}, Layer{"null-le", Link::null_le, LT_NULL},
          Layer{"null-be", Link::null_be, LT_NULL}, Layer{"loop", Link::loop, LT_LOOP}})
        put(dir, std::string("link-") + l.name + ".pcap", pcap_file(rewrap(t, l.link), l.linktype));
    const Tags qinq{{0x88a8, 0x63ff}, {0x8100, 0x1017}};
    put(dir, "vlan-8021q.pcap", pcap_file(tag(t, {{0x8100, 0xa07b}})));
    put(dir, "vlan-qinq.pcap", pcap_file(tag(t, qinq)));
    put(dir, "vlan-9100.pcap", pcap_file(tag(t, {{0x9100, 5}, {0x8100, 6}})));
    put(dir, "vlan-sll.pcap", pcap_file(rewrap(tag(t, qinq), Link::sll), LT_SLL));
    put(dir, "vlan-sll2.pcap", pcap_file(rewrap(tag(t, {{0x8100, 7}}), Link::sll2), LT_SLL2));
    if (data.empty())
        return;
    for (const char* name : {"linktwins-ether", "linktwins-sll", "linktwins-sll2",
                             "vlan-8021q-tagged", "vlan-qinq-tagged"}) {
        uint32_t lt = 1;
        std::vector<Record> recs = read_pcap(read_file(data + "/" + name + ".pcap"), &lt);
        if (recs.size() > 12)
            recs.resize(12);
        put(dir, std::string(name) + ".pcap", pcap_file(recs, lt, 128));
    }
    std::string mixed = read_file(data + "/linktypes-mixed.pcapng");
    if (!mixed.empty())
        put(dir, "linktypes-mixed.pcapng", mixed);
}

}  // namespace

//   make_seeds [corpus [data]]: the seeds, in corpus (fuzz/corpus), with those taken from the
//   real captures in data (tests/data) when it is given.
int main(int argc, char* argv[])
{
    if (argc > 2 && std::string(argv[1]) == "--hostile") {
        hostile(argv[2]);
        return 0;
    }
    std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
    mkdir(root.c_str(), 0755);
    std::vector<Record> t = traffic();
    put(root + "/reader_tcpdump", "conn.pcap", pcap_file(t));
    put(root + "/reader_tcpdump", "snap60.pcap", pcap_file(snap(t, 60)));
    put(root + "/reader_tcpdump", "slip.pcap", pcap_file(snap(t, 60), 8));
    link_layers(root + "/reader_tcpdump", argc > 2 ? argv[2] : "");
    put(root + "/reader_snoop", "vlan.snoop", snoop_file(tag(snap(t, 80), {{0x8100, 0xa07b}})));
    put(root + "/reader_snoop", "conn.snoop", snoop_file(t));
    put(root + "/reader_etherpeek", "conn5.ep", ep_file(t, 5));
    put(root + "/reader_etherpeek", "conn6.ep", ep_file(snap(t, 60), 6));
    put(root + "/reader_netm", "conn3.netm", netm_file(t, 3));
    put(root + "/reader_netm", "conn4.netm", netm_file(t, 4));
    // With TCP over IPv6 in turn with IPv4.
    std::vector<Record> t6 = traffic6();
    std::vector<Record> both = t6;
    both.insert(both.end(), t.begin(), t.end());
    put(root + "/reader_tcpdump", "conn6.pcap", pcap_file(both));
    put(root + "/reader_tcpdump", "conn6-sll2.pcap", pcap_file(rewrap(both, Link::sll2), LT_SLL2));
    put(root + "/reader_tcpdump", "conn6-raw.pcap", pcap_file(rewrap(both, Link::raw), LT_RAW));
    put(root + "/reader_tcpdump", "conn6-null.pcap",
        pcap_file(rewrap(both, Link::null_le), LT_NULL));
    put(root + "/reader_tcpdump", "conn6-vlan.pcap", pcap_file(tag(both, {{0x8100, 7}})));
    put(root + "/reader_snoop", "conn6-vlan.snoop",
        snoop_file(tag(both, {{0x88a8, 3}, {0x8100, 7}})));
    put(root + "/reader_tcpdump", "snap80-6.pcap", pcap_file(snap(t6, 80)));
    put(root + "/reader_snoop", "conn6.snoop", snoop_file(both));
    put(root + "/reader_etherpeek", "conn6-5.ep", ep_file(both, 5));
    put(root + "/reader_netm", "conn6-4.netm", netm_file(both, 4));

    // Packet target: settings byte, then [time][length][bytes] per packet (IP header on).
    std::string pk(1, char(0x0f));
    for (const Record& r : t) {
        if (r.data.size() < 14 + 10)
            continue;
        size_t n = r.data.size() - 14;
        pk.push_back(char(10));
        pk.push_back(char(n >> 8));
        pk.push_back(char(n));
        pk.append(r.data.begin() + 14, r.data.end());
    }
    put(root + "/packet", "conn.bin", pk);
    pk[0] = char(0x4f);  // the dump with VLAN tags
    put(root + "/packet", "conn-tags.bin", pk);
    std::string pk6(1, char(0x0f));
    for (const Record& r : t6) {
        size_t n = r.data.size() - 14;
        pk6.push_back(char(10));
        pk6.push_back(char(n >> 8));
        pk6.push_back(char(n));
        pk6.append(r.data.begin() + 14, r.data.end());
    }
    put(root + "/packet", "conn6.bin", pk6);

    put(root + "/args", "long.bin", std::string("-lrW\0-S\0-A5\0-B2\0-E100\0+S\0file", 29));
    put(root + "/args", "select.bin", std::string("-o3\0-i5\0-H81\0-dd\0file\0-x", 24));
    put(root + "/args", "usage.bin", std::string("-q", 2));
    put(root + "/args", "ipv6.bin", std::string("-6n\0+6\0-6\0file", 14));
    return 0;
}
