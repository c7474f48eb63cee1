// The segment analysis driven with scripted segments; the tcb fields it keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "capbuild.h"
#include "segscope.h"

using namespace capbuild;

namespace {

// Each test has a connection table of its own.
class Trace : public testing::Test {
protected:
    void SetUp() override
    {
        run_reset();
        nonames = true;
        trace_init();
    }
    void TearDown() override { run_reset(); }

public:
    // Feeds one frame (link header dropped) at time t; returns its connection.
    static tcp_pair* feed(const Record& r, size_t captured = 0)
    {
        std::vector<u_char> ip(r.data.begin() + 14, r.data.end());
        if (captured)
            ip.resize(captured);
        current_time.tv_sec = r.sec;
        current_time.tv_usec = r.usec;
        return dotrace(ip.data(), ip.data() + ip.size() - 1);
    }
    static tcp_pair* feed_all(const std::vector<Record>& recs)
    {
        tcp_pair* p = nullptr;
        for (const Record& r : recs)
            p = feed(r);
        return p;
    }
};

const uint32_t A = ip4(10, 9, 0, 1), B = ip4(10, 9, 0, 2);

TEST_F(Trace, HandshakeWithOptionsDataAndPureAcks)
{
    std::vector<Record> recs;
    Conn c(recs, A, 3001, B, 80, 100, 900);
    c.handshake(5.0, pad(opt_mss(1460) + opt_ws(2) + opt_sackperm() + opt_ts(1, 0)),
                pad(opt_mss(1400) + opt_ws(3) + opt_sackperm() + opt_ts(2, 1)));
    c.send(true, 5.01, ACK, 500);
    c.send(true, 5.02, ACK, 500);
    c.send(false, 5.03, ACK, 0, pad(opt_sack({{2000, 2100}})));
    tcp_pair* p = feed_all(recs);
    ASSERT_NE(p, nullptr);
    const tcb& a = *p->a2b;
    const tcb& b = *p->b2a;
    EXPECT_EQ(p->total_pkts, 6u);
    EXPECT_EQ(a.pkts_sent, 4u);
    EXPECT_EQ(b.pkts_sent, 2u);
    EXPECT_EQ(a.mss_requested, 1460u);
    EXPECT_EQ(b.mss_requested, 1400u);
    EXPECT_EQ(a.adv_wind_scale, 2);  // both offered scaling: it stays in force
    EXPECT_EQ(b.adv_wind_scale, 3);
    EXPECT_TRUE(a.req_ws && a.req_ts && a.req_sack);
    EXPECT_EQ(b.sacks_sent, 1u);
    EXPECT_EQ(a.data_pkts_sent, 2u);
    EXPECT_EQ(a.data_bytes_sent, 1000u);
    EXPECT_EQ(a.ack_pkts_sent, 3u);
    EXPECT_EQ(b.ack_pkts_sent, 2u);
    EXPECT_EQ(a.max_win_adv, 65535u << 2);
    EXPECT_EQ(b.max_win_adv, 65535u << 3);
    EXPECT_EQ(a.syn_seq, 100u);
    EXPECT_EQ(b.syn_seq, 900u);
    // A's initial window: both segments went before B acknowledged anything past the SYN.
    EXPECT_EQ(a.init_win_bytes, 1000u);
    EXPECT_EQ(a.init_win_pkts, 2u);
    EXPECT_EQ(a.init_win_done, 1);
    // Outstanding data of A: 500, then 1000 bytes beyond B's last acknowledgement (101).
    EXPECT_EQ(a.max_cwin, 1000u);
    EXPECT_EQ(a.min_cwin, 500u);
    EXPECT_EQ(a.rtt_samples, 1u);  // the ack of 1101 ends the second range
    EXPECT_EQ(a.segs_cum_acked, 1u);
    EXPECT_EQ(b.last_ack, 1101u);
}

// Options whose values are all ones are options all the same: an MSS of 65535 is requested,
// a timestamp value of 2^32 - 1 is a timestamp.
TEST_F(Trace, OptionValuesOfAllOnes)
{
    std::vector<Record> recs;
    Conn c(recs, A, 3005, B, 80);
    c.send(true, 6.0, SYN, 0, pad(opt_mss(65535) + opt_ts(0xFFFFFFFFu, 0)));
    c.send(false, 6.001, SYN | ACK, 0, pad(opt_mss(1460)));
    tcp_pair* p = feed_all(recs);
    EXPECT_EQ(p->a2b->mss_requested, 65535u);
    EXPECT_EQ(p->a2b->req_ts, 1);
    EXPECT_EQ(p->b2a->mss_requested, 1460u);
    EXPECT_EQ(p->b2a->req_ts, 0);
}

TEST_F(Trace, ZeroWindowsResetsAndOneSidedScaling)
{
    std::vector<Record> recs;
    Conn c(recs, A, 3002, B, 80);
    c.send(true, 6.0, SYN, 0, pad(opt_ws(4)));
    Record& sa = c.send(false, 6.001, SYN | ACK, 0);
    sa.data[14 + 20 + 14] = 0, sa.data[14 + 20 + 15] = 0;  // a zero window
    c.send(true, 6.002, ACK, 0);                           // non-SYN: B never offered scaling
    c.send(true, 6.003, RST | ACK, 0);
    tcp_pair* p = feed_all(recs);
    EXPECT_EQ(p->a2b->adv_wind_scale, 0);
    EXPECT_EQ(p->b2a->zero_win_adv, 1u);
    EXPECT_EQ(p->b2a->min_win_adv, 0u);
    EXPECT_EQ(p->a2b->resets_sent, 1);
    EXPECT_EQ(p->a2b->ack_pkts_sent, 2u);    // the RST with ACK counts
    EXPECT_EQ(p->a2b->win_adv_sum, 65535u);  // but adds no window
}

// The window field of a SYN segment is taken as it is; the scale offered applies to the
// segments after the handshake, and only when both sides offered one.
TEST_F(Trace, WindowsOfSynSegmentsAreNotScaled)
{
    constexpr int NONE = -1;
    struct Case {
        const char* name;
        int ws_a, ws_b;  // window-scale options of the SYNs
        uint16_t win_synack, win_ack_a, win_ack_b;
        uint32_t b_max, b_min, b_sum, b_zero;  // B: the SYN+ACK, then one ACK
        uint32_t a_win;                        // A: one ACK
    };
    const std::vector<Case> cases = {
        {"scale 3 on the SYN+ACK, window 100", 2, 3, 100, 1000, 50, 400, 100, 500, 0, 4000},
        {"only B offers: no scaling after", NONE, 3, 100, 1000, 50, 100, 50, 150, 0, 1000},
        {"scale 33 shifts by 1", 33, 1, 100, 1000, 50, 100, 100, 200, 0, 2000},
        {"zero window on the SYN+ACK", 2, 3, 0, 1000, 50, 400, 400, 400, 1, 4000},
    };
    uint16_t port = 3100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Record> recs;
        Conn c(recs, A, port++, B, 80, 100, 900);
        auto ws = [](int v) { return v == NONE ? Bytes{} : pad(opt_ws(uint8_t(v))); };
        auto win = [](Record& r, uint16_t w) {
            r.data[14 + 20 + 14] = uint8_t(w >> 8);
            r.data[14 + 20 + 15] = uint8_t(w);
        };
        c.send(true, 8.0, SYN, 0, ws(k.ws_a));
        win(c.send(false, 8.001, SYN | ACK, 0, ws(k.ws_b)), k.win_synack);
        tcp_pair* p = feed_all(recs);
        EXPECT_EQ(p->b2a->last_win_edge, 101u + k.win_synack);  // the edge is unscaled too
        recs.clear();
        win(c.send(true, 8.002, ACK, 0), k.win_ack_a);
        win(c.send(false, 8.003, ACK, 0), k.win_ack_b);
        feed_all(recs);
        EXPECT_EQ(p->b2a->max_win_adv, k.b_max);
        EXPECT_EQ(p->b2a->min_win_adv, k.b_min);
        EXPECT_EQ(p->b2a->win_adv_sum, k.b_sum);
        EXPECT_EQ(p->b2a->zero_win_adv, k.b_zero);
        EXPECT_EQ(p->a2b->max_win_adv, k.a_win);
        EXPECT_EQ(p->a2b->win_adv_sum, k.a_win);
    }
}

// The run computes the steps its outputs and its active modules read, and no more; while a
// module is active the records stay whole, as a module may read any of their fields.
TEST_F(Trace, PlanTakesTheStepsTheActiveModulesRead)
{
    const char* forced = getenv("SEGSCOPE_FULL_ANALYSIS");
    std::string saved = forced ? forced : "";
    unsetenv("SEGSCOPE_FULL_ANALYSIS");
    const bool brief = printbrief, cwin = print_cwin;
    constexpr unsigned READS = STEP_SENDER | STEP_STORE | STEP_ACKS | STEP_WINDOWS;
    struct Case {
        const char* what;
        bool long_report, cwin_rows, module;
        unsigned module_steps, steps;
        bool cut;
    } cases[] = {
        {"brief report", false, false, false, 0, 0, true},
        {"a module reading some steps (-L)", false, false, true, READS, READS, false},
        {"a module reading every counter (-J)", false, false, true, STEPS_ALL, STEPS_ALL, false},
        {"the same module and the long report", true, false, true, READS, READS, false},
        {"and its congestion window rows", true, true, true, READS, STEPS_ALL, false},
    };
    for (const Case& c : cases) {
        printbrief = !c.long_report;
        print_cwin = c.cwin_rows;
        PlanAnalysis(c.module, c.module_steps);
        EXPECT_EQ(analysis_steps, c.steps) << c.what;
        EXPECT_EQ(records_cut, c.cut) << c.what;
    }
    printbrief = brief;
    print_cwin = cwin;
    if (forced)
        setenv("SEGSCOPE_FULL_ANALYSIS", saved.c_str(), 1);
}

// Outstanding data is what a segment ends beyond the other side's latest ACK; a segment that
// ends at or before it (a keep-alive, an old segment that arrives late) has none outstanding.
TEST_F(Trace, OutstandingDataBelowTheLastAckIsNone)
{
    struct Case {
        const char* name;
        uint32_t seq;  // of A's last segment; B has acknowledged up to 601
        size_t len;
        uint32_t max, min, sum;  // A's outstanding data after it
    };
    // Before it: the handshake's ACK (0 outstanding) and 500 bytes (500 outstanding).
    const std::vector<Case> cases = {
        {"keep-alive one below the ACK", 600, 0, 500, 500, 500},
        {"ACK far below the ACK", 101, 0, 500, 500, 500},
        {"pure ACK at the ACK", 601, 0, 500, 500, 500},
        {"new data beyond the ACK", 601, 100, 500, 100, 600},
        {"just under half the sequence space ahead", 601u + 0x7FFFFFFFu, 0, 0x7FFFFFFFu, 500,
         500u + 0x7FFFFFFFu},
        {"half the sequence space ahead: behind", 601u + 0x80000000u, 0, 500, 500, 500},
    };
    uint16_t port = 3200;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Record> recs;
        Conn c(recs, A, port++, B, 80, 100, 900);
        c.handshake(9.0);
        c.send(true, 9.01, ACK, 500);
        c.send(false, 9.02, ACK, 0);
        c.send_seq(true, 9.03, k.seq, ACK, k.len);
        tcp_pair* p = feed_all(recs);
        ASSERT_EQ(p->b2a->last_ack, 601u);
        EXPECT_EQ(p->a2b->max_cwin, k.max);
        EXPECT_EQ(p->a2b->min_cwin, k.min);
        EXPECT_EQ(p->a2b->cwin_sum, k.sum);
    }
}

TEST_F(Trace, SequenceWrapAndTruncatedHeaders)
{
    std::vector<Record> recs;
    Conn c(recs, A, 3003, B, 80, 0xFFFFFF00u, 7000);
    c.handshake(7.0);
    c.send(true, 7.01, ACK, 0x200);  // 0xFFFFFF01 .. 0x100: wraps past 2^32
    c.send(false, 7.02, ACK, 0);
    tcp_pair* p = feed_all(recs);
    EXPECT_EQ(p->a2b->data_bytes_sent, 0x200u);
    // The wrap split the range in two: the piece below 2^32 is covered cumulatively, the
    // piece from 0 ends at the acknowledgement and gives the sample.
    EXPECT_EQ(p->a2b->segs_cum_acked, 1u);
    EXPECT_EQ(p->a2b->rtt_samples, 1u);
    EXPECT_EQ(p->b2a->last_ack, 0x101u);

    int before = ctrunc;
    EXPECT_EQ(feed(recs[0], 20 + 19), nullptr);  // the TCP header one byte short
    EXPECT_EQ(ctrunc, before + 1);
    EXPECT_NE(feed(recs[0], 20 + 20), nullptr);  // ending exactly at the last byte: traced
}

// A header length below the fixed header's (5 words) is no TCP segment to trace: it counts
// among the packets too short to process, and its connection is not touched.
TEST_F(Trace, HeaderLengthsBelowTheMinimumAreNotTraced)
{
    std::vector<Record> recs;
    Conn c(recs, A, 3004, B, 80);
    c.send(true, 7.0, ACK, 40);
    const Record& r = recs[0];
    struct Case {
        int ip_words, tcp_words;
        bool traced;
    };
    const std::vector<Case> cases = {{0, 5, false}, {4, 5, false}, {5, 0, false},
                                     {5, 4, false}, {5, 5, true},  {6, 5, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.ip_words) + " " + std::to_string(k.tcp_words));
        run_reset();
        trace_init();
        Record bad = r;
        bad.data[14] = uint8_t(0x40 | k.ip_words);
        // The TCP header where the IP header length puts it (an IP header of 6 words: 4
        // bytes of IP options inserted).
        if (k.ip_words == 6)
            bad.data.insert(bad.data.begin() + 14 + 20, 4, 1);
        bad.data[14 + 20 + (k.ip_words == 6 ? 4 : 0) + 12] = uint8_t(k.tcp_words << 4);
        int before = ctrunc;
        tcp_pair* p = feed(bad);
        EXPECT_EQ(p != nullptr, k.traced);
        EXPECT_EQ(ctrunc, before + (k.traced ? 0 : 1));
        EXPECT_EQ(tcp_packets_seen, k.traced ? 1 : 0);
    }
}

TEST_F(Trace, CollidingConnectionsMoveToTheFrontOfTheirChain)
{
    // Three connections whose keys sum alike: one chain. Each lookup counts the records it
    // examines; the record found moves to the head of the chain.
    const uint32_t C = ip4(10, 9, 7, 1), D = ip4(10, 9, 7, 2);
    std::vector<Record> recs;
    std::vector<Conn> conns;
    for (uint16_t i = 0; i < 3; ++i)
        conns.emplace_back(recs, C, uint16_t(4001 + i), D, uint16_t(5000 - i));
    auto examined = [&](Conn& c, bool from_a, uint8_t flags) {
        recs.clear();
        c.send(from_a, 9.0, flags, 0);
        int before = search_count;
        feed(recs.back());
        return search_count - before;
    };
    // Created x, y, z: the chain is z y x. Then x (found last), x (at the head), y, z, x.
    EXPECT_EQ(examined(conns[0], true, SYN), 0);
    EXPECT_EQ(examined(conns[1], true, SYN), 1);
    EXPECT_EQ(examined(conns[2], true, SYN), 2);
    EXPECT_EQ(examined(conns[0], false, SYN | ACK), 3);
    EXPECT_EQ(examined(conns[0], true, ACK), 1);
    EXPECT_EQ(examined(conns[1], false, SYN | ACK), 3);
    EXPECT_EQ(examined(conns[2], false, SYN | ACK), 3);
    EXPECT_EQ(examined(conns[0], true, ACK), 3);
    EXPECT_EQ(examined(conns[0], false, ACK), 1);
}

// The lookup against a model of the chain walk itself: each chain a list of records, walked
// from its head, a found record moved to the front, idle ones retired on the way. For every
// packet the lookup must give the same connection in the same direction, and the search
// count must grow by the records that the walk examines. Few addresses and ports make long
// chains of colliding keys, SYNs and FINs and long pauses make retirements. With IPv6 (the
// second run), half the packets are TCP over IPv6 between addresses whose folds collide with
// each other's and with the IPv4 addresses' (a00:1:: and 0:0:a00:1:: fold to 10.0.0.1, and
// their words sum alike), in the same chains as IPv4.
void lookup_model(bool with_ipv6, bool keep_chains = true)
{
    struct Model {
        int conn;
        Bytes a, b;  // addresses of the record (4 or 16 bytes)
        uint16_t pa, pb;
        bool inactive;
    };
    const std::vector<Bytes> v4 = {Bytes{10, 0, 0, 1}, Bytes{10, 0, 0, 2}, Bytes{10, 0, 0, 3},
                                   Bytes{10, 0, 0, 4}};
    const std::vector<Bytes> v6 = {ip6("a00:1::"), ip6("0:0:a00:1::"), ip6("a00:2::"),
                                   ip6("fd23:6::1")};
    std::vector<std::vector<Model>> chains(1021);  // each chain from its head
    int next_conn = 0;
    uint64_t rng = 12345;
    auto rnd = [&](uint32_t n) {
        rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t((rng >> 33) % n);
    };
    auto words = [](const Bytes& a) {
        uint32_t sum = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            sum += uint32_t(a[i]) << 24 | uint32_t(a[i + 1]) << 16 | uint32_t(a[i + 2]) << 8 |
                   a[i + 3];
        return sum;
    };
    chains_kept = keep_chains;
    double t = 100.0;
    for (int n = 0; n < 60000; ++n) {
        bool six = with_ipv6 && rnd(2) == 1;
        const std::vector<Bytes>& hosts = six ? v6 : v4;
        Bytes src = hosts[rnd(4)], dst = hosts[rnd(4)];
        uint16_t sport = uint16_t(1000 + rnd(16)), dport = uint16_t(1000 + rnd(16));
        uint32_t r = rnd(100);
        uint8_t flags = r < 8 ? SYN : r < 16 ? FIN | ACK : ACK;
        t += rnd(100) < 2 ? 300.0 : 0.001;

        // The walk.
        std::vector<Model>& chain =
            chains[uint16_t(words(src) + words(dst) + sport + dport) % 1021];
        int examined = 0, want = -1;
        bool want_a2b = true;
        for (size_t i = 0; i < chain.size(); ++i) {
            Model& m = chain[i];
            ++examined;
            bool a2b = m.a == src && m.b == dst && m.pa == sport && m.pb == dport;
            bool b2a = m.a == dst && m.b == src && m.pa == dport && m.pb == sport;
            if ((!a2b && !b2a) || m.inactive)
                continue;
            const tcp_pair* p = ttp[m.conn];
            double idle = double(int64_t(t * 1e6) -
                                 (int64_t(p->last_time.tv_sec) * 1000000 + p->last_time.tv_usec)) /
                          1e6;
            if (idle > 240.0 && ((flags & SYN) || (p->a2b->fins_sent && p->b2a->fins_sent))) {
                m.inactive = true;
                continue;
            }
            want = m.conn;
            want_a2b = a2b;
            Model found = m;
            chain.erase(chain.begin() + long(i));
            chain.insert(chain.begin(), found);
            break;
        }
        if (want < 0) {
            want = next_conn++;
            chain.insert(chain.begin(), Model{want, src, dst, sport, dport, false});
        }

        std::vector<Record> recs;
        if (six) {
            Conn c(recs, src, sport, dst, dport);
            c.send(true, t, flags, 0);
        } else {
            uint32_t s4 = ip4(src[0], src[1], src[2], src[3]),
                     d4 = ip4(dst[0], dst[1], dst[2], dst[3]);
            Conn c(recs, s4, sport, d4, dport);
            c.send(true, t, flags, 0);
        }
        int before = search_count;
        tcp_pair* p = Trace::feed(recs[0]);
        SCOPED_TRACE("packet " + std::to_string(n));
        ASSERT_EQ(p, ttp[want]);
        if (keep_chains) {
            EXPECT_EQ(search_count - before, examined);
        }
        conn_endpoints e = endpoints_of(p);
        ASSERT_EQ(e.family, six ? AF_INET6 : AF_INET);
        ASSERT_EQ(e.addr_len, src.size());
        Bytes ea(e.a_addr, e.a_addr + e.addr_len), eb(e.b_addr, e.b_addr + e.addr_len);
        bool a2b = ea == src && e.a_port == sport && eb == dst && e.b_port == dport;
        EXPECT_EQ(a2b, want_a2b);
    }
    EXPECT_EQ(num_tcp_pairs + 1, next_conn);
    for (const auto& chain : chains)
        for (const Model& m : chain)
            EXPECT_EQ(ttp[m.conn]->inactive != 0, m.inactive) << m.conn;
    EXPECT_GT(next_conn, 300);  // the pauses retired many, and new ones took their places
}

TEST_F(Trace, LookupAgreesWithAWalkOfTheChains) { lookup_model(false); }

TEST_F(Trace, LookupOfIPv4AndIPv6AgreesWithAWalkOfTheChains) { lookup_model(true); }

// Without the chains (no -dd) the lookup finds the same records and retires the same ones.
TEST_F(Trace, LookupWithoutTheChainsFindsTheSameRecords) { lookup_model(true, false); }

}  // namespace
