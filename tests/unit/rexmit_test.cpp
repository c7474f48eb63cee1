// Segment store, retransmission timing, acknowledgements and RTT samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "segscope.h"

namespace {

// One direction with an empty store, and the clock of the analysis.
class Store : public testing::Test {
protected:
    // The two references point into this block, so SetUp can reset it by assignment while pair and
    // t stay valid.
    conn_block block{};
    tcp_pair& pair = block.pair;
    tcb* t = &block.dirs[0];

    void SetUp() override
    {
        block = conn_block{};
        wire_block(&block);
        // The assignment replaced the whole block, so the pointer to this direction's own table of
        // quadrants has to be set again before any send.
        t->seq_quads = t->quads.table;
        at(1.0);
    }
    void TearDown() override
    {
        for (int q = 0; q < 4; ++q)
            if (t->seq_quads[q])
                free_quad(&t->seq_quads[q]);
    }
    static void at(double secs)
    {
        current_time.tv_sec = time_t(secs);
        // The cast cuts the fraction off, so half a microsecond is added to round: 9999.9999
        // becomes 10000.
        current_time.tv_usec = suseconds_t((secs - double(time_t(secs))) * 1e6 + 0.5);
    }
    // Sends [first, last] and returns (bytes already stored, out of order).
    std::pair<int, bool> send(uint32_t first, uint32_t last)
    {
        // Starts true, so that an expected false shows that rexmit cleared it.
        bool ooo = true;
        // The length is taken modulo 2^32, so a segment that runs past the highest sequence number
        // works too: from 2^32 - 100 to 99 gives 200.
        int r = rexmit(t, first, last - first + 1, &ooo);
        return {r, ooo};
    }
    // The ranges of one quadrant, with their retransmission counts.
    std::vector<std::vector<uint32_t>> ranges(int q) const
    {
        std::vector<std::vector<uint32_t>> v;
        if (!t->seq_quads[q])
            return v;
        // Each row is first byte, last byte, retransmission count and acknowledged flag; a
        // quadrant without a store gives no rows.
        for (sent_seg* s = t->seq_quads[q]->head; s; s = s->next)
            v.push_back({s->seq_first, s->seq_last, s->retrans, uint32_t(s->acked)});
        return v;
    }
    using R = std::vector<std::vector<uint32_t>>;
};

TEST_F(Store, InOrderRetransmittedAndHoles)
{
    EXPECT_EQ(send(100, 199), std::make_pair(0, false));
    EXPECT_EQ(send(200, 299), std::make_pair(0, false));
    at(1.25);
    EXPECT_EQ(send(100, 199), std::make_pair(100, false));
    EXPECT_EQ(ranges(0), (R{{100, 199, 1, 0}, {200, 299, 0, 0}}));
    EXPECT_EQ(t->retr_time_samples, 1u);
    EXPECT_EQ(t->min_retr_time, 250000u);
    EXPECT_EQ(t->max_retr_time, 250000u);
    EXPECT_EQ(t->max_retrans, 1u);
    EXPECT_EQ(t->seq_quads[0]->head->time.tv_usec, 250000);  // clock restarted
}

// Every case starts with 0-99 and 200-299 stored. The result counts the bytes found there: 100-200
// overlaps in byte 200 alone, giving 1, yet the whole range 200-299 counts a retransmission. Here
// a segment is out of order when it ends below 299.
TEST_F(Store, FillingHoles)
{
    struct Case {
        uint32_t first, last;
        int result;
        bool ooo;
        R after;
    };
    const std::vector<Case> cases = {
        {100, 199, 0, true, {{0, 99, 0, 0}, {100, 199, 0, 0}, {200, 299, 0, 0}}},
        {100, 299, 100, false, {{0, 99, 0, 0}, {100, 199, 0, 0}, {200, 299, 1, 0}}},
        {100, 200, 1, true, {{0, 99, 0, 0}, {100, 199, 0, 0}, {200, 299, 1, 0}}},
        {50, 149, 50, true, {{0, 99, 1, 0}, {100, 149, 0, 0}, {200, 299, 0, 0}}},
        {0, 399, 200, false, {{0, 99, 1, 0}, {100, 199, 0, 0}, {200, 299, 1, 0}, {300, 399, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // The quadrants must be released before SetUp, which overwrites the only pointers to them.
        TearDown();
        SetUp();
        send(0, 99);
        send(200, 299);
        EXPECT_EQ(send(c.first, c.last), std::make_pair(c.result, c.ooo));
        EXPECT_EQ(ranges(0), c.after);
    }
}

// Resending 0-299 counts a retransmission for both stored ranges, but only 0-99 gives a time
// sample and a new clock; 100-199 keeps its time of 1 s.
TEST_F(Store, OnlyTheFirstRangeOfAPieceIsTimed)
{
    send(0, 99);
    send(100, 199);
    at(2.0);
    EXPECT_EQ(send(0, 299), std::make_pair(200, false));
    EXPECT_EQ(ranges(0), (R{{0, 99, 1, 0}, {100, 199, 1, 0}, {200, 299, 0, 0}}));
    EXPECT_EQ(t->retr_time_samples, 1u);
    EXPECT_EQ(t->seq_quads[0]->head->time.tv_sec, 2);
    EXPECT_EQ(t->seq_quads[0]->head->next->time.tv_sec, 1);
}

TEST_F(Store, SegmentsSplitAtQuadrantBoundaries)
{
    const uint32_t Q = 1u << 30;
    struct Case {
        uint32_t seq;
        int q1, q2;
    };
    // In the last case the sequence number wraps: the first 100 bytes end quadrant 3, the other
    // 100 are 0-99 in quadrant 0.
    for (Case c : {Case{Q - 100, 0, 1}, Case{2 * Q - 100, 1, 2}, Case{0u - 100u, 3, 0}}) {
        SCOPED_TRACE(c.q1);
        TearDown();
        SetUp();
        EXPECT_EQ(send(c.seq, c.seq + 199), std::make_pair(0, false));
        EXPECT_EQ(ranges(c.q1), (R{{c.seq, c.seq + 99, 0, 0}}));
        EXPECT_EQ(ranges(c.q2), (R{{c.seq + 100, c.seq + 199, 0, 0}}));
        EXPECT_EQ(send(c.seq, c.seq + 199), std::make_pair(200, false));
    }
}

TEST_F(Store, TheOppositeQuadrantIsForgotten)
{
    const uint32_t Q = 1u << 30;
    send(100, 199);
    send(2 * Q + 100, 2 * Q + 199);  // opposite quadrant: quadrant 0 is released
    EXPECT_EQ(t->seq_quads[0], nullptr);
    EXPECT_EQ(send(100, 199), std::make_pair(0, false));  // nothing to find any more
    // An acknowledgement number re-centres the window too.
    ack_in(t, 2 * Q + 5);
    EXPECT_EQ(t->seq_quads[0], nullptr);
    // The send above had filled quadrant 0 again; the acknowledgement in quadrant 2 releases it
    // and leaves quadrant 2 in place.
    EXPECT_NE(t->seq_quads[2], nullptr);
}

TEST_F(Store, RetransmissionCountWraps)
{
    send(0, 99);
    // The count goes modulo 256, so the 256th retransmission brings it back to 0, while the
    // maximum keeps the 255 reached before.
    for (int i = 0; i < 256; ++i)
        send(0, 99);
    EXPECT_EQ(ranges(0)[0][2], 0u);
    EXPECT_EQ(t->max_retrans, 255u);
}

TEST_F(Store, BackwardsTimeGivesNegativeSums)
{
    at(5.0);
    send(0, 99);
    at(4.0);
    send(0, 99);
    EXPECT_DOUBLE_EQ(t->retr_time_sum, -1000000.0);
    // The sum is signed, but the minimum is held modulo 2^32, so -1000000 reads as 4293967296.
    EXPECT_EQ(t->min_retr_time, uint32_t(-1000000));
}

TEST_F(Store, AcknowledgementsAndSamples)
{
    send(100, 199);
    send(200, 299);
    at(1.010);
    ack_in(t, 200);
    EXPECT_EQ(t->rtt_samples, 1u);
    EXPECT_EQ(t->rtt_min, 10000u);
    at(1.030);
    ack_in(t, 300);
    EXPECT_EQ(t->rtt_samples, 2u);
    EXPECT_EQ(t->rtt_max, 30000u);
    EXPECT_EQ(ranges(0), (R{{100, 299, 0, 1}}));  // merged
    // 300 is one past the end of an acknowledged range, which makes a duplicate; after the merge
    // no range ends at 199, so 200 does not count.
    ack_in(t, 300);
    EXPECT_EQ(t->duplicate_acks, 1u);
    ack_in(t, 200);  // inside the merged range: neither sample nor duplicate
    EXPECT_EQ(t->duplicate_acks, 1u);
    EXPECT_EQ(t->segs_cum_acked, 0u);
}

TEST_F(Store, CumulativeAndPartialAcks)
{
    send(100, 199);
    send(200, 299);
    // Only the range ending at 299 gives a sample; 100-199 is covered by a later number and counts
    // as cumulatively acknowledged.
    ack_in(t, 300);
    EXPECT_EQ(t->segs_cum_acked, 1u);
    EXPECT_EQ(t->rtt_samples, 1u);

    TearDown();
    SetUp();
    send(100, 199);
    ack_in(t, 100);  // equal to the first byte: not covered
    EXPECT_EQ(ranges(0), (R{{100, 199, 0, 0}}));
    // Acknowledging part of a range marks it without a sample, so the exact number 200 afterwards
    // counts as a duplicate.
    ack_in(t, 150);
    EXPECT_EQ(t->segs_cum_acked, 1u);
    EXPECT_EQ(t->rtt_samples, 0u);
    ack_in(t, 200);
    EXPECT_EQ(t->duplicate_acks, 1u);
}

TEST_F(Store, AmbiguousSamplesAndTheQuadrantBelow)
{
    send(100, 199);
    at(1.5);
    send(100, 199);
    at(1.52);
    ack_in(t, 200);
    // After a retransmission the acknowledgement may belong to either sending, so the time goes to
    // the separate figures measured from the last one: 1.52 - 1.5 s is 20000 microseconds.
    EXPECT_EQ(t->rtt_samples, 0u);
    EXPECT_EQ(t->rtt_last_samples, 1u);
    EXPECT_EQ(t->ambiguous_acks, 1u);
    EXPECT_EQ(t->rtt_last_min, 20000u);

    // A range that ends just below a multiple of 2^30 gets no sample from that number.
    const uint32_t Q = 1u << 30;
    TearDown();
    SetUp();
    send(Q - 100, Q - 1);
    send(Q - 300, Q - 201);
    // Q is the first number of quadrant 1, while both ranges lie in quadrant 0, so both count as
    // cumulatively acknowledged. The hole between them keeps them from merging.
    ack_in(t, Q);
    EXPECT_EQ(t->rtt_samples, 0u);
    EXPECT_EQ(t->segs_cum_acked, 2u);
    EXPECT_EQ(ranges(0), (R{{Q - 300, Q - 201, 0, 1}, {Q - 100, Q - 1, 0, 1}}));
}

// Arguments are sum, sum of squares and count. For 1, 2, 3 the variance is (14 - 36/3) / 2 = 1. In
// the last call 299.999999 is below 900/3, so the variance is negative and its root is not finite.
TEST(Stdev, SmallCountsAndNegativeVariance)
{
    EXPECT_EQ(SampleStdev(10, 60, 2), 0.0);
    EXPECT_EQ(SampleStdev(0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(SampleStdev(6, 14, 3), 1.0);  // samples 1, 2, 3
    EXPECT_FALSE(std::isfinite(SampleStdev(30, 299.999999, 3)));
}

}  // namespace
