// segscope-view's reading of graph files: a table of inputs and what they give, the errors
// with their line numbers, and inputs no reader may trip over.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "graph.h"

namespace {

using view::Graph;

// Indexed by the value of the kind, so the names must stand in the order of view::Kind, and a new
// kind needs its name here too. The list is separate from view::kKindNames, so the expected items
// do not depend on that table.
const char* kind_name(view::Kind k)
{
    static const char* names[] = {"line",    "dline",  "dot",    "plus",   "x",        "box",
                                  "diamond", "uarrow", "darrow", "larrow", "rarrow",   "utick",
                                  "dtick",   "ltick",  "rtick",  "htick",  "vtick",    "atext",
                                  "btext",   "ltext",  "rtext",  "ctext",  "invisible"};
    return names[int(k)];
}

// Items as "kind colour x y [x2 y2] [text]" lines, errors as "LINE: message" lines.
std::string items_of(const Graph& g)
{
    std::ostringstream o;
    // Seventeen significant digits tell any two doubles apart, which is why -2.5E-2 is expected as
    // -0.025000000000000001. The default of six would also turn a time such as 1797936491675300
    // into a rounded figure with an exponent.
    o.precision(17);
    for (const view::Item& it : g.items) {
        o << kind_name(it.kind) << ' ' << plot_color_names[it.colour] << ' ' << it.x1 << ' '
          << it.y1;
        if (view::is_line(it.kind))
            o << ' ' << it.x2 << ' ' << it.y2;
        // at() throws for an index outside the list, so a wrong text index fails the test instead
        // of reading stray memory.
        if (view::is_text(it.kind))
            o << " \"" << g.texts.at(it.text) << '"';
        o << '\n';
    }
    return o.str();
}

// One line per error in the order of the list; the table test splits this text into lines again to
// compare it.
std::string errors_of(const Graph& g)
{
    std::ostringstream o;
    for (const view::Error& e : g.errors)
        o << e.line << ": " << e.what << '\n';
    return o.str();
}

// The items must match as a whole, while an error may give just the start of its message, so that
// a case need not repeat long wordings.
struct Case {
    const char* name;
    std::string input;
    std::string items;   // as items_of gives them
    std::string errors;  // each expected line is a prefix "LINE: start of message"
};

const Case kCases[] = {
    {"graph writer header and marks",
     "timeval unsigned\ntitle\nA_==>_B (time sequence graph)\nxlabel\ntime\nylabel\nsequence "
     "number\nwhite\norange\ndiamond 1797936491.6753 2607627933\natext 1797936491.6753 "
     "2607627933\nSYN\nwhite\ndarrow 1797936491.6754 2607627934\ndiamond 1797936491.6754 "
     "2607628006 white\nline 1797936491.6754 2607627934 1797936491.6754 2607628006\ngo\n",
     "diamond orange 1797936491675300 2607627933\n"
     "atext orange 1797936491675300 2607627933 \"SYN\"\n"
     "darrow white 1797936491675400 2607627934\n"
     "diamond white 1797936491675400 2607628006\n"
     "line white 1797936491675400 2607627934 1797936491675400 2607628006\n",
     ""},
    {"temporary colour applies to one item only",
     "double double\nred\ndot 1 2 yellow\ndot 3 4\nplus 5 6 3\n",
     "dot yellow 1 2\ndot red 3 4\nplus blue 5 6\n", ""},
    {"aliases, ticks, arrows, invisible and x",
     "signed signed\n. 1 2\n+ -3 4\nx 5 -6\nutick 0 0\ndtick 0 0\nltick 0 0\nrtick 0 0\n"
     "htick 0 0\nvtick 0 0\nuarrow 1 1\ndarrow 1 1\nlarrow 1 1\nrarrow 1 1\nbox 2 2\n"
     "invisible -10 10\ndline 1 2 3 4\n",
     "dot white 1 2\nplus white -3 4\nx white 5 -6\nutick white 0 0\ndtick white 0 0\n"
     "ltick white 0 0\nrtick white 0 0\nhtick white 0 0\nvtick white 0 0\nuarrow white 1 1\n"
     "darrow white 1 1\nlarrow white 1 1\nrarrow white 1 1\nbox white 2 2\n"
     "invisible white -10 10\ndline white 1 2 3 4\n",
     ""},
    {"every text placement keeps its next line verbatim",
     "double double\natext 0 1\n(0,1)\nbtext 0 -1\n  two  spaces  \nltext -1 0\n(-1,0) -->\n"
     "rtext 1 0 pink\n<-- (1,0)\nctext 0 0\n\n",
     "atext white 0 1 \"(0,1)\"\nbtext white 0 -1 \"  two  spaces  \"\n"
     "ltext white -1 0 \"(-1,0) -->\"\nrtext pink 1 0 \"<-- (1,0)\"\nctext white 0 0 \"\"\n",
     ""},
    {"timeval fractions are decimal, kept to the microsecond",
     "timeval double\ndot 1.5 0\ndot 2 0\ndot 3. 0\ndot 4.000001 0\ndot 5.1234567 0\n",
     "dot white 1500000 0\ndot white 2000000 0\ndot white 3000000 0\ndot white 4000001 0\n"
     "dot white 5123456 0\n",
     ""},
    {"unsigned limits and signed signs",
     "signed unsigned\ndot -2147483648 0\ndot +7 4294967295\ndot 0 4294967296\ndot 1 -1\n",
     "dot white -2147483648 0\ndot white 7 4294967295\n",
     "4: dot: y '4294967296' is unsigned value beyond 32 bits\n5: dot: y '-1' is not an unsigned"},
    {"doubles: exponents, tiny values, no infinities",
     "double double\ndot 1e3 -2.5E-2\ndot 1.32779e-315 .5\ndot inf 0\ndot nan 0\ndot 1e400 0\n",
     "dot white 1000 -0.025000000000000001\ndot white 1.3277900004006182e-315 0.5\n",
     "4: dot: x 'inf' is not a number\n5: dot: x 'nan' is not a number\n6: dot: x '1e400'"},
    {"header found after lines that are not one", "plot\n  a b c \ndouble double\ndot 1 1\n",
     "dot white 1 1\n",
     "1: expected the coordinate types (two of double, signed, unsigned, timeval, dtime), found "
     "'plot'\n2: expected the coordinate types (two of double, signed, unsigned, timeval, "
     "dtime), found 'a b c'"},
    {"new_plotter before the coordinate types, as in the Debian demo.7",
     "new_plotter\nnew_plotter\ndouble double\ndot 1 1\n", "dot white 1 1\n", ""},
    {"new_plotter after them is no command", "double double\nnew_plotter\ndot 1 1\n",
     "dot white 1 1\n", "2: unknown command 'new_plotter'"},
    {"lines that end in a carriage return alone are one line",
     "timeval unsigned\rtitle\rT\rdot 1.0 5\rgo\r", "",
     "1: expected the coordinate types (two of double, signed, unsigned, timeval, dtime), found "
     "'timeval unsigned?title?T?dot 1.0 5?go'"},
    {"coordinate type names, dtime included", "dtime dtime\ndot 0.05 -0.005 1\n",
     "dot green 0.050000000000000003 -0.0050000000000000001\n", ""},
    {"errors name their line and the rest is still read",
     "double double\nline 1 2 3\nbogus 1 2\ndot 1 2 mauve\ndot 1 2 red extra\ndot x 2\n"
     "box 1 2\ncolour\n9\n",
     "box white 1 2\n",
     "2: line needs four coordinates\n3: unknown command 'bogus'\n4: dot: unknown colour 'mauve'\n"
     "5: dot: unexpected 'extra'\n6: dot: x 'x' is not a number\n8: unknown command 'colour'\n"
     "9: unknown command '9'"},
    {"a text command without its text line", "double double\ndot 1 1\natext 1 2", "dot white 1 1\n",
     "3: atext without its text line"},
    {"a broken text command still takes its text line",
     "double double\natext 1\ndot 5 5\ndot 6 6\n", "dot white 6 6\n",
     "2: atext needs two coordinates"},
    {"title without its text line", "double double\ntitle", "", "2: title without its text line"},
    {"lines after go are not read", "double double\ndot 1 1\ngo\n\ndot 2 2\n", "dot white 1 1\n",
     "5: lines after \"go\" are not read"},
    {"carriage returns, tabs and blank lines",
     "double double\r\n\r\n\tdot\t1  2 \r\n   \nline 1 2 3 4\r\n",
     "dot white 1 2\nline white 1 2 3 4\n", ""},
    {"empty file", "", "", "1: empty file"},
    {"only blank lines", "\n\n  \n", "", "3: no coordinate types line"},
    {"numbers of colours", "double double\n0\ndot 0 0\n8\ndot 0 0\n",
     "dot white 0 0\ndot pink 0 0\n", ""},
};

// GoogleTest finds this by the type of its argument and prints a failing case by its name; without
// it the parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only gives the table's tests their parameter type.
class ParserTable : public testing::TestWithParam<Case> {};

TEST_P(ParserTable, GivesItemsAndErrors)
{
    const Case& c = GetParam();
    Graph g = view::parse_graph("t.xpl", c.input);
    EXPECT_EQ(items_of(g), c.items);
    std::string got = errors_of(g);
    std::istringstream want(c.errors);
    std::string line;
    size_t n = 0;
    std::istringstream have(got);
    std::string h;
    // Pairs expected and found errors in order, one line each, so an error that is missing, extra
    // or out of place shows at its position.
    while (std::getline(want, line)) {
        ++n;
        // Must end the test here: after a failed read there is no found line to compare with, and
        // the later pairs would only repeat the same failure.
        ASSERT_TRUE(std::getline(have, h)) << "missing error: " << line << "\nall: " << got;
        // Cuts the found line to the length of the expected one. "6: dot: x '1e400'" thus accepts
        // whatever follows it, but a found line that is shorter than expected still differs.
        EXPECT_EQ(h.substr(0, line.size()), line);
    }
    // Whatever is left was not expected. For a case with empty errors the loop above does not run,
    // and this line alone demands that the parser reported nothing.
    EXPECT_FALSE(std::getline(have, h)) << "unexpected error: " << h;
    // Compares the list itself too, since a message with a line break in it would look like two
    // errors in the text.
    EXPECT_EQ(g.errors.size(), n);
}

// The last argument makes the name of each test from its case; without it the tests would be
// numbered only.
INSTANTIATE_TEST_SUITE_P(Lines, ParserTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) {
                             std::string s;
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "empty file" becomes "empty_file". The cast is needed because
                             // isalnum is undefined for a negative char.
                             for (const char* p = i.param.name; *p; ++p)
                                 s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

TEST(Parser, HeaderLabelsAndCounts)
{
    Graph g = view::parse_graph(
        "a2b_tsg.xpl",
        "timeval unsigned\ntitle\nT\nxlabel\ntime\nylabel\nsequence number\nxunits\ns\nyunits\n"
        "B\naspect_ratio 2.5\ninvisible 1 1\ndot 1 1\nline 1 1 2 2\ngo\n");
    EXPECT_TRUE(g.header);
    // Set by the "go" at the end; the same field is false in the next test, whose input has none.
    EXPECT_TRUE(g.finished);
    EXPECT_EQ(g.xtype, view::Coord::Timeval);
    EXPECT_EQ(g.ytype, view::Coord::Unsigned);
    EXPECT_EQ(g.title, "T");
    EXPECT_EQ(g.xlabel, "time");
    EXPECT_EQ(g.ylabel, "sequence number");
    EXPECT_EQ(g.xunits, "s");
    EXPECT_EQ(g.yunits, "B");
    EXPECT_DOUBLE_EQ(g.aspect_ratio, 2.5);
    EXPECT_EQ(g.items.size(), 3u);  // the invisible point is kept for the ranges
    EXPECT_EQ(g.drawn, 2u);         // but not counted as drawn
}

TEST(Parser, UnfinishedFileIsDrawnAndMarked)
{
    // Neither "go" nor a line break ends this input. The last dot must still be read, and the
    // missing "go" shows in finished, not as an error.
    Graph g = view::parse_graph("x.xpl", "double double\ndot 1 1\ndot 2 2");
    EXPECT_FALSE(g.finished);
    EXPECT_EQ(g.drawn, 2u);
    EXPECT_TRUE(g.errors.empty());
}

TEST(Parser, TextsAreShared)
{
    Graph g =
        view::parse_graph("x.xpl", "double double\natext 1 1\nS\natext 2 2\nS\natext 3 3\nR\n");
    ASSERT_EQ(g.items.size(), 3u);
    // Three text items but two different texts: the second "S" reuses the entry of the first, so
    // items 0 and 1 carry the same index.
    EXPECT_EQ(g.texts.size(), 2u);
    EXPECT_EQ(g.items[0].text, g.items[1].text);
}

TEST(Parser, ErrorsBeyondTheListAreCounted)
{
    std::string in = "double double\n";
    for (int i = 0; i < 1500; ++i)
        in += "nonsense\n";
    Graph g = view::parse_graph("x.xpl", in);
    EXPECT_EQ(g.errors.size(), 1000u);
    EXPECT_EQ(view::error_count(g), 1500u);
    EXPECT_EQ(g.errors.back().line, 1001u);
}

// Inputs that end in the middle of everything, and bytes of every value: nothing may read
// past the end (the sanitizers check), and the counts stay consistent.
TEST(Parser, TruncatedAndBinaryInputs)
{
    const std::string full =
        "timeval unsigned\ntitle\nt\ndarrow 1797936491.6754 2607627934\natext 1.5 2\nS\n"
        "line 1.0 4294967295 2.0 0 red\ngo\n";
    // Every length from the empty input to the whole text, hence <= and not <.
    for (size_t n = 0; n <= full.size(); ++n) {
        // The view points into the full text without a copy, so no null byte marks its end: the
        // parser has to go by the length it is given.
        Graph g = view::parse_graph("t.xpl", std::string_view(full.data(), n));
        // Only an upper bound, as the number depends on where the cut falls; the whole text has
        // three drawn items, the arrow, the text and the line.
        EXPECT_LE(g.drawn, 3u);
    }
    std::string bytes;
    // The counter is an int because an unsigned char would wrap to 0 and never reach 256. The
    // bytes include a null and both line-end characters, so they make up more than one line.
    for (int i = 0; i < 256; ++i)
        bytes.push_back(char(i));
    Graph g = view::parse_graph("b.xpl", "double double\n" + bytes + "\ndot 1 2\n" + bytes);
    // The one dot stands between two runs of these bytes, so the count shows that reading recovers
    // after the first run and draws nothing from either.
    EXPECT_EQ(g.drawn, 1u);
    EXPECT_FALSE(g.errors.empty());
    // A hundred thousand ones is far above the largest double, about 1.8e308, so x is refused as
    // 1e400 is in the table: no item and a single error, however long the line.
    std::string longline = "double double\ndot " + std::string(100000, '1') + " 2\n";
    g = view::parse_graph("l.xpl", longline);
    EXPECT_EQ(g.drawn, 0u);
    EXPECT_EQ(g.errors.size(), 1u);
}

}  // namespace
