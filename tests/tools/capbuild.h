// Capture builder for the tests: TCP/IP frames and writers of the four capture formats.
#ifndef SEGSCOPE_TESTS_CAPBUILD_H
#define SEGSCOPE_TESTS_CAPBUILD_H

#include <cstdint>
#include <string>
#include <vector>

namespace capbuild {

using Bytes = std::vector<uint8_t>;

// One record of a capture: the captured bytes (link header first) and the length on the wire.
struct Record {
    uint32_t sec = 0;
    uint32_t usec = 0;
    Bytes data;
    uint32_t wire_len = 0;  // 0: the length of data
    uint32_t drops = 0;     // snoop: packets the capture lost before this record since the first
};

uint32_t ip4(int a, int b, int c, int d);
// The 16 bytes of an IPv6 address written as text ("fd23:6::1").
Bytes ip6(const char* text);

// IPv6 extension headers, to be concatenated in front of the TCP header (each names the header
// after it, `next`): a hop-by-hop, routing or destination options header (types 0, 43, 60) of
// len bytes (a multiple of 8; after its first two bytes one PadN option, as options headers
// have: segscope reads only the first two bytes of any of them); a fragment header (offset in
// bytes, a multiple of 8); an authentication header of len bytes (a multiple of 4, at least
// 12).
Bytes ext_hdr(uint8_t next, size_t len);
Bytes ext_frag(uint8_t next, uint16_t offset, bool more, uint32_t id = 0x2323);
Bytes ext_ah(uint8_t next, size_t len);
constexpr uint8_t HOPOPTS = 0, ROUTING = 43, FRAGMENT = 44, AH = 51, DSTOPTS = 60;

// TCP options, to be concatenated; pad() fills to a multiple of 4 with no-operations.
Bytes opt_mss(uint16_t mss);
Bytes opt_ws(uint8_t shift);
Bytes opt_ts(uint32_t val, uint32_t ecr);
Bytes opt_sackperm();
Bytes opt_sack(const std::vector<std::pair<uint32_t, uint32_t>>& blocks);
Bytes opt_nop();
Bytes pad(Bytes opts);
Bytes operator+(Bytes a, const Bytes& b);

struct TcpSeg {
    uint32_t src = 0, dst = 0;
    uint16_t sport = 0, dport = 0;
    uint32_t seq = 0, ack = 0;
    uint8_t flags = 0;
    uint16_t win = 65535;
    Bytes opts;         // length a multiple of 4
    Bytes payload;      // bytes put in the frame
    int extra_len = 0;  // payload bytes counted in the IP length but not put in the frame
    int ip_version = 4;
    int ip_proto = 6;
    // TCP over IPv6 when both are set (16 bytes each): the IPv6 header's next header is
    // ext_first (6, or the type of the first extension header in ext).
    Bytes src6, dst6;
    Bytes ext;
    uint8_t ext_first = 6;
};

constexpr uint8_t FIN = 1, SYN = 2, RST = 4, PSH = 8, ACK = 16, URG = 32;

// Ethernet + IPv4 + TCP frame (Ethernet + IPv6 + extension headers + TCP with src6 and dst6).
Bytes tcp_frame(const TcpSeg& s);
// Ethernet frame of any type around a payload.
Bytes ether_frame(uint16_t type, const Bytes& payload);

// A TCP connection between A and B whose sequence numbers are tracked.
class Conn {
public:
    Conn(std::vector<Record>& out, uint32_t a, uint16_t pa, uint32_t b, uint16_t pb,
         uint32_t isn_a = 1000, uint32_t isn_b = 5000);
    // A connection over IPv6 between the addresses (16 bytes each).
    Conn(std::vector<Record>& out, Bytes a6, uint16_t pa, Bytes b6, uint16_t pb,
         uint32_t isn_a = 1000, uint32_t isn_b = 5000);
    // Sends from A (or B) at the given time with the tracked seq and ack; advances seq.
    Record& send(bool from_a, double t, uint8_t flags, size_t len, Bytes opts = {},
                 Bytes payload = {});
    // Sends with an explicit sequence number (a retransmission); does not advance seq.
    Record& send_seq(bool from_a, double t, uint32_t seq, uint8_t flags, size_t len,
                     Bytes opts = {});
    void handshake(double t, Bytes syn_opts = {}, Bytes synack_opts = {});
    void close(double t);  // FIN from A, ACK, FIN from B, ACK
    uint32_t next_a, next_b;
    // Over IPv6: the extension headers of the segments sent from now on (ext_first the type of
    // the first).
    Bytes ext;
    uint8_t ext_first = 6;

private:
    Record& emit(const TcpSeg& s, double t);
    TcpSeg seg(bool from_a, uint32_t seq, uint8_t flags, Bytes opts, Bytes payload) const;
    std::vector<Record>& out_;
    uint32_t a_, b_;
    uint16_t pa_, pb_;
    Bytes a6_, b6_;
};

// A complete connection from 10.0.0.1:1024 to 10.0.0.2:80 starting at 1 s: SYN, SYN-ACK,
// ACK; 100 bytes from A with PUSH; B acknowledges them; FINs both ways (9 packets).
std::vector<Record> simple_conn();

// Writers. Each returns the whole file.
std::string pcap_file(const std::vector<Record>& recs, uint32_t linktype = 1,
                      uint32_t snaplen = 65535);
std::string snoop_file(const std::vector<Record>& recs);
// EtherPeek: record times are milliseconds after timedate (Macintosh seconds).
std::string ep_file(const std::vector<Record>& recs, int version = 5,
                    uint32_t timedate = 2082844800u + 1000000000u);
std::string netm_file(const std::vector<Record>& recs, int version = 4);

// The link layers of savefiles (libpcap's LINKTYPE_ numbers in the file header).
constexpr uint32_t LT_NULL = 0, LT_ETHER = 1, LT_RAW = 101, LT_LOOP = 108, LT_SLL = 113,
                   LT_IPV4 = 228, LT_IPV6 = 229, LT_SLL2 = 276;
enum class Link { ether, sll, sll2, raw, null_le, null_be, loop };
// The file header's link type of a link layer (LT_RAW for raw; a raw file may also say 12, 14,
// 228 or 229).
uint32_t linktype_of(Link l);
// Ethernet records (tagged or not) rewrapped in another link layer, with the same times: a
// cooked header (the sender's address from the frame, the frame's type as the protocol; tags
// after it, as libpcap writes them), no header, or a 4-byte loopback family (2, or 24 for
// IPv6) in little-endian, big-endian or network order. Captured and wire lengths change by
// the difference of the headers.
std::vector<Record> rewrap(const std::vector<Record>& eth, Link l);
// VLAN tags, outermost first: TPID and TCI.
using Tags = std::vector<std::pair<uint16_t, uint16_t>>;
// Untagged Ethernet records with the tags inserted after their addresses.
std::vector<Record> tag(const std::vector<Record>& eth, const Tags& tags);

// A classic savefile of microsecond stamps in either byte order, as tcpdump writes them: its
// records, and its link type in *linktype. Empty for anything else.
std::vector<Record> read_pcap(const std::string& file, uint32_t* linktype = nullptr);

// pcapng: a section of interfaces and enhanced packet blocks (microsecond stamps). Each
// interface's description is written before the packet `before` (0: at the start).
struct NgInterface {
    uint16_t linktype;
    uint32_t snaplen = 262144;
    size_t before = 0;
};
struct NgPacket {
    uint32_t interface;
    Record rec;
};
std::string pcapng_file(const std::vector<NgInterface>& ifs, const std::vector<NgPacket>& pkts);
// The packets of a little-endian pcapng file's interface n, and its link type in *linktype;
// what tshark and editcap do to split a file whose interfaces differ in link type.
std::vector<Record> pcapng_interface(const std::string& file, uint32_t n, uint32_t* linktype);

// Cuts every record's captured bytes to at most snap bytes (the wire length stays).
std::vector<Record> snap(std::vector<Record> recs, size_t snaplen);

void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);

}  // namespace capbuild

#endif
