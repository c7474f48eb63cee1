// The graph files' names, titles and colours (graph_format.h), which segscope writes and
// segscope-view reads back: the formats, and the legend's colours against the colours the
// writer draws with. tests/view/contract_test.cpp runs the shared cases of both sides.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graph_format.h"
#include "segscope.h"

namespace {

TEST(GraphFormat, TitlesAndNames)
{
    struct {
        graph_kind kind;
        const char* title;
        const char* name;
    } cases[] = {
        {GRAPH_TSG, "A:1_==>_B:2 (time sequence graph)", "a2b_tsg.xpl"},
        {GRAPH_RTT, "A:1_==>_B:2 (rtt samples)", "a2b_rtt.xpl"},
        {GRAPH_TPUT, "A:1_==>_B:2 (throughput)", "a2b_tput.xpl"},
    };
    for (auto& c : cases) {
        char title[64], name[32];
        EXPECT_EQ(graph_title(title, sizeof title, c.kind, "A:1", "B:2"), int(strlen(c.title)));
        EXPECT_STREQ(title, c.title);
        graph_file_name(name, sizeof name, "a", "b", graph_kinds[c.kind].suffix);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(graph_kinds[c.kind].xlabel, "time");
    }
    char name[32];
    graph_file_name(name, sizeof name, "ba", "bb", rtt_samples_suffix);
    EXPECT_STREQ(name, "ba2bb_rttraw.dat");
}

// What the page's legend says each colour of a time sequence graph means is what the
// colour settings draw with at start. (The RTT and throughput graphs draw with the literal
// colours of rtt_graph_sample and DoThru, which their legends name.)
TEST(GraphFormat, TimeSequenceLegendIsTheColourSettings)
{
    const legend_row* rows = graph_kinds[GRAPH_TSG].legend;
    const char* drawn[] = {data_color, retrans_color,   ack_color,    window_color,
                           sack_color, out_order_color, synfin_color, text_color};
    for (size_t i = 0; i < std::size(drawn); ++i) {
        ASSERT_NE(rows[i].text, nullptr) << i;
        EXPECT_STREQ(plot_color_names[rows[i].color], drawn[i]) << rows[i].text;
    }
    EXPECT_EQ(rows[std::size(drawn)].text, nullptr);
}

}  // namespace
