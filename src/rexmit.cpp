// Segment store of each direction, retransmission and order detection, acknowledgement
// matching and round-trip-time estimation.
//
// The sequence space is cut into four quadrants of 2^30 numbers (the top two bits). Ranges
// are kept per quadrant in ascending lists, so plain unsigned comparison orders them; no
// comparison crosses a quadrant. One quadrant is the centre: its two neighbours are linked to
// it and the opposite one is released, so a direction holds about three quadrants' worth.
#include "rexmit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "graph_format.h"
#include "mfiles.h"
#include "plotter.h"
#include "segment.h"
#include "settings.h"
#include "util.h"

namespace {

// One of a direction's three sets of time statistics (RTT of ranges sent once, RTT of
// retransmitted ranges, retransmission times), as fields of its tcb: a sample in microseconds
// goes into the minimum (0: none yet), the maximum, the sums and the count. Comparisons are
// made in double precision against the fields' unsigned values, which keep the sample
// truncated toward zero to 32 bits.
struct time_stats {
    uint32_t& min;
    uint32_t& max;
    double& sum;
    double& sum_sq;
    uint32_t& n;
    void add(double etime)
    {
        if (min == 0 || etime < double(min))
            min = u32_trunc(etime);
        if (etime > double(max))
            max = u32_trunc(etime);
        sum += etime;
        sum_sq += etime * etime;
        ++n;
    }
};

constexpr uint32_t QUAD_BITS = 30;
constexpr uint32_t QUAD_MASK = 0x3FFFFFFF;  // offset within a quadrant

unsigned quad_of(uint32_t seq) { return seq >> QUAD_BITS; }

// Released ranges are kept for reuse: data segments store and merge ranges all the time,
// and the allocator would otherwise see a malloc and a free for nearly every one.
sent_seg* seg_pool = nullptr;

// The quadrant of seq, re-centring the window only when seq is not in the centre already.
// Nearly every call finds the centre: that test is inlined, the re-centring is not.
[[gnu::always_inline]] inline seq_quad* centre_for(tcb* ptcb, uint32_t seq)
{
    seq_quad* pq = ptcb->seq_quads[seq >> QUAD_BITS];
    if (pq && pq->prev && pq->next)
        return pq;
    return quad_for_seq(ptcb->seq_quads, ptcb->quads.slot, seq);
}

void release_seg(sent_seg* s)
{
    s->next = seg_pool;
    seg_pool = s;
}

}  // namespace

[[gnu::noinline]] seq_quad* quad_for_seq(seq_quad** seq_quads, seq_quad* slots, uint32_t seq)
{
    unsigned q = quad_of(seq);
    seq_quad* pq = seq_quads[q];
    if (pq && pq->prev && pq->next)
        return pq;

    unsigned qn = (q + 1) % 4, qp = (q + 3) % 4, qo = (q + 2) % 4;
    for (unsigned i : {q, qn, qp}) {
        if (seq_quads[i] == nullptr) {
            slots[i] = seq_quad{};
            seq_quads[i] = &slots[i];
        }
    }
    if (seq_quads[qo])
        free_quad(&seq_quads[qo]);

    pq = seq_quads[q];
    pq->prev = seq_quads[qp];
    pq->next = seq_quads[qn];
    seq_quads[qn]->prev = pq;
    seq_quads[qn]->next = nullptr;
    seq_quads[qp]->next = pq;
    seq_quads[qp]->prev = nullptr;
    return pq;
}

void free_quad(seq_quad** ppquad)
{
    seq_quad* pq = *ppquad;
    for (sent_seg* s = pq->head; s;) {
        sent_seg* next = s->next;
        release_seg(s);
        s = next;
    }
    *pq = seq_quad{};  // its place in the store is free again
    *ppquad = nullptr;
}

void free_store(seq_quad** seq_quads)
{
    if (seq_quads == nullptr)  // a brief record's direction
        return;
    for (int q = 0; q < 4; ++q)
        if (seq_quads[q])
            free_quad(&seq_quads[q]);
}

void rexmit_reset()
{
    while (seg_pool) {
        sent_seg* next = seg_pool->next;
        free(seg_pool);
        seg_pool = next;
    }
}

sent_seg* new_sent_seg(uint32_t seq, uint32_t len)
{
    sent_seg* s = seg_pool;
    if (s) {
        seg_pool = s->next;
        *s = sent_seg{};
    } else {
        s = static_cast<sent_seg*>(MallocZ(sizeof(sent_seg)));
    }
    s->seq_first = seq;
    s->seq_last = seq + len - 1;
    s->time = current_time;
    return s;
}

void link_sent_seg(seq_quad* pquad, sent_seg* pseg, sent_seg* before, sent_seg* after)
{
    pseg->prev = before;
    pseg->next = after;
    if (before)
        before->next = pseg;
    else
        pquad->head = pseg;
    if (after)
        after->prev = pseg;
    else
        pquad->tail = pseg;
}

void rexmit_timing(tcb* ptcb, sent_seg* pseg)
{
    if (segment_facts_wanted && !seg_facts.prev_known) {  // the first range of the segment
        seg_facts.prev_known = true;
        seg_facts.prev_first = pseg->seq_first;
        seg_facts.prev_last = pseg->seq_last;
        seg_facts.prev_time = usecs_of(pseg->time);
    }
    if (!pseg->acked) {
        double etime = elapsed(pseg->time, current_time);
        if (pseg->retrans > ptcb->max_retrans)
            ptcb->max_retrans = pseg->retrans;
        time_stats{ptcb->min_retr_time, ptcb->max_retr_time, ptcb->retr_time_sum,
                   ptcb->retr_time_sum_sq, ptcb->retr_time_samples}
            .add(etime);
    }
    pseg->time = current_time;
}

namespace {

// Appends the range first..last after the quadrant's tail.
void append_range(seq_quad* pquad, uint32_t first, uint32_t last)
{
    sent_seg* pnew = new_sent_seg(first, last - first + 1);
    link_sent_seg(pquad, pnew, pquad->tail, nullptr);
}

// The walk of store_piece from the head, for data that is not beyond everything stored.
[[gnu::noinline]] int store_walk(tcb* ptcb, seq_quad* pquad, uint32_t first, uint32_t last,
                                 bool* pout_order)
{
    int result = 0;
    bool timed = false;

    for (sent_seg* r = pquad->head; r; r = r->next) {
        if (first > r->seq_last)
            continue;
        if (first < r->seq_first) {
            // The remainder begins in the hole before r.
            if (last < r->seq_last)
                *pout_order = true;
            sent_seg* pnew = new_sent_seg(first, last - first + 1);
            link_sent_seg(pquad, pnew, r->prev, r);
            if (last < r->seq_first)
                return result;
            pnew->seq_last = r->seq_first - 1;
            first = r->seq_first;
        }
        // The remainder now begins inside r.
        ++r->retrans;
        if (!timed) {
            rexmit_timing(ptcb, r);
            timed = true;
        }
        if (last <= r->seq_last)
            return result + int(last - first + 1);
        result += int(r->seq_last - first + 1);
        first = r->seq_last + 1;
    }

    append_range(pquad, first, last);
    return result;
}

}  // namespace

int store_piece(tcb* ptcb, seq_quad* pquad, uint32_t seq, uint32_t len, bool* pout_order)
{
    const uint32_t last = seq + len - 1;
    // New data beyond everything stored, the usual case: no walk.
    if (pquad->tail && seq > pquad->tail->seq_last) {
        append_range(pquad, seq, last);
        return 0;
    }
    return store_walk(ptcb, pquad, seq, last, pout_order);
}

int rexmit(tcb* ptcb, uint32_t seq, uint32_t len, bool* pout_order)
{
    *pout_order = false;
    uint32_t last = seq + len - 1;
    seq_quad* pquad = centre_for(ptcb, seq);

    if (quad_of(seq) == quad_of(last))
        return store_piece(ptcb, pquad, seq, len, pout_order);

    // Split exactly at the quadrant boundary (the wrap from 2^32-1 to 0 included).
    uint32_t len1 = (seq | QUAD_MASK) - seq + 1;
    uint32_t first2 = last & ~QUAD_MASK;
    int r1 = store_piece(ptcb, pquad, seq, len1, pout_order);
    int r2 = store_piece(ptcb, pquad->next, first2, last - first2 + 1, pout_order);
    return r1 + r2;
}

// ---------------------------------------------------------------------------
// Acknowledgements and RTT.

void merge_acked(seq_quad* pquad)
{
    if (pquad == nullptr || pquad->head == nullptr)
        return;
    sent_seg* r = pquad->head;
    while (r->acked && r->next) {
        sent_seg* s = r->next;
        if (s->acked && r->seq_last + 1 == s->seq_first) {
            r->seq_last = s->seq_last;
            r->next = s->next;
            if (s->next)
                s->next->prev = r;
            else
                pquad->tail = r;
            release_seg(s);
        } else {
            r = s;
        }
    }
}

void ack_in(tcb* ptcb, uint32_t ack)
{
    seq_quad* pquad = centre_for(ptcb, ack);

    // Everything in the quadrant below the acknowledgement number is covered.
    bool changed = false;
    for (sent_seg* r = pquad->prev->head; r; r = r->next) {
        if (!r->acked) {
            r->acked = true;
            ++ptcb->segs_cum_acked;
            changed = true;
        }
    }
    if (changed)
        merge_acked(pquad->prev);

    changed = false;
    for (sent_seg* r = pquad->head; r && r->seq_first < ack; r = r->next) {
        if (!r->acked) {
            r->acked = true;
            changed = true;
            if (ack == r->seq_last + 1)
                rtt_sample(ptcb, r);
            else
                ++ptcb->segs_cum_acked;
        } else if (ack == r->seq_last + 1) {
            ++ptcb->duplicate_acks;
        }
    }
    if (changed)
        merge_acked(pquad);
}

void rtt_sample(tcb* ptcb, sent_seg* pseg)
{
    double etime = elapsed(pseg->time, current_time);
    if (pseg->retrans == 0) {
        time_stats{ptcb->rtt_min, ptcb->rtt_max, ptcb->rtt_sum, ptcb->rtt_sum_sq, ptcb->rtt_samples}
            .add(etime);
    } else {
        time_stats{ptcb->rtt_last_min, ptcb->rtt_last_max, ptcb->rtt_last_sum,
                   ptcb->rtt_last_sum_sq, ptcb->rtt_last_samples}
            .add(etime);
        ++ptcb->ambiguous_acks;
    }
    if (segment_facts_wanted && pseg->retrans == 0)
        seg_facts.rtt = int64_t(etime);
    if (dump_rtt)
        rtt_dump_sample(ptcb, pseg, etime);
    if (graph_rtt && pseg->retrans == 0)
        rtt_graph_sample(ptcb, u32_trunc(etime));
}

void rtt_dump_sample(tcb* ptcb, sent_seg* pseg, double etime)
{
    if (ptcb->rtt_dump_file == nullptr) {
        char name[64];
        graph_file_name(name, sizeof name, ptcb->host_letter, ptcb->reverse->host_letter,
                        rtt_samples_suffix);
        ptcb->rtt_dump_file = Mfopen(name, "w");
        if (debug)
            fprintf(stderr, "RTT Sample file is '%s'\n", name);
    }
    // Whole milliseconds, truncated toward zero.
    Mfprintf(ptcb->rtt_dump_file, "%lu %lu\n", (unsigned long)pseg->seq_first,
             (unsigned long)(int64_t)(etime / 1000));
}

void rtt_graph_sample(tcb* ptcb, uint32_t etime)
{
    if (ptcb->rtt_plotter == NO_PLOTTER) {
        const graph_kind_info& k = graph_kinds[GRAPH_RTT];
        char title[2 * NAME_TEXT_MAX + 64];
        graph_title(title, sizeof title, GRAPH_RTT, sender_name(ptcb), receiver_name(ptcb));
        ptcb->rtt_plotter = new_plotter(ptcb, title, k.xlabel, k.ylabel, k.suffix);
        plotter_perm_color(ptcb->rtt_plotter, "red");
    }
    if (etime == 0 || etime == 1)
        return;
    if (ptcb->rtt_prev_sample != 0) {
        plotter_line(ptcb->rtt_plotter, ptcb->rtt_prev_time, ptcb->rtt_prev_sample / 1000,
                     current_time, etime / 1000);
        plotter_temp_color(ptcb->rtt_plotter, "yellow");
        plotter_dot(ptcb->rtt_plotter, current_time, etime / 1000);
    }
    ptcb->rtt_prev_sample = etime;
    ptcb->rtt_prev_time = current_time;
}
