// Losses and limits of each direction: the classes of retransmitted and out-of-order segments,
// the limits of the data transfer, RTT under load and the checks of the capture itself.
//
// The capture point may lie anywhere on the path, so every rule is one that holds wherever
// it is. Times that follow from the round-trip time: a segment that passes the capture point
// and the resend that its loss causes pass it at least one RTT apart (the news of the loss
// goes on to the receiver, back to the sender, and the resend comes back to the capture
// point), and the RTT through the capture point is the sum of the round trips from it to each
// end (rtt_ref). So:
//   - new bytes below the highest sequence that arrive within RTT/2 of the opening of the hole
//     they fill could not have been resent: the network reordered them;
//   - the same segment again within RTT/4 of its previous passage was not resent by the
//     sender either: the network duplicated it (at exactly the same instant: the capture did);
//   - a resend after a silence of the whole transfer (no data, no ACK) of at least an RTT
//     followed a timer, as no loss signal can have come in that time.
//
// Memory: a direction has its diag_dir; the first class, hole, SACK block or wait with nothing
// in flight gives it a diag_detail (its figures, kept to the end); a loss episode (holes, SACK
// blocks, recoveries, resends a D-SACK may still name) borrows a diag_work, which goes back to a
// pool when the episode is over; an ACK on its way to a sender far from the capture point waits
// in its diag_dir, and two or more borrow a ring until they have reached it, or until their
// connection has been quiet for longer than its round trips (a hand goes round the rings:
// look_at).
#include "diag.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "connection.h"
#include "packet.h"
#include "util.h"

// What only a few segments need (a loss, a connection's start or end, the hand) is kept out of
// line: the per-segment path stays small, without its registers and stack.
#define DIAG_RARE [[gnu::noinline, gnu::cold]]

namespace {

constexpr int DIAG_HOLES = 6;   // holes of a direction followed at a time
constexpr int DIAG_RING = 8;    // latest resends, for the D-SACKs that come back
constexpr int DIAG_BLOCKS = 4;  // the SACK blocks of the receiver's latest ACK
// A loss episode is over when the direction is, or when no hole is open, no recovery runs,
// una has passed the latest resend and that resend is older than the larger of these: a D-SACK
// comes back for it a round trip later, and the round trip of a path that holds data (a delay
// spike) is not the one measured under load.
constexpr int64_t EPISODE_HOLD = 2000000;  // microseconds
constexpr int EPISODE_RTTS = 8;

// Flags of a direction.
constexpr uint8_t DIR_SYN = 1;       // its SYN was seen: hi and una start after it
constexpr uint8_t DIR_SYN_WAIT = 2;  // t_quiet holds the SYN's time until its ACK
constexpr uint8_t DIR_SYN_AGAIN =
    4;                           // the SYN was sent more than once: its round trip is ambiguous
constexpr uint8_t DIR_DATA = 8;  // data was seen
constexpr uint8_t DIR_FIN = 16;  // a FIN was seen at hi: it takes one sequence number
constexpr uint8_t DIR_VIEW_WND = 32;  // view_wnd holds a window that has reached the sender
// A loss episode runs: the detail holds its working state. Kept in the flags, which are at
// hand, so that a segment outside an episode never reads the detail.
constexpr uint8_t DIR_EPISODE = 64;
// A hole may be open: set when one opens, cleared when a segment finds none (or the episode
// ends). A segment of a direction without holes never reads the working state for them.
constexpr uint8_t DIR_HOLES = 128;

// ACKs on their way from the capture point to the sender, at most this many: later ones are
// merged into the latest kept one (see ack_to_sender).
constexpr int DIAG_LAG = 8;

// Bytes [first, end) that the capture has not seen, since t.
struct diag_hole {
    uint32_t first, end;
    int64_t t;
};

// A classified resend, for the D-SACK that may come back for it.
struct diag_resend {
    uint32_t seq;
    uint16_t len;  // 0: an empty entry
    uint8_t cls;
    uint8_t unused;
};

}  // namespace

// The working state of a loss episode of one direction. What every ACK of the episode reads
// (una_moved) is in its first 64 bytes.
struct diag_work {
    union {
        diag_work* next_free;  // in the pool
        diag_detail* detail;   // of the direction whose episode it is
    };
    uint32_t sack_hi;  // the highest right edge of the receiver's SACK blocks (0: none)
    uint32_t rto_recover, fr_recover;  // hi when a timeout / a fast retransmit began a recovery
    int64_t t_sack;                    // when the receiver last reported SACKed bytes above una
    int64_t t_resend;                  // when the latest resend passed
    uint8_t rto_active, fr_active;
    uint8_t nholes, nblocks;
    uint8_t ring_next;
    bool resent;          // a resend is in the ring: the latest ends at resend_end
    uint32_t resend_end;  // (its length as the ring holds it)
    sack_block blocks[DIAG_BLOCKS];
    diag_hole holes[DIAG_HOLES];
    diag_resend ring[DIAG_RING];
};
static_assert(std::is_trivial_v<diag_work>);
static_assert(offsetof(diag_work, blocks) <= 64);

// A ring's room for its ACKs: DIAG_LAG of them.
union lag_block {
    lag_block* next_free;  // in the pool
    lag_ack acks[DIAG_LAG];
};

// The ACKs of a direction's receiver that passed the capture point and have not reached the
// sender yet, oldest first: they reach it the sender's round trip from the capture point (the
// other direction's leg) after they passed. Most of the time one is on its way, held in the
// direction itself (diag_dir::one); a ring is borrowed from a pool when a second comes, the
// direction holding its index, and has room for DIAG_LAG in a block of its own. A ring also
// holds what its direction's connection had after its latest segment, so that a hand going
// round the pool can let the ACKs of a connection gone quiet reach their sender without it
// (see look_at); one ACK held in a direction costs no memory to let wait.
struct alignas(64) diag_lag {
    diag_dir* owner;     // the direction whose ACKs it holds; null: free
    int64_t t_seen;      // when the latest segment of the owner's connection passed
    lag_block* acks;     // its ACKs, from the head (while borrowed)
    uint32_t next_free;  // in the pool: 1 + the index of the next free ring, 0: none
    uint32_t lag;        // then: the round trip from the capture point to the sender (the other
                         // direction's leg)
    uint32_t leg_rcv;    // and to the receiver (leg), 0 when none was measured
    uint8_t head, n;
    uint32_t watch;  // the hand's watch these were noted in (lag_watch_no)
    // When the oldest ACK passed the capture point: when the first reaches the sender is read
    // without the block.
    int64_t t_first;
};
static_assert(std::is_trivial_v<diag_lag>);
static_assert(sizeof(diag_lag) == 64);  // one cache line

static_assert((DIAG_LAG & (DIAG_LAG - 1)) == 0);  // the room is a power of two: indexes masked
// The k-th oldest ACK of the ring.
inline lag_ack& ack_at(diag_lag& q, uint32_t k)
{
    return q.acks->acks[(q.head + k) & (DIAG_LAG - 1)];
}

// The 64-bit rest of a direction's time counters, from the first sum that passes 32 bits
// (a transfer of over an hour): of lim, then of pend_app and pend_zero.
struct diag_times_more {
    uint64_t t[DL_COUNT + 2];
};

// The figures of a direction beyond the always kept ones.
struct diag_detail {
    uint32_t segs[DC_COUNT];
    uint64_t bytes[DC_COUNT];
    uint32_t expiries;  // timer expiries: resends after a silence of an RTT, needed or not
    uint32_t upstream;  // resends whose bytes the capture never saw before: lost before it
    uint64_t wait;      // the silences before the timer expiries, microseconds
    uint32_t dsacks, dsack_unmatched;
    uint32_t zero_stalls;
    uint32_t oversized;     // data segments longer than the announced MSS
    uint32_t capture_dups;  // the same segment twice at the same instant
    uint32_t unseen_ranges;
    uint64_t unseen_bytes;  // acknowledged bytes the capture never saw
    // The capture tool's drops over the run at the connection's first and latest packet (in
    // the detail of its first direction).
    uint32_t drops_first, drops_last;
    // What the direction's 32-bit time counters could not hold (add_time), or null while
    // they have held every sum.
    diag_times_more* more;
};
static_assert(std::is_trivial_v<diag_detail>);

namespace {

diag_work* work_pool = nullptr;
lag_block* lag_blocks_free = nullptr;  // the pool of blocks
// The pool of rings: lag_cap of them in chunks of LAG_CHUNK (a chunk never moves, and the pool
// grows by one at a time: its peak is that of the rings held), the free ones listed from
// lag_free, lag_held borrowed.
constexpr uint32_t LAG_CHUNK_BITS = 9;
constexpr uint32_t LAG_CHUNK = 1u << LAG_CHUNK_BITS;
diag_lag** lag_chunks = nullptr;
uint32_t lag_nchunks = 0, lag_chunks_room = 0, lag_cap = 0, lag_free = 0, lag_held = 0;
// The hand: the index of the next ring it looks at, and how many it is to look at after the
// segment in hand (LAG_LOOKS for each ring borrowed). It goes round the rings up to the
// highest ever borrowed (lag_top): the free list gives the lowest first.
uint32_t lag_hand = 0, lag_looks = 0, lag_top = 0;
constexpr uint32_t LAG_LOOKS = 4;
// The hand watches only while many rings are held: from LAG_FEW (lag_watch_from) until fewer
// than half as many are. Its watches are numbered (lag_watch_no): a ring not noted in the
// running watch, whose connection may have had segments since its note, is passed over.
constexpr uint32_t LAG_FEW = 1024;
uint32_t lag_watch_from = LAG_FEW, lag_watch_no = 0;
bool lag_watch = false;
// A connection quiet for its round trips but less than this is more likely paused than over:
// its next segment takes its ACKs as cheaply (microseconds).
constexpr int64_t LAG_QUIET = 100000;

// A direction's lag with this bit has no ring: the ACKs it had on their way have all reached
// the sender, the last of them the other bits' microseconds after its t_quiet (past the
// capture's last sign of life of the direction), and no segment of its connection has passed
// since (see look_at).
constexpr uint32_t LAG_PAST = 0x80000000u;
// A direction's lag when the one ACK on its way is held in the direction (diag_dir::one). The
// pool never holds as many rings (each is 64 bytes).
constexpr uint32_t LAG_ONE = 0x7FFFFFFFu;

inline diag_lag& lag_slot(uint32_t i)
{
    return lag_chunks[i >> LAG_CHUNK_BITS][i & (LAG_CHUNK - 1)];
}
inline diag_lag& lag_at(uint32_t ix) { return lag_slot(ix - 1); }

// A ring from the pool for direction d, emptied: its index + 1.
uint32_t lag_get(diag_dir* d)
{
    if (lag_free == 0) {
        if (lag_nchunks == lag_chunks_room) {
            uint32_t n = lag_chunks_room ? 2 * lag_chunks_room : 16;
            lag_chunks = static_cast<diag_lag**>(
                ReallocZ(lag_chunks, sizeof(diag_lag*) * lag_chunks_room, sizeof(diag_lag*) * n));
            lag_chunks_room = n;
        }
        diag_lag* b = static_cast<diag_lag*>(MallocZAligned(64, sizeof(diag_lag) * LAG_CHUNK));
        lag_chunks[lag_nchunks++] = b;
        for (uint32_t i = LAG_CHUNK; i > 0; --i) {
            b[i - 1].next_free = lag_free;
            lag_free = lag_cap + i;
        }
        lag_cap += LAG_CHUNK;
    }
    uint32_t ix = lag_free;
    lag_free = lag_at(ix).next_free;
    lag_at(ix) = diag_lag{};
    lag_at(ix).owner = d;
    if (ix > lag_top)
        lag_top = ix;
    if (++lag_held >= lag_watch_from && !lag_watch) {
        lag_watch = true;
        ++lag_watch_no;
    }
    if (lag_watch)
        lag_looks += LAG_LOOKS;
    return ix;
}

// Room for a ring's ACKs, from the pool of blocks.
[[gnu::noinline]] lag_block* block_get()
{
    lag_block* b = lag_blocks_free;
    if (b)
        lag_blocks_free = b->next_free;
    else
        b = static_cast<lag_block*>(MallocZ(sizeof(lag_block)));
    return b;
}

void lag_put(uint32_t ix)
{
    diag_lag& q = lag_at(ix);
    q.acks->next_free = lag_blocks_free;
    lag_blocks_free = q.acks;
    q.acks = nullptr;
    lag_at(ix).owner = nullptr;
    lag_at(ix).next_free = lag_free;
    lag_free = ix;
    if (--lag_held < lag_watch_from / 2)
        lag_watch = false;
}

inline bool seq_lt(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }
inline bool seq_leq(uint32_t a, uint32_t b) { return int32_t(a - b) <= 0; }

// Of a direction's data, as the segment analysis holds it after the segment in hand (t: its
// record of the direction): the latest window of its receiver, scaled, and whether that is a
// zero window its receiver has sent.
inline uint32_t rcv_wnd(const tcb* t)
{
    const tcb* r = t->reverse;
    return r->last_win_edge - r->last_ack;
}
// Whether its receiver's window is known: the segment analysis takes the window of every ACK
// but a RST's.
inline bool wnd_known(const tcb* t) { return t->reverse->last_ack_time.tv_sec != -1; }
inline bool zero_wnd(const tcb* t) { return wnd_known(t) && rcv_wnd(t) == 0; }

// The working state, or null when no episode runs.
inline diag_work* work_if(const diag_dir& d) { return (d.flags & DIR_EPISODE) ? d.work : nullptr; }

// The detail, or null when the direction has none yet.
inline diag_detail* detail_if(const diag_dir& d)
{
    return (d.flags & DIR_EPISODE) ? d.work->detail : d.detail;
}

// Outside an episode (a direction in one has its detail).
DIAG_RARE diag_detail* new_detail(diag_dir& d)
{
    d.detail = static_cast<diag_detail*>(MallocZ(sizeof(diag_detail)));
    return d.detail;
}

inline diag_detail* detail_of(diag_dir& d)
{
    diag_detail* x = detail_if(d);
    return x ? x : new_detail(d);
}

// The time counters. A sum beyond 32 bits leaves TIME_KEPT in the counter (never zero, so a
// pending wait stays one) and moves the rest to its 64-bit part, in a block the detail points
// at (allocated then).
constexpr uint32_t TIME_KEPT = 1u << 31;

DIAG_RARE void spill_time(diag_dir& d, uint32_t& c, int more_at, uint64_t sum)
{
    diag_detail* x = detail_of(d);
    if (x->more == nullptr)
        x->more = static_cast<diag_times_more*>(MallocZ(sizeof(diag_times_more)));
    x->more->t[more_at] += sum - TIME_KEPT;
    c = TIME_KEPT;
}

// Adds t to the counter c of direction d: lim[k] for more_at k, pend_app and pend_zero for
// DL_COUNT and DL_COUNT + 1.
inline void add_time(diag_dir& d, uint32_t& c, int more_at, uint64_t t)
{
    uint64_t sum = uint64_t(c) + t;
    if (sum <= UINT32_MAX) [[likely]]
        c = uint32_t(sum);
    else
        spill_time(d, c, more_at, sum);
}
inline void add_lim(diag_dir& d, diag_limit k, uint64_t t) { add_time(d, d.lim[k], k, t); }

// The waits with nothing in flight before data in flight were part of the transfer.
void pend_counts(diag_dir& d)
{
    uint64_t app = d.pend_app, zero = d.pend_zero;
    if (diag_detail* x = detail_if(d); x && x->more) {
        uint64_t* more = x->more->t;
        app += more[DL_COUNT];
        zero += more[DL_COUNT + 1];
        more[DL_COUNT] = more[DL_COUNT + 1] = 0;
    }
    add_lim(d, DL_APP, app);
    add_lim(d, DL_ZERO, zero);
    d.pend_app = d.pend_zero = 0;
}

// The working state of the direction's loss episode, begun now if none runs.
diag_work* work_of(diag_dir& d)
{
    if (d.flags & DIR_EPISODE)
        return d.work;
    diag_detail* x = detail_of(d);
    diag_work* w = work_pool;
    if (w) {
        work_pool = w->next_free;
        *w = diag_work{};
    } else {
        w = static_cast<diag_work*>(MallocZAligned(64, sizeof(diag_work)));
    }
    w->detail = x;
    d.work = w;
    d.flags |= DIR_EPISODE;
    return w;
}

DIAG_RARE void end_episode(diag_dir& d)
{
    diag_work* w = d.work;
    d.detail = w->detail;
    d.flags &= uint8_t(~(DIR_EPISODE | DIR_HOLES));
    w->next_free = work_pool;
    work_pool = w;
}

// The shorter of two round trips, 0 standing for none.
inline uint32_t shorter(uint32_t a, uint32_t b)
{
    // Without branches: 0 - 1 wraps to the largest value, which loses every min; both 0
    // give 0 again.
    a -= 1u;
    b -= 1u;
    return (a < b ? a : b) + 1u;
}

// The round trip from the capture point to the receiver of a direction and back with the
// segment analysis' shortest sample of its data (rtt_min): the direction's leg is the shorter
// of its SYN's and the samples it has seen.
inline uint32_t leg(const diag_dir& d, uint32_t rtt_min) { return shorter(d.leg, rtt_min); }

// The shortest RTT through the capture point: the round trips from it to both ends. With one
// of them known, that one: a lower bound, as the capture point then lies near the end whose
// round trip is not known. 0 when neither is. Worked out only where a rule needs it, from the
// directions themselves: a direction's SYN round trip may change while a segment is filed.
struct rtt_ref {
    const diag_dir& d;
    const diag_dir& r;
    // The round trip from the capture point to the receiver of d's data (r's sender) and back,
    // and the same of r's data.
    uint32_t d_leg() const { return d.leg; }
    uint32_t r_leg() const { return r.leg; }
    uint32_t get() const { return d_leg() + r_leg(); }
};

DIAG_RARE void count_class(diag_dir& d, diag_class c, uint32_t len)
{
    diag_detail* x = detail_of(d);
    ++x->segs[c];
    x->bytes[c] += len;
}

DIAG_RARE void remember_resend(diag_dir& d, uint32_t seq, uint32_t len, diag_class c, int64_t now)
{
    diag_work* w = work_of(d);
    diag_resend& e = w->ring[w->ring_next];
    e.seq = seq;
    e.len = uint16_t(len > 0xFFFF ? 0xFFFF : len);
    e.cls = c;
    w->ring_next = uint8_t((w->ring_next + 1) % DIAG_RING);
    w->t_resend = now;
    w->resent = true;
    w->resend_end = e.seq + e.len;
}

// ---------------------------------------------------------------------------
// Holes: bytes above which data was seen and that the capture has not (yet) seen, in sequence
// order.

DIAG_RARE void open_hole(diag_dir& d, uint32_t first, uint32_t end, int64_t now)
{
    diag_work* w = work_of(d);
    d.flags |= DIR_HOLES;
    if (w->nholes == DIAG_HOLES) {
        // The oldest hole is let go: its bytes are neither filled nor acknowledged unseen here.
        memmove(w->holes, w->holes + 1, sizeof(diag_hole) * (DIAG_HOLES - 1));
        --w->nholes;
    }
    w->holes[w->nholes++] = diag_hole{first, end, now};
}

// The hole that holds seq, or null.
const diag_hole* hole_at(const diag_dir& d, uint32_t seq)
{
    const diag_work* w = work_if(d);
    if (w == nullptr)
        return nullptr;
    for (int i = 0; i < w->nholes; ++i)
        if (seq_leq(w->holes[i].first, seq) && seq_lt(seq, w->holes[i].end))
            return &w->holes[i];
    return nullptr;
}

void drop_hole(diag_work* w, int i)
{
    memmove(w->holes + i, w->holes + i + 1, sizeof(diag_hole) * size_t(w->nholes - i - 1));
    --w->nholes;
}

// Bytes [first, end) were seen: the holes lose them.
void fill_holes(diag_work* w, uint32_t first, uint32_t end)
{
    for (int i = 0; i < w->nholes;) {
        diag_hole& h = w->holes[i];
        if (!seq_lt(first, h.end) || !seq_lt(h.first, end)) {
            ++i;
            continue;
        }
        bool keep_low = seq_lt(h.first, first), keep_high = seq_lt(end, h.end);
        if (keep_low && keep_high) {  // a fill inside the hole splits it
            diag_hole high{end, h.end, h.t};
            h.end = first;
            if (w->nholes < DIAG_HOLES) {
                memmove(w->holes + i + 2, w->holes + i + 1,
                        sizeof(diag_hole) * size_t(w->nholes - i - 1));
                w->holes[i + 1] = high;
                ++w->nholes;
            }
            return;
        }
        if (keep_low) {
            h.end = first;
            ++i;
        } else if (keep_high) {
            h.first = end;
            ++i;
        } else {
            drop_hole(w, i);
        }
    }
}

// The receiver acknowledged up to ack: the bytes of holes below it were received, never seen.
void cover_holes(diag_work* w, uint32_t ack)
{
    diag_detail* x = w->detail;
    while (w->nholes > 0 && seq_lt(w->holes[0].first, ack)) {
        diag_hole& h = w->holes[0];
        uint32_t end = seq_lt(ack, h.end) ? ack : h.end;
        x->unseen_bytes += end - h.first;
        ++x->unseen_ranges;
        if (end == h.end)
            drop_hole(w, 0);
        else
            h.first = end;
    }
}

// ---------------------------------------------------------------------------
// The limits. A stretch runs from one event of the direction (its data, its receiver's ACK)
// to the next event that changes its kind; its kind is decided by the state after the event
// that starts it.

enum stretch_kind : uint8_t {
    ST_NONE,       // no data yet
    ST_RWND,       // the data in flight reaches the window less one MSS
    ST_ZERO,       // a zero window with data in flight
    ST_ZERO_FLAT,  // a zero window, nothing in flight: counts only if data follows
    ST_CONG,       // data in flight, the window open
    ST_IDLE,       // nothing in flight, the window open: an application limit when longer
                   // than an RTT and data follows
};

// What limits a sender is what it knows: the data it has sent against the ACKs that have
// reached it. The data passes the capture point after the sender sent it, the ACKs before the
// sender gets them; so the sender's own view at a time of the capture is the data seen up to
// then against the ACKs that passed the capture point one sender's round trip (the other
// direction's leg) before: the highest ACK and the window of the latest that has reached the
// sender. A sender next to the capture point has them at once.
uint32_t sender_una(const diag_dir& d) { return d.lag ? d.s_una : d.una; }

// The data in flight as the sender has it, una being the highest ACK that has reached it.
inline uint32_t flight_of(const diag_dir& d, uint32_t una)
{
    return seq_lt(una, d.hi) ? d.hi - una : 0;
}

// The kind of stretch of direction d with the ACK una and the window wnd (if wnd_known) at
// its sender.
stretch_kind stretch_in(const diag_dir& d, uint32_t una, bool wnd_known, uint32_t wnd)
{
    if (!(d.flags & DIR_DATA))
        return ST_NONE;
    uint32_t flight = flight_of(d, una);
    if (wnd_known && wnd == 0)
        return flight ? ST_ZERO : ST_ZERO_FLAT;
    if (wnd_known && uint64_t(flight) + d.mss >= wnd)
        return ST_RWND;
    return flight == 0 ? ST_IDLE : ST_CONG;
}

inline stretch_kind stretch_of(const diag_dir& d, uint32_t una)
{
    return stretch_in(d, una, d.flags & DIR_VIEW_WND, d.view_wnd);
}

// The time of a stretch of kind k that ended, into the limits or the pending waits.
void close_stretch(diag_dir& d, stretch_kind k, uint64_t t, const rtt_ref& rtt)
{
    switch (k) {
    case ST_NONE: break;
    case ST_RWND: add_lim(d, DL_RWND, t); break;
    case ST_ZERO: add_lim(d, DL_ZERO, t); break;
    case ST_ZERO_FLAT: add_time(d, d.pend_zero, DL_COUNT + 1, t); break;
    case ST_CONG: add_lim(d, DL_CONG, t); break;
    case ST_IDLE: {
        uint32_t r = rtt.get();
        if (r != 0 && t > r)
            add_time(d, d.pend_app, DL_COUNT, t);
        else
            add_lim(d, DL_OTHER, t);
        break;
    }
    }
}

// The kind changes: the running stretch ends, the next one starts now (the general case).
[[gnu::noinline]] void change_any(diag_dir& d, stretch_kind next, uint32_t una, int64_t now,
                                  const rtt_ref& rtt)
{
    stretch_kind cur = stretch_kind(d.stretch);
    // Times going backwards (an ACK taken at the end of the connection reached its sender after
    // the data that the capture holds later, or the capture's clock stepped back): the stretch
    // is empty, and the next one starts where this one did, so that no time counts twice.
    if (now < d.t_state)
        now = d.t_state;
    uint64_t t = uint64_t(now - d.t_state);
    if (cur == ST_CONG)
        add_lim(d, DL_CONG, t);
    else if (cur == ST_RWND)
        add_lim(d, DL_RWND, t);
    else
        close_stretch(d, cur, t, rtt);
    bool zero = next == ST_ZERO || next == ST_ZERO_FLAT;
    if (zero && cur != ST_ZERO && cur != ST_ZERO_FLAT)
        ++detail_of(d)->zero_stalls;
    d.stretch = next;
    d.t_state = now;
    // Data in flight: the waits with nothing in flight before it were part of the transfer.
    if ((d.pend_app | d.pend_zero) != 0 && flight_of(d, una) != 0)
        pend_counts(d);
}

// The same, the most frequent changes first: between data in flight and none, the window
// open. Data in flight leaves no wait to count (next is stretch_of(d, una): with nothing in
// flight for the sender none counts yet), and an idle gap that ends with data in flight counts
// at once when no wait is pending, as what change_any would move there.
[[gnu::noinline]] void change_stretch(diag_dir& d, stretch_kind next, uint32_t una, int64_t now,
                                      const rtt_ref& rtt)
{
    stretch_kind cur = stretch_kind(d.stretch);
    if (now >= d.t_state) {
        uint64_t t = uint64_t(now - d.t_state);
        uint32_t* c = nullptr;
        if (cur == ST_CONG && next == ST_IDLE) {
            c = &d.lim[DL_CONG];
        } else if (cur == ST_IDLE && next == ST_CONG && (d.pend_app | d.pend_zero) == 0) {
            uint32_t r = rtt.get();
            c = &d.lim[r != 0 && t > r ? DL_APP : DL_OTHER];
        }
        if (c && uint64_t(*c) + t <= UINT32_MAX) {
            *c = uint32_t(*c + t);
            d.stretch = next;
            d.t_state = now;
            return;
        }
    }
    change_any(d, next, una, now, rtt);
}

// After an event of the direction (una: the highest ACK that has reached the sender): the
// running stretch goes on while its kind stays.
inline void next_stretch(diag_dir& d, uint32_t una, int64_t now, const rtt_ref& rtt)
{
    stretch_kind next = stretch_of(d, una);
    if (next != d.stretch)
        change_stretch(d, next, una, now, rtt);
}

// An ACK reached the sender at `at` (una: the highest that has): the running stretch goes on
// or changes there. One whose time counts whatever follows (data in flight) is counted up to
// then, so that the time the ACK reached the sender stays part of the transfer even when a
// later segment takes it and no event of the direction follows.
void ack_reached(diag_dir& d, uint32_t una, int64_t at, const rtt_ref& rtt)
{
    stretch_kind next = stretch_of(d, una);
    if (next != d.stretch) {
        change_stretch(d, next, una, at, rtt);
        return;
    }
    if (at <= d.t_state)
        return;
    uint64_t t = uint64_t(at - d.t_state);
    if (next == ST_CONG)
        add_lim(d, DL_CONG, t);
    else if (next == ST_RWND)
        add_lim(d, DL_RWND, t);
    else if (next == ST_ZERO)
        add_lim(d, DL_ZERO, t);
    else
        return;  // nothing in flight: what it counts as is known when it ends
    d.t_state = at;
}

// The ACKs of ring q on their way to the sender of d that have reached it by `until`, each at
// the time it did (never before the running stretch began: the round trip may have been
// measured shorter since the ACK passed). Returns when the latest of them reached the sender,
// or INT64_MIN for none; q is empty when the sender has them all (its view is the capture's).
int64_t catch_up(diag_dir& d, diag_lag& q, uint32_t lag, int64_t until, const rtt_ref& rtt)
{
    int64_t last = INT64_MIN;
    lag_ack* a = q.acks->acks;
    while (q.n != 0 && a[q.head].t + int64_t(lag) <= until) {
        const lag_ack& e = a[q.head];
        q.head = uint8_t((q.head + 1) & (DIAG_LAG - 1));
        if (--q.n != 0)
            q.t_first = a[q.head].t;
        d.s_una = e.una;
        d.view_wnd = e.wnd;
        d.flags |= DIR_VIEW_WND;
        last = e.t + int64_t(lag);
        if (last < d.t_state)
            last = d.t_state;
        ack_reached(d, e.una, last, rtt);
    }
    return last;
}

// When the oldest ACK of a ring reaches the sender.
inline int64_t first_due(const diag_lag& q, uint32_t lag) { return q.t_first + int64_t(lag); }

// The same on the direction's own ring, which goes back to the pool once empty; some ACK of it
// has reached the sender by `until`.
void take_due(diag_dir& d, diag_lag& q, uint32_t lag, int64_t until, const rtt_ref& rtt)
{
    catch_up(d, q, lag, until, rtt);
    if (q.n != 0)
        return;
    lag_put(d.lag);
    d.lag = 0;
}

// The one ACK on its way held in the direction reaches the sender, as catch_up takes an ACK.
// Returns when.
int64_t take_one(diag_dir& d, uint32_t lag, const rtt_ref& rtt)
{
    const lag_ack& e = d.one;
    d.lag = 0;
    d.view_wnd = e.wnd;
    d.flags |= DIR_VIEW_WND;
    int64_t last = e.t + int64_t(lag);
    if (last < d.t_state)
        last = d.t_state;
    ack_reached(d, e.una, last, rtt);
    return last;
}

// The ACKs on their way of direction d (lag nonzero, not LAG_PAST) that have reached the
// sender by `until` (none, mostly: looked at here, where the segment is filed).
[[gnu::always_inline]] inline void catch_up(diag_dir& d, uint32_t lag, int64_t until,
                                            const rtt_ref& rtt)
{
    if (d.lag == LAG_ONE) {
        if (d.one.t + int64_t(lag) <= until)
            take_one(d, lag, rtt);
        return;
    }
    diag_lag& q = lag_at(d.lag);
    if (first_due(q, lag) <= until)
        take_due(d, q, lag, until, rtt);
}

// A round trip held as a number (by a ring): what rtt_ref gives for a direction without a
// handshake whose only sample it is.
struct held_rtt {
    diag_dir once{}, none{};
    explicit held_rtt(uint32_t v) { once.leg = v; }
    rtt_ref ref() const { return rtt_ref{once, none}; }
};

// After a segment of its connection: what the ring of direction x needs to let its ACKs reach
// the sender without another segment (the round trips from the capture point to x's sender,
// its lag, and to x's receiver).
inline void note_seen(const diag_dir& x, uint32_t lag, uint32_t leg_rcv, int64_t now)
{
    diag_lag& q = lag_at(x.lag);
    q.t_seen = now;
    q.lag = lag;
    q.leg_rcv = leg_rcv;
    q.watch = lag_watch_no;
}

// The hand looks at ring i of the pool. Its direction's connection, quiet since t_seen,
// changes nothing of its own until its next segment, which passes the capture point at the
// time in hand (now) or later; the end of the run finds it as it is. Its ACKs then reach the
// sender at the times they do with the round trips the ring holds, in the next segment's
// catch-up or at the end of the run alike, once nothing that follows can change those:
//   - every ACK of the ring has reached the sender by now, so the next segment would find none
//     left on its way;
//   - the round trips cannot shrink: a sample the next segment takes is of data that passed
//     at t_seen or before, so of now - t_seen or more, the longer of the two round trips or
//     more (a round trip to the receiver not measured yet could still be: that ring waits).
// So they are taken now and the ring goes back to the pool. What only the end of the run
// would have added, the running stretch up to when the last of them reached the sender, is
// kept in the direction's lag (LAG_PAST) until the connection's next segment.
DIAG_RARE void look_at(uint32_t i, int64_t now)
{
    diag_lag& q = lag_slot(i);
    if (q.owner == nullptr || q.watch != lag_watch_no || q.leg_rcv == 0)
        return;
    int64_t far = q.lag > q.leg_rcv ? q.lag : q.leg_rcv;
    if (now - q.t_seen < (far > LAG_QUIET ? far : LAG_QUIET))
        return;
    diag_dir& d = *q.owner;
    int64_t past = d.t_state;  // the latest the last ACK can reach the sender
    for (uint8_t k = 0; k < q.n; ++k) {
        int64_t t = ack_at(q, k).t + int64_t(q.lag);
        if (t > now)
            return;
        if (t > past)
            past = t;
    }
    if (past - d.t_quiet >= int64_t(LAG_PAST))
        return;
    held_rtt rtt(q.lag + q.leg_rcv);
    int64_t t = catch_up(d, q, q.lag, now, rtt.ref());
    lag_put(d.lag);
    d.lag = LAG_PAST | uint32_t(t > d.t_quiet ? t - d.t_quiet : 0);
}

// The receiver's ACK passed the capture point at `now` (d.una is the highest ACK after it, una
// before it): on its way to the sender, which has it `lag` later (d being rtt's r, the round
// trip of rtt's d to its receiver: rtt.d_leg()). A sender next to the capture
// point (no lag measured) has it now. Each ACK that brings the sender something new waits, in
// the direction while it is the only one, else in the ring; one that follows the latest kept
// within an eighth of the lag, or finds the ring full, is merged into that one, which takes its
// values: the sender then has them at most an eighth of its round trip early.
void ack_to_sender(diag_dir& d, uint32_t una, uint32_t wnd, int64_t now, const rtt_ref& rtt)
{
    diag_lag* q;
    if (d.lag == 0) {
        if (d.una == una && (d.flags & DIR_VIEW_WND) && wnd == d.view_wnd)
            return;  // nothing new for the sender
        if (rtt.d_leg() == 0) {
            d.view_wnd = wnd;
            d.flags |= DIR_VIEW_WND;
            next_stretch(d, d.una, now, rtt);
            return;
        }
        d.lag = LAG_ONE;  // the first on its way: held in the direction
        d.s_una = una;
        d.one = lag_ack{now, d.una, wnd};
        return;
    }
    if (d.lag == LAG_ONE) {
        lag_ack& latest = d.one;
        if (latest.una == d.una && latest.wnd == wnd)
            return;
        if (now - latest.t < int64_t(rtt.d_leg() / DIAG_LAG)) {
            latest.una = d.una;
            latest.wnd = wnd;
            return;
        }
        // A second: both go to a ring, the one held first.
        uint32_t ix = lag_get(&d);
        q = &lag_at(ix);
        q->acks = block_get();
        q->acks->acks[0] = d.one;
        q->t_first = d.one.t;
        q->n = 1;
        d.lag = ix;
    } else {
        q = &lag_at(d.lag);
        lag_ack& latest = ack_at(*q, q->n - 1u);
        if (latest.una == d.una && latest.wnd == wnd)
            return;
        if (q->n == DIAG_LAG || now - latest.t < int64_t(rtt.d_leg() / DIAG_LAG)) {
            latest.una = d.una;
            latest.wnd = wnd;
            return;
        }
    }
    lag_ack& e = ack_at(*q, q->n);
    e.t = now;
    e.una = d.una;
    e.wnd = wnd;
    ++q->n;
}

// ---------------------------------------------------------------------------
// Classes.

// Why a resend of [seq, end) was sent, from what passed the capture point since `since` (the
// bytes' previous passage, or the opening of the hole they fill). The receiver's ACKs pass the
// capture point on their way to the sender (wherever the point lies on the path), so a loss
// signal that the capture did not see, the sender did not get either.
diag_class trigger(const diag_dir& d, const segment_facts& s, int64_t since, uint32_t rtt,
                   bool* expiry)
{
    uint32_t end = s.seq() + s.len();
    const diag_work* w = work_if(d);
    int64_t silence = s.now - d.t_quiet;  // since the last data or ACK of the transfer
    *expiry = false;
    // A loss signal: since then, the receiver reported bytes beyond this segment while it
    // lacked this one (SACK), or sent three duplicate ACKs at its start (RFC 5681); or the
    // segment is the next one at una after an ACK that moved una but not past the recovery
    // point (NewReno, RFC 6582).
    bool sacked_above = w && w->sack_hi && w->t_sack > since && seq_leq(end, w->sack_hi);
    bool dupacks = d.dupacks >= 3 && s.seq() == d.una;
    bool recovery = w && w->fr_active && s.seq() == d.una && seq_lt(s.seq(), w->fr_recover);
    if (sacked_above || dupacks || recovery) {
        // A sender may take its time with a signal at hand (a reordering timer, the timer
        // granularity of its host) but not as long as a timeout: the larger of four RTTs and
        // 200 ms, the shortest retransmission timeout of the common stacks (Linux's floor).
        int64_t rto_floor = int64_t(rtt) * 4 > 200000 ? int64_t(rtt) * 4 : 200000;
        if (silence >= rto_floor) {
            *expiry = true;
            return DC_TIMEOUT;
        }
        return DC_FAST;
    }
    // No signal and a silence of the whole transfer of at least an RTT: a timer sent it (a
    // retransmission timeout, or a probe timeout that resends the last segment).
    if (rtt != 0 && silence >= int64_t(rtt)) {
        *expiry = true;
        return DC_TIMEOUT;
    }
    // After a timeout, without a loss signal of its own: the rest of the lost window, resent in
    // the timeout's recovery.
    if (w && w->rto_active && seq_lt(s.seq(), w->rto_recover))
        return DC_TIMEOUT;
    return DC_UNKNOWN;
}

// The bytes of the segment were all acknowledged, or SACKed in the latest blocks, before it.
bool acked_before(const diag_dir& d, const segment_facts& s)
{
    uint32_t end = s.seq() + s.len();
    if (seq_leq(end, d.una))
        return true;
    const diag_work* w = work_if(d);
    if (w == nullptr)
        return false;
    for (int i = 0; i < w->nblocks; ++i)
        if (seq_leq(w->blocks[i].left_edge, s.seq()) && seq_leq(end, w->blocks[i].right_edge))
            return true;
    return false;
}

// A resend (unneeded: of bytes the receiver had): its class by trigger, with the bookkeeping
// of the timer and of the recoveries that the trigger starts.
diag_class classify_resend(diag_dir& d, const segment_facts& s, int64_t since, uint32_t rtt,
                           bool unneeded)
{
    bool expiry;
    diag_class c = trigger(d, s, since, rtt, &expiry);
    if (expiry) {
        diag_detail* x = detail_of(d);
        ++x->expiries;
        x->wait += uint64_t(s.now - d.t_quiet);
        diag_work* w = work_of(d);
        w->rto_active = 1;
        w->rto_recover = d.hi;
    }
    if (c == DC_FAST) {
        diag_work* w = work_of(d);
        if (!w->fr_active) {
            w->fr_active = 1;
            w->fr_recover = d.hi;
        }
    }
    return unneeded ? DC_UNNEEDED : c;
}

// New bytes below the highest sequence seen.
DIAG_RARE diag_class classify_fill(diag_dir& d, const segment_facts& s, uint32_t rtt)
{
    if (acked_before(d, s))
        return DC_UNNEEDED;
    const diag_hole* h = hole_at(d, s.seq());
    if (h == nullptr || rtt == 0)
        return DC_UNKNOWN;
    int64_t opened = h->t, dg = s.now - opened;
    if (dg < int64_t(rtt / 2))
        return DC_REORDER;
    if (dg < int64_t(rtt) * 3 / 4)
        return DC_UNKNOWN;
    // Too late for reordering: a resend whose original never passed the capture point.
    ++detail_of(d)->upstream;
    return classify_resend(d, s, opened, rtt, false);
}

// Bytes seen before: a copy the network or the capture made, or a resend. *capture_dup: the
// same segment at the same instant, a frame the capture holds twice.
DIAG_RARE diag_class classify_repeat(diag_dir& d, const segment_facts& s, uint32_t rtt,
                                     bool* capture_dup)
{
    uint32_t end = s.seq() + s.len();
    bool same =
        s.prev_known && s.rex == s.len() && s.prev_first == s.seq() && s.prev_last == end - 1;
    int64_t dt = s.now - s.prev_time;
    bool unneeded = acked_before(d, s);
    *capture_dup = same && dt == 0;
    if (*capture_dup)
        return DC_COUNT;
    if (same && rtt != 0 && dt > 0 && dt < int64_t(rtt / 4) && !unneeded)
        return DC_NETDUP;
    return classify_resend(d, s, s.prev_known ? s.prev_time : INT64_MIN, rtt, unneeded);
}

// ---------------------------------------------------------------------------
// The two sides of a segment.

// A D-SACK (RFC 2883): the receiver got [left, right) twice. The latest resend of those bytes
// was one it did not need.
void take_dsack(diag_detail* x, diag_work* w, const sack_block& b)
{
    ++x->dsacks;
    if (w) {
        for (int k = 1; k <= DIAG_RING; ++k) {
            diag_resend& e = w->ring[(w->ring_next + DIAG_RING - k) % DIAG_RING];
            if (e.len == 0 || !seq_lt(e.seq, b.right_edge) || !seq_lt(b.left_edge, e.seq + e.len))
                continue;
            if (e.cls == DC_TIMEOUT || e.cls == DC_FAST || e.cls == DC_UNKNOWN) {
                --x->segs[e.cls];
                x->bytes[e.cls] -= e.len;
                ++x->segs[DC_UNNEEDED];
                x->bytes[DC_UNNEEDED] += e.len;
                e.cls = DC_UNNEEDED;
            }
            return;
        }
    }
    ++x->dsack_unmatched;
}

void take_sacks(diag_dir& x, const segment_facts& s)
{
    int first = 0;
    const sack_block& b0 = s.sacks()[0];
    // A D-SACK: the first block below the cumulative ACK, or inside the second block.
    if (seq_lt(b0.left_edge, s.ack()) ||
        (s.nsacks() > 1 && seq_leq(s.sacks()[1].left_edge, b0.left_edge) &&
         seq_leq(b0.right_edge, s.sacks()[1].right_edge))) {
        diag_detail* dx = detail_of(x);  // first: it may be the work's
        take_dsack(dx, work_if(x), b0);
        first = 1;
    }
    int n = 0;
    for (int i = first; i < s.nsacks(); ++i) {
        const sack_block& b = s.sacks()[i];
        if (!seq_lt(x.una, b.right_edge))
            continue;
        diag_work* w = work_of(x);
        w->t_sack = s.now;
        if (w->sack_hi == 0 || seq_lt(w->sack_hi, b.right_edge))
            w->sack_hi = b.right_edge;
        if (n < DIAG_BLOCKS)
            w->blocks[n++] = b;
    }
    if (n > 0)
        work_if(x)->nblocks = uint8_t(n);
}

// The receiver's acknowledgement moved una: the episode's state follows, and may end.
void una_moved(diag_dir& x, const segment_facts& s, const rtt_ref& rtt)
{
    diag_work* w = x.work;
    cover_holes(w, s.ack());
    if (w->rto_active && !seq_lt(s.ack(), w->rto_recover))
        w->rto_active = 0;
    if (w->fr_active && !seq_lt(s.ack(), w->fr_recover))
        w->fr_active = 0;
    if (w->nblocks && seq_leq(w->sack_hi, s.ack()))  // below una they say nothing
        w->nblocks = 0, w->sack_hi = 0;
    // The direction is over: its FIN is acknowledged.
    if ((x.flags & DIR_FIN) && seq_lt(x.hi, s.ack())) {
        end_episode(x);
        return;
    }
    if (w->nholes || w->rto_active || w->fr_active || w->nblocks)
        return;
    if (w->resent) {  // the latest resend: its bytes acknowledged, and time for its D-SACK
        int64_t since = s.now - w->t_resend;
        // The hold is EPISODE_HOLD or longer: most ACKs of an episode end here.
        if (seq_lt(s.ack(), w->resend_end) || since < EPISODE_HOLD)
            return;
        int64_t r = rtt.get(), load = int64_t(x.load_max);
        if (since < EPISODE_RTTS * (r > load ? r : load))
            return;
    }
    end_episode(x);
}

// The segment's acknowledgement of direction x's data (the receiver of x sent it, x being
// rtt's r); tx is the segment analysis' record of x's data.
void ack_side(diag_dir& x, const segment_facts& s, const tcb* tx, const rtt_ref& rtt)
{
    if (!(x.flags & DIR_DATA)) {  // no data yet: the SYN's round trip, bytes acknowledged unseen
        // The window the sender starts with (it waits for the handshake's ACKs before it sends).
        if (wnd_known(tx)) {
            x.view_wnd = rcv_wnd(tx);
            x.flags |= DIR_VIEW_WND;
        }
        if (!(x.flags & DIR_SYN))
            return;
        if ((x.flags & DIR_SYN_WAIT) && s.ack() == x.hi) {
            int64_t t = s.now - x.t_quiet;
            if (!(x.flags & DIR_SYN_AGAIN) && t > 0)
                x.leg = shorter(x.leg, t > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(t));
            x.flags &= uint8_t(~DIR_SYN_WAIT);
        }
        if (s.ack() == x.una && s.nsacks() == 0)
            return;
    }
    uint32_t flight = seq_lt(x.una, x.hi) ? x.hi - x.una : 0;
    // Under load the receiver acknowledges at once. A sample taken while the receiver holds
    // data behind a gap (its latest ACK had SACK blocks, or a hole is open here) holds the
    // wait for the gap's bytes, not the path's: left out.
    // (The gap is looked for only with a sample in hand.)
    auto gap = [&x] {
        const diag_work* w = work_if(x);
        return w && (w->nholes || w->nblocks);
    };
    if (s.rtt >= 0 && flight >= 2u * x.mss && !gap()) {
        ++x.load_n;
        float v = float(s.rtt);
        x.load_mean += (v - x.load_mean) / float(x.load_n);
        if (v > x.load_max)
            x.load_max = v;
    }
    uint32_t una = x.una;
    if (seq_lt(x.una, s.ack())) {
        // Bytes acknowledged beyond the highest the capture saw (a FIN takes one).
        uint32_t top = x.hi + ((x.flags & DIR_FIN) ? 1 : 0);
        if (seq_lt(top, s.ack())) {
            diag_detail* dx = detail_of(x);
            dx->unseen_bytes += s.ack() - top;
            ++dx->unseen_ranges;
            x.hi = s.ack();
            x.flags &= uint8_t(~DIR_FIN);
        }
        x.una = s.ack();
        x.dupacks = 0;
        if (x.flags & DIR_EPISODE)  // outside an episode there is nothing to follow
            una_moved(x, s, rtt);
    } else if (s.ack() == x.una && s.len() == 0 && !(s.flags() & (TH_SYN | TH_FIN | TH_RST)) &&
               flight != 0 && x.dupacks < 0xFF) {
        ++x.dupacks;
    }
    if (s.nsacks() > 0)
        take_sacks(x, s);
    if (x.flags & DIR_DATA) {
        x.t_quiet = s.now;
        // (a RST before any other ACK of the receiver: no window for the sender to have)
        if (wnd_known(tx))
            ack_to_sender(x, una, rcv_wnd(tx), s.now, rtt);
        // The direction is over (its FIN acknowledged): no data of it follows, so the ACKs still
        // on their way are taken now, each at the time it reaches the sender, and the ring goes
        // back to the pool (a connection that ends holds none).
        if (x.lag && (x.flags & DIR_FIN) && seq_lt(x.hi, x.una))
            catch_up(x, rtt.d_leg(), INT64_MAX, rtt);
    }
}

// The segment's own data (direction d); td is the segment analysis' record of d's data.
void data_side(diag_dir& d, const segment_facts& s, const tcb* td, const rtt_ref& rtt)
{
    int64_t now = s.now;
    if (s.len() == 0) {
        if (s.flags() & TH_SYN) {
            if (d.flags & DIR_SYN) {
                d.flags |= DIR_SYN_AGAIN;
            } else {
                d.hi = d.una = s.seq() + 1;
                d.flags |= DIR_SYN | DIR_SYN_WAIT;
                d.t_quiet = now;
            }
        } else if (!(d.flags & (DIR_DATA | DIR_SYN)) || (s.flags() & TH_RST)) {
            return;
        } else if (s.flags() & TH_FIN) {
            if (s.seq() == d.hi)
                d.flags |= DIR_FIN;
        } else if (s.seq() == d.una - 1) {
            // A window probe or keep-alive: nothing but the byte below the acknowledgement.
            count_class(d, DC_PROBE, 0);
        }
        return;
    }
    if (s.flags() & TH_SYN)  // data on a SYN is not followed
        return;
    uint32_t end = s.seq() + s.len();
    if (!(d.flags & DIR_DATA)) {
        if (!(d.flags & DIR_SYN))  // the capture began after the SYN: nothing before counts
            d.hi = d.una = s.seq();
        d.flags |= DIR_DATA;
        d.flags &= uint8_t(~DIR_SYN_WAIT);
    }
    if (d.mss_opt != 0) {
        if (s.len() > d.mss_opt)
            ++detail_of(d)->oversized;
    } else if (s.len() > d.mss) {
        d.mss = uint16_t(s.len() > 0xFFFF ? 0xFFFF : s.len());
    }

    bool capture_dup = false;
    diag_class c = DC_COUNT;  // DC_COUNT: new data in order, no class
    if (s.rex == 0 && !s.out_of_order && seq_leq(d.hi, s.seq())) {
        if (seq_lt(d.hi, s.seq()))
            open_hole(d, d.hi, s.seq(), now);
        else if (s.len() == 1 && s.seq() == d.una && zero_wnd(td))
            c = DC_PROBE;  // one byte into a zero window
    } else if (s.len() == 1 && (s.seq() == d.una - 1 || (s.seq() == d.una && zero_wnd(td)))) {
        c = DC_PROBE;  // a keep-alive's byte below the ACK, a window probe again
    } else if (s.rex == 0) {
        c = classify_fill(d, s, rtt.get());
    } else {
        c = classify_repeat(d, s, rtt.get(), &capture_dup);
    }
    if (capture_dup) {
        ++detail_of(d)->capture_dups;
    } else if (c != DC_COUNT) {
        count_class(d, c, s.len());
        if (c != DC_REORDER)  // what a D-SACK may name: resends, copies, a keep-alive's byte
            remember_resend(d, s.seq(), s.len(), c, now);
    }
    if (s.rex < s.len() && (d.flags & DIR_HOLES)) {
        if (diag_work* w = work_if(d); w && w->nholes)
            fill_holes(w, s.seq(), end);
        else
            d.flags &= uint8_t(~DIR_HOLES);
    }
    if (seq_lt(d.hi, end)) {
        d.hi = end;
        d.flags &= uint8_t(~DIR_FIN);
    }
    if ((s.flags() & TH_FIN) && end == d.hi)
        d.flags |= DIR_FIN;
    if (capture_dup)
        return;
    d.t_quiet = now;
    next_stretch(d, sender_una(d), now, rtt);
}

// A RST: the connection is over, so are its loss episodes (before its ACK is filed) ...
DIAG_RARE void reset_seen(diag_dir& d, diag_dir& r)
{
    for (diag_dir* x : {&d, &r})
        if (x->flags & DIR_EPISODE)
            end_episode(*x);
}

// ... and no data follows: the ACKs on their way, its own among them, are taken at the times
// they reach the senders, and the rings go back to the pool.
DIAG_RARE void reset_filed(diag_dir& d, diag_dir& r, const rtt_ref& rtt)
{
    if (d.lag && !(d.lag & LAG_PAST))
        catch_up(d, rtt.r_leg(), INT64_MAX, rtt);
    if (r.lag && !(r.lag & LAG_PAST))
        catch_up(r, rtt.d_leg(), INT64_MAX, rtt);
}

// What the rings of the connection hold of it after the segment (while the hand watches).
DIAG_RARE void note_rings(diag_dir& d, diag_dir& r, const rtt_ref& rtt, int64_t now)
{
    uint32_t leg_d = rtt.d_leg(), leg_r = rtt.r_leg();
    if (d.lag && d.lag != LAG_ONE)
        note_seen(d, leg_r, leg_d, now);
    if (r.lag && r.lag != LAG_ONE)
        note_seen(r, leg_d, leg_r, now);
}

}  // namespace

void diag_segment(diag_pair* p, int dir, const segment_facts& s)
{
    // Chosen, not indexed: the compiler then keeps the two addresses at hand rather than work
    // them out again from dir at every use.
    diag_dir* pd = &p->dir[0];
    diag_dir* pr = &p->dir[1];
    if (dir != 0)
        std::swap(pd, pr);
    diag_dir& d = *pd;
    diag_dir& r = *pr;
    const tcb* td = s.sender;  // the analysis' records of d's data and of r's
    const tcb* tr = td->reverse;
    // A sample that the segment's ACK took of r's data is the segment analysis' shortest one now
    // if it is shorter than those before (d's samples are taken by r's ACKs).
    if (s.rtt >= 0)
        r.leg = leg(r, tr->rtt_min);
    // The same for both directions. The round trips from the capture point to each end are the
    // lags of the other direction's ACKs (rtt.d_leg(): of r's).
    rtt_ref rtt{d, r};
    // The ACKs that have reached their senders by now, before what this segment changes. (A
    // sender's view past the capture's last sign of life of its direction, LAG_PAST, lasts
    // until the connection's next segment: this one.)
    if (d.lag) {
        if (d.lag & LAG_PAST)
            d.lag = 0;
        else
            catch_up(d, rtt.r_leg(), s.now, rtt);
    }
    if (r.lag) {
        if (r.lag & LAG_PAST)
            r.lag = 0;
        else
            catch_up(r, rtt.d_leg(), s.now, rtt);
    }
    const bool rst = s.flags() & TH_RST;
    if (rst)
        reset_seen(d, r);
    if (s.mss_opt() != 0)  // the MSS this segment's sender announces, for the data it receives
        r.mss = r.mss_opt = s.mss_opt();
    if (r.mss == 0)
        r.mss = 536;
    if (d.mss == 0)
        d.mss = 536;
    if (s.flags() & TH_ACK)  // on its way to r's sender, which d's data goes to
        ack_side(r, s, tr, rtt);
    // A pure ACK says nothing of its sender's data.
    if (s.len() != 0 || (s.flags() & (TH_SYN | TH_FIN)) || s.seq() == d.una - 1)
        data_side(d, s, td, rtt);
    if (rst)
        reset_filed(d, r, rtt);
    // Then the hand goes on round the pool by the rings borrowed.
    if (lag_watch && (d.lag | r.lag))
        note_rings(d, r, rtt, s.now);
    for (; lag_looks != 0; --lag_looks) {
        if (lag_hand >= lag_top)
            lag_hand = 0;
        look_at(lag_hand++, s.now);
    }
}

void diag_note_drops(diag_pair* p, uint32_t total, bool first_packet)
{
    diag_dir& a = p->dir[0];
    if (first_packet) {
        if (total != 0)
            detail_of(a)->drops_first = detail_of(a)->drops_last = total;
    } else if (detail_if(a) || total != 0) {
        diag_detail* x = detail_of(a);
        x->drops_last = total;
    }
}

// ---------------------------------------------------------------------------
// Figures.

namespace {

struct figure_row {
    const char* name;
    const char* unit;
};

// In diag_figure order.
constexpr figure_row figure_rows[DF_COUNT] = {
    {"timeout_segs", "segs"},
    {"timeout_bytes", "bytes"},
    {"timer_expiries", "times"},
    {"timeout_wait_ms", "ms"},
    {"fast_segs", "segs"},
    {"fast_bytes", "bytes"},
    {"unneeded_segs", "segs"},
    {"unneeded_bytes", "bytes"},
    {"reorder_segs", "segs"},
    {"reorder_bytes", "bytes"},
    {"netdup_segs", "segs"},
    {"netdup_bytes", "bytes"},
    {"probe_segs", "segs"},
    {"unknown_segs", "segs"},
    {"unknown_bytes", "bytes"},
    {"lost_upstream_segs", "segs"},
    {"dsacks", "times"},
    {"dsacks_unmatched", "times"},
    {"transfer_ms", "ms"},
    {"rwnd_limited_pct", "%"},
    {"zero_window_pct", "%"},
    {"zero_window_stalls", "times"},
    {"zero_window_ms", "ms"},
    {"app_limited_pct", "%"},
    {"cong_limited_pct", "%"},
    {"unattributed_pct", "%"},
    {"rtt_min_ms", "ms"},
    {"rtt_receiver_side_ms", "ms"},
    {"rtt_load_ms", "ms"},
    {"rtt_max_ms", "ms"},
    {"queueing_delay_ms", "ms"},
    {"oversized_segs", "segs"},
    {"capture_dup_segs", "segs"},
    {"unseen_bytes", "bytes"},
    {"unseen_ranges", "times"},
    {"capture_drops", "pkts"},
    {"verdict", ""},
    {"view", ""},
};

}  // namespace

const char* diag_figure_name(diag_figure f) { return figure_rows[f].name; }
const char* diag_figure_unit(diag_figure f) { return figure_rows[f].unit; }

void diag_emit(const diag_pair* p, int dir, const diag_side side[2], const diag_extra& ex,
               const diag_writer& w)
{
    const diag_dir& r = p->dir[1 - dir];
    static const diag_detail none{};
    // The direction as its sender ends it: the ACKs still on their way to it reach it after
    // the capture's last event (worked out on copies: emitting changes nothing), with the
    // segment analysis' shortest samples at the end.
    diag_dir d = p->dir[dir], rc = r;
    d.leg = leg(d, side[0].rtt_min);
    rc.leg = leg(r, side[1].rtt_min);
    const diag_detail* dx = detail_if(d);
    diag_detail x = dx ? *dx : none;
    diag_times_more more = x.more ? *x.more : diag_times_more{};
    x.more = &more;
    d.flags &= uint8_t(~(DIR_EPISODE | DIR_HOLES));  // the copy's detail is x
    d.detail = &x;
    int64_t end = d.t_quiet;
    if (d.lag & LAG_PAST) {  // they reached it before the end of the run (look_at)
        end += d.lag & ~LAG_PAST;
    } else if (d.lag == LAG_ONE) {
        int64_t t = take_one(d, rc.leg, rtt_ref{d, rc});
        if (t > end)
            end = t;
    } else if (d.lag) {
        diag_lag q = lag_at(d.lag);
        d.lag = 0;
        int64_t t = catch_up(d, q, rc.leg, INT64_MAX, rtt_ref{d, rc});
        if (t > end)
            end = t;
    }
    auto num = [&](diag_figure f, double v) {
        w.number(w.ctx, f, figure_rows[f].name, v, figure_rows[f].unit);
    };
    auto txt = [&](diag_figure f, const char* v) { w.text(w.ctx, f, figure_rows[f].name, v); };
    const double nan = std::nan("");

    num(DF_TIMEOUT_SEGS, x.segs[DC_TIMEOUT]);
    num(DF_TIMEOUT_BYTES, double(x.bytes[DC_TIMEOUT]));
    num(DF_TIMER_EXPIRIES, x.expiries);
    num(DF_TIMEOUT_WAIT, double(x.wait) / 1000.0);
    num(DF_FAST_SEGS, x.segs[DC_FAST]);
    num(DF_FAST_BYTES, double(x.bytes[DC_FAST]));
    num(DF_UNNEEDED_SEGS, x.segs[DC_UNNEEDED]);
    num(DF_UNNEEDED_BYTES, double(x.bytes[DC_UNNEEDED]));
    num(DF_REORDER_SEGS, x.segs[DC_REORDER]);
    num(DF_REORDER_BYTES, double(x.bytes[DC_REORDER]));
    num(DF_NETDUP_SEGS, x.segs[DC_NETDUP]);
    num(DF_NETDUP_BYTES, double(x.bytes[DC_NETDUP]));
    num(DF_PROBE_SEGS, x.segs[DC_PROBE]);
    num(DF_UNKNOWN_SEGS, x.segs[DC_UNKNOWN]);
    num(DF_UNKNOWN_BYTES, double(x.bytes[DC_UNKNOWN]));
    num(DF_UPSTREAM_SEGS, x.upstream);
    num(DF_DSACKS, x.dsacks);
    num(DF_DSACK_UNMATCHED, x.dsack_unmatched);

    // The running stretch, to the direction's latest event; one with nothing in flight counts
    // only if data follows, and none does.
    uint64_t lim[DL_COUNT];
    for (int k = 0; k < DL_COUNT; ++k)
        lim[k] = d.lim[k] + more.t[k];
    uint64_t run = end > d.t_state ? uint64_t(end - d.t_state) : 0;
    if (d.stretch == ST_RWND)
        lim[DL_RWND] += run;
    else if (d.stretch == ST_ZERO)
        lim[DL_ZERO] += run;
    else if (d.stretch == ST_CONG)
        lim[DL_CONG] += run;
    uint64_t total = 0;
    for (uint64_t v : lim)
        total += v;
    auto share = [&](uint64_t v) { return total ? 100.0 * double(v) / double(total) : nan; };
    num(DF_TRANSFER_TIME, double(total) / 1000.0);
    num(DF_RWND_SHARE, share(lim[DL_RWND]));
    num(DF_ZERO_SHARE, share(lim[DL_ZERO]));
    num(DF_ZERO_STALLS, x.zero_stalls);
    num(DF_ZERO_TIME, double(lim[DL_ZERO]) / 1000.0);
    num(DF_APP_SHARE, share(lim[DL_APP]));
    num(DF_CONG_SHARE, share(lim[DL_CONG]));
    num(DF_OTHER_SHARE, share(lim[DL_OTHER]));

    uint32_t ld = d.leg, lr = rc.leg;
    uint32_t rtt = ld + lr;
    auto ms = [&](double us) { return us / 1000.0; };
    num(DF_RTT_MIN, rtt ? ms(rtt) : nan);
    num(DF_RTT_RECEIVER_SIDE, ld ? ms(ld) : nan);
    double load = d.load_n ? double(d.load_mean) : nan;
    num(DF_RTT_LOAD, d.load_n ? ms(load + lr) : nan);
    num(DF_RTT_MAX, d.load_n ? ms(double(d.load_max) + lr) : nan);
    num(DF_QUEUEING_DELAY, d.load_n && ld ? ms(load > ld ? load - ld : 0) : nan);

    num(DF_OVERSIZED_SEGS, x.oversized);
    num(DF_CAPTURE_DUPS, x.capture_dups);
    num(DF_UNSEEN_BYTES, double(x.unseen_bytes));
    num(DF_UNSEEN_RANGES, x.unseen_ranges);
    const diag_detail* xa = detail_if(p->dir[0]);
    uint32_t drops = xa ? xa->drops_last - xa->drops_first : 0;
    num(DF_CAPTURE_DROPS, ex.drops_recorded ? drops : nan);

    // The view: sound unless the capture itself shows a fault.
    char view[160];
    int n = 0;
    view[0] = '\0';
    auto add = [&](const char* what, uint64_t v) {
        if (v == 0)
            return;
        n += snprintf(view + n, sizeof view - size_t(n), "%s%llu %s",
                      n ? ", " : "damaged: ", (unsigned long long)v, what);
    };
    add("over the MSS", x.oversized);
    add("captured twice", x.capture_dups);
    add("bytes acknowledged unseen", x.unseen_bytes);
    add("capture drops", ex.drops_recorded ? drops : 0);
    bool damaged = n > 0;

    // The verdict: the limit of the largest share of the transfer.
    char verdict[96];
    const char* note = damaged ? " (on a damaged view)" : "";
    if (!(d.flags & DIR_DATA)) {
        snprintf(verdict, sizeof verdict, "no data");
    } else if (rtt == 0) {
        snprintf(verdict, sizeof verdict, "unknown: no RTT measured%s", note);
    } else if (total < 2ull * rtt) {
        snprintf(verdict, sizeof verdict, "too short to tell: under two RTTs%s", note);
    } else {
        struct {
            const char* words;
            uint64_t v;
        } cand[] = {
            {"receiver window limited", lim[DL_RWND] + lim[DL_ZERO]},
            {"application limited", lim[DL_APP]},
            {"congestion limited", lim[DL_CONG]},
            {"unattributed: short idle gaps", lim[DL_OTHER]},
        };
        size_t best = 0;
        for (size_t i = 1; i < sizeof cand / sizeof cand[0]; ++i)
            if (cand[i].v > cand[best].v)
                best = i;
        size_t n = strlen(cand[best].words);  // words and note fit: both are short
        memcpy(verdict, cand[best].words, n);
        memcpy(verdict + n, note, strlen(note) + 1);
    }
    txt(DF_VERDICT, verdict);
    txt(DF_VIEW, damaged ? view : "sound");
}

void diag_free(diag_pair* p)
{
    for (diag_dir& d : p->dir) {
        if (d.lag != 0 && d.lag != LAG_ONE && !(d.lag & LAG_PAST))
            lag_put(d.lag);
        d.lag = 0;
        if (d.flags & DIR_EPISODE)
            end_episode(d);
        if (d.detail)
            free(d.detail->more);
        free(d.detail);
        d.detail = nullptr;
    }
}

void diag_free_pool()
{
    while (work_pool) {
        diag_work* next = work_pool->next_free;
        free(work_pool);
        work_pool = next;
    }
    while (lag_blocks_free) {
        lag_block* next = lag_blocks_free->next_free;
        free(lag_blocks_free);
        lag_blocks_free = next;
    }
    for (uint32_t b = 0; b < lag_nchunks; ++b)
        free(lag_chunks[b]);
    free(lag_chunks);
    lag_chunks = nullptr;
    lag_nchunks = lag_chunks_room = lag_cap = lag_free = lag_held = 0;
    lag_hand = lag_looks = lag_top = lag_watch_no = 0;
    lag_watch = false;
    lag_watch_from = LAG_FEW;
}

uint32_t diag_rings_held() { return lag_held; }

void diag_hand_from(uint32_t rings) { lag_watch_from = rings ? rings : 1; }
