// segscope-view's writers: unwrapping, the page's item stream, connection keys, escaping,
// saved reports, the page and the SVG.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "encode.h"
#include "graph.h"
#include "page.h"
#include "report.h"
#include "scale.h"
#include "svg.h"
#include "utf8_check.h"

namespace {

using view::Graph;

// Reads the page's item stream back, as the page's script does.
struct Decoded {
    std::vector<int> kind, colour;
    std::vector<double> x1, y1, x2, y2;
    std::vector<uint64_t> text;
};

Decoded decode(const std::string& s, const view::Prepared& p)
{
    std::vector<view::DecodedItem> items;
    std::string why;
    EXPECT_TRUE(view::decode_items(s, p, items, why)) << why;
    Decoded d;
    for (const view::DecodedItem& it : items) {
        d.kind.push_back(int(it.kind));
        d.colour.push_back(it.colour);
        d.x1.push_back(it.x1);
        d.y1.push_back(it.y1);
        d.x2.push_back(it.x2);
        d.y2.push_back(it.y2);
        d.text.push_back(view::is_text(it.kind) ? it.text : 0);
    }
    return d;
}

TEST(Stream, RoundTripsEveryKindAndCoordinateType)
{
    const char* inputs[] = {
        "timeval unsigned\nylabel\nsequence number\nred\ndarrow 1797936491.6753 4294967000\n"
        "uarrow 1797936491.6754 300 white\nline 1797936491.6753 4294967000 1797936491.6754 300\n"
        "atext 1797936491.6760 310\nS\nbtext 1.0 0\nR\n",
        "double double\nline -1.5 1e-300 2.25e300 -0\ndot 3.14159 2.71828 green\nx 1 1\n",
        "signed signed\nbox -4503599627370496 4503599627370496\nvtick 0 -5\nhtick 5 0 8\n",
        "dtime unsigned\nplus 0.5 4294967295\ndiamond 0.25 0\n"};
    for (const char* in : inputs) {
        Graph g = view::parse_graph("t.xpl", in);
        Graph orig = g;
        view::Prepared p = view::prepare(g);
        Decoded d = decode(view::encode_items(g, p), p);
        ASSERT_EQ(d.kind.size(), g.items.size()) << in;
        for (size_t i = 0; i < g.items.size(); ++i) {
            const view::Item& it = g.items[i];
            EXPECT_EQ(d.kind[i], int(it.kind));
            EXPECT_EQ(d.colour[i], it.colour);
            EXPECT_EQ(d.x1[i], it.x1) << in << " item " << i;
            EXPECT_EQ(d.y1[i], it.y1) << in << " item " << i;
            EXPECT_EQ(d.x2[i], it.x2);
            EXPECT_EQ(d.y2[i], it.y2);
            if (view::is_text(it.kind)) {
                EXPECT_EQ(d.text[i], it.text);
            }
            // unwrapping changes values only by whole turns of 2^32
            EXPECT_EQ(std::fmod(it.y1 - orig.items[i].y1, 4294967296.0), 0.0);
        }
    }
}

TEST(Stream, SmallForTheGraphWritersOutput)
{
    // A segment and its ack every 100 microseconds, as in a time sequence graph.
    std::string in = "timeval unsigned\nylabel\nsequence number\n";
    uint32_t seq = 4294000000u;
    for (int i = 0; i < 20000; ++i) {
        char b[256];
        unsigned us = 100 * unsigned(i);
        snprintf(b, sizeof b,
                 "white\ndarrow 1797936491.%04u %u\nuarrow 1797936491.%04u %u\nline "
                 "1797936491.%04u %u 1797936491.%04u %u\ngreen\nline 1797936491.%04u %u "
                 "1797936491.%04u %u\n",
                 us / 100 % 10000, seq, us / 100 % 10000, seq + 1448, us / 100 % 10000, seq,
                 us / 100 % 10000, seq + 1448, us / 100 % 10000, seq - 2896, us / 100 % 10000,
                 seq - 1448);
        in += b;
        seq += 1448;
    }
    Graph g = view::parse_graph("t.xpl", in);
    view::Prepared p = view::prepare(g);
    EXPECT_TRUE(p.y.unwrapped);
    EXPECT_EQ(p.x.scale, 100.0);  // the graph writer's 0.1 ms
    EXPECT_LT(p.y.max - p.y.min, 1e8);
    std::string s = view::encode_items(g, p);
    EXPECT_LT(double(s.size()) / double(g.items.size()), 8.0);
    for (char c : s)
        ASSERT_TRUE(c >= '?' && c <= '~');
}

struct UnwrapCase {
    std::vector<double> raw, want;
};

TEST(Unwrap, SerialArithmeticFromTheFirstValue)
{
    const UnwrapCase cases[] = {
        {{10, 20, 5}, {10, 20, 5}},
        {{4294967000, 200, 4294967200}, {4294967000, 4294967496, 4294967200}},
        {{100, 4294967196}, {100, -100}},
        // a stray value far away does not move the reference
        {{1000, 0x90000000, 2000}, {1000, double(0x90000000) - 4294967296.0, 2000}},
        // steps below 2^30 are followed: many turns stay continuous
        {{0, 1e9, 2e9, 3e9, 4e9, 705032704, 1705032704}, {0, 1e9, 2e9, 3e9, 4e9, 5e9, 6e9}},
    };
    for (const UnwrapCase& c : cases) {
        view::Unwrapper u;
        for (size_t i = 0; i < c.raw.size(); ++i)
            EXPECT_EQ(u(c.raw[i]), c.want[i]) << "value " << i;
    }
}

TEST(Unwrap, ChosenBySequenceLabelOrByStraddlingValues)
{
    struct {
        const char* in;
        bool y;
    } cases[] = {
        {"timeval unsigned\nylabel\nsequence number\ndot 1 5\n", true},
        {"timeval unsigned\nylabel\nthruput (bytes/sec)\ndot 1 4294967295\ndot 2 3\n", false},
        {"timeval unsigned\ndot 1 4294967000\ndot 2 300\n", true},
        {"timeval unsigned\ndot 1 5\ndot 2 3000000000\n", false},
        {"timeval signed\nylabel\nsequence number\ndot 1 5\n", false},
    };
    for (auto& c : cases) {
        Graph g = view::parse_graph("t.xpl", c.in);
        EXPECT_EQ(view::wants_unwrap(g, false), c.y) << c.in;
        EXPECT_FALSE(view::wants_unwrap(g, true));
    }
}

TEST(Varint, FiveBitsPerCharacter)
{
    struct {
        uint64_t v;
        const char* text;
    } cases[] = {{0, "?"}, {31, "^"}, {32, "_@"}, {1023, "~^"}, {1024, "__@"}};
    for (auto& c : cases) {
        std::string s;
        view::put_varint(s, c.v);
        EXPECT_EQ(s, c.text) << c.v;
    }
    EXPECT_EQ(view::zigzag(0), 0u);
    EXPECT_EQ(view::zigzag(-1), 1u);
    EXPECT_EQ(view::zigzag(1), 2u);
    EXPECT_EQ(view::zigzag(INT64_MIN), UINT64_MAX);
}

TEST(FileKey, ConnectionsByHostLetters)
{
    struct {
        const char* file;
        const char* group;
        const char* direction;
        const char* kind;
        bool connection;
    } cases[] = {
        {"a2b_tsg.xpl", "a2b", "a2b", "tsg", true},
        {"dir/b2a_rtt.xpl", "a2b", "b2a", "rtt", true},
        {"z2ba_tput.xpl", "z2ba", "z2ba", "tput", true},
        {"ba2z_tput.xpl", "z2ba", "ba2z", "tput", true},
        {"demo.1.xpl", "demo.1.xpl", "demo.1.xpl", "", false},
        {"a2a_tsg.xpl", "a2a_tsg.xpl", "a2a_tsg.xpl", "", false},
        {"A2B_tsg.xpl", "A2B_tsg.xpl", "A2B_tsg.xpl", "", false},
        {"a2b_.xpl", "a2b_.xpl", "a2b_.xpl", "", false},
        {"./run1//a2b_tsg.xpl", "a2b", "a2b", "tsg", true},
    };
    for (auto& c : cases) {
        view::FileKey k = view::file_key(c.file);
        EXPECT_EQ(k.group, c.group) << c.file;
        EXPECT_EQ(k.direction, c.direction) << c.file;
        EXPECT_EQ(k.kind, c.kind) << c.file;
        EXPECT_EQ(k.connection, c.connection) << c.file;
    }
    struct {
        const char* path;
        const char* dir;
    } dirs[] = {{"x.xpl", ""},       {"./x.xpl", ""},          {"run1/x.xpl", "run1"},
                {"run1//x", "run1"}, {"./run1/./x", "run1"},   {"/x.xpl", "/"},
                {"/a/b/x", "/a/b"},  {"../up/x.xpl", "../up"}, {".//x", ""}};
    for (auto& d : dirs)
        EXPECT_EQ(view::directory_of(d.path), d.dir) << d.path;
}

TEST(Text, EscapedForHtmlJsonAndUtf8)
{
    EXPECT_EQ(view::html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
    EXPECT_EQ(view::json_string("a\"\\</script>\n"), "\"a\\\"\\\\\\u003c/script\\u003e\\u000a\"");
    EXPECT_EQ(view::json_string("\xe2\x80\xa8"), "\"\\u2028\"");
    EXPECT_EQ(view::clean_utf8("ok \xc3\xa9 \xff\xc3 \xed\xa0\x80 \x01x\ty"),
              "ok \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd x y");
    EXPECT_EQ(view::clean_utf8("a\tb", true), "a\tb");
    // noncharacters (U+FFFE, U+FFFF, U+FDD0, U+10FFFF) become U+FFFD; their neighbours stay
    EXPECT_EQ(view::clean_utf8("\xef\xbf\xbe\xef\xbf\xbf\xef\xb7\x90\xf4\x8f\xbf\xbf"),
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(view::clean_utf8("\xef\xbf\xbd\xef\xb7\xb0\xf4\x8f\xbf\xbd"),
              "\xef\xbf\xbd\xef\xb7\xb0\xf4\x8f\xbf\xbd");
}

// Whether every character of the text is one that XML 1.0 allows (valid UTF-8, no control
// but tab and line feed, no U+FFFE or U+FFFF).
bool xml_characters_only(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
        uint32_t cp = b(0);
        size_t len = cp < 0x80 ? 1 : cp >= 0xf0 ? 4 : cp >= 0xe0 ? 3 : cp >= 0xc2 ? 2 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        if (len > 1) {
            cp &= 0x7fu >> len;
            for (size_t k = 1; k < len; ++k) {
                if ((b(k) & 0xc0) != 0x80)
                    return false;
                cp = (cp << 6) | (b(k) & 0x3f);
            }
        }
        bool ok = cp == '\t' || cp == '\n' || (cp >= 0x20 && cp < 0xd800) ||
                  (cp >= 0xe000 && cp < 0xfffe) || (cp >= 0x10000 && cp <= 0x10ffff);
        if (!ok)
            return false;
        i += len;
    }
    return true;
}

TEST(Svg, AnyBytesInItsTextsStayXml)
{
    std::string every;
    for (int c = 1; c < 256; ++c)
        if (c != '\n')
            every.push_back(char(c));
    const std::string texts[] = {every, "\xef\xbf\xbe\xef\xbf\xbf", "]]><!-- <svg onload=x>",
                                 std::string("a\0b", 3), "\xe2\x80\xa8\xe2\x80\xa9"};
    for (const std::string& t : texts) {
        std::string in = "double double\ntitle\n" + t + "\nxlabel\n" + t + "\nylabel\n" + t +
                         "\nxunits\n" + t + "\nyunits\n" + t + "\natext 1 1\n" + t + "\ngo\n";
        Graph g = view::parse_graph("t.xpl", in);
        ASSERT_EQ(g.items.size(), 1u);
        std::string svg = view::write_svg(g);
        EXPECT_TRUE(xml_characters_only(svg)) << t;
        // markup of the texts only as escaped text: the elements are the writer's own
        EXPECT_EQ(svg.find("<svg onload"), std::string::npos);
        EXPECT_EQ(svg.find("<!--"), std::string::npos);
    }
}

TEST(Report, BriefRowsAndLongBlocksByConnection)
{
    std::string text =
        "1 args remaining, starting with 'x.pcap'\n"
        "  1: 127.0.0.1:59098 - 127.0.0.1:80 (a2b)     10>    7<  (complete)\n"
        " 27: h:1 - h:2 (ba2bb)  1>  1<\n"
        "connection 1:\n\thost a:        127.0.0.1:59098\n\thost b:        127.0.0.1:80\n"
        "   a->b:\n     total packets: 10\n================================\n"
        "connection 2:\n\thost c:  h:1\n\thost d:  h:2\n\ttotal packets: 3\n";
    std::vector<view::ReportEntry> r = view::parse_report(text);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].key, "a2b");
    EXPECT_EQ(r[0].brief.substr(0, 3), "1: ");
    EXPECT_NE(r[0].block.find("total packets: 10"), std::string::npos);
    EXPECT_EQ(r[0].block.find("===="), std::string::npos);
    EXPECT_EQ(r[1].key, "ba2bb");
    EXPECT_TRUE(r[1].block.empty());
    EXPECT_EQ(r[2].key, "c2d");
    EXPECT_NE(r[2].block.find("total packets: 3"), std::string::npos);
    EXPECT_TRUE(view::parse_report("nothing here\n: (a2b)\n").empty());
}

// A report of the given key and brief row, in the current directory.
view::ReportEntry brief_report(const std::string& key, const std::string& brief,
                               const std::string& dir = "")
{
    view::ReportEntry e;
    e.key = key;
    e.brief = brief;
    e.dir = dir;
    return e;
}

// The graphs of a page (or of its units) as "NAME=ITEMS", in the order of the data.
std::vector<std::string> graph_items(const std::string& text)
{
    static const std::regex g("\\{\"name\":\"((?:[^\"\\\\]|\\\\.)*)\",\"items\":(\\d+)");
    std::vector<std::string> r;
    for (std::sregex_iterator it(text.begin(), text.end(), g), end; it != end; ++it)
        r.push_back((*it)[1].str() + "=" + (*it)[2].str());
    return r;
}

// The table's rows of a page: each row's fields as the JSON text of each.
std::vector<std::vector<std::string>> table_rows(const std::string& page)
{
    static const std::regex field("\"(?:[^\"\\\\]|\\\\.)*\"|[-0-9.e+]+|null");
    size_t from = page.find("\"rows\":[\n");
    size_t to = page.find("]}</script>", from);
    std::vector<std::vector<std::string>> r;
    if (from == std::string::npos || to == std::string::npos)
        return r;
    std::string rows = page.substr(from + 9, to - from - 9);
    for (size_t at = 0; at < rows.size();) {
        size_t end = rows.find("],\n", at);
        std::string row =
            rows.substr(at + 1, (end == std::string::npos ? rows.size() : end) - at - 1);
        r.emplace_back();
        for (std::sregex_iterator it(row.begin(), row.end(), field), e; it != e; ++it)
            r.back().push_back(it->str());
        at = end == std::string::npos ? rows.size() : end + 3;
    }
    return r;
}

TEST(Page, GraphsWithTheirCountsErrorsAndData)
{
    std::vector<Graph> gs;
    gs.push_back(view::parse_graph(
        "b2a_tsg.xpl", "timeval unsigned\ntitle\nB_==>_A (t)\nline 1 1 1 100\nbogus\ngo\n"));
    gs.push_back(view::parse_graph("x.xpl", "double double\ntitle\n<b>&</b>\ndot 1 1\n"));
    gs.push_back(view::parse_graph("a2b_rtt.xpl", "timeval unsigned\ndot 1 1\nline 1 1 2 2\ngo\n"));
    gs.push_back(view::parse_graph("a2b_tsg.xpl", "timeval unsigned\ntitle\nA_==>_B (t)\ngo\n"));
    std::vector<view::ReportEntry> reports = {brief_report("a2b", "1: A - B (a2b)"),
                                              brief_report("c2d", "2: C - D (c2d)")};
    std::string page =
        view::write_page(gs, reports, {{"gone.xpl", "No such file or directory"}}).page;
    // connection files first, the first direction's graphs first, then by kind
    ASSERT_EQ(gs[0].file, "a2b_tsg.xpl");
    EXPECT_EQ(gs[1].file, "a2b_rtt.xpl");
    EXPECT_EQ(gs[2].file, "b2a_tsg.xpl");
    EXPECT_EQ(gs[3].file, "x.xpl");
    // each connection's data: the direction that carries data first (b2a's 99 sequence
    // numbers against a2b's none)
    EXPECT_EQ(graph_items(page), (std::vector<std::string>{"b2a_tsg.xpl=1", "a2b_tsg.xpl=0",
                                                           "a2b_rtt.xpl=2", "x.xpl=1"}));
    EXPECT_NE(page.find("<body data-errors=\"2\">"), std::string::npos);  // one line, one file
    EXPECT_NE(page.find("\"err\":[[5,\"unknown command 'bogus'\"]]"), std::string::npos);
    EXPECT_NE(page.find("\\u003cb\\u003e\\u0026\\u003c/b\\u003e"), std::string::npos);
    EXPECT_EQ(page.find("<b>&</b>"), std::string::npos);
    EXPECT_NE(page.find("\"fin\":0"), std::string::npos);       // x.xpl has no "go"
    EXPECT_NE(page.find("2: C - D (c2d)"), std::string::npos);  // a report without graphs
    EXPECT_NE(page.find("<li class=\"error\">gone.xpl: No such file or directory</li>"),
              std::string::npos);
    // the table: a2b with its report's hosts and counts, c2d with its report alone, x.xpl
    auto rows = table_rows(page);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "\"a2b\"");
    EXPECT_EQ(rows[0][2], "\"A\"");
    EXPECT_EQ(rows[1][0], "\"c2d\"");
    EXPECT_EQ(rows[1][18], "0");  // no graphs
    EXPECT_EQ(rows[2][0], "\"x.xpl\"");
    // self-contained: no external resources
    for (const char* ext : {"src=\"http", "href=\"http", "<link", "@import", "url("})
        EXPECT_EQ(page.find(ext), std::string::npos) << ext;
    EXPECT_NE(page.find("window.segscopeView"), std::string::npos);  // the script is in
}

// Bytes that are not UTF-8 in every text that reaches the page: directory and file names
// (so the connections' labels and the graphs' names), titles, labels, units, texts, lines not
// read, reports and the files not read. The page declares UTF-8: all of it is.
TEST(Page, EveryTextValidUtf8)
{
    const std::string raw = "\xff\xfe\xc3(\xed\xa0\x80\xe0\x80\xaf\xf8";
    const std::string body = "timeval unsigned\ntitle\nA" + raw + "_==>_B (t)\nxlabel\n" + raw +
                             "\nylabel\n" + raw + "\nxunits\n" + raw + "\nyunits\n" + raw +
                             "\natext 1 1\n" + raw + "\n" + raw + " 1 2\ndot 2 2\ngo\n";
    std::vector<Graph> gs;
    for (std::string f :
         {"run" + raw + "/a2b_tsg.xpl", "run" + raw + "/b2a_rtt.xpl",
          std::string("other/a2b_tsg.xpl"), "run" + raw + "/" + raw + ".xpl", raw + ".xpl"})
        gs.push_back(view::parse_graph(f, body));
    std::vector<view::ReportEntry> reports = {
        view::parse_report("  1: A" + raw +
                           ":1 - B:2 (a2b)  1>  1<\nconnection 1:\n\thost a: " + raw + "\n")[0],
        brief_report("e2f", "3: " + raw + " (e2f)", raw)};
    reports[0].dir = "run" + raw;
    for (bool folder : {false, true}) {
        view::PageText out =
            view::write_page(gs, reports, {{raw + ".xpl", "why " + raw}}, view::kPageLimit, folder);
        size_t bad = invalid_utf8_at(out.page);
        EXPECT_EQ(bad, std::string::npos) << around(out.page, bad);
        EXPECT_NE(out.page.find("[\"run\xef\xbf\xbd"), std::string::npos);  // a row's label
        for (const std::string& u : out.units) {
            bad = invalid_utf8_at(u);
            EXPECT_EQ(bad, std::string::npos) << around(u, bad);
        }
    }
}

// The connections of a page: each one's label, then its graphs' files, then its report's
// first line.
std::vector<std::string> sections(const std::string& page)
{
    std::vector<std::string> labels;
    for (auto& row : table_rows(page))
        labels.push_back(row[0].substr(1, row[0].size() - 2));
    static const std::regex part("\\{\"i\":(\\d+),\"rep\":\"((?:[^\"\\\\]|\\\\.)*)\"|"
                                 "\\{\"name\":\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::vector<std::string> r;
    std::string report;
    auto flush = [&] {
        if (!report.empty())
            r.push_back("report " + report);
        report.clear();
    };
    for (std::sregex_iterator it(page.begin(), page.end(), part), end; it != end; ++it) {
        if ((*it)[1].matched) {
            flush();
            r.push_back("= " + labels.at(std::stoul((*it)[1].str())));
            std::string rep = (*it)[2].str();
            report = rep.substr(0, rep.find("\\u000a"));
        } else {
            r.push_back((*it)[3].str());
        }
    }
    flush();
    return r;
}

TEST(Page, ConnectionsOfEachDirectoryApart)
{
    const char* g = "timeval unsigned\ndot 1 1\ngo\n";
    std::vector<Graph> gs;
    for (const char* f : {"run2/a2b_tsg.xpl", "run1/b2a_tsg.xpl", "./run1/a2b_tsg.xpl",
                          "run2/c2d_tsg.xpl", "run1/x.xpl", "run2/x.xpl"})
        gs.push_back(view::parse_graph(f, g));
    std::vector<view::ReportEntry> reports = {
        brief_report("a2b", "1: in run2 (a2b)", "run2"),  // beside its own directory's graphs
        brief_report("c2d", "2: only in run2 (c2d)"),     // the one connection of its key
        brief_report("a2b", "1: of neither (a2b)"),       // two of its key, neither here
    };
    std::string page = view::write_page(gs, reports, {}).page;
    EXPECT_EQ(sections(page),
              (std::vector<std::string>{"= a2b", "report 1: of neither (a2b)", "= run1/a2b",
                                        "a2b_tsg.xpl", "b2a_tsg.xpl", "= run2/a2b", "a2b_tsg.xpl",
                                        "report 1: in run2 (a2b)", "= run2/c2d", "c2d_tsg.xpl",
                                        "report 2: only in run2 (c2d)", "= run1/x.xpl", "x.xpl",
                                        "= run2/x.xpl", "x.xpl"}));
    // one directory: the keys alone
    std::vector<Graph> one = {view::parse_graph("run1/a2b_tsg.xpl", g)};
    EXPECT_EQ(sections(view::write_page(one, {}, {}).page),
              (std::vector<std::string>{"= a2b", "a2b_tsg.xpl"}));
}

// The data beyond the page limit (or asked for as a folder): the same connections and graphs
// in the folder's data files as in the one page, each unit a call of the page's script with
// its data, the index without the data but naming its directory.
TEST(Page, FolderHoldsWhatThePageHolds)
{
    std::vector<Graph> gs;
    for (int c = 0; c < 12; ++c) {
        std::string key = std::string(1, char('a' + c)) + "2zz";
        std::string in =
            "timeval unsigned\ntitle\nh" + std::to_string(c) + ":1_==>_g:2 (time sequence graph)\n";
        for (int i = 0; i < 20000 + 5000 * c; ++i)
            in += "dot 1000." + std::to_string(1000 + i) + " " + std::to_string(i * 1448) + "\n";
        gs.push_back(view::parse_graph(key + "_tsg.xpl", in + "go\n"));
    }
    std::vector<Graph> again = gs, asked = gs;
    view::PageText one = view::write_page(gs, {}, {});
    view::PageText folder = view::write_page(again, {}, {}, 100000);  // beyond 100 KB
    view::PageText chosen = view::write_page(asked, {}, {}, view::kPageLimit, true);
    EXPECT_TRUE(one.units.empty());
    EXPECT_EQ(one.folder, "");
    std::vector<std::string> in_page = graph_items(one.page);
    EXPECT_EQ(in_page.size(), 12u);
    for (const view::PageText* f : {&folder, &chosen}) {
        EXPECT_EQ(f->folder, "data");
        EXPECT_NE(f->page.find("\"folder\":\"data\""), std::string::npos);
        EXPECT_TRUE(graph_items(f->page).empty());  // the index holds no data
        EXPECT_EQ(f->page.find("type=\"application/json\" id=\"u0\""), std::string::npos);
        ASSERT_GT(f->units.size(), 1u);
        std::string all;
        for (size_t k = 0; k < f->units.size(); ++k) {
            const std::string& u = f->units[k];
            std::string call = "segscopeView.load(" + std::to_string(k) + ",[";
            EXPECT_EQ(u.rfind(call, 0), 0u) << k;
            EXPECT_EQ(u.substr(u.size() - 4), "]);\n") << k;
            EXPECT_LT(u.size(), view::kUnitBytes + 200000) << k;  // about a unit's bytes
            all += u;
        }
        EXPECT_EQ(graph_items(all), in_page);
        EXPECT_EQ(table_rows(f->page), table_rows(one.page));
    }
    // the rows name each connection's unit: the page's data elements or the folder's files
    auto rows = table_rows(folder.page);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front().back(), "0");
    EXPECT_EQ(rows.back().back(), std::to_string(folder.units.size() - 1));
}

// What a report says of each connection, from its brief row and its long report, as the table
// shows it; the endpoints as printed, IPv6 addresses in brackets too.
TEST(Report, FactsOfEachConnection)
{
    std::string text =
        "  1: 10.0.0.1:1024 - [2001:db8::1]:443 (a2b)     10>    7<  (complete)  (reset)\n"
        "  2: h.example:http - 10.0.0.2:80 (c2d)      3>    0<\n"
        "connection 1:\n"
        "\thost a:        10.0.0.1:1024\n"
        "\thost b:        [2001:db8::1]:443\n"
        "\tcomplete conn: RESET\n"
        "\telapsed time:  0:01:02.500000\n"
        "\ttotal packets: 17\n"
        "   a->b:\t\t\t      b->a:\n"
        "     total packets:            10           total packets:             7      \n"
        "     unique bytes sent:       142           unique bytes sent:     14807      \n"
        "     rexmt data pkts:           1           rexmt data pkts:           3      \n"
        "     outoforder pkts:           0           outoforder pkts:           2      \n"
        "     throughput:             2831 Bps       throughput:           295195 Bps  \n"
        "\n"
        "     RTT samples:               2           RTT samples:               6      \n"
        "     RTT max:                 0.5 ms        RTT max:                40.6 ms   \n"
        "     RTT avg:                 0.2 ms        RTT avg:                10.2 ms   \n"
        "================================\n"
        "connection 3:\n\thost e:  x:1\n\thost f:  y:2\n\tcomplete conn: no\t(SYNs: 1)  (FINs: 0)\n"
        "     throughput:               NA           throughput:               NA      \n";
    std::vector<view::ReportEntry> r = view::parse_report(text);
    ASSERT_EQ(r.size(), 3u);
    const view::Facts& a = r[0].facts;
    EXPECT_EQ(a.number, 1);
    EXPECT_EQ(a.a, "10.0.0.1:1024");
    EXPECT_EQ(a.b, "[2001:db8::1]:443");
    EXPECT_EQ(a.pkts[0], 10);
    EXPECT_EQ(a.pkts[1], 7);
    EXPECT_EQ(a.bytes[1], 14807);
    EXPECT_EQ(a.rexmt[0], 1);
    EXPECT_EQ(a.rexmt[1], 3);
    EXPECT_EQ(a.ooo[1], 2);
    EXPECT_EQ(a.tput[1], 295195);
    EXPECT_EQ(a.rtt_samples[1], 6);
    EXPECT_EQ(a.rtt_max[1], 40.6);
    EXPECT_EQ(a.rtt_avg[0], 0.2);
    EXPECT_EQ(a.duration, 62.5);
    EXPECT_EQ(a.complete, 1);  // the brief row says so; the long report's RESET does not
    EXPECT_EQ(a.reset, 1);
    const view::Facts& c = r[1].facts;
    EXPECT_EQ(c.a, "h.example:http");
    EXPECT_EQ(c.pkts[1], 0);
    EXPECT_EQ(c.complete, 0);
    EXPECT_EQ(c.reset, 0);
    EXPECT_TRUE(std::isnan(c.bytes[0]));
    const view::Facts& e = r[2].facts;
    EXPECT_EQ(e.number, 3);
    EXPECT_EQ(e.a, "x:1");
    EXPECT_EQ(e.complete, 0);
    EXPECT_EQ(e.reset, 0);
    EXPECT_TRUE(std::isnan(e.tput[0]));  // "NA"
    EXPECT_TRUE(std::isnan(e.duration));
}

// The table's row of a connection: the report's facts, the RTT over both directions' samples,
// the state in words; the hosts from a graph's title where no report names them.
TEST(Page, RowsFromReportsAndTitles)
{
    std::vector<view::ReportEntry> reports = view::parse_report(
        "  1: A:1 - B:2 (a2b)  4>  3<  (complete)\n"
        "connection 1:\n\thost a: A:1\n\thost b: B:2\n"
        "     RTT samples:               1           RTT samples:               3      \n"
        "     RTT max:                 2.0 ms        RTT max:                 9.0 ms   \n"
        "     RTT avg:                 2.0 ms        RTT avg:                 6.0 ms   \n"
        "====\n");
    std::vector<Graph> gs = {
        view::parse_graph("a2b_tsg.xpl", "timeval unsigned\ndot 1 1\ngo\n"),
        view::parse_graph("d2c_tsg.xpl", "timeval unsigned\ntitle\nD:4_==>_C:3 (t)\ngo\n")};
    auto rows = table_rows(view::write_page(gs, reports, {}).page);
    ASSERT_EQ(rows.size(), 2u);
    // label num a b pkts(2) bytes(2) rexmt(2) ooo(2) rtt_avg rtt_max ... state graphs
    EXPECT_EQ(rows[0][1], "1");
    EXPECT_EQ(rows[0][4], "4");
    EXPECT_EQ(rows[0][12], "5");  // (2 + 3 * 6) / 4
    EXPECT_EQ(rows[0][13], "9");
    EXPECT_EQ(rows[0][17], "\"complete\"");
    EXPECT_EQ(rows[1][0], "\"c2d\"");
    EXPECT_EQ(rows[1][2], "\"C:3\"");  // the title is d2c's: its ends the other way round
    EXPECT_EQ(rows[1][3], "\"D:4\"");
    EXPECT_EQ(rows[1][17], "null");
}

TEST(Page, ForwardPageEscapesItsFolder)
{
    std::string p = view::forward_page("a b\"<&#?/index.html");
    EXPECT_NE(p.find("url=a%20b%22%3C%26%23%3F/index.html\""), std::string::npos) << p;
    EXPECT_NE(p.find(">a b&quot;&lt;&amp;#?/index.html</a>"), std::string::npos) << p;
    EXPECT_EQ(p.find("<&"), std::string::npos);
}

TEST(Svg, FaithfulAndSmallForManyItems)
{
    std::string in = "timeval unsigned\ntitle\nT & <t>\nylabel\nsequence number\n";
    for (int i = 0; i < 50000; ++i) {
        char b[200];
        snprintf(b, sizeof b, "line 1000.%04d %d 1000.%04d %d\ndarrow 1000.%04d %d\n", i % 10000,
                 i * 100, i % 10000, i * 100 + 100, i % 10000, i * 100);
        in += b;
    }
    in += "red\natext 1000.5 5\nR\n";
    Graph g = view::parse_graph("t.xpl", in);
    std::string svg = view::write_svg(g);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(svg.find("T &amp; &lt;t&gt;"), std::string::npos);
    EXPECT_NE(svg.find(">R</text>"), std::string::npos);
    EXPECT_NE(svg.find("<g fill=\"#d40000\">"), std::string::npos);  // red on white
    EXPECT_NE(svg.find("stroke=\"#000000\""), std::string::npos);    // white items turn black
    EXPECT_LT(svg.size(), 200000u);                                  // 100000 items
    view::SvgOptions dark;
    dark.dark = true;
    Graph g2 = view::parse_graph("t.xpl", in);
    EXPECT_NE(view::write_svg(g2, dark).find("stroke=\"#ffffff\""), std::string::npos);
}

TEST(Svg, TicksAreRoundNumbers)
{
    std::vector<view::Tick> t = view::ticks(0.013, 0.051, 4);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front().label, "0.02");
    EXPECT_EQ(t.back().label, "0.05");
    t = view::ticks(-250, 1250, 3);
    EXPECT_EQ(t.front().label, "0");
    EXPECT_EQ(t.back().label, "1000");
    EXPECT_TRUE(view::ticks(5, 5, 3).empty());
    // ranges a double cannot step through: too wide, too narrow, too narrow for their size
    const double max = std::numeric_limits<double>::max(), tiny = 5e-324;
    EXPECT_TRUE(view::ticks(-max, max, 5).empty());
    for (auto [lo, hi] :
         {std::pair{0.0, tiny}, std::pair{1e300, 1e300 + 1e285}, std::pair{-max / 2, max / 2}}) {
        t = view::ticks(lo, hi, 5);
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_TRUE(std::isfinite(t[i].value)) << lo << " " << hi;
            if (i > 0) {
                EXPECT_GT(t[i].value, t[i - 1].value) << lo << " " << hi;
            }
        }
        EXPECT_LE(t.size(), 10u) << lo << " " << hi;
    }
}

// Values near the limits of a double (found by the fuzz target: the margin made the range
// wider than a double): numbers in the SVG, never "inf" or "nan".
TEST(Svg, RangesNearTheLimitsStayNumbers)
{
    const char* inputs[] = {
        "double double\ndot 0 0\ndot 1.75e308 1\ndot -1e306 2\n",
        "double double\ndot -1.7e308 0\ndot 1.7e308 1\nline -1.7e308 0 1.7e308 1\nx 0 0.5\n",
        "double double\ndot 1e308 1.7e308\nline 1.5e308 1e308 1.79e308 1.79e308\n",
        "double double\ndot 0 0\ndot 5e-324 1e-323\n",
    };
    for (const char* in : inputs) {
        Graph g = view::parse_graph("t.xpl", in);
        std::string svg = view::write_svg(g);
        for (const char* bad : {"inf", "nan"})
            EXPECT_EQ(svg.find(bad), std::string::npos) << bad << " in the SVG of " << in;
        // tick labels whole and short: "4e+307", not 63 digits of it
        std::regex label(">([-+0-9.e]+)</text>");
        for (std::sregex_iterator it(svg.begin(), svg.end(), label), end; it != end; ++it)
            EXPECT_LT((*it)[1].length(), 24) << (*it)[1] << " in the SVG of " << in;
        EXPECT_NE(svg.find("<path fill=\"none\" stroke=\"#000000\""), std::string::npos) << in;
    }
}

}  // namespace
