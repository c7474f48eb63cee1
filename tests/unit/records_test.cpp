// The connection records' parts that need no run: the texts of names in JSON and in CSV, the
// Community ID, and the figures that the long report's rows give the records.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "segscope.h"

namespace {

std::string json_text(const std::string& s)
{
    std::vector<char> buf(records_text_room(s.size()));
    char* end = records_json_text(buf.data(), s.data(), s.size());
    EXPECT_LE(size_t(end - buf.data()), buf.size());
    return std::string(buf.data(), end);
}

std::string csv_text(const std::string& s)
{
    std::vector<char> buf(records_text_room(s.size()));
    char* end = records_csv_text(buf.data(), s.data(), s.size());
    EXPECT_LE(size_t(end - buf.data()), buf.size());
    return std::string(buf.data(), end);
}

// Every byte that may come from a host database: JSON in ASCII with its escapes, CSV quoted
// only when it must be, a byte that is not UTF-8 as U+FFFD (once for each longest start of a
// sequence, as decoders that replace give it).
TEST(Records, TextsOfNames)
{
    const std::string rc = "\xef\xbf\xbd";  // U+FFFD in UTF-8
    struct Case {
        std::string in, json, csv;
    } cases[] = {
        {"host.example.org:80", R"("host.example.org:80")", "host.example.org:80"},
        {"", R"("")", ""},
        {"a\"b", R"("a\"b")", R"("a""b")"},
        {"a,b", R"("a,b")", R"("a,b")"},
        {"a\nb\rc", R"("a\nb\rc")", "\"a\nb\rc\""},
        {"tab\tback\\slash", R"("tab\tback\\slash")", "tab\tback\\slash"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")", "\x01\x1f\x7f"},
        {"caf\xc3\xa9", R"("caf\u00e9")", "caf\xc3\xa9"},
        {"\xe2\x82\xac", R"("\u20ac")", "\xe2\x82\xac"},
        {"\xf0\x9f\x90\x8d", R"("\ud83d\udc0d")", "\xf0\x9f\x90\x8d"},
        {rc, R"("\ufffd")", rc},
        {"x\xffy", R"("x\ufffdy")", "x" + rc + "y"},
        {"\xc0\x80", R"("\ufffd\ufffd")", rc + rc},                 // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", rc + rc + rc},  // a surrogate
        {"\xe2\x82", R"("\ufffd")", rc},                            // cut short
        {"\xe2\x82z", R"("\ufffdz")", rc + "z"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", rc + rc + rc + rc},  // > U+10FFFF
        {"\x80\xbf", R"("\ufffd\ufffd")", rc + rc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(json_text(c.in), c.json);
        EXPECT_EQ(csv_text(c.in), c.csv);
    }
    // The room asked for holds the longest texts: a byte that becomes six characters each.
    std::string worst(1000, '\xff');
    EXPECT_EQ(json_text(worst).size(), 6 * worst.size() + 2);
    std::string quotes(1000, '"');
    EXPECT_EQ(csv_text(quotes).size(), 2 * quotes.size() + 2);
}

std::string cid(const char* a, uint16_t ap, const char* b, uint16_t bp)
{
    uint8_t x[16], y[16];
    bool v6 = strchr(a, ':') != nullptr;
    int af = v6 ? AF_INET6 : AF_INET;
    EXPECT_EQ(inet_pton(af, a, x), 1);
    EXPECT_EQ(inet_pton(af, b, y), 1);
    flow_family f = v6 ? FLOW_INET6 : FLOW_INET;
    char out[COMMUNITY_ID_LEN + 1];
    EXPECT_TRUE(community_id_v1({f, x, ap}, {f, y, bp}, 6, 0, out));
    EXPECT_EQ(strlen(out), COMMUNITY_ID_LEN);
    return out;
}

// The published test vector, in both orders of the ends. (records_test.py checks IPv6 and
// more flows against a computation of its own.)
TEST(Records, CommunityIdOfThePublishedVector)
{
    EXPECT_EQ(cid("128.232.110.120", 34855, "66.35.250.204", 80), "1:LQU9qZlK+B5F3KDmev6m5PMibrg=");
    EXPECT_EQ(cid("66.35.250.204", 80, "128.232.110.120", 34855), "1:LQU9qZlK+B5F3KDmev6m5PMibrg=");
    EXPECT_EQ(cid("::1", 80, "::1", 1024), cid("::1", 1024, "::1", 80));
    uint8_t a[16] = {}, b[16] = {};
    char out[COMMUNITY_ID_LEN + 1] = "x";
    EXPECT_FALSE(community_id_v1({FLOW_INET, a, 1}, {FLOW_INET6, b, 2}, 6, 0, out));
    EXPECT_STREQ(out, "");
}

// Each direction's figures: one per row of the long report (two for the rows of two values),
// each with a name of its own in snake_case; the values are the report's cells before their
// format, with the averages of times exact.
TEST(Records, FiguresOfTheReportRows)
{
    run_reset();
    static conn_block block;
    block = conn_block{};
    tcp_pair& p = *wire_block(&block);
    p.first_time = {100, 0};
    p.last_time = {102, 500000};
    tcb* t = p.a2b;
    t->data_bytes_sent = 1000;
    t->data_pkts_sent = 1;
    t->syns_sent = 1;
    t->fins_sent = 2;
    t->req_ts = 1;
    t->rtt_samples = 3;
    t->rtt_sum = 3000;  // 1 ms each
    t->rtt_sum_sq = 3000000;
    t->rtt_min = 999;
    struct seen {
        std::vector<std::pair<std::string, double>> figures;
        std::set<std::string> names;
    } s;
    ReportFigures(
        t,
        [](void* ctx, const report_figure& f, double v) {
            auto* s = static_cast<seen*>(ctx);
            s->figures.emplace_back(f.name, v);
            EXPECT_TRUE(s->names.insert(f.name).second) << f.name << " twice";
            EXPECT_TRUE(std::regex_match(f.name, std::regex("[a-z][a-z0-9]*(_[a-z0-9]+)*")))
                << f.name;
            EXPECT_NE(f.label, nullptr);
        },
        &s);
    EXPECT_EQ(s.figures.size(), 48u);
    auto value = [&](const std::string& name) {
        for (auto& [n, v] : s.figures)
            if (n == name)
                return v;
        ADD_FAILURE() << name << " missing";
        return -1.0;
    };
    EXPECT_EQ(s.figures.front().first, "packets");
    EXPECT_EQ(value("syn_pkts"), 1);
    EXPECT_EQ(value("fin_pkts"), 2);
    EXPECT_EQ(value("req_ws"), 0);
    EXPECT_EQ(value("req_ts"), 1);
    EXPECT_EQ(value("avg_segm_size"), 999);  // the report's value: 1000 / 1.001, cut
    EXPECT_EQ(value("rtt_avg_ms"), 1.0);     // exact; the report's cell is 3000 / 3.0001 us
    EXPECT_EQ(value("rtt_min_ms"), 0.999);
    EXPECT_EQ(value("rtt_stdev_ms"), 0.0);
    EXPECT_EQ(value("rtt_last_avg_ms"), 0.0);  // no samples
    EXPECT_DOUBLE_EQ(value("throughput"), 400.0);
    EXPECT_EQ(s.figures.back().first, "retr_time_stdev_ms");
}

}  // namespace
