// segscope-view: one graph file read into memory. The reader takes the file's bytes as they
// are (any bytes at all), keeps every command it understands and a numbered message for each
// line it does not.
#ifndef SEGSCOPE_VIEW_GRAPH_H
#define SEGSCOPE_VIEW_GRAPH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph_format.h"

namespace view {

// Coordinate types of the plot language. Timeval values are kept in microseconds, dtime
// values in seconds.
enum class Coord : uint8_t { Double, Signed, Unsigned, Timeval, Dtime };

// Drawing commands, in the order of the kind codes the page's script knows.
enum class Kind : uint8_t {
    Line,
    Dline,
    Dot,
    Plus,
    Cross,
    Box,
    Diamond,
    UArrow,
    DArrow,
    LArrow,
    RArrow,
    UTick,
    DTick,
    LTick,
    RTick,
    HTick,
    VTick,
    AText,
    BText,
    LText,
    RText,
    CText,
    Invisible,
    Count
};

constexpr bool is_line(Kind k) { return k == Kind::Line || k == Kind::Dline; }
constexpr bool is_text(Kind k) { return k >= Kind::AText && k <= Kind::CText; }

// Each kind's command name (the first of its names in the plot language) and the name of its
// code in the page's script.
struct KindName {
    const char* command;
    const char* script;
};
constexpr KindName kKindNames[size_t(Kind::Count)] = {{"line", "LINE"},
                                                      {"dline", "DLINE"},
                                                      {"dot", "DOT"},
                                                      {"plus", "PLUS"},
                                                      {"x", "CROSS"},
                                                      {"box", "BOX"},
                                                      {"diamond", "DIAMOND"},
                                                      {"uarrow", "UARROW"},
                                                      {"darrow", "DARROW"},
                                                      {"larrow", "LARROW"},
                                                      {"rarrow", "RARROW"},
                                                      {"utick", "UTICK"},
                                                      {"dtick", "DTICK"},
                                                      {"ltick", "LTICK"},
                                                      {"rtick", "RTICK"},
                                                      {"htick", "HTICK"},
                                                      {"vtick", "VTICK"},
                                                      {"atext", "ATEXT"},
                                                      {"btext", "BTEXT"},
                                                      {"ltext", "LTEXT"},
                                                      {"rtext", "RTEXT"},
                                                      {"ctext", "CTEXT"},
                                                      {"invisible", "INVISIBLE"}};

// The colours the plot language names, in the order of their numbers (0 to 8).
constexpr int kColours = PLOT_COLORS;

struct Item {
    Kind kind;
    uint8_t colour;
    uint32_t text;          // index into Graph::texts, for text commands
    double x1, y1, x2, y2;  // x2, y2 only for lines
};

struct Error {
    size_t line;  // 1-based
    std::string what;
};

struct Graph {
    std::string file;  // as named on the command line or found in a directory
    Coord xtype = Coord::Double, ytype = Coord::Double;
    bool header = false;    // the coordinate types were found
    bool finished = false;  // "go" was read
    std::string title, xlabel, ylabel, xunits, yunits;
    double aspect_ratio = 0;         // 0: none
    std::vector<Item> items;         // drawing commands in file order (invisible points included)
    std::vector<std::string> texts;  // distinct texts of the text commands
    std::vector<Error> errors;
    size_t errors_unlisted = 0;  // errors beyond those listed, only counted
    size_t drawn = 0;            // items other than invisible points: the count the page shows
};

// Every error of the graph, listed or not.
inline size_t error_count(const Graph& g) { return g.errors.size() + g.errors_unlisted; }

// Reads a graph file's contents. Never reads outside `data`.
Graph parse_graph(std::string_view file, std::string_view data);

// The name of a coordinate type.
const char* coord_name(Coord c);

// The whole of t read as a finite double (std::from_chars: no sign '+', no blanks); a value
// too small for a normal double is kept as strtod reads it, one too large is none. False
// when t is not one. The one reader of numbers of graph files, reports and records.
bool read_finite(std::string_view t, double& v);

}  // namespace view

#endif
