// Connection tracing: the per-segment analysis with its time-sequence graph, connection
// selection, and the start-up and summary of a run.
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "conn_table.h"
#include "gcache.h"
#include "mfiles.h"
#include "names.h"
#include "output.h"
#include "plotter.h"
#include "rexmit.h"
#include "settings.h"
#include "tcp_options.h"
#include "thruput.h"
#include "util.h"

namespace {

bool trace_ready = false;  // trace_init has run

// The largest connection number a selection may name: the tables grow to hold it at once.
constexpr int MAX_SELECTED_CONN = 1 << 24;

bool SelectableConn(int n)
{
    if (n < 1)  // names no connection
        return false;
    if (n > MAX_SELECTED_CONN) {
        fprintf(stderr, "connection number %d is out of range (at most %d), option ignored\n", n,
                MAX_SELECTED_CONN);
        return false;
    }
    return true;
}

void SelectionSetup(int n)
{
    trace_init();
    GrowConnTable(n - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and summary.

void trace_init()
{
    if (trace_ready)
        return;
    trace_ready = true;
    conn_table_init();
    cainit();
    Minit();
}

void trace_done()
{
    if (tcp_packets_traced == 0) {
        printf("no traced packets\n");
        return;
    }
    if (!printbrief)
        printf("%d connection(s) traced:\n", num_tcp_pairs + 1);
    printf("%d packets seen, %d TCP packets traced\n", tcp_packets_seen, tcp_packets_traced);
    if (ctrunc > 0) {
        printf("*** %d packets were too short to process at some point\n", ctrunc);
        if (!printtrunc)
            printf("\t(use -w option to show details)\n");
    }
    if (debug > 1)
        printf("average search length: %d\n", search_count / tcp_packets_seen);

    for (int i = 0; i <= num_tcp_pairs; ++i) {
        tcp_pair* ptp = ttp[i];
        if (ptp->ignored)
            continue;
        if (printbrief) {
            printf("%3d: ", i + 1);
            PrintBrief(ptp);
        } else if (!ignore_non_comp || ConnComplete(ptp)) {
            if (i > 0)
                printf("================================\n");
            printf("connection %d:\n", i + 1);
            PrintTrace(ptp);
        }
    }

    if (debug > 1 && !nonames)
        cadump();
}

// ---------------------------------------------------------------------------
// Connection selection.

void IgnoreConn(int n)
{
    if (debug)
        fprintf(stderr, "ignoring conn %d\n", n);
    if (!SelectableConn(n))
        return;
    SelectionSetup(n);
    ignore_unlisted = false;
    ignore_flags[n - 1] = 1;
}

void OnlyConn(int n)
{
    if (debug)
        fprintf(stderr, "only printing conn %d\n", n);
    if (!SelectableConn(n))
        return;
    SelectionSetup(n);
    if (!only_mode) {
        memset(ignore_flags, 1, size_t(max_tcp_pairs));
        only_mode = true;
    }
    ignore_unlisted = true;
    ignore_flags[n - 1] = 0;
}

// ---------------------------------------------------------------------------
// What each output reads of the segment analysis. An output that is added names its steps
// here; a step that is not named by an output the run asks for is not computed.

namespace {

struct output_needs {
    const char* output;
    bool (*asked)();  // whether the run's settings ask for it
    unsigned steps;   // the steps whose results it reads
};

constexpr output_needs analysis_needs[] = {
    // The brief report: names, packet counts, SYN, FIN and RST counts, all computed always.
    {"brief report (-b)", [] { return printbrief; }, 0},
    {"long report (-l)", [] { return !printbrief; },
     STEP_SENDER | STEP_STORE | STEP_ACKS | STEP_WINDOWS},
    {"its RTT rows (-r)", [] { return !printbrief && print_rtt; }, STEP_ACKS},
    {"its congestion window rows (-W)", [] { return !printbrief && print_cwin; }, STEP_OUTSTANDING},
    // Marks of retransmissions, out-of-order data, windows and ACKs.
    {"time-sequence graphs (-S)", [] { return graph_tsg; },
     STEP_SENDER | STEP_STORE | STEP_WINDOWS},
    {"RTT graphs (-R)", [] { return graph_rtt; }, STEP_ACKS},
    {"RTT sample files (-Z)", [] { return dump_rtt; }, STEP_ACKS},
    // Its own step (DoThru) on every segment, and the data bytes sent.
    {"throughput graphs (-T)", [] { return graph_tput; }, STEP_SENDER},
    // The packet as it is decoded.
    {"packet dump (-p)", [] { return printem; }, 0},
    // Too short packets and options: the decoding and the options' messages.
    {"warnings (-w)", [] { return printtrunc; }, 0},
    // Complete connections: the SYN and FIN counts.
    {"complete connections only (-c)", [] { return ignore_non_comp; }, 0},
    // The long report of each connection the lookup retires (and the search length).
    {"debugging (-dd)", [] { return debug > 1; }, STEPS_ALL},
};

// The steps that read another step's results.
struct step_needs {
    unsigned step;
    unsigned needs;
};
constexpr step_needs step_deps[] = {
    {STEP_ACKS, STEP_STORE},  // the store's ranges are what an ACK covers
    // A resend counts as a retransmission from the sender's first ACK on (last_ack_time).
    {STEP_STORE, STEP_WINDOWS},
    {STEP_WINDOWS, STEP_SENDER},  // the window scale
    {STEP_OUTSTANDING, STEP_STORE | STEP_WINDOWS},
};

}  // namespace

void PlanAnalysis(bool module_active, unsigned module_steps)
{
    const char* full = getenv("SEGSCOPE_FULL_ANALYSIS");
    bool forced = full && *full && strcmp(full, "0") != 0;
    chains_kept = debug > 1 || forced;  // the search length
    if (forced) {
        analysis_steps = STEPS_ALL;
        records_cut = false;
        return;
    }
    unsigned steps = module_steps;
    for (const output_needs& o : analysis_needs)
        if (o.asked())
            steps |= o.steps;
    for (bool more = true; more;) {
        more = false;
        for (const step_needs& d : step_deps)
            if ((steps & d.step) && (steps & d.needs) != d.needs) {
                steps |= d.needs;
                more = true;
            }
    }
    analysis_steps = steps;
    // Without a step the records need only the fields of the brief report and of what every
    // packet reads; a module may read any field of them.
    records_cut = steps == 0 && !module_active;
}

void trace_reset()
{
    analysis_steps = STEPS_ALL;
    tcp_packets_seen = tcp_packets_traced = 0;
    trace_ready = false;  // trace_init makes the table and starts the name caches afresh
}

// ---------------------------------------------------------------------------
// Segment analysis: the steps of dotrace, in the order in which a segment meets them.

namespace {

// The sender's side of the segment and the other one, with their graphs.
struct sides {
    tcb* thisdir;      // the sender's
    tcb* otherdir;     // the receiver's, whose data the segment's ACK acknowledges
    PLOTTER from_tsg;  // the graph of the sender's data
    PLOTTER to_tsg;    // the graph of the data the segment acknowledges
};

// The options of the segment (read with it): what they call for is said, and they apply to the
// sender's side. Scaling stays in force only while both sides offered it: every segment but a
// SYN applies that rule again.
void apply_options(const sides& s, const tcp_segment& seg)
{
    const tcp_options* po = &seg.opts;
    if (po->present & OPT_MSS)
        s.thisdir->mss_requested = po->mss;
    if (po->present & OPT_WS) {
        s.thisdir->adv_wind_scale = po->ws;
        s.thisdir->req_ws = 1;
    }
    if (po->present & OPT_TS)
        s.thisdir->req_ts = 1;
    if (!seg.syn() && (!s.thisdir->req_ws || !s.otherdir->req_ws))
        s.thisdir->adv_wind_scale = s.otherdir->adv_wind_scale = 0;
    if (po->sack_req)
        s.thisdir->req_sack = 1;
    if (po->sack_count > 0)
        ++s.thisdir->sacks_sent;
}

// The data counters and segment sizes of the sender.
void count_data(tcb* thisdir, const tcp_segment& seg)
{
    if (seg.data_len != 0) {
        ++thisdir->data_pkts_sent;
        thisdir->data_bytes_sent += seg.data_len;
        if (seg.data_len > thisdir->max_segm_size)
            thisdir->max_segm_size = seg.data_len;
        if (thisdir->min_segm_size == 0 || seg.data_len < thisdir->min_segm_size)
            thisdir->min_segm_size = seg.data_len;
    }
}

// The packet and flag counters of the sender.
void count_segment(tcp_pair* ptp, tcb* thisdir, const tcp_segment& seg)
{
    ++ptp->total_pkts;
    ++thisdir->pkts_sent;
    if (seg.syn())
        ++thisdir->syns_sent;
    if (seg.rst())
        ++thisdir->resets_sent;
    if (seg.fin())
        ++thisdir->fins_sent;
}

// What the segment store says of the segment's data: bytes sent before, out of order.
struct data_marks {
    int rex = 0;  // bytes of the segment that were stored before
    bool out_of_order = false;
    bool is_rexmit = false;  // counted as a retransmission
};

// The data goes into the sender's store, which tells what was sent before.
data_marks store_data(tcb* thisdir, const tcp_segment& seg)
{
    data_marks m;
    if (seg.data_len != 0) {
        m.rex = rexmit(thisdir, seg.seq, seg.data_len, &m.out_of_order);
        if (m.out_of_order)
            ++thisdir->outoforder_pkts;
    }
    return m;
}

// The out-of-order and retransmission marks. Bytes sent again before the sender's first ACK
// are not counted as retransmitted.
void mark_data(const sides& s, const tcp_segment& seg, data_marks& m)
{
    uint32_t end = seg.seq + seg.data_len;
    if (m.out_of_order && s.from_tsg != NO_PLOTTER && show_out_order) {
        plotter_perm_color(s.from_tsg, out_order_color);
        plotter_text(s.from_tsg, current_time, end, "a", "O");
    }
    if (s.thisdir->last_ack_time.tv_sec != -1 && m.rex > 0) {
        m.is_rexmit = true;
        ++s.thisdir->rexmt_data_pkts;
        s.thisdir->rexmt_data_bytes += uint32_t(m.rex);
        if (s.from_tsg != NO_PLOTTER && show_rexmit) {
            plotter_perm_color(s.from_tsg, retrans_color);
            plotter_text(s.from_tsg, current_time, end, "a", "R");
        }
    }
}

// The marks of a segment on its sender's time-sequence graph.
[[gnu::noinline]] void plot_segment(PLOTTER from_tsg, const tcp_segment& seg, bool is_rexmit)
{
    uint32_t seq = seg.seq, end = seg.seq + seg.data_len;
    plotter_perm_color(from_tsg, data_color);
    if (seg.syn()) {
        plotter_perm_color(from_tsg, synfin_color);
        plotter_diamond(from_tsg, current_time, seq);
        plotter_text(from_tsg, current_time, end, "a", "SYN");
        plotter_uarrow(from_tsg, current_time, end);
        plotter_line(from_tsg, current_time, seq, current_time, end);
    } else if (seg.fin()) {
        plotter_perm_color(from_tsg, synfin_color);
        plotter_box(from_tsg, current_time, seq);
        plotter_text(from_tsg, current_time, end, "a", "FIN");
        plotter_uarrow(from_tsg, current_time, end);
        plotter_line(from_tsg, current_time, seq, current_time, end);
    } else if (seg.data_len != 0) {
        if (is_rexmit)
            plotter_perm_color(from_tsg, retrans_color);
        plotter_darrow(from_tsg, current_time, seq);
        if (seg.push()) {
            plotter_temp_color(from_tsg, push_color);
            plotter_diamond(from_tsg, current_time, end);
            plotter_temp_color(from_tsg, push_color);
            plotter_dot(from_tsg, current_time, end);
        } else {
            plotter_uarrow(from_tsg, current_time, end);
        }
        plotter_line(from_tsg, current_time, seq, current_time, end);
    }
}

// A reset: its marks on both graphs; one with ACK counts as an ACK, but its window does not.
// Only a reset with ACK has an acknowledgement number to mark on the other side's graph:
// without ACK the field holds 0 as a rule, far below that side's data.
void handle_rst(const sides& s, const tcp_segment& seg)
{
    if (s.to_tsg != NO_PLOTTER && seg.ackf()) {
        plotter_temp_color(s.to_tsg, text_color);
        plotter_text(s.to_tsg, current_time, seg.ack, "a", "RST_IN");
    }
    if (s.from_tsg != NO_PLOTTER) {
        plotter_temp_color(s.from_tsg, text_color);
        plotter_text(s.from_tsg, current_time, seg.seq, "a", "RST_OUT");
    }
    if (seg.ackf())
        ++s.thisdir->ack_pkts_sent;
}

// The acknowledgement and window lines of an ACK on the graph of the data it acknowledges,
// and its SACK blocks.
[[gnu::noinline]] void plot_ack(PLOTTER to_tsg, const tcb* thisdir, uint32_t ack, uint32_t edge,
                                const tcp_options* po)
{
    if (thisdir->last_ack_time.tv_sec != -1) {
        plotter_perm_color(to_tsg, ack_color);
        plotter_line(to_tsg, thisdir->last_ack_time, thisdir->last_ack, current_time,
                     thisdir->last_ack);
        if (thisdir->last_ack != ack)
            plotter_line(to_tsg, current_time, thisdir->last_ack, current_time, ack);
        else
            plotter_dtick(to_tsg, current_time, ack);

        plotter_perm_color(to_tsg, window_color);
        plotter_line(to_tsg, thisdir->last_ack_time, thisdir->last_win_edge, current_time,
                     thisdir->last_win_edge);
        if (thisdir->last_win_edge != edge)
            plotter_line(to_tsg, current_time, thisdir->last_win_edge, current_time, edge);
        else
            plotter_utick(to_tsg, current_time, edge);
    }

    if (show_sacks && po->sack_count > 0) {
        for (int i = 0; i < po->sack_count; ++i) {
            plotter_perm_color(to_tsg, sack_color);
            plotter_line(to_tsg, current_time, po->sacks[i].left_edge, current_time,
                         po->sacks[i].right_edge);
            plotter_text(to_tsg, current_time, po->sacks[i].right_edge, "a", "S");
        }
    }
}

// An ACK: the window it advertises (the window field of a SYN segment is never scaled,
// RFC 7323 2.2: the scale it offers applies from the next segment on), its lines and SACKs
// on the graph of the data it acknowledges, and the sender's latest ACK.
void window_and_ack(const sides& s, const tcp_segment& seg, const tcp_options* po)
{
    tcb* thisdir = s.thisdir;
    uint32_t scaled_win =
        seg.syn() ? seg.win : uint32_t(seg.win) << (thisdir->adv_wind_scale & 0x1f);
    uint32_t edge = seg.ack + scaled_win;

    if (scaled_win > thisdir->max_win_adv)
        thisdir->max_win_adv = scaled_win;
    if (scaled_win != 0 && (thisdir->min_win_adv == 0 || scaled_win < thisdir->min_win_adv))
        thisdir->min_win_adv = scaled_win;
    thisdir->win_adv_sum += scaled_win;

    if (scaled_win == 0) {
        ++thisdir->zero_win_adv;
        if (s.to_tsg != NO_PLOTTER && show_zero_window) {
            plotter_temp_color(s.to_tsg, text_color);
            plotter_text(s.to_tsg, current_time, edge, "a", "Z");
        }
    }

    ++thisdir->ack_pkts_sent;

    if (s.to_tsg != NO_PLOTTER)
        plot_ack(s.to_tsg, thisdir, seg.ack, edge, po);

    thisdir->last_ack_time = current_time;
    thisdir->last_ack = seg.ack;
    thisdir->last_win_edge = edge;
}

// The initial windows: an ACK beyond the other side's SYN closes that side's initial window;
// new data of the sender adds to its own while it is open.
void initial_windows(const sides& s, const tcp_segment& seg, bool is_rexmit)
{
    if (!s.otherdir->init_win_done && seg.ackf() && seg.ack != s.otherdir->syn_seq + 1)
        s.otherdir->init_win_done = 1;
    if (seg.data_len != 0 && !s.thisdir->init_win_done && !is_rexmit) {
        s.thisdir->init_win_bytes += seg.data_len;
        ++s.thisdir->init_win_pkts;
    }
}

// The data outstanding beyond the other side's latest ACK (pure ACKs included). A segment that
// ends at or before that ACK in sequence order (a keep-alive, a window probe, an old segment
// that arrives late) has nothing outstanding: the difference modulo 2^32 would count it as
// some 4 GB.
void outstanding_data(const sides& s, const tcp_segment& seg)
{
    uint32_t outstanding = seg.seq + seg.data_len - s.otherdir->last_ack;
    if (int32_t(outstanding) <= 0)
        outstanding = 0;
    tcb* thisdir = s.thisdir;
    if (outstanding > thisdir->max_cwin)
        thisdir->max_cwin = outstanding;
    if (outstanding != 0 && (thisdir->min_cwin == 0 || outstanding < thisdir->min_cwin))
        thisdir->min_cwin = outstanding;
    thisdir->cwin_sum += outstanding;
}

// The facts of a traced segment, for the module that asked for them (segment_facts).
[[gnu::noinline]] void note_facts(const tcp_segment& seg, tcb* sender, const data_marks& m)
{
    seg_facts.traced = true;
    seg_facts.now = usecs_of(current_time);
    seg_facts.seg = &seg;
    seg_facts.sender = sender;
    seg_facts.rex = uint32_t(m.rex);
    seg_facts.out_of_order = m.out_of_order;
}

}  // namespace

tcp_pair* dotrace(const u_char* ip, const u_char* plast)
{
    static tcp_segment seg;  // the module read routines that follow read it (seg_facts)
    DecodeAnySegment(ip, plast, &seg);
    return dotrace(seg);
}

tcp_pair* dotrace(const tcp_segment& seg)
{
    if (segment_facts_wanted) {    // none yet: the packet may not be traced; the store and the
        seg_facts.traced = false;  // acknowledgement below set what they find
        seg_facts.prev_known = false;
        seg_facts.rtt = -1;
    }
    if (!SegmentTraced(seg)) {
        ReportUntraced(seg);
        return nullptr;
    }

    int dir;
    tcp_pair* ptp = seg.v6 ? FindConn6(seg.ip, seg.tcp, &dir) : FindConn(seg.ip, seg.tcp, &dir);
    wrap_inc(tcp_packets_seen);
    wrap_inc(tcp_packets_traced);
    if (ptp->first_time.tv_sec == 0)
        ptp->first_time = current_time;
    ptp->last_time = current_time;
    if (ptp->ignored)
        return ptp;

    tcb* thisdir = dir == A2B ? ptp->a2b : ptp->b2a;
    sides s{thisdir, thisdir->reverse, thisdir->tsg_plotter, thisdir->reverse->tsg_plotter};

    const unsigned steps = analysis_steps;
    const tcp_options* po = &seg.opts;
    ReportOptions(*po);
    if (steps & STEP_SENDER) {
        apply_options(s, seg);
        count_data(thisdir, seg);
    }
    count_segment(ptp, thisdir, seg);
    if (graph_tput)
        DoThru(thisdir, int(seg.data_len));  // every segment, zero-length ones included
    if (seg.syn()) {
        // The other side's acknowledgement line starts at this side's first sequence number.
        thisdir->syn_seq = seg.seq;
        s.otherdir->last_ack = seg.seq;
    }
    data_marks m;
    if (steps & STEP_STORE)
        m = store_data(thisdir, seg);
    if ((steps & STEP_ACKS) && seg.ackf())
        ack_in(s.otherdir, seg.ack);
    if (steps & STEP_STORE)
        mark_data(s, seg, m);
    if (segment_facts_wanted)
        note_facts(seg, thisdir, m);
    if (s.from_tsg != NO_PLOTTER)
        plot_segment(s.from_tsg, seg, m.is_rexmit);

    if (seg.rst()) {  // no part in the window, initial-window and outstanding-data steps
        handle_rst(s, seg);
        return ptp;
    }
    if (steps & STEP_WINDOWS) {
        if (seg.ackf())
            window_and_ack(s, seg, po);
        initial_windows(s, seg, m.is_rexmit);
    }
    if ((steps & STEP_OUTSTANDING) && !seg.syn() && !m.out_of_order && !m.is_rexmit)
        outstanding_data(s, seg);
    return ptp;
}
