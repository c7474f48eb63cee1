// The writer-viewer contract on the shared cases of tests/data/graph_contract.txt (which the
// page script's tests, page_test.js, run too): segscope's titles and file names as the
// viewer reads them back, the item stream of graph files, ticks, labels, time texts and
// ranges. Also the page's template against its writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "encode.h"
#include "graph.h"
#include "graph_format.h"
#include "page.h"
#include "scale.h"

namespace {

// Empty fields count: "a", two tabs and "b" give three fields, and a separator at the end gives a
// last empty one. The result has at least one field, even for an empty text, which cases() relies
// on when it looks at fields[0].
std::vector<std::string> split(const std::string& s, char by)
{
    std::vector<std::string> r;
    size_t from = 0;
    for (size_t at; (at = s.find(by, from)) != std::string::npos; from = at + 1)
        r.push_back(s.substr(from, at - from));
    r.push_back(s.substr(from));
    return r;
}

// Undoes the escapes that let a whole graph file fit in one field, where a real tab or line break
// would end the field or the case. Any other character after a backslash stands for itself, so two
// backslashes give one; a single backslash at the very end is kept.
std::string unescape(const std::string& s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            r.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

// strtod stops at the first character that does not fit and gives 0 for a text without a number,
// so a misspelt figure in the cases is not reported here.
double number(const std::string& s) { return strtod(s.c_str(), nullptr); }

// The cases of one kind, each as its fields after the kind.
std::vector<std::vector<std::string>> cases(const std::string& kind)
{
    std::ifstream f(SEGSCOPE_DATA "/graph_contract.txt");
    EXPECT_TRUE(f) << "cannot read " SEGSCOPE_DATA "/graph_contract.txt";
    std::vector<std::vector<std::string>> r;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = split(line, '\t');
        if (fields[0] == kind)
            r.emplace_back(fields.begin() + 1, fields.end());
    }
    // Without this a misspelt or missing kind would leave the callers' loops with nothing to do,
    // and their tests would pass unrun.
    EXPECT_FALSE(r.empty()) << "no " << kind << " cases";
    return r;
}

// Finds the kind by its key. An unknown key fails the test through ADD_FAILURE, as ASSERT macros
// cannot be used in a function that returns a value; GRAPH_TSG is then only a valid index to go on
// with.
graph_kind kind_of(const std::string& key)
{
    for (int k = 0; k < GRAPH_KINDS; ++k)
        if (key == graph_kinds[k].key)
            return graph_kind(k);
    ADD_FAILURE() << "no graph kind " << key;
    return GRAPH_TSG;
}

TEST(Contract, TitlesAsWrittenAndReadBack)
{
    for (const auto& c : cases("title")) {
        // The width is asserted before any field is indexed, so a case with too few fields ends
        // the test instead of reading past the vector. It counts the fields after the kind.
        ASSERT_EQ(c.size(), 5u);
        char title[256];
        graph_title(title, sizeof title, kind_of(c[0]), c[1].c_str(), c[2].c_str());
        EXPECT_EQ(title, c[3]);
        EXPECT_EQ(view::hosts_of_title(title), c[4]) << title;
    }
}

TEST(Contract, FileNamesAsWrittenAndReadBack)
{
    for (const auto& c : cases("name")) {
        ASSERT_EQ(c.size(), 6u);
        char name[64];
        graph_file_name(name, sizeof name, c[0].c_str(), c[1].c_str(),
                        graph_kinds[kind_of(c[2])].suffix);
        EXPECT_EQ(name, c[3]);
        // The name just written is read back, not the expected one of c[3], so the check covers
        // writer and reader together. The writer was given the kind's suffix, while the reader
        // must return its key.
        view::FileKey k = view::file_key(name);
        EXPECT_TRUE(k.connection) << name;
        EXPECT_EQ(k.group, c[4]) << name;
        EXPECT_EQ(k.direction, c[5]) << name;
        EXPECT_EQ(k.kind, c[2]) << name;
    }
}

// The form the cases use for an axis: "d" alone when it is not an integer axis, else "u" or "i"
// for unwrapped or not, then the origin and the scale.
std::string axis_text(const view::Axis& a)
{
    if (!a.integer)
        return "d";
    return std::string(a.unwrapped ? "u " : "i ") + view::number_text(a.origin) + " " +
           view::number_text(a.scale);
}

// Each item becomes "command colour x1 y1 x2 y2 text", with ';' between items. All four
// coordinates are written for every kind, and the last field is the index of the text, or "-" for
// a kind without one.
std::string items_text(const std::vector<view::DecodedItem>& items)
{
    std::string r;
    for (const view::DecodedItem& it : items) {
        if (!r.empty())
            r += ';';
        r +=
            std::string(view::kKindNames[int(it.kind)].command) + " " + plot_color_names[it.colour];
        for (double v : {it.x1, it.y1, it.x2, it.y2})
            r += " " + view::number_text(v);
        r += " " + (view::is_text(it.kind) ? std::to_string(it.text) : std::string("-"));
    }
    return r;
}

TEST(Contract, GraphFilesToItemsToStream)
{
    for (const auto& c : cases("stream")) {
        ASSERT_EQ(c.size(), 6u);
        const std::string& name = c[0];
        view::Graph g = view::parse_graph("t.xpl", unescape(c[1]));
        EXPECT_TRUE(g.errors.empty()) << name;
        view::Prepared p = view::prepare(g);
        EXPECT_EQ(axis_text(p.x), c[2]) << name;
        EXPECT_EQ(axis_text(p.y), c[3]) << name;
        std::string stream = view::encode_items(g, p);
        EXPECT_EQ(stream, c[5]) << name;
        std::vector<view::DecodedItem> items;
        std::string why;
        // Decodes the stream of the case rather than the one encoded above, so a fault in the
        // encoder cannot hide one in the decoder.
        EXPECT_TRUE(view::decode_items(c[5], p, items, why)) << name << ": " << why;
        EXPECT_EQ(items_text(items), c[4]) << name;
    }
}

TEST(Contract, Ticks)
{
    for (const auto& c : cases("ticks")) {
        ASSERT_EQ(c.size(), 6u);
        std::vector<view::Tick> t =
            view::ticks(number(c[0]), number(c[1]), std::atoi(c[2].c_str()), number(c[3]));
        std::string values, labels;
        for (const view::Tick& k : t) {
            values += (values.empty() ? "" : " ") + view::number_text(k.value);
            labels += (labels.empty() ? "" : " ") + k.label;
        }
        std::string at = c[0] + " " + c[1] + " " + c[2] + " " + c[3];
        // No ticks at all is written "-" in the cases, for the values and for the labels alike.
        EXPECT_EQ(t.empty() ? "-" : values, c[4]) << at;
        EXPECT_EQ(t.empty() ? "-" : labels, c[5]) << at;
    }
}

TEST(Contract, SmallestTickStepOfEachCoordinateType)
{
    for (const auto& c : cases("minstep")) {
        ASSERT_EQ(c.size(), 2u);
        // Double is only a starting value. If no type has the name in c[0], it stays, and the
        // comparison of names after the loop fails.
        view::Coord type = view::Coord::Double;
        for (view::Coord t : {view::Coord::Double, view::Coord::Signed, view::Coord::Unsigned,
                              view::Coord::Timeval, view::Coord::Dtime})
            if (c[0] == view::coord_name(t))
                type = t;
        EXPECT_EQ(view::coord_name(type), c[0]);
        EXPECT_EQ(view::number_text(view::tick_min_step(type)), c[1]) << c[0];
    }
}

TEST(Contract, LabelsTimesAndRanges)
{
    for (const auto& c : cases("label")) {
        ASSERT_EQ(c.size(), 3u);
        EXPECT_EQ(view::tick_label(number(c[0]), std::atoi(c[1].c_str())), c[2]) << c[0];
    }
    for (const auto& c : cases("utc")) {
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(view::utc_text(number(c[0])), c[1]) << c[0];
    }
    for (const auto& c : cases("pad")) {
        ASSERT_EQ(c.size(), 4u);
        double lo = number(c[0]), hi = number(c[1]);
        // padded() changes both ends in place, so the messages below quote the range from the
        // case's own fields.
        view::padded(lo, hi);
        EXPECT_EQ(view::number_text(lo), c[2]) << c[0] << " " << c[1];
        EXPECT_EQ(view::number_text(hi), c[3]) << c[0] << " " << c[1];
    }
}

// Every kind's command name reads back as that kind, and the stream refuses what the page's
// script would refuse or read wrong.
TEST(Contract, KindNamesAndBadStreams)
{
    for (int k = 0; k < int(view::Kind::Count); ++k) {
        // The shortest file with one item of the kind: four coordinates for a line, two for the
        // others, and a text line "T" where the kind takes one.
        std::string in = std::string("double double\n") + view::kKindNames[k].command +
                         (view::is_line(view::Kind(k)) ? " 1 2 3 4\n" : " 1 2\n") +
                         (view::is_text(view::Kind(k)) ? "T\n" : "");
        view::Graph g = view::parse_graph("t.xpl", in);
        ASSERT_EQ(g.items.size(), 1u) << in;
        EXPECT_EQ(int(g.items[0].kind), k) << in;
    }
    view::Graph g = view::parse_graph("t.xpl", "signed signed\ndot 1 1\n");
    view::Prepared p = view::prepare(g);
    auto varint = [](uint64_t v) {
        std::string s;
        view::put_varint(s, v);
        return s;
    };
    // Up to 2^53 a double holds every whole number exactly; 2^53 + 1 is the first it cannot.
    const uint64_t two53 = uint64_t(1) << 53;
    // 'A' is kind 2, so 'V', 21 characters later, is 23, one past the last kind. In the two cases
    // at the limit a difference goes in doubled: 2 * 2^53 + 2 means 2^53 + 1 and is refused by
    // itself, while 2 * 2^53 means 2^53 and is accepted, until the second dot's 2, a difference of
    // 1, takes the sum beyond it.
    struct {
        std::string stream;
        const char* why;
    } bad[] = {
        {"A", "data ends early"},  // a dot (kind 2) without its coordinates
        {"A?>", "bad data"},       // '>' is below the stream's characters
        {"^H", "bad colour"},      // colour 9
        {"V??", "bad item"},       // kind 23
        {"A" + std::string(13, '_') + "?", "number too long"},
        {"A" + varint(2 * two53 + 2) + "?", "difference beyond 2^53"},
        {"A" + varint(2 * two53) + "?A" + varint(2) + "?", "value beyond 2^53"},
    };
    for (auto& b : bad) {
        std::vector<view::DecodedItem> items;
        std::string why;
        EXPECT_FALSE(view::decode_items(b.stream, p, items, why)) << b.stream;
        // The reason is compared as well, so a stream refused by some other check than the
        // intended one still fails.
        EXPECT_EQ(why, b.why) << b.stream;
    }
}

// The template's slots are the writer's, in the writer's order.
TEST(Contract, PageTemplateSlots)
{
    EXPECT_EQ(view::page_template_slots(), view::PageWriter::slots());
}

}  // namespace
