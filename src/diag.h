// Losses and limits: why a transfer went as it did, from what the capture shows at its capture
// point. Each direction of a connection has a small record (diag_dir) that is fed every segment
// of the connection with the fields the segment analysis decoded and the few facts its segment
// store knows (segment_facts); the figures of a direction are then read out by name (diag_emit).
//
// Every data segment that the store held bytes of before, or that brings new bytes below the
// highest sequence number seen, and every window probe or keep-alive gets one class; the time
// of the direction's data transfer is shared out among the limits that held the sender back.
// The rules, their thresholds and how they follow from the round-trip time are in segscope(1)
// ("Losses and limits") and at the functions below; doc/diag.md lists the figures.
#ifndef SEGSCOPE_DIAG_H
#define SEGSCOPE_DIAG_H

#include <cstdint>
#include <type_traits>

#include "segment.h"
#include "tcp_options.h"

// The class of a retransmitted or out-of-order segment.
enum diag_class : uint8_t {
    DC_TIMEOUT,   // resent by a timer: after a silence of an RTT without a loss signal, or of
                  // four RTTs and 200 ms with one; or in a timeout's recovery
    DC_FAST,      // resent after duplicate ACKs or SACK blocks that showed the loss
    DC_UNNEEDED,  // its bytes were acknowledged before it, or a D-SACK reported it a duplicate
    DC_REORDER,   // new bytes below the highest sequence, within half an RTT of the hole
    DC_NETDUP,    // the same segment again within a quarter of an RTT: a copy made by the network
    DC_PROBE,     // a window probe or keep-alive (at most one byte at or below the ACK)
    DC_UNKNOWN,   // no rule decides
    DC_COUNT
};

// What held the sender back over a stretch of its data transfer.
enum diag_limit : uint8_t {
    DL_RWND,   // the data in flight reaches the receiver's window less one MSS
    DL_ZERO,   // the receiver advertises a zero window
    DL_APP,    // nothing in flight, the window open, and no data for longer than an RTT
    DL_CONG,   // data in flight, the window open: the sender's own (congestion) window
    DL_OTHER,  // nothing in flight for an RTT or less
    DL_COUNT
};

struct diag_detail;
struct diag_work;

// An ACK on its way to the sender.
struct lag_ack {
    int64_t t;  // when it passed the capture point
    uint32_t una, wnd;
};

// One direction: its sender's data and the acknowledgements of its receiver. Kept small, as
// every direction of every connection has one; what only a direction with losses, holes or
// SACK blocks needs is in its detail, allocated when first needed.
struct diag_dir {
    // In the order of their use: the first 56 bytes are what most segments read or write (a
    // segment reads of both directions of its connection: the one whose data it carries, the
    // one whose data its ACK acknowledges), then the ACK held on its way; the rest only changes
    // when a stretch ends or an RTT is sampled under load.
    // The receiver's ACKs that passed the capture point and are still on their way to a sender
    // far from it: LAG_ONE (diag.cpp) for one, held below (one); for more, 1 + the index of
    // their ring in the module's pool; 0 when the sender has them all. With its top bit: the
    // sender has them all, the last of them reached it the other bits' microseconds after
    // t_quiet, and no segment of the connection has passed since.
    uint32_t lag;
    uint32_t una;  // the highest cumulative ACK of the receiver
    uint32_t hi;   // end of the highest data seen from the sender (its snd.max here)
    // The window of the latest ACK that has reached the sender (DIR_VIEW_WND: one has).
    uint32_t view_wnd;
    // The latest sign of life of the transfer: the sender's latest data segment or the
    // receiver's latest ACK; before the first data, the time of the SYN.
    int64_t t_quiet;
    // The sender's segment size: the MSS its receiver announced (mss_opt, 0 when none was
    // seen), else the larger of 536 and the largest segment seen.
    uint16_t mss, mss_opt;
    uint8_t flags;    // DIR_* (diag.cpp)
    uint8_t stretch;  // the kind of the running stretch (diag.cpp; 0: no data yet)
    uint8_t dupacks;  // duplicate ACKs at una since it last moved (at most 255)
    // The round trip from the capture point to the receiver and back, microseconds (0: none):
    // the shorter of the SYN's and the segment analysis' shortest sample of the data (rtt_min)
    // as the module saw it after the ACK that took it.
    uint32_t leg;
    // While ACKs are on their way (lag): the highest ACK that has reached the sender.
    uint32_t s_una;
    // Its detail (null until needed); while a loss episode runs (diag.cpp) the episode's
    // working state instead, which holds the detail: what the episode's ACKs read is then one
    // load away.
    union {
        diag_detail* detail;
        diag_work* work;
    };
    int64_t t_state;  // start of the running stretch (microseconds since the epoch)
    // The one ACK on its way while it is the only one (lag LAG_ONE; most of the time: a ring
    // is borrowed for more).
    lag_ack one;
    // RTT samples taken under load (two MSS or more in flight, the receiver holding nothing
    // behind a gap): their count, their mean and the longest, in microseconds.
    uint32_t load_n;
    float load_mean, load_max;
    // Microseconds of the data transfer under each limit. These and the two below are 32-bit:
    // a count that would pass that (over an hour) keeps 2^31 here and the rest in a block the
    // detail points at (diag.cpp add_time), so that no nonzero time is ever held as zero.
    uint32_t lim[DL_COUNT];
    // Time with nothing in flight that counts only if data follows: idle gaps longer than an
    // RTT, and stretches of a zero window.
    uint32_t pend_app, pend_zero;
};

struct diag_pair {
    diag_dir dir[2];  // [0]: data of A (a2b), [1]: data of B (b2a)
};
// The layout the fields were ordered for (64-bit), without padding: what every
// direction of every connection pays for the module. A new field goes into the detail.
static_assert(sizeof(void*) != 8 || sizeof(diag_dir) == 112);
static_assert(std::is_trivial_v<diag_pair>);

// What the segment analysis holds of one direction at the end of the run.
struct diag_side {
    uint32_t wnd;      // its receiver's latest window, scaled
    bool wnd_known;    // its receiver has sent an ACK
    uint32_t rtt_min;  // its shortest RTT sample of a range sent once, microseconds (0: none)
};

// Files the segment (sent by A for dir 0, by B for dir 1) in the pair's two directions, from
// what the segment analysis learnt of it (segment.h) and holds of its connection after it.
void diag_segment(diag_pair* p, int dir, const segment_facts& s);

// The capture tool's drops (a count over the run, `total`) at a packet of the connection: its
// first or a later one. The figure capture_drops is the difference. Kept only once a file has
// recorded a drop.
void diag_note_drops(diag_pair* p, uint32_t total, bool first_packet);

// The figures of a direction. The names are stable (doc/diag.md): programs read them.
enum diag_figure : uint8_t {
    DF_TIMEOUT_SEGS,
    DF_TIMEOUT_BYTES,
    DF_TIMER_EXPIRIES,
    DF_TIMEOUT_WAIT,
    DF_FAST_SEGS,
    DF_FAST_BYTES,
    DF_UNNEEDED_SEGS,
    DF_UNNEEDED_BYTES,
    DF_REORDER_SEGS,
    DF_REORDER_BYTES,
    DF_NETDUP_SEGS,
    DF_NETDUP_BYTES,
    DF_PROBE_SEGS,
    DF_UNKNOWN_SEGS,
    DF_UNKNOWN_BYTES,
    DF_UPSTREAM_SEGS,
    DF_DSACKS,
    DF_DSACK_UNMATCHED,
    DF_TRANSFER_TIME,
    DF_RWND_SHARE,
    DF_ZERO_SHARE,
    DF_ZERO_STALLS,
    DF_ZERO_TIME,
    DF_APP_SHARE,
    DF_CONG_SHARE,
    DF_OTHER_SHARE,
    DF_RTT_MIN,
    DF_RTT_RECEIVER_SIDE,
    DF_RTT_LOAD,
    DF_RTT_MAX,
    DF_QUEUEING_DELAY,
    DF_OVERSIZED_SEGS,
    DF_CAPTURE_DUPS,
    DF_UNSEEN_BYTES,
    DF_UNSEEN_RANGES,
    DF_CAPTURE_DROPS,
    DF_VERDICT,
    DF_VIEW,
    DF_COUNT
};

// The receiver of a direction's figures: numbers with their unit, and words.
struct diag_writer {
    void* ctx;
    void (*number)(void* ctx, diag_figure f, const char* name, double value, const char* unit);
    void (*text)(void* ctx, diag_figure f, const char* name, const char* value);
};

// What the end of the run adds to a direction's figures: whether the files recorded capture
// drops.
struct diag_extra {
    bool drops_recorded;
};

// Writes the figures of direction dir of the pair, in diag_figure order, through the writer.
void diag_emit(const diag_pair* p, int dir, const diag_side side[2], const diag_extra& x,
               const diag_writer& w);

// The name of a figure (its snake_case name in records) and its unit.
const char* diag_figure_name(diag_figure f);
const char* diag_figure_unit(diag_figure f);

// Frees the details of the pair's directions (their figures go with them).
void diag_free(diag_pair* p);
// Gives the working states kept for reuse back to the system. For tests.
void diag_free_pool();
// The rings of ACKs on their way to a sender far from the capture point held now, and the
// number held from which the hand that returns those of quiet connections goes round (until
// diag_free_pool; 1024 before). For tests.
uint32_t diag_rings_held();
void diag_hand_from(uint32_t rings);

#endif
