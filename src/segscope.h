// segscope: shared types, settings, run state and the declarations of every unit.
#ifndef SEGSCOPE_SEGSCOPE_H
#define SEGSCOPE_SEGSCOPE_H

#include <sys/time.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "config.h"

using u_char = unsigned char;

#define PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

// ---------------------------------------------------------------------------
// Bytes from the capture. A packet is a run of captured bytes that ends at an
// inclusive last-byte pointer; every field is assembled from single bytes so
// neither alignment nor host byte order matter.
inline uint16_t get_be16(const u_char* b) { return uint16_t(b[0] << 8 | b[1]); }
inline uint32_t get_be32(const u_char* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// How many captured bytes start at p, given the packet's last captured byte.
// p may lie past the end (then nothing is captured there); it is only compared.
inline size_t captured_from(const u_char* p, const u_char* plast)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    auto l = reinterpret_cast<uintptr_t>(plast);
    return a > l ? 0 : size_t(l - a) + 1;
}

// A checked view over captured bytes: p[0] .. p[n-1] are captured. Its reads never go beyond
// them: a field that is not captured in full reads as 0. A caller that must tell a missing
// field from a zero one asks has() first.
struct captured_bytes {
    const u_char* p;
    size_t n;
    bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
    u_char u8(size_t off) const { return has(off, 1) ? p[off] : 0; }
    uint16_t be16(size_t off) const { return has(off, 2) ? get_be16(p + off) : 0; }
    uint32_t be32(size_t off) const { return has(off, 4) ? get_be32(p + off) : 0; }
};

// Link header fields: the type of an Ethernet-layout header, and the type of IPv4.
constexpr size_t ETHER_TYPE_AT = 12;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
inline uint16_t ether_type(const u_char* phys) { return get_be16(phys + ETHER_TYPE_AT); }

// IPv4 header fields (offsets into the header).
constexpr size_t IP_HDR_MIN = 20;
constexpr size_t IP_PROTO_AT = 9;  // a record whose byte here was not captured is no packet
constexpr unsigned IPPROTO_TCP_ = 6;
inline unsigned ip_version(const u_char* ip) { return ip[0] >> 4; }
inline unsigned ip_hl_bytes(const u_char* ip) { return unsigned(ip[0] & 0x0f) * 4; }
inline unsigned ip_proto(const u_char* ip) { return ip[IP_PROTO_AT]; }

// TCP flags.
constexpr u_char TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10,
                 TH_URG = 0x20;
constexpr size_t TCP_HDR_MIN = 20;
// TCP header fields (of a header whose 20 fixed bytes are captured).
inline u_char tcp_flags(const u_char* tcp) { return tcp[13]; }
inline unsigned tcp_hl_bytes(const u_char* tcp) { return 4 * unsigned(tcp[12] >> 4); }

// Writes the decimal digits of v at p, at least min_digits of them (leading zeros); returns
// the end. For output on hot paths, where a formatted write per number costs too much.
inline char* PutDecimal(char* p, uint32_t v, int min_digits = 1)
{
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < min_digits)
        tmp[n++] = '0';
    while (n)
        *p++ = tmp[--n];
    return p;
}

// Run-long signed counters wrap instead of overflowing.
inline void wrap_inc(int& counter) { counter = int(unsigned(counter) + 1u); }

// A double truncated toward zero and taken modulo 2^32, as a C conversion through a wide
// integer does; values beyond any integer (or not numbers) give 0.
inline uint32_t u32_trunc(double d)
{
    if (!(d > -9.2e18 && d < 9.2e18))
        return 0;
    return uint32_t(uint64_t(int64_t(d)));
}

// A number read as atoi reads it (blanks, a sign, digits up to the first other character,
// 0 when there are none), clamped to the range of an int instead of overflowing.
int AtoiClamped(const char* s);

// ---------------------------------------------------------------------------
// What the decoding of a TCP packet found. Only a decoded segment is traced.
enum seg_status : uint8_t {
    SEG_DECODED,
    SEG_CUT_SHORT,     // the TCP header's 20 fixed bytes were not captured
    SEG_BAD_IP_HLEN,   // IP header length below 5 words: the TCP header would start inside it
    SEG_BAD_TCP_HLEN,  // TCP data offset below 5 words (the fixed fields are decoded)
};

// One TCP segment as captured, decoded once per packet by the processing loop: where its
// headers are, their lengths, the payload length and the fixed fields of the TCP header. The
// packet dump and the segment analysis read it (the HTTP module, which gets the packet as
// every module does, decodes it for itself). Only a segment whose TCP header (its 20 fixed bytes)
// was captured, and whose header lengths are at least the fixed headers', is decoded; its
// options and payload may be cut short.
struct tcp_segment {
    seg_status status;
    // ip, plast and ip_hlen are set whatever the status; the other fields from
    // SEG_BAD_TCP_HLEN on.
    const u_char* ip;     // the IPv4 header
    const u_char* tcp;    // the TCP header
    const u_char* plast;  // the last captured byte of the packet
    unsigned ip_hlen;     // IP header length in bytes (4 × the header length field)
    unsigned tcp_hlen;    // TCP header length in bytes (4 × the data offset)
    // The payload length from the headers, not from what was captured: the IP total length
    // less both header lengths. Headers longer than the datagram contradict it: no payload.
    uint32_t data_len;
    uint16_t sport, dport;
    uint32_t seq, ack;
    uint16_t win;
    u_char flags;
    bool syn() const { return flags & TH_SYN; }
    bool fin() const { return flags & TH_FIN; }
    bool rst() const { return flags & TH_RST; }
    bool push() const { return flags & TH_PUSH; }
    bool ackf() const { return flags & TH_ACK; }
    // The payload that was captured.
    captured_bytes payload() const
    {
        size_t cap = captured_from(tcp, plast);
        return captured_bytes{tcp + tcp_hlen, cap > tcp_hlen ? cap - tcp_hlen : 0};
    }
};

// Decodes the segment of an IPv4 packet; false when it is not decoded (seg->status says why):
// its TCP header was not captured in full, or a header length is below the fixed header's.
inline bool DecodeSegment(const u_char* ip, const u_char* plast, tcp_segment* seg)
{
    unsigned ihl = ip_hl_bytes(ip);
    seg->ip = ip;
    seg->plast = plast;
    seg->ip_hlen = ihl;
    if (ihl < IP_HDR_MIN) {
        seg->status = SEG_BAD_IP_HLEN;
        return false;
    }
    if (captured_from(ip, plast) < ihl + TCP_HDR_MIN) {
        seg->status = SEG_CUT_SHORT;
        return false;
    }
    // From here on the 20 fixed bytes of the TCP header are captured, and with them the IP
    // header before it.
    const u_char* tcp = ip + ihl;
    seg->tcp = tcp;
    seg->tcp_hlen = tcp_hl_bytes(tcp);
    long dlen = long(get_be16(ip + 2)) - long(ihl) - long(seg->tcp_hlen);
    seg->data_len = dlen > 0 ? uint32_t(dlen) : 0;
    seg->sport = get_be16(tcp);
    seg->dport = get_be16(tcp + 2);
    seg->seq = get_be32(tcp + 4);
    seg->ack = get_be32(tcp + 8);
    seg->flags = tcp_flags(tcp);
    seg->win = get_be16(tcp + 14);
    seg->status = seg->tcp_hlen < TCP_HDR_MIN ? SEG_BAD_TCP_HLEN : SEG_DECODED;
    return seg->status == SEG_DECODED;
}

// A private copy of a text, allocated as MallocZ allocates.
char* CopyText(const char* s);

// ---------------------------------------------------------------------------
// Reader contract.
constexpr int PHYS_ETHER = 1;
using pread_f = int(timeval* ptime, int* plen, int* ptlen, const u_char** pphys, int* pphystype,
                    const u_char** ppip, const u_char** pplast);

// ---------------------------------------------------------------------------
// Graph handles and managed files.
using PLOTTER = int;
constexpr PLOTTER NO_PLOTTER = -1;

// An open managed file: its descriptor and what was written to it and is not yet passed to
// the system. The managed files write through these rather than through the C library's
// streams, whose closing walks the list of every open stream (quadratic with thousands of
// graph files open).
struct mstream {
    int fd;
    int err;       // the error of the first write that failed (0: none); later data is dropped
    uint32_t len;  // bytes waiting in buf
    uint32_t cap;  // size of buf, which grows with what the file is given
    char* buf;
};

struct MFILE {
    mstream* stream;  // null while the layer has closed the file
    char* fname;
    MFILE* next;
    MFILE* prev;
};

// ---------------------------------------------------------------------------
// Segment store of one direction.
struct sent_seg {
    uint32_t seq_first;
    uint32_t seq_last;  // inclusive
    bool acked;
    uint8_t retrans;
    timeval time;  // latest transmission
    sent_seg* next;
    sent_seg* prev;
};

struct seq_quad {
    sent_seg* head;
    sent_seg* tail;
    seq_quad* prev;
    seq_quad* next;
};

// The segment store of one direction, kept inside its tcb: the table of the four quadrants
// (what seq_quads points to) and, next to it, the place of each quadrant's record, which
// exists while its table entry is set. The store is read for nearly every packet; in the
// record it shares the cache lines of the direction's counters.
struct quad_store {
    seq_quad* table[4];
    seq_quad slot[4];
};

// ---------------------------------------------------------------------------
// Connection record.
struct tcp_pair;

struct pair_addr {
    uint32_t a_addr;  // as carried in the IP header (network byte order in memory)
    uint32_t b_addr;
    uint16_t a_port;
    uint16_t b_port;
    uint16_t hash;
};

struct tcb {
    tcp_pair* owner;
    tcb* reverse;
    // Read for every packet: kept with the counters below, on the record's first lines.
    seq_quad** seq_quads;  // four quadrants: the table of a quad_store
    PLOTTER tsg_plotter;

    uint32_t last_ack;
    uint32_t syn_seq;
    uint32_t last_win_edge;
    timeval last_ack_time;  // seconds -1: no ACK sent yet

    uint32_t mss_requested;
    uint8_t req_ws;
    uint8_t req_ts;
    uint8_t req_sack;
    uint8_t adv_wind_scale;

    uint32_t data_bytes_sent;
    uint32_t data_pkts_sent;
    uint32_t rexmt_data_bytes;
    uint32_t rexmt_data_pkts;
    uint32_t ack_pkts_sent;
    uint32_t max_win_adv;  // scaled windows, in bytes
    uint32_t min_win_adv;
    uint32_t win_adv_sum;
    uint32_t zero_win_adv;
    uint32_t pkts_sent;
    uint32_t min_segm_size;
    uint32_t max_segm_size;
    uint32_t outoforder_pkts;
    uint32_t sacks_sent;
    uint32_t init_win_bytes;
    uint32_t init_win_pkts;
    uint32_t max_cwin;
    uint32_t min_cwin;
    uint32_t cwin_sum;
    uint8_t syns_sent;
    uint8_t fins_sent;
    uint8_t resets_sent;
    uint8_t init_win_done;

    // (Fields of four bytes in pairs and of one byte in fours: no padding between them.)
    // RTT of ranges sent once (microseconds)
    uint32_t rtt_min;
    uint32_t rtt_max;
    uint32_t rtt_samples;
    // RTT of retransmitted ranges, from their last transmission (microseconds)
    uint32_t rtt_last_min;
    uint32_t rtt_last_max;
    uint32_t rtt_last_samples;
    double rtt_sum;
    double rtt_sum_sq;
    double rtt_last_sum;
    double rtt_last_sum_sq;
    uint32_t ambiguous_acks;
    uint32_t segs_cum_acked;
    uint32_t unknown_acks;
    uint32_t duplicate_acks;
    quad_store quads;  // the store seq_quads points to

    uint32_t max_retrans;
    uint32_t min_retr_time;  // microseconds
    uint32_t max_retr_time;
    uint32_t retr_time_samples;
    double retr_time_sum;
    double retr_time_sum_sq;

    timeval tput_start;
    double tput_avg_prev;
    int32_t tput_bytes;
    uint32_t tput_pkts;
    double tput_total_prev;
    PLOTTER tput_plotter;
    PLOTTER rtt_plotter;
    timeval tput_prev_time;

    MFILE* rtt_dump_file;
    uint32_t rtt_prev_sample;  // microseconds
    timeval rtt_prev_time;

    char* host_letter;
};

struct tcp_pair {
    uint8_t ignored;
    uint8_t inactive;
    // The length of the brief report's endpoint text ("%s - %s (%s2%s)" of the names and
    // letters), known when the record is made: the report's width is then found without
    // reading every connection's names again.
    uint16_t endpoint_len;
    uint32_t total_pkts;
    pair_addr addr;
    // The stamp of the record's latest move to the head of its chain, which orders the chain
    // (see trace.cpp).
    uint32_t chain_stamp;
    uint32_t conn_ix;  // the record's place in ttp: its connection number less one
    char* a_name;
    char* b_name;
    timeval first_time;
    timeval last_time;
    tcb a2b;
    tcb b2a;
    tcp_pair* bucket_next;
    tcp_pair* bucket_prev;  // beside the chain: the record before this one (null at the head)
};

// The endpoints of a direction in the order its graphs' titles name them: its sender, then
// its receiver.
inline const char* sender_name(const tcb* d)
{
    return d == &d->owner->a2b ? d->owner->a_name : d->owner->b_name;
}
inline const char* receiver_name(const tcb* d) { return sender_name(d->reverse); }

static_assert(std::is_trivial_v<tcp_pair>);
// conn_ix fills what was padding before the first pointer: the record keeps its size.
static_assert(sizeof(void*) != 8 || offsetof(tcp_pair, a_name) == 32);
// The layout the fields were ordered for (64-bit): a direction is eight cache lines, the record
// has no padding between its fields.
static_assert(sizeof(void*) != 8 || sizeof(tcb) == 512);
static_assert(sizeof(void*) != 8 || sizeof(tcp_pair) == 1120);
static_assert(std::is_trivial_v<sent_seg>);
static_assert(std::is_trivial_v<seq_quad>);
static_assert(std::is_trivial_v<MFILE>);
static_assert(std::is_trivial_v<mstream>);

constexpr int A2B = 1;
constexpr int B2A = -1;

// ---------------------------------------------------------------------------
// TCP options of one header.
constexpr int MAX_SACKS = 10;
struct sack_block {
    uint32_t left_edge;
    uint32_t right_edge;
};
// The options that a header carried are in `present`: a value field holds all ones while its
// option is absent, and an option may carry all ones itself (an MSS of 65535, a timestamp of
// 2^32 - 1).
constexpr uint8_t OPT_MSS = 1, OPT_WS = 2, OPT_TS = 4;
struct tcp_options {
    uint16_t mss;
    uint8_t ws;
    uint32_t tsval;
    uint32_t tsecr;
    uint8_t sack_req;
    int8_t sack_count;
    uint8_t present;  // OPT_MSS, OPT_WS, OPT_TS of the options read
    sack_block sacks[MAX_SACKS];
};

// ---------------------------------------------------------------------------
// What the segment analysis learnt of the segment in hand, for a module that needs more than
// the packet (the losses and limits module): dotrace fills it while segment_facts_wanted is
// set (a module's init sets it), and it holds for the module read routines of that packet.
// While no module wants it, the analysis only tests the flag.
struct segment_facts {
    bool traced;  // false when the packet was not traced or its connection is ignored
    // The decoded segment's fields that a module reads (copies: the segment may be gone).
    uint32_t seq, ack;
    uint32_t data_len;
    u_char flags;
    tcb* sender;              // the direction that sent it
    const tcp_options* opts;  // its options, as ParseOptions read them
    int rex;                  // bytes of its data that the sender's segment store held before
    bool out_of_order;        // new bytes in a hole below data stored before
    // The first stored range its data fell on (rex > 0): the range and its previous
    // transmission, as rexmit_timing found them before restarting the range's clock.
    bool resent_known;
    uint32_t resent_first, resent_last;
    timeval resent_prev_time;
    // The RTT sample that its acknowledgement took of a range sent once (microseconds).
    bool rtt_known;
    double rtt;
};
inline bool segment_facts_wanted = false;
inline segment_facts seg_facts;

// ---------------------------------------------------------------------------
// Settings: written by ParseArgs before the first file is read; read-only afterwards.
inline bool printbrief = true;         // -b -l +b +l  one-line connection reports
inline bool printtrunc = false;        // -w +w        warn about packets too short to process
inline bool print_rtt = false;         // -r +r        RTT statistics in the long report
inline bool print_cwin = false;        // -W +W        congestion window in the long report
inline bool graph_tsg = false;         // -S -G +S     time-sequence graphs
inline bool graph_rtt = false;         // -R -G +R     RTT sample graphs
inline bool graph_tput = false;        // -T -G +T     throughput graphs
inline bool colorplot = true;          // -C -M +C +M  colour graphs
inline bool hex = true;                // -X -D +X +D  numbers in hexadecimal
inline bool ignore_non_comp = false;   // -c +c        leave out incomplete connections
inline bool printem = false;           // -p +p        print every packet
inline bool printticks = false;        // -t +t        progress ticks
inline bool nonames = false;           // -n +n        no name resolution
inline bool use_short_names = false;   // -s +s        host names without their domain
inline bool dump_rtt = false;          // -Z +Z        raw RTT sample files
inline int debug = 0;                  // -d           debug level
inline uint32_t beginpnum = 0;         // -BN          first packet number analysed
inline uint32_t endpnum = 0xFFFFFFFF;  // -EN          last packet number analysed
inline int thru_interval = 10;         // -AN          segments per throughput point
inline bool show_zero_window = true;   //              zero-window marks
inline bool show_rexmit = true;        //              retransmission marks
inline bool show_out_order = true;     //              out-of-order marks
inline bool show_sacks = true;         //              SACK marks

// Graph colours.
inline const char* window_color = "yellow";
inline const char* ack_color = "green";
inline const char* sack_color = "purple";
inline const char* data_color = "white";
inline const char* retrans_color = "red";
inline const char* out_order_color = "pink";
inline const char* text_color = "magenta";
inline const char* default_color = "white";
inline const char* synfin_color = "orange";
inline const char* push_color = "white";

// ---------------------------------------------------------------------------
// Run state.
inline int pnum = 0;                   // number of the packet in hand, over the whole run
inline timeval current_time = {0, 0};  // capture time of the packet in hand
inline unsigned long filesize = 0;     // size of the current capture file
inline char** filenames = nullptr;     // file names left after option parsing
inline int ctrunc = 0;                 // packets or options too short to process
inline int tcp_packets_seen = 0;
inline int tcp_packets_traced = 0;
inline bool output_lost = false;  // data written to an output file did not reach it
// The capture tool's own drops, where a file records them (a snoop record counts the packets
// lost before it since the file's first record): whether a file of the run records them, and
// the count of the record in hand.
inline bool capture_drops_recorded = false;
inline uint32_t capture_drops = 0;
// The interrupt that arrived while its handler was installed, 0 while none did. The handler
// only records it; the processing loop acts on it between packets.
inline volatile sig_atomic_t quit_signal = 0;

// Connection table.
inline tcp_pair** ttp = nullptr;
inline int max_tcp_pairs = INITIAL_TCP_PAIRS;
inline int num_tcp_pairs = -1;
inline uint8_t* ignore_flags = nullptr;
inline bool ignore_unlisted = false;
inline bool only_mode = false;
inline int search_count = 0;
inline bool trace_ready = false;

// ---------------------------------------------------------------------------
// segscope.cpp
void* MallocZ(size_t size);
void* ReallocZ(void* block, size_t old_size, size_t new_size);
// Microseconds from t1 to t2 (negative when t2 is earlier).
inline double elapsed(timeval t1, timeval t2)
{
    long long sec = (long long)t2.tv_sec - (long long)t1.tv_sec;
    long long usec = (long long)t2.tv_usec - (long long)t1.tv_usec;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    return double(sec) * 1000000.0 + double(usec);
}
void ParseArgs(int& argc, char* argv[]);
[[noreturn]] void PrintUsage();
void PrintVersion();
void ListFormats();
void ListModules();
void DumpFlags();
void ProcessFile();
void QuitSig(int sig);
void InitModules(int argc, char* argv[]);
void ModulesPerPacket(const u_char* pip, tcp_pair* ptp, const u_char* plast);
void FinishModules();
int segscope_main(int argc, char* argv[]);
inline const char* progname = "segscope";

// trace.cpp
void trace_init();
void trace_done();
// Forgets every connection (the table, its chains, the counters of the run), as at start.
// For tests, each of which wants a table of its own.
void trace_reset();
tcp_pair* dotrace(const u_char* ip, const u_char* plast);
// The same for a segment that the caller decoded (or found not to be decodable).
tcp_pair* dotrace(const tcp_segment& seg);
tcp_pair* FindConn(const u_char* ip, const u_char* tcp, int* pdir);
tcp_pair* NewConn(const u_char* ip, const u_char* tcp);
void GrowConnTable(int n);
tcp_options* ParseOptions(const u_char* tcp, const u_char* plast);
void IgnoreConn(int n);
void OnlyConn(int n);

// thruput.cpp
void DoThru(tcb* ptcb, int nbytes);

// rexmit.cpp
int rexmit(tcb* ptcb, uint32_t seq, uint32_t len, bool* pout_order);
// The quadrant of seq in a direction's table, re-centring the window on it; a quadrant that
// comes to life takes its place among the direction's slots (the quad_store's).
seq_quad* quad_for_seq(seq_quad** seq_quads, seq_quad* slots, uint32_t seq);
int store_piece(tcb* ptcb, seq_quad* pquad, uint32_t seq, uint32_t len, bool* pout_order);
sent_seg* new_sent_seg(uint32_t seq, uint32_t len);
void link_sent_seg(seq_quad* pquad, sent_seg* pseg, sent_seg* before, sent_seg* after);
void free_quad(seq_quad** ppquad);
// Releases a direction's whole store (the quadrants and their ranges, kept for reuse).
void free_store(seq_quad** seq_quads);
// Gives the ranges kept for reuse back to the system. For tests, with trace_reset.
void rexmit_reset();
void rexmit_timing(tcb* ptcb, sent_seg* pseg);
void ack_in(tcb* ptcb, uint32_t ack);
void merge_acked(seq_quad* pquad);
void rtt_sample(tcb* ptcb, sent_seg* pseg);
void rtt_dump_sample(tcb* ptcb, sent_seg* pseg, double etime);
void rtt_graph_sample(tcb* ptcb, sent_seg* pseg, uint32_t etime);

// output.cpp
void PrintTrace(tcp_pair* ptp);
void PrintBrief(tcp_pair* ptp);
bool ConnComplete(const tcp_pair* ptp);
bool ConnReset(const tcp_pair* ptp);
// Forgets the brief report's width, found at its first line. For tests, with trace_reset.
void brief_reset();
// The length of the brief report's endpoint text of a connection.
size_t EndpointTextLen(const tcp_pair* ptp);
double SampleStdev(double sum, double sum2, uint32_t n);

// print.cpp
void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast);
const char* ts2ascii(const timeval* t);
void print_ether_header(const u_char* phys);
void print_ip_header(const u_char* pip, const u_char* plast);
void print_tcp_header(const u_char* pip, const u_char* plast);
// The packet dump of a packet whose TCP segment the caller decoded (pseg null: no TCP
// packet), and of its TCP header.
void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast, const tcp_segment* pseg);
void print_tcp_segment(const tcp_segment& seg);
const char* ParenHostName(const u_char* addr);
const char* ParenServiceName(int port);
void PrintRawData(const char* label, const u_char* first, const u_char* last);

// plotter.cpp
void plot_init();
PLOTTER new_plotter(tcb* ptcb, const char* title, const char* xlabel, const char* ylabel,
                    const char* suffix);
void plotter_done();
// Forgets every graph (their files are the managed-file layer's, see Mreset), as before
// plot_init. For tests.
void plot_reset();
const char* HostLetter(uint32_t ix);
void plotter_temp_color(PLOTTER pl, const char* color);
void plotter_perm_color(PLOTTER pl, const char* color);
void plotter_line(PLOTTER pl, timeval t1, uint32_t y1, timeval t2, uint32_t y2);
void plotter_dline(PLOTTER pl, timeval t1, uint32_t y1, timeval t2, uint32_t y2);
void plotter_diamond(PLOTTER pl, timeval t, uint32_t y);
void plotter_dot(PLOTTER pl, timeval t, uint32_t y);
void plotter_plus(PLOTTER pl, timeval t, uint32_t y);
void plotter_box(PLOTTER pl, timeval t, uint32_t y);
void plotter_arrow(PLOTTER pl, timeval t, uint32_t y, char dir);
void plotter_uarrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_darrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_rarrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_larrow(PLOTTER pl, timeval t, uint32_t y);
void plotter_tick(PLOTTER pl, timeval t, uint32_t y, char dir);
void plotter_dtick(PLOTTER pl, timeval t, uint32_t y);
void plotter_utick(PLOTTER pl, timeval t, uint32_t y);
void plotter_ltick(PLOTTER pl, timeval t, uint32_t y);
void plotter_rtick(PLOTTER pl, timeval t, uint32_t y);
void plotter_htick(PLOTTER pl, timeval t, uint32_t y);
void plotter_vtick(PLOTTER pl, timeval t, uint32_t y);
void plotter_text(PLOTTER pl, timeval t, uint32_t y, const char* where, const char* str);

// mfiles.cpp
void Minit();
MFILE* Mfopen(const char* fname, const char* mode);
int Mfprintf(MFILE* pmf, const char* format, ...) PRINTF_LIKE(2, 3);
// Writes n bytes as they are; returns n, or -1 when the file has lost data.
int Mfwrite(MFILE* pmf, const void* data, size_t n);
int Mvfprintf(MFILE* pmf, const char* format, va_list ap) PRINTF_LIKE(2, 0);
int Mfflush(MFILE* pmf);
int Mfclose(MFILE* pmf);
void Mcheck(MFILE* pmf);
void Mfopen_internal(MFILE* pmf, const char* mode);
// Frees a descriptor for an open outside the layer that failed with EMFILE: closes the least
// recently used managed file, as an Mfopen would. False when no managed file is open.
bool Mfree_one();
// Drops every managed file, unwritten and unclosed by the layer's rules, and starts the lists
// afresh. For tests, each of which wants the layer to itself.
void Mreset();
// An open that failed: the status the run ends with (memory exhausted is 2, as for MallocZ).
inline int OpenFailureStatus(int err) { return err == ENOMEM ? 2 : 255; }

// names.cpp
const char* ServiceName(int port);
const char* HostName(const u_char* addr);
const char* EndpointName(const u_char* addr, int port);
// Forgets the name caches' handles, for a run of the caches started afresh (cainit). For tests.
void names_reset();
// The dotted-decimal text of an IPv4 address (as carried in the header), in a static buffer.
const char* dotted(const u_char* addr);

// mod_http.cpp
int http_init(int argc, char* argv[]);
void http_read(const u_char* pip, tcp_pair* ptp, const u_char* plast);
void http_done();
void http_usage();

// mod_diag.cpp: the losses and limits module (-L)
int diag_init(int argc, char* argv[]);
void diag_read(const u_char* pip, tcp_pair* ptp, const u_char* plast);
void diag_done();
void diag_usage();

// snoop.cpp, etherpeek.cpp, netm.cpp
pread_f* is_snoop();
pread_f* is_EP();
pread_f* is_netm();
inline int netm_oldversion = 0;
inline int mactime = 0;

#endif
