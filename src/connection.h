// The connection record: a pair of endpoints, its two directions and their segment stores.
#ifndef SEGSCOPE_CONNECTION_H
#define SEGSCOPE_CONNECTION_H

#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "config.h"
#include "util.h"

// A graph handle: an index into the graph writer's table (plotter.h), or NO_PLOTTER.
using PLOTTER = int;
constexpr PLOTTER NO_PLOTTER = -1;

struct MFILE;  // a managed output file (mfiles.h)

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

// The key of a connection: its endpoints' addresses and ports. An IPv4 address is kept as
// carried in the IP header (network byte order in memory); an IPv6 address is kept whole in the
// record's v6_addrs, and here as a 32-bit fold of it, which only narrows the search (the lookup
// compares the whole addresses of a record whose fold matches).
struct pair_addr {
    uint32_t a_addr;
    uint32_t b_addr;
    uint16_t a_port;
    uint16_t b_port;
    uint16_t hash;
    uint8_t v6;      // the addresses are IPv6 ones
    uint8_t unused;  // 0: compared with hash and v6 as one word
};

struct tcb {
    // What every traced packet and the brief report read: the whole of a direction that a run
    // without the rest of the analysis keeps (TCB_BRIEF_SIZE, see records_cut).
    tcp_pair* owner;
    tcb* reverse;
    seq_quad** seq_quads;  // four quadrants: the table of a quad_store; null in a brief record
    char* host_letter;
    PLOTTER tsg_plotter;
    uint32_t last_ack;
    uint32_t syn_seq;
    uint32_t pkts_sent;
    uint32_t ack_pkts_sent;
    uint8_t syns_sent;
    uint8_t fins_sent;
    uint8_t resets_sent;
    uint8_t init_win_done;

    // The rest of the analysis. Read for every packet: kept with the counters below.
    timeval last_ack_time;  // seconds -1: no ACK sent yet
    uint32_t last_win_edge;

    uint32_t mss_requested;
    uint8_t req_ws;
    uint8_t req_ts;
    uint8_t req_sack;
    uint8_t adv_wind_scale;

    uint32_t data_bytes_sent;
    uint32_t data_pkts_sent;
    uint32_t rexmt_data_bytes;
    uint32_t rexmt_data_pkts;
    uint32_t max_win_adv;  // scaled windows, in bytes
    uint32_t min_win_adv;
    uint32_t win_adv_sum;
    uint32_t zero_win_adv;
    uint32_t min_segm_size;
    uint32_t max_segm_size;
    uint32_t outoforder_pkts;
    uint32_t sacks_sent;
    uint32_t init_win_bytes;
    uint32_t init_win_pkts;
    uint32_t max_cwin;
    uint32_t min_cwin;
    uint32_t cwin_sum;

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
};

// The part of a direction that a brief record keeps: the fields before last_ack_time.
constexpr size_t TCB_BRIEF_SIZE = offsetof(tcb, last_ack_time);
static_assert(TCB_BRIEF_SIZE % alignof(tcb) == 0, "a brief direction must keep the next aligned");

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
    // The two directions, in the record's block after it and the modules' room (NewConn):
    // whole, or in a brief record only their first TCB_BRIEF_SIZE bytes.
    tcb* a2b;
    tcb* b2a;
    tcp_pair* bucket_next;
    tcp_pair* bucket_prev;  // beside the chain: the record before this one (null at the head)
    // IPv6: A's address, then B's (16 bytes each, as carried in the header), kept at the end of
    // the block of the record's texts; null for IPv4.
    const u_char* v6_addrs;
};

// Whether records are brief: only the fields of the brief report and of what every packet
// reads (the first TCB_BRIEF_SIZE bytes of a direction). Set before the first packet, when no
// output the run asks for reads more (PlanAnalysis); false until then.
inline bool records_cut = false;

// Room for the modules' state of each connection, in the record's block between the record and
// its directions (NewConn), so that a module finds it without a lookup of its own, on the lines
// after the record's first, which the lookup of every packet reads. A module takes its part
// (TakeConnRoom) in its init, before the first packet. Zero-filled with the record; the module
// frees what it hangs on it before the connection table is reset.
inline size_t conn_room = 0;
constexpr size_t CONN_ROOM_ALIGN = alignof(tcb);  // each part's alignment
static_assert(sizeof(tcp_pair) % CONN_ROOM_ALIGN == 0);
static_assert(TCB_BRIEF_SIZE % CONN_ROOM_ALIGN == 0);
inline size_t TakeConnRoom(size_t bytes)
{
    size_t at = conn_room;
    conn_room += (bytes + CONN_ROOM_ALIGN - 1) & ~(CONN_ROOM_ALIGN - 1);
    return at;
}
// The part of the room at offset `at` of a record that NewConn made.
inline void* ConnRoom(const tcp_pair* ptp, size_t at)
{
    return const_cast<char*>(reinterpret_cast<const char*>(ptp)) + sizeof(tcp_pair) + at;
}

// A record and its two directions in one block, as NewConn lays them out without the modules'
// room: for a record that NewConn does not make (the tests', the CSV header's walk).
struct conn_block {
    tcp_pair pair;
    tcb dirs[2];
};
// The block's record, its directions wired to it.
inline tcp_pair* wire_block(conn_block* b)
{
    tcp_pair* p = &b->pair;
    p->a2b = &b->dirs[0];
    p->b2a = &b->dirs[1];
    p->a2b->owner = p->b2a->owner = p;
    p->a2b->reverse = p->b2a;
    p->b2a->reverse = p->a2b;
    return p;
}

// The endpoints of a direction in the order its graphs' titles name them: its sender, then
// its receiver.
inline const char* sender_name(const tcb* d)
{
    return d == d->owner->a2b ? d->owner->a_name : d->owner->b_name;
}
inline const char* receiver_name(const tcb* d) { return sender_name(d->reverse); }

// The endpoints of a connection as the packets carry them: the address family (AF_INET or
// AF_INET6), A's and B's addresses in network byte order (4 or 16 bytes each) and their ports.
// For what identifies a connection outside segscope (a flow hash of the addresses and ports).
struct conn_endpoints {
    int family;
    size_t addr_len;
    const u_char* a_addr;
    const u_char* b_addr;
    uint16_t a_port;
    uint16_t b_port;
};
inline conn_endpoints endpoints_of(const tcp_pair* ptp)
{
    if (ptp->addr.v6)
        return conn_endpoints{
            AF_INET6, 16, ptp->v6_addrs, ptp->v6_addrs + 16, ptp->addr.a_port, ptp->addr.b_port};
    return conn_endpoints{AF_INET,
                          4,
                          reinterpret_cast<const u_char*>(&ptp->addr.a_addr),
                          reinterpret_cast<const u_char*>(&ptp->addr.b_addr),
                          ptp->addr.a_port,
                          ptp->addr.b_port};
}

// MallocZ makes the records: zero bytes must be a valid record, with nothing to construct.
static_assert(std::is_trivial_v<tcp_pair>, "tcp_pair is allocated by MallocZ: keep it (and tcb) "
                                           "of plain fields, without constructors or initialisers");
static_assert(std::is_trivial_v<sent_seg>, "sent_seg is allocated by MallocZ: plain fields only");
static_assert(std::is_trivial_v<seq_quad>, "seq_quad is zero-filled in place: plain fields only");
// The layout the fields were ordered for (64-bit): a direction is eight cache lines, of which a
// brief one keeps 56 bytes; the record has no padding between its fields.
static_assert(sizeof(void*) != 8 || (sizeof(tcb) == 512 && TCB_BRIEF_SIZE == 56),
              "tcb changed size: put a new field where its use puts it (with what every packet and "
              "the brief report read, before last_ack_time; with the per-packet counters; or "
              "with the rarely read graph and RTT fields), in fours of one byte and pairs of "
              "four, measure bench/run.sh, then set the new sizes here");
// conn_ix fills what was padding before the first pointer: the record keeps its size.
static_assert(sizeof(void*) != 8 || offsetof(tcp_pair, a_name) == 32,
              "tcp_pair's fields before a_name no longer fill its first 32 bytes: keep them "
              "free of padding");
static_assert(sizeof(void*) != 8 || sizeof(tcp_pair) == 120,
              "tcp_pair changed size: keep its fields free of padding, measure bench/run.sh "
              "(bytes/conn), then set the new size here");

constexpr int A2B = 1;
constexpr int B2A = -1;

// The records of the run in creation order: ttp[i] is connection number i + 1. The connection
// table (conn_table.h) makes and grows them.
inline tcp_pair** ttp = nullptr;
inline int max_tcp_pairs = INITIAL_TCP_PAIRS;  // the length of ttp
inline int num_tcp_pairs = -1;                 // the index of the last record made

#endif
