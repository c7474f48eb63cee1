// The rules of the losses and limits module, one case per class and edge: scripted segments
// go through the segment analysis and the module, and the figures of each direction are read
// back by name, as a program reading the records would.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capbuild.h"
#include "diag.h"
#include "mod_diag.h"
#include "segscope.h"

using namespace capbuild;

namespace {

const uint32_t A = ip4(10, 8, 0, 1), B = ip4(10, 8, 0, 2);

// A connection from A to B whose segments are written one by one: A's data at offsets from its
// first data byte, B's acknowledgements of A's data at such offsets. The handshake's round trips:
// 10 ms from the capture point to B and back, 0.5 ms to A and back (an RTT of 10.5 ms), unless a
// case moves the capture point.
struct Script {
    std::vector<Record> recs;
    uint32_t isn_a = 1000, isn_b = 5000;
    uint16_t mss = 1000;
    bool sack = true;
    uint16_t win = 65535;                  // B's window, unscaled (no window scaling)
    uint16_t a_port = 40000;               // A's port: another one makes another connection
    double b_leg = 0.010, a_leg = 0.0005;  // the round trips to B and to A, seconds

    uint32_t a_seq(uint32_t off) const { return isn_a + 1 + off; }

    void frame(double t, bool from_a, uint32_t seq, uint32_t ack, uint8_t flags, Bytes opts,
               size_t len, uint16_t w)
    {
        TcpSeg s;
        s.src = from_a ? A : B;
        s.dst = from_a ? B : A;
        s.sport = from_a ? a_port : 80;
        s.dport = from_a ? 80 : a_port;
        s.seq = seq;
        s.ack = ack;
        s.flags = flags;
        s.win = w;
        s.opts = std::move(opts);
        s.payload.assign(len, 'x');
        Record r;
        r.sec = uint32_t(t);
        r.usec = uint32_t(std::lround((t - std::floor(t)) * 1e6));
        r.data = tcp_frame(s);
        recs.push_back(r);
    }
    Script& handshake(double t = 1.0)
    {
        Bytes o = opt_mss(mss);
        if (sack)
            o = o + opt_sackperm();
        frame(t, true, isn_a, 0, SYN, pad(o), 0, 65535);
        frame(t + b_leg, false, isn_b, isn_a + 1, SYN | ACK, pad(o), 0, win);
        frame(t + b_leg + a_leg, true, isn_a + 1, isn_b + 1, ACK, {}, 0, 65535);
        return *this;
    }
    // A sends len bytes at offset off (one MSS when len is 0).
    Script& data(double t, uint32_t off, uint32_t len = 0, uint8_t flags = ACK)
    {
        frame(t, true, a_seq(off), isn_b + 1, flags, {}, len ? len : mss, 65535);
        return *this;
    }
    // A sends a segment without data at offset off.
    Script& empty(double t, uint32_t off)
    {
        frame(t, true, a_seq(off), isn_b + 1, ACK, {}, 0, 65535);
        return *this;
    }
    // B acknowledges A's data up to offset off, with SACK blocks of offsets [l, r).
    Script& ack(double t, uint32_t off, std::vector<std::pair<uint32_t, uint32_t>> blocks = {},
                int window = -1)
    {
        Bytes o;
        if (!blocks.empty()) {
            for (auto& b : blocks)
                b = {a_seq(b.first), a_seq(b.second)};
            o = pad(opt_sack(blocks));
        }
        frame(t, false, isn_b + 1, a_seq(off), ACK, o, 0, uint16_t(window < 0 ? win : window));
        return *this;
    }
    // A's segments 0 .. n-1 (one MSS each) from t, 100 us apart.
    Script& burst(double t, uint32_t first, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            data(t + i * 0.0001, (first + i) * mss);
        return *this;
    }
};

using Figures = std::map<std::string, double>;
using Texts = std::map<std::string, std::string>;

struct Outcome {
    Figures a2b, b2a;
    Texts a2b_text, b2a_text;
};

void put_number(void* ctx, diag_figure, const char* name, double v, const char*)
{
    (*static_cast<std::pair<Figures*, Texts*>*>(ctx)->first)[name] = v;
}
void put_text(void* ctx, diag_figure, const char* name, const char* v)
{
    (*static_cast<std::pair<Figures*, Texts*>*>(ctx)->second)[name] = v;
}

class Diag : public testing::Test {
protected:
    void SetUp() override
    {
        run_reset();
        nonames = true;
        char prog[] = "segscope", opt[] = "-L";
        char* argv[] = {prog, opt, nullptr};
        ASSERT_EQ(diag_init(2, argv), 1);
        EXPECT_EQ(argv[1], nullptr);  // claimed
        trace_init();
    }
    void TearDown() override { run_reset(); }
    static Outcome run(const std::vector<Record>& recs)
    {
        for (const Record& r : recs) {
            std::vector<u_char> ip(r.data.begin() + 14, r.data.end());
            current_time.tv_sec = r.sec;
            current_time.tv_usec = r.usec;
            tcp_pair* ptp = dotrace(ip.data(), ip.data() + ip.size() - 1);
            diag_read(ip.data(), ptp, ip.data() + ip.size() - 1);
        }
        Outcome out;
        if (num_tcp_pairs < 0)
            return out;
        tcp_pair* ptp = ttp[0];
        std::pair<Figures*, Texts*> a{&out.a2b, &out.a2b_text}, b{&out.b2a, &out.b2a_text};
        diag_emit_direction(ptp, ptp->a2b, diag_writer{&a, put_number, put_text});
        diag_emit_direction(ptp, ptp->b2a, diag_writer{&b, put_number, put_text});
        return out;
    }
};

// The classes and the counts of a2b that each case expects; every class not named is 0.
struct Case {
    const char* name;
    std::function<void(Script&)> build;
    Figures expect;              // a2b figures, by name
    const char* verdict;         // a2b's verdict, or null
    const char* view = "sound";  // a2b's view
};

const char* const kClasses[] = {
    "timeout_segs",   "fast_segs",    "unneeded_segs",  "reorder_segs",       "netdup_segs",
    "probe_segs",     "unknown_segs", "timer_expiries", "lost_upstream_segs", "capture_dup_segs",
    "oversized_segs", "unseen_bytes", "dsacks",         "dsacks_unmatched"};

const std::vector<Case>& cases()
{
    static const std::vector<Case> v = {
        {"clean transfer: nothing classified",
         [](Script& s) { s.handshake().burst(1.1, 0, 4).ack(1.111, 4000); },
         {},
         nullptr},
        {"a resend at una after a silence of an RTT is a timeout; its wait is the silence",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 4).ack(1.111, 2000).data(1.4, 2000).ack(1.411, 4000);
         },
         {{"timeout_segs", 1},
          {"timeout_bytes", 1000},
          {"timer_expiries", 1},
          {"timeout_wait_ms", 289.0}},
         nullptr},
        {"the rest of the window resent in the timeout's recovery, without a signal of its own",
         [](Script& s) {
             s.sack = false;
             s.handshake().burst(1.1, 0, 4).ack(1.111, 1000).data(1.4, 1000).ack(1.411, 2000);
             s.data(1.4111, 2000).data(1.4112, 3000).ack(1.422, 4000);
         },
         {{"timeout_segs", 3}, {"timer_expiries", 1}},
         nullptr},
        {"SACK blocks above the segment since it was sent: fast retransmit",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 8);
             s.ack(1.111, 3000, {{4000, 5000}}).ack(1.1111, 3000, {{4000, 6000}});
             s.ack(1.1112, 3000, {{4000, 7000}}).data(1.1113, 3000).ack(1.122, 8000);
         },
         {{"fast_segs", 1}, {"fast_bytes", 1000}},
         nullptr},
        {"a loss signal and a wait longer than an RTT but short of a timeout: still fast",
         [](Script& s) {  // 50 ms after the last SACK (a reordering timer, a busy host)
             s.handshake().burst(1.1, 0, 8);
             s.ack(1.111, 3000, {{4000, 5000}}).ack(1.1111, 3000, {{4000, 8000}});
             s.data(1.1611, 3000).ack(1.172, 8000);
         },
         {{"fast_segs", 1}},
         nullptr},
        {"a loss signal the sender leaves for 200 ms: a timeout, however the signal came",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 8);
             s.ack(1.111, 3000, {{4000, 5000}}).ack(1.1111, 3000, {{4000, 8000}});
             s.data(1.3111, 3000).ack(1.322, 8000);
         },
         {{"timeout_segs", 1}, {"timer_expiries", 1}, {"timeout_wait_ms", 200.0}},
         nullptr},
        {"three duplicate ACKs at its start, without SACK: fast retransmit",
         [](Script& s) {
             s.sack = false;
             s.handshake().burst(1.1, 0, 8).ack(1.111, 3000).ack(1.1111, 3000);
             s.ack(1.1112, 3000).ack(1.1113, 3000).data(1.1114, 3000).ack(1.122, 8000);
         },
         {{"fast_segs", 1}},
         nullptr},
        {"two duplicate ACKs without SACK and no silence: no rule decides",
         [](Script& s) {
             s.sack = false;
             s.handshake().burst(1.1, 0, 8).ack(1.111, 3000).ack(1.1111, 3000);
             s.ack(1.1112, 3000).data(1.1113, 3000).ack(1.122, 8000);
         },
         {{"unknown_segs", 1}, {"unknown_bytes", 1000}},
         nullptr},
        {"a partial ACK in a fast recovery: the next hole is resent in it (NewReno)",
         [](Script& s) {
             s.sack = false;
             s.handshake().burst(1.1, 0, 8).ack(1.111, 3000).ack(1.1111, 3000);
             s.ack(1.1112, 3000).ack(1.1113, 3000).data(1.1114, 3000);
             s.ack(1.1219, 5000).data(1.122, 5000).ack(1.133, 8000);
         },
         {{"fast_segs", 2}},
         nullptr},
        {"bytes acknowledged before the resend: unneeded",
         [](Script& s) { s.handshake().burst(1.1, 0, 4).ack(1.111, 4000).data(1.112, 2000); },
         {{"unneeded_segs", 1}, {"unneeded_bytes", 1000}},
         nullptr},
        {"bytes SACKed before the resend: unneeded",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 8).ack(1.111, 3000, {{4000, 8000}});
             s.ack(1.1111, 3000, {{4000, 8000}}).data(1.1112, 5000).data(1.1113, 3000);
             s.ack(1.122, 8000);
         },
         {{"unneeded_segs", 1}, {"fast_segs", 1}},
         nullptr},
        {"a D-SACK for a timeout's resend: unneeded, and the timer's expiry still counted",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 4).data(1.4, 0).ack(1.405, 4000);
             s.ack(1.411, 4000, {{0, 1000}});
         },
         {{"unneeded_segs", 1}, {"timer_expiries", 1}, {"dsacks", 1}},
         nullptr},
        {"a D-SACK that names no resend seen here: the copy was made past the capture point",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 4).ack(1.111, 4000, {{1000, 2000}});
         },
         {{"dsacks", 1}, {"dsacks_unmatched", 1}},
         nullptr},
        {"new bytes below the highest within RTT/2 of the hole: network reordering",
         [](Script& s) {  // 5.0 ms after the hole, RTT/2 is 5.25 ms
             s.handshake().burst(1.1, 0, 3).data(1.1003, 4000).data(1.1053, 3000);
             s.ack(1.116, 5000);
         },
         {{"reorder_segs", 1}, {"reorder_bytes", 1000}},
         nullptr},
        {"a fill between RTT/2 and 3/4 RTT after the hole: neither reordering nor a resend",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 3).data(1.1003, 4000).data(1.1063, 3000);
             s.ack(1.117, 5000);
         },
         {{"unknown_segs", 1}},
         nullptr},
        {"a fill an RTT after the hole, on SACK blocks: a resend, its original lost upstream",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 3).data(1.1003, 4000).data(1.1004, 5000);
             s.ack(1.1103, 3000, {{4000, 5000}}).ack(1.1104, 3000, {{4000, 6000}});
             s.data(1.1105, 3000).ack(1.121, 6000);
         },
         {{"fast_segs", 1}, {"lost_upstream_segs", 1}},
         nullptr},
        {"the same segment within RTT/4: a network duplicate, its D-SACK explained",
         [](Script& s) {  // 2.5 ms after it, RTT/4 is 2.625 ms
             s.handshake().burst(1.1, 0, 4).data(1.1028, 3000);
             s.ack(1.113, 4000, {{3000, 4000}});
         },
         {{"netdup_segs", 1}, {"netdup_bytes", 1000}, {"dsacks", 1}},
         nullptr},
        {"the same segment later than RTT/4, without a loss signal: no rule decides",
         [](Script& s) {  // 2.75 ms after it
             s.handshake().burst(1.1, 0, 4).data(1.10305, 3000);
             s.ack(1.113, 4000);
         },
         {{"unknown_segs", 1}},
         nullptr},
        {"the same segment at the same instant: a frame the capture holds twice",
         [](Script& s) { s.handshake().burst(1.1, 0, 4).data(1.1003, 3000).ack(1.111, 4000); },
         {{"capture_dup_segs", 1}},
         "too short to tell: under two RTTs (on a damaged view)",
         "damaged: 1 captured twice"},
        {"a segment without data below the ACK into a zero window: a window probe",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 4).ack(1.111, 4000, {}, 0).empty(1.311, 3999);
             s.ack(1.322, 4000, {}, 0).ack(1.6, 4000).burst(1.6001, 4, 2).ack(1.611, 6000);
         },
         {{"probe_segs", 1}, {"zero_window_stalls", 1}},
         nullptr},
        {"one byte below the ACK after an idle time: a keep-alive",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 2).ack(1.111, 2000).data(3.0, 1999, 1);
             s.ack(3.011, 2000, {{1999, 2000}});
         },
         {{"probe_segs", 1}, {"dsacks", 1}},
         nullptr},
        {"one byte of new data into a zero window, and again: window probes",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 2).ack(1.111, 2000, {}, 0).data(1.311, 2000, 1);
             s.ack(1.322, 2000, {}, 0).data(1.722, 2000, 1).ack(1.733, 2000, {}, 0);
         },
         {{"probe_segs", 2}},
         nullptr},
        {"no handshake and no RTT sample yet: a resend cannot be classified",
         [](Script& s) { s.burst(1.1, 0, 3).data(1.5, 1000).ack(1.511, 3000); },
         {{"unknown_segs", 1}},
         nullptr},
        {"bytes acknowledged beyond the highest seen: acknowledged unseen",
         [](Script& s) { s.handshake().burst(1.1, 0, 2).ack(1.111, 4000); },
         {{"unseen_bytes", 2000}, {"unseen_ranges", 1}},
         "too short to tell: under two RTTs (on a damaged view)",
         "damaged: 2000 bytes acknowledged unseen"},
        {"a hole the receiver acknowledges without the capture seeing its bytes",
         [](Script& s) { s.handshake().burst(1.1, 0, 2).burst(1.1003, 3, 2).ack(1.111, 5000); },
         {{"unseen_bytes", 1000}, {"unseen_ranges", 1}},
         "too short to tell: under two RTTs (on a damaged view)",
         "damaged: 1000 bytes acknowledged unseen"},
        {"a segment longer than the receiver's MSS: segmentation offload at the capture",
         [](Script& s) { s.handshake().data(1.1, 0, 3000).ack(1.111, 3000); },
         {{"oversized_segs", 1}},
         "too short to tell: under two RTTs (on a damaged view)",
         "damaged: 1 over the MSS"},
        {"sequence numbers that wrap past 2^32 change nothing",
         [](Script& s) {
             s.isn_a = 0xFFFFF000u;
             s.handshake().burst(1.1, 0, 8);
             s.ack(1.111, 3000, {{4000, 5000}}).ack(1.1111, 3000, {{4000, 7000}});
             s.data(1.1112, 3000).ack(1.122, 8000);
         },
         {{"fast_segs", 1}},
         nullptr},
    };
    return v;
}

TEST_F(Diag, EachRuleFindsItsClass)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Script s;
        c.build(s);
        Outcome r = run(s.recs);
        Figures want = c.expect;
        for (const char* k : kClasses)
            want.emplace(k, 0);
        for (auto& [name, v] : want) {
            ASSERT_TRUE(r.a2b.count(name)) << name;
            if (name == "timeout_wait_ms")
                EXPECT_NEAR(r.a2b[name], v, 0.5) << name;
            else
                EXPECT_EQ(r.a2b[name], v) << name;
        }
        if (c.verdict) {
            EXPECT_EQ(r.a2b_text["verdict"], c.verdict);
        }
        EXPECT_EQ(r.a2b_text["view"], c.view);
        // B sent no data: nothing of its own is classified.
        EXPECT_EQ(r.b2a_text["verdict"], "no data");
        for (const char* k : kClasses)
            EXPECT_EQ(r.b2a[k], 0) << "b2a " << k;
    }
}

// The RTT through the capture point is the sum of both round trips from it.
TEST_F(Diag, RttIsTheSumOfBothRoundTrips)
{
    Script s;
    s.handshake().burst(1.1, 0, 4).ack(1.1102, 2000).ack(1.1104, 4000);
    Outcome r = run(s.recs);
    EXPECT_NEAR(r.a2b["rtt_min_ms"], 10.5, 0.001);
    EXPECT_NEAR(r.a2b["rtt_receiver_side_ms"], 10.0, 0.001);
    EXPECT_NEAR(r.b2a["rtt_min_ms"], 10.5, 0.001);  // the same path, seen from B's data
    EXPECT_NEAR(r.b2a["rtt_receiver_side_ms"], 0.5, 0.001);
    EXPECT_TRUE(std::isnan(r.b2a["rtt_load_ms"]));  // no data of B
}

// Under load (two MSS or more in flight) the receiver acknowledges at once; the delay above
// the shortest round trip is queueing.
TEST_F(Diag, RttUnderLoadAndQueueingDelay)
{
    Script s;
    s.handshake().burst(1.1, 0, 6);
    s.ack(1.1302, 2000).ack(1.1304, 4000).ack(1.1306, 6000);  // 30 ms: 20 ms of queue
    Outcome r = run(s.recs);
    // Samples with 6 and 4 segments in flight; the last one, with 2 left, too.
    EXPECT_NEAR(r.a2b["rtt_load_ms"], 30.1 + 0.5, 0.05);
    EXPECT_NEAR(r.a2b["queueing_delay_ms"], 20.1, 0.05);
}

// A far sender (B's ACKs reach A 20 ms after the capture point) whose last two ACKs are on
// their way at once, 3.5 ms apart (more than an eighth of that: not merged).
void far_two_acks(Script& s)
{
    s.b_leg = 0.0002, s.a_leg = 0.020;
    s.handshake().burst(1.1, 0, 4).ack(1.1005, 2000).ack(1.104, 4000);
}

struct LimitCase {
    const char* name;
    std::function<void(Script&)> build;
    double transfer_s;
    double rwnd, zero, app, cong, other;  // shares of the transfer, percent
    double zero_stalls;
    const char* verdict;
    int rings_held = -1;  // the rings of ACKs on their way to a sender held at the end (-1: any)
};

// The limits: each stretch between two events of a direction goes to one limit, decided by
// the state after the event that starts it, as the sender has it: the data seen against the
// ACKs that have reached the sender, which pass the capture point the sender's round trip from
// it (A's: 0.5 ms, unless a case moves A) before they do. So the transfer runs from the first
// data to when the last ACK reaches the sender, and a sender answers an ACK no sooner than that
// round trip after it passed. Waits with nothing in flight count only when data follows.
TEST_F(Diag, TransferTimeSharedOutAmongTheLimits)
{
    const std::vector<LimitCase> limit_cases = {
        {"data in flight, the window open: congestion limited",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 4).ack(1.111, 2000).burst(1.1116, 4, 2).ack(1.1117, 4000);
             s.ack(1.122, 6000);
         },
         0.0225, 0, 0, 0, 100, 0, 0, "congestion limited"},
        {"flight reaching the window less one MSS: receiver-window limited",
         [](Script& s) {
             s.win = 3000;
             s.handshake().burst(1.1, 0, 3).ack(1.111, 1000).data(1.1116, 3000);
             s.ack(1.122, 4000, {}, 30000).data(1.1226, 4000).ack(1.133, 5000, {}, 30000);
         },
         // rwnd 1.1001 to 1.1225 (the ACK of 4000 reaches A), the window open 1.1225 to
         // 1.1226, data in flight 1.1 to 1.1001 and 1.1226 to 1.1335
         0.0335, 66.87, 0, 0, 32.84, 0.30, 0, "receiver window limited"},
        {"a zero window, nothing in flight, then data: a stall of the transfer",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 2).ack(1.111, 2000, {}, 0).ack(1.311, 2000);
             s.burst(1.3116, 2, 2).ack(1.322, 4000);
         },
         // the zero window from 1.1115 to 1.3115, as A had it
         0.2225, 0, 89.89, 0, 10.07, 0.04, 1, "receiver window limited"},
        {"a zero window at the end, no data after it: not part of the transfer",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 2).ack(1.111, 2000, {}, 0).ack(1.511, 2000, {}, 0);
         },
         0.0115, 0, 0, 0, 100, 0, 1, "too short to tell: under two RTTs"},
        {"nothing in flight for longer than an RTT, then data: application limited",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 2).ack(1.111, 2000).ack(1.15, 2000).burst(1.211, 2, 2);
             s.ack(1.222, 4000);
         },
         // A idle from 1.1115 to 1.211
         0.1225, 0, 0, 81.22, 18.78, 0, 0, "application limited"},
        {"idle gaps of an RTT or less: not attributed",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 2).ack(1.111, 2000).burst(1.116, 2, 2).ack(1.127, 4000);
         },
         0.0275, 0, 0, 0, 83.64, 16.36, 0, "congestion limited"},
        {"the wait after the last data is acknowledged is no part of the transfer",
         [](Script& s) { s.handshake().burst(1.1, 0, 2).ack(1.111, 2000).ack(5.0, 2000); }, 0.0115,
         0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs"},
        // The capture point next to the receiver B (0.2 ms), 20 ms from the sender A (an RTT of
        // 20.2 ms): each ACK passes it soon after the data, and the data A sends on it passes 20
        // ms later. Nothing is in flight between the two here, but all of A's window is, on
        // its way to B or its ACK on the way back: A is never idle.
        {"a sender far from the capture point, sending on each ACK: congestion limited",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake().burst(1.1, 0, 4).ack(1.1005, 4000).burst(1.1205, 4, 4);
             s.ack(1.121, 8000).burst(1.141, 8, 4).ack(1.1415, 12000);
         },
         // from the first data to 1.1615, when the last ACK reaches A
         0.0615, 0, 0, 0, 100, 0, 0, "congestion limited"},
        {"a sender far from the capture point at the window's edge: receiver-window limited",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020, s.win = 4000;
             s.handshake().burst(1.1, 0, 4).ack(1.1005, 4000).burst(1.1205, 4, 4);
             s.ack(1.121, 8000);
         },
         // the window full (three segments and one MSS) 1.1002 to 1.1205 and 1.1207 to 1.141
         0.041, 99.02, 0, 0, 0.98, 0, 0, "receiver window limited"},
        {"a sender far from the capture point that waits: its wait less its round trip",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake().burst(1.1, 0, 2).ack(1.1005, 2000).burst(1.1505, 2, 2);
             s.ack(1.151, 4000);
         },
         // A idle from 1.1205, when the ACK of 2000 reached it, to 1.1505
         0.071, 0, 0, 42.25, 57.75, 0, 0, "congestion limited"},
        {"ACKs on their way to a far sender within an eighth of its round trip: merged",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake();
             for (uint32_t i = 0; i < 24; ++i)
                 s.data(1.1 + i * 0.001, i * 1000).ack(1.1002 + i * 0.001, (i + 1) * 1000);
         },
         // 24 ACKs 1 ms apart, kept from 1.1002 every 3 ms (2.5 ms or more after the latest
         // kept one), each with the values of the ACKs merged into it: the last, of 1.1232,
         // reaches A with the one kept at 1.1212 (2 ms early, within 2.5 ms), at 1.1412.
         0.0412, 0, 0, 0, 100, 0, 0, "congestion limited"},
        {"a far sender's FIN acknowledged: the ACK still counts when it reaches the sender",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake().burst(1.1, 0, 4).data(1.1004, 4000, 0, ACK | FIN).ack(1.1009, 5001);
         },
         // the direction is over at the capture point at 1.1009, for A at 1.1209
         0.0209, 0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs"},
        // A far sender's connection that ends on an ACK (no FIN) with data still in flight: the
        // ACK on its way is kept until the end of the run, which counts the transfer up to when
        // it reaches A (1.1205). One ACK on its way is held in the direction: no ring.
        {"a far sender's last ACK, no FIN: kept to the end in the direction",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake().burst(1.1, 0, 4).ack(1.1005, 2000);
         },
         0.0205, 0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs", 0},
        // Two on their way at once (far_two_acks): a ring, kept to the end; the transfer runs
        // to when the second reaches A, 1.124 ...
        {"a far sender's last two ACKs, no FIN: their ring is kept to the end", far_two_acks, 0.024,
         0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs", 1},
        // ... or, once the connection has been quiet for longer than both its round trips, until
        // another connection borrows a ring: its ACKs are then taken as having reached A at
        // 1.1205 and 1.124, and the ring goes back to the pool, the figures the same. The other
        // connection (A's port 40001, the capture point near A) keeps its own ring: its second
        // ACK passes before its first reaches A.
        {"a far sender's connection gone quiet: its ring returned, its figures the same",
         [](Script& s) {
             far_two_acks(s);
             s.a_port = 40001, s.b_leg = 0.010, s.a_leg = 0.0005;
             s.handshake(1.3).burst(1.4, 0, 2).ack(1.4104, 1000).ack(1.4106, 2000);
         },
         0.024, 0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs", 1},
        // ... but not while its ACKs may still be on their way: the other connection's ring
        // comes at 1.1084, before 1.124.
        {"a far sender's connection not yet quiet for its round trips: its ring kept",
         [](Script& s) {
             far_two_acks(s);
             s.a_port = 40001, s.b_leg = 0.001, s.a_leg = 0.0005;
             s.handshake(1.105).burst(1.107, 0, 2).ack(1.1082, 1000).ack(1.1084, 2000);
         },
         0.024, 0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs", 2},
        // An ACK on its way to a far sender that a later segment of the connection (A's pure
        // ACK at 1.13) takes, the kind of stretch the same: the transfer still runs to when it
        // reached A, 1.1205, as it does without that segment.
        {"a far sender's ACK taken by a later segment: counted to when it reached the sender",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake().burst(1.1, 0, 4).ack(1.1005, 2000).empty(1.13, 4000);
         },
         0.0205, 0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs", 0},
        // B resets the connection with an ACK of all of A's data; A's data still on its way to
        // B passes after it. The ACK reaches A at 1.1205, after that data: none of it counts
        // twice, and the connection holds no ring.
        {"a far sender's connection reset, data passing after the reset: counted once",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake().burst(1.1, 0, 4);
             s.frame(1.1005, false, s.isn_b + 1, s.a_seq(4000), RST | ACK, {}, 0, s.win);
             s.data(1.101, 4000).data(1.102, 5000);
         },
         0.0205, 0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs", 0},
        // The same with B's ACK before its reset: that ACK, taken at the reset at the time it
        // reaches A, starts no stretch after A's later data.
        {"a far sender's ACK, then the reset, then data: counted once",
         [](Script& s) {
             s.b_leg = 0.0002, s.a_leg = 0.020;
             s.handshake().burst(1.1, 0, 4).ack(1.1005, 4000);
             s.frame(1.1006, false, s.isn_b + 1, s.a_seq(4000), RST | ACK, {}, 0, s.win);
             s.data(1.101, 4000).data(1.102, 5000);
         },
         0.0205, 0, 0, 0, 100, 0, 0, "too short to tell: under two RTTs", 0},
        // A capture that begins in mid-transfer, whose first segment of B is a RST with ACK: a
        // RST's window is not taken, so B has no window that A could know, and no zero window.
        {"a reset as the receiver's first ACK: no window, no zero-window stall",
         [](Script& s) {
             s.data(1.0, 0).data(1.001, 1000);
             s.frame(1.002, false, s.isn_b + 1, s.a_seq(2000), RST | ACK, {}, 0, 5000);
         },
         0.002, 0, 0, 0, 100, 0, 0, "congestion limited", 0},
        // Times past 32 bits of microseconds (71 minutes), in one stretch: data in flight for
        // two hours, and a wait of as long with nothing in flight before data follows.
        {"two hours in flight: the time whole",
         [](Script& s) { s.handshake().burst(1.1, 0, 2).ack(7201.1, 2000); }, 7200.0005, 0, 0, 0,
         100, 0, 0, "congestion limited"},
        {"two hours idle, then data: the wait whole",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 1).ack(1.111, 1000);
             s.burst(7201.1, 1, 1).ack(7201.111, 2000);
         },
         7200.0115, 0, 0, 100, 0, 0, 0, "application limited"},
        {"a zero window for two hours, then data: the stall whole",
         [](Script& s) {
             s.handshake().burst(1.1, 0, 1).ack(1.111, 1000, {}, 0);
             s.ack(7201.111, 1000).burst(7201.2, 1, 1).ack(7201.211, 2000);
         },
         7200.1115, 0, 100, 0, 0, 0, 1, "receiver window limited"},
    };
    for (const LimitCase& c : limit_cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The hand over the rings goes round from the first one held: each case's figures are
        // those of its ACKs reaching the sender at their times all the same.
        diag_hand_from(1);
        Script s;
        c.build(s);
        Outcome r = run(s.recs);
        EXPECT_NEAR(r.a2b["transfer_ms"], c.transfer_s * 1000, 1e-3);
        EXPECT_NEAR(r.a2b["rwnd_limited_pct"], c.rwnd, 0.1);
        EXPECT_NEAR(r.a2b["zero_window_pct"], c.zero, 0.1);
        EXPECT_NEAR(r.a2b["app_limited_pct"], c.app, 0.1);
        EXPECT_NEAR(r.a2b["cong_limited_pct"], c.cong, 0.1);
        EXPECT_NEAR(r.a2b["unattributed_pct"], c.other, 0.1);
        EXPECT_EQ(r.a2b["zero_window_stalls"], c.zero_stalls);
        EXPECT_EQ(r.a2b_text["verdict"], c.verdict);
        if (c.rings_held >= 0) {
            EXPECT_EQ(diag_rings_held(), uint32_t(c.rings_held));
        }
    }
}

// A run without -L: the module claims nothing, wants no facts and reads nothing.
TEST(DiagModule, InactiveWithoutItsOption)
{
    diag_module_reset();
    char prog[] = "segscope", opt[] = "-Lx", other[] = "-n";
    char* argv[] = {prog, opt, other, nullptr};
    EXPECT_EQ(diag_init(3, argv), 0);
    EXPECT_NE(argv[1], nullptr);
    EXPECT_FALSE(segment_facts_wanted);
    EXPECT_FALSE(diag_active());
}

// doc/diag.md, the schema of the figures, names every figure with its unit, in a table row
// "| `name` | unit |".
TEST(DiagModule, EveryFigureIsInTheSchemaDocument)
{
    std::string doc = read_file(std::string(SEGSCOPE_DOC) + "/diag.md");
    for (int f = 0; f < DF_COUNT; ++f) {
        std::string name = diag_figure_name(diag_figure(f));
        std::string unit = diag_figure_unit(diag_figure(f));
        std::string row = "| `" + name + "` | " + (unit.empty() ? "" : unit + " |");
        EXPECT_NE(doc.find(row), std::string::npos) << row;
    }
}

// The figures' names are stable: programs read them.
TEST(DiagModule, FigureNamesAreSnakeCaseAndUnique)
{
    std::map<std::string, int> seen;
    for (int f = 0; f < DF_COUNT; ++f) {
        std::string n = diag_figure_name(diag_figure(f));
        EXPECT_FALSE(n.empty());
        for (char ch : n)
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_') << n;
        EXPECT_EQ(seen[n]++, 0) << n;
    }
}

}  // namespace
