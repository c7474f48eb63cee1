// segscope-view --records as a user runs it: the connection records that segscope -J writes of
// real captures (over IPv4 and IPv6), as JSON Lines and as CSV, as the source of the page's
// table; and records files with damaged lines, each named and the rest shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

using e2e::Result;

std::string slurp(const fs::path& p) { return capbuild::read_file(p.string()); }
void spit(const fs::path& p, const std::string& s) { capbuild::write_file(p.string(), s); }

class Dir {
public:
    fs::path work() const { return t_.work(); }
    fs::path root() const { return t_.root(); }
    Result run(const std::string& bin, const std::vector<std::string>& args,
               long memory_limit = -1) const
    {
        e2e::TempDir::Options o;
        o.bin = bin;
        o.memory_limit = memory_limit;
        return t_.run(args, o);
    }
    Result segscope(const std::vector<std::string>& args) const { return run(SEGSCOPE_BIN, args); }
    Result view(const std::vector<std::string>& args) const { return run(SEGSCOPE_VIEW_BIN, args); }

private:
    e2e::TempDir t_;
};

// The values of a JSON array of texts, numbers and nulls ("[1,\"a\\\"b\",null]"), each as
// written (a text with its quotes and escapes); from `at`, which ends past the array.
std::vector<std::string> json_array(const std::string& s, size_t& at)
{
    std::vector<std::string> v;
    if (at >= s.size() || s[at] != '[')
        return v;
    ++at;
    while (at < s.size() && s[at] != ']') {
        size_t from = at;
        if (s[at] == '"') {
            for (++at; at < s.size() && s[at] != '"'; ++at)
                at += s[at] == '\\';
            ++at;
        } else {
            while (at < s.size() && s[at] != ',' && s[at] != ']')
                ++at;
        }
        v.push_back(s.substr(from, at - from));
        at += at < s.size() && s[at] == ',';
    }
    ++at;
    return v;
}

// The rows of a page's table, each by the names of its fields ("label" -> "\"a2b\"").
using Row = std::map<std::string, std::string>;
std::vector<Row> table_rows(const std::string& page)
{
    std::vector<Row> rows;
    size_t k = page.find("\"keys\":");
    size_t r = page.find("\"rows\":[", k);
    if (k == std::string::npos || r == std::string::npos)
        return rows;
    k += 7;
    std::vector<std::string> keys = json_array(page, k);
    for (size_t at = r + 8; at < page.size() && page[at] != ']';) {
        while (at < page.size() && (page[at] == ',' || page[at] == '\n'))
            ++at;
        std::vector<std::string> v = json_array(page, at);
        Row row;
        for (size_t i = 0; i < keys.size() && i < v.size(); ++i)
            row[keys[i].substr(1, keys[i].size() - 2)] = v[i];
        rows.push_back(row);
    }
    return rows;
}

double number(const std::string& v) { return v == "null" ? NAN : strtod(v.c_str(), nullptr); }

// A connection record's field as written, the first match of `re` (its group 1) in the line.
std::string field(const std::string& line, const std::string& re)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex(re)) ? m[1].str() : "";
}

struct Captures {
    const char* name;
    std::vector<std::string> files;
    bool ipv6;
};

void PrintTo(const Captures& c, std::ostream* os) { *os << c.name; }

class RealRecords : public testing::TestWithParam<Captures> {};

// Each run's records as JSON Lines and as CSV give the same table; its figures are those the
// report prints (the counts, the state, the verdicts, the timeouts and unneeded resends), its
// RTTs those of the records, not rounded as the report's, and the minimum RTT, the IP
// version and the Community ID are each record's.
TEST_P(RealRecords, TableFromRecordsAsTheReportSaysButExact)
{
    const Captures& c = GetParam();
    Dir d;
    std::vector<std::string> args = {"-n", "-L"};
    if (c.ipv6)
        args.push_back("-6");
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = args;
        a.insert(a.end(), more.begin(), more.end());
        for (const std::string& f : c.files)
            a.push_back(std::string(SEGSCOPE_DATA) + "/" + f);
        return a;
    };
    Result s = d.segscope(with({"-l", "-r", "-G", "-J" + (d.root() / "conns.jsonl").string()}));
    ASSERT_EQ(s.status, 0) << s.err;
    spit(d.root() / "report.txt", s.out);
    s = d.segscope(with({"-J" + (d.root() / "conns.csv").string()}));
    ASSERT_EQ(s.status, 0) << s.err;

    std::map<std::string, std::vector<Row>> tables;
    for (const std::vector<std::string>& source :
         {std::vector<std::string>{"--records", "../conns.jsonl"},
          {"--records", "../conns.csv"},
          {"--report", "../report.txt"},
          {"--records", "../conns.jsonl", "--report", "../report.txt"}}) {
        std::string name;
        for (const std::string& a : source)
            name += a + " ";
        std::vector<std::string> a = {"-o", "../page.html"};
        a.insert(a.end(), source.begin(), source.end());
        Result r = d.view(a);
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.err, "") << name;
        std::string page = slurp(d.root() / "page.html");
        EXPECT_NE(page.find("data-errors=\"0\""), std::string::npos) << name;
        tables[name] = table_rows(page);
        if (source.size() == 4) {  // the report's text beside the graphs still
            EXPECT_NE(page.find("{\"i\":0,\"rep\":\"connection 1:\\u000a"), std::string::npos);
        }
    }
    const std::vector<Row>& json = tables["--records ../conns.jsonl "];
    std::vector<std::string> records = e2e::lines(slurp(d.root() / "conns.jsonl"));
    ASSERT_EQ(json.size(), records.size());
    ASSERT_GT(json.size(), 0u);
    EXPECT_EQ(tables["--records ../conns.csv "], json);
    // records first, a report's figures only where they lack one
    EXPECT_EQ(tables["--records ../conns.jsonl --report ../report.txt "], json);
    const std::vector<Row>& report = tables["--report ../report.txt "];
    ASSERT_EQ(report.size(), json.size());

    bool any_ipv6 = false, any_finer = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const Row &rec = json[i], &rep = report[i];
        const std::string& line = records[i];
        SCOPED_TRACE(rec.at("label"));
        for (const char* k :
             {"label",       "num",        "a",           "b",           "pkts_ab",
              "pkts_ba",     "bytes_ab",   "bytes_ba",    "rexmt_ab",    "rexmt_ba",
              "ooo_ab",      "ooo_ba",     "dur",         "state",       "verdict",
              "verdict_ab",  "verdict_ba", "timeouts_ab", "timeouts_ba", "unneeded_ab",
              "unneeded_ba", "graphs",     "items"})
            EXPECT_EQ(rec.at(k), rep.at(k)) << k;
        EXPECT_NE(rec.at("verdict"), "null");
        // the report rounds RTTs to 0.1 ms and throughput to 1 B/s
        for (const char* k : {"rtt_min", "rtt_avg", "rtt_max", "tput_ab", "tput_ba"}) {
            double tolerance = k[0] == 'r' ? 0.05 + 1e-9 : 0.5 + 1e-6;
            if (rep.at(k) != "null") {
                EXPECT_NEAR(number(rec.at(k)), number(rep.at(k)), tolerance) << k;
            }
            any_finer |= rec.at(k) != rep.at(k);
        }
        // the smallest RTT of the directions with samples, as the record has it
        double rtt_min = NAN;
        std::regex dir_rtt("\"rtt_samples\":(\\d+),\"rtt_min_ms\":([0-9.]+)");
        for (std::sregex_iterator it(line.begin(), line.end(), dir_rtt), end; it != end; ++it)
            if (std::stod((*it)[1]) > 0 && !(std::stod((*it)[2]) >= rtt_min))
                rtt_min = std::stod((*it)[2]);
        if (std::isnan(rtt_min))
            EXPECT_EQ(rec.at("rtt_min"), "null");
        else
            EXPECT_DOUBLE_EQ(number(rec.at("rtt_min")), rtt_min);
        std::string version = field(line, "\"ip_version\":(\\d)");
        EXPECT_EQ(rec.at("ip_version"), version);
        // an IPv6 host in brackets, as the report prints it
        EXPECT_EQ(rec.at("a").rfind("\"[", 0) == 0, version == "6") << rec.at("a");
        any_ipv6 |= version == "6";
        EXPECT_EQ(rec.at("community_id"),
                  "\"" + field(line, "\"community_id\":\"([^\"]+)\"") + "\"");
        EXPECT_EQ(rep.at("community_id"), "null");  // a report has none
    }
    EXPECT_EQ(any_ipv6, c.ipv6);
    EXPECT_TRUE(any_finer) << "no figure of the records finer than the report's";
}

INSTANTIATE_TEST_SUITE_P(
    Records, RealRecords,
    testing::Values(Captures{"sample", {"sample.pcap"}, false},
                    Captures{"losses", {"diag/blackhole.pcap", "diag/slowread.pcap"}, false},
                    Captures{"ipv6", {"ipv6-mixed.pcap", "diag/mix-bidir-v6.pcap"}, true}),
    [](const testing::TestParamInfo<Captures>& i) { return std::string(i.param.name); });

// The records of the losses experiments: the timeouts of a blackhole and the receiver window
// of a slow reader, sorted by as the table sorts them; and the verdicts the table shows.
TEST(Records, TimeoutsAndVerdictsOfTheLossesExperiments)
{
    Dir d;
    Result s =
        d.segscope({"-n", "-L", "-J" + (d.root() / "c.jsonl").string(),
                    SEGSCOPE_DATA "/diag/slowread.pcap", SEGSCOPE_DATA "/diag/blackhole.pcap"});
    ASSERT_EQ(s.status, 0) << s.err;
    Result r = d.view({"-o", "p.html", "--records", "../c.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows = table_rows(slurp(d.work() / "p.html"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("verdict"), "\"receiver window limited\"");
    EXPECT_EQ(rows[0].at("timeouts_ab"), "0");
    EXPECT_EQ(rows[1].at("verdict"), "\"congestion limited\"");
    EXPECT_EQ(rows[1].at("timeouts_ab"), "1");  // the one timeout of the blackhole's 300 ms
}

// A records file whose lines are damaged: each one that is no record is named with its line
// on standard error and on the page, the others are rows; the run's status stays 0, as for
// the lines of a graph file; texts that would end the page's script stay texts.
TEST(Records, BadLinesNamedAndTheOthersShown)
{
    Dir d;
    Result s = d.segscope({"-n", "-G", "-Jgood.jsonl", SEGSCOPE_DATA "/sample.pcap"});
    ASSERT_EQ(s.status, 0) << s.err;
    s = d.segscope({"-n", "-Jgood.csv", SEGSCOPE_DATA "/sample.pcap"});
    ASSERT_EQ(s.status, 0) << s.err;
    std::vector<std::string> json = e2e::lines(slurp(d.work() / "good.jsonl"));
    std::vector<std::string> csv = e2e::lines(slurp(d.work() / "good.csv"));
    ASSERT_EQ(json.size(), 3u);
    ASSERT_EQ(csv.size(), 4u);  // the header and three rows

    // CSV: a row's cells, and a row from cells (each as written, quotes and all)
    std::vector<std::string> header;
    std::vector<std::string> cells;
    {
        std::stringstream h(csv[0]), c(csv[1]);
        for (std::string x; std::getline(h, x, ',');)
            header.push_back(x);
        for (std::string x; std::getline(c, x, ',');)
            cells.push_back(x);
        ASSERT_EQ(cells.size(), header.size());  // segscope's row has no quoted comma
    }
    auto column = [&](const std::string& name) {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name)
                return i;
        ADD_FAILURE() << "no column " << name;
        return size_t(0);
    };
    auto row_with = [&](std::map<std::string, std::string> set, bool drop_last = false) {
        std::vector<std::string> v = cells;
        for (auto& [k, x] : set)
            v[column(k)] = x;
        if (drop_last)
            v.pop_back();
        std::string r;
        for (size_t i = 0; i < v.size(); ++i)
            r += (i ? "," : "") + v[i];
        return r;
    };
    auto letters = [](const char* a, const char* b) {
        return std::map<std::string, std::string>{{"a_letter", a}, {"b_letter", b}};
    };
    auto plus = [](std::map<std::string, std::string> m, const std::string& k,
                   const std::string& v) {
        m[k] = v;
        return m;
    };
    std::string deep =
        "{\"schema\":1,\"a_letter\":\"u\",\"b_letter\":\"v\",\"x\":" + std::string(40, '[') +
        std::string(40, ']') + "}";
    std::string hostile = "</script><script>alert(1)</script>\xff";

    struct Case {
        const char* name;
        std::vector<std::string> lines;  // the file
        std::vector<std::string> said;   // what is said of its bad lines, "LINE: why"
        std::vector<std::string> rows;   // the rows of a record (with its number), in order
    };
    const Case cases[] = {
        {"records.jsonl",
         {json[0], "not a record", "",
          "{\"schema\":1,\"a_letter\":\"g\",\"b_letter\":\"h\",\"a2b\":{\"packets\":\"7\"}}",
          "{\"schema\":2,\"a_letter\":\"g\",\"b_letter\":\"h\"}", json[1],
          "{\"a_letter\":\"g\",\"b_letter\":\"h\"}",
          "{\"schema\":1,\"a_letter\":\"G\",\"b_letter\":\"h\"}", json[0],
          "{\"schema\":1,\"a_letter\":\"g\"", json[2] + " {}", deep,
          "{\"schema\":1,\"connection\":9,\"a_letter\":\"i\",\"b_letter\":\"j\",\"a_name\":\"" +
              hostile + "\",\"a2b\":{\"diag\":{\"timeout_segs\":4,\"verdict\":\"x\\\"\\u00e9\"}}}",
          json[2].substr(0, json[2].size() / 2)},
         {"2: not a JSON object (at byte 1)", "4: a2b.packets: a number expected",
          "5: schema 2: this segscope-view reads schema 1",
          "7: no \"schema\": not a connection record",
          "8: no host letters (a_letter and b_letter, a to z)",
          "9: a second record of a2b (the first is line 1)",
          "10: a ',' or '}' expected (at byte 27)", "11: text after the record",
          "12: nested more than 32 deep", "14: "},
         {"a2b", "c2d", "i2j"}},
        {"records.csv",
         {csv[0], csv[1], "", row_with(letters("g", "h"), true),
          row_with(plus(letters("g", "h"), "a2b_packets", "seven")),
          row_with(plus(letters("i", "j"), "a_name", "\"a name, \"\"quoted\"\"\nover two lines\"")),
          row_with(plus(letters("k", "l"), "a_name", "a \"quote\"")), csv[1], csv[2],
          row_with(plus(letters("m", "n"), "complete", "yes")), csv[3],
          // a number longer than a cell keeps: no number, as in a JSON line
          row_with(plus(letters("q", "r"), "a2b_packets", "0." + std::string(5000, '0') + "1")),
          row_with(plus(letters("o", "p"), "a_name", "\"never closed"))},
         {"4: " + std::to_string(header.size() - 1) + " fields where the header has " +
              std::to_string(header.size()),
          "5: a2b.packets: a number expected",
          "8: a quote inside a field that does not begin with one",
          "9: a second record of a2b (the first is line 2)", "11: complete: true or false expected",
          "13: a2b.packets: a number expected", "14: a quoted field without its closing quote"},
         {"a2b", "c2d", "e2f", "i2j"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const std::string& l : c.lines)
            text += l + "\n";
        spit(d.work() / c.name, text);
        Result r = d.view({"-o", "p.html", "--records", c.name});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> said = e2e::lines(r.err);
        ASSERT_EQ(said.size(), c.said.size()) << r.err;
        std::string page = slurp(d.work() / "p.html");
        for (size_t i = 0; i < said.size(); ++i) {
            std::string want = std::string(c.name) + ":" + c.said[i];
            EXPECT_EQ(said[i].rfind(want, 0), 0u) << said[i] << " is not " << want;
            // listed on the page as said
            size_t colon = said[i].find(": ");
            EXPECT_NE(page.find("<li class=\"error\">" + said[i].substr(0, colon)),
                      std::string::npos)
                << said[i];
        }
        EXPECT_NE(page.find("<h2>Records not read</h2>"), std::string::npos);
        EXPECT_NE(page.find("data-errors=\"" + std::to_string(c.said.size()) + "\""),
                  std::string::npos);
        std::vector<Row> rows = table_rows(page);
        std::vector<std::string> labels;
        for (const Row& row : rows)
            if (row.at("num") != "null")  // the others, of graph files alone
                labels.push_back(row.at("label"));
        std::vector<std::string> want;
        for (const std::string& l : c.rows)
            want.push_back("\"" + l + "\"");
        EXPECT_EQ(labels, want);
        EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    }
    // the hostile record's texts, escaped in the table's data and made UTF-8
    Result r = d.view({"-o", "p.html", "--records", "records.jsonl"});
    std::string page = slurp(d.work() / "p.html");
    std::vector<Row> rows = table_rows(page);
    ASSERT_EQ(rows.size(), 4u);  // e2f of its graphs alone
    EXPECT_EQ(rows[2].at("num"), "null");
    EXPECT_EQ(rows[3].at("label"), "\"i2j\"");
    EXPECT_EQ(rows[3].at("a"), "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/"
                               "script\\u003e\xef\xbf\xbd\"");
    EXPECT_EQ(rows[3].at("verdict_ab"), "\"x\\\"\xc3\xa9\"");
    EXPECT_EQ(rows[3].at("timeouts_ab"), "4");
    // the CSV's quoted name over two lines, one name (the page leaves out control characters)
    r = d.view({"-o", "p.html", "--records", "records.csv"});
    rows = table_rows(slurp(d.work() / "p.html"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].at("a"), "\"a name, \\\"quoted\\\"over two lines\"");

    // a records file that cannot be read: named, and the status 1
    r = d.view({"-o", "p.html", "--records", "missing.jsonl", "--records", "good.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "segscope-view: cannot read missing.jsonl: No such file or directory\n");
    rows = table_rows(slurp(d.work() / "p.html"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].at("num"), "3");
}

// A CSV row of many commas costs no memory: its cells beyond the header's are counted, not
// kept, and it is a row of the wrong width; a header wider than any record is no header. (Run
// without the sanitizers under a memory limit, which ten million empty cells kept would pass.)
TEST(Records, RowsOfManyCellsCostNoMemory)
{
    Dir d;
    Result s = d.segscope({"-n", "-Jgood.csv", SEGSCOPE_DATA "/sample.pcap"});
    ASSERT_EQ(s.status, 0) << s.err;
    std::vector<std::string> csv = e2e::lines(slurp(d.work() / "good.csv"));
    ASSERT_EQ(csv.size(), 4u);
    size_t width = size_t(std::count(csv[0].begin(), csv[0].end(), ',')) + 1;
    const size_t many = 10'000'000;
    spit(d.work() / "wide.csv",
         csv[0] + "\n" + csv[1] + "\n" + std::string(many, ',') + "\n" + csv[2] + "\n");
    spit(d.work() / "header.csv", std::string(many, ',') + "a_letter\n" + csv[1] + "\n");
    const long limit = 256L << 20;
    Result r = d.run(SEGSCOPE_VIEW_PLAIN_BIN, {"-o", "p.html", "--records", "wide.csv"}, limit);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string no_graphs = "segscope-view: no graph files (*.xpl) in .\n";
    EXPECT_EQ(r.err, no_graphs + "wide.csv:3: " + std::to_string(many + 1) +
                         " fields where the header has " + std::to_string(width) + "\n");
    std::vector<std::string> labels;
    for (const Row& row : table_rows(slurp(d.work() / "p.html")))
        labels.push_back(row.at("label"));
    EXPECT_EQ(labels, (std::vector<std::string>{"\"a2b\"", "\"c2d\""}));
    r = d.run(SEGSCOPE_VIEW_PLAIN_BIN, {"-o", "p.html", "--records", "header.csv"}, limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, no_graphs + "header.csv:1: a header of more than 4096 columns\n");
}

// A number too small for a normal double is a number, in a records file as in a graph file; one
// too large for a double is none.
TEST(Records, NumbersBelowTheNormalRangeAreNumbers)
{
    Dir d;
    Result s = d.segscope({"-n", "-G", "-Jgood.jsonl", SEGSCOPE_DATA "/sample.pcap"});
    ASSERT_EQ(s.status, 0) << s.err;
    std::string rec = e2e::lines(slurp(d.work() / "good.jsonl"))[0];
    ASSERT_EQ(rec.back(), '}');
    rec.pop_back();
    spit(d.work() / "r.jsonl", rec + ",\"later\":1e-400}\n" + rec + ",\"later\":1e400}\n");
    Result r = d.view({"-o", "p.html", "--records", "r.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> said = e2e::lines(r.err);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_EQ(said[0].rfind("r.jsonl:2: ", 0), 0u) << said[0];
    std::vector<Row> rows = table_rows(slurp(d.work() / "p.html"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].at("label"), "\"a2b\"");
    EXPECT_NE(rows[0].at("num"), "null");
}

}  // namespace
