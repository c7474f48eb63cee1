// The graph files as segscope writes them and segscope-view reads them back: the kinds of
// graph with their file names, titles and axis labels, the colour names of the plot language,
// and what each colour means on each kind of graph. Both programs take these from here, and
// segscope-view's page script gets them from a module that view/gen_contract.cpp generates
// from this file at build time: a change here reaches all three.
#ifndef SEGSCOPE_GRAPH_FORMAT_H
#define SEGSCOPE_GRAPH_FORMAT_H

#include <cstddef>
#include <cstdio>

// The title of a direction's graph: the sender's and the receiver's endpoint names joined by
// the separator, then the kind's words in parentheses:
// "10.0.0.1:1024_==>_10.0.0.2:80 (time sequence graph)".
#define GRAPH_TITLE_SEPARATOR "_==>_"
#define GRAPH_TITLE_TAIL_OPEN " ("
#define GRAPH_TITLE_FORMAT "%s" GRAPH_TITLE_SEPARATOR "%s" GRAPH_TITLE_TAIL_OPEN "%s)"

// The name of a direction's file: its sender's host letters, "2", its receiver's host letters,
// then the kind's suffix: "a2b_tsg.xpl", "b2a_rttraw.dat".
#define GRAPH_FILE_NAME_FORMAT "%s2%s%s"

inline constexpr char graph_title_separator[] = GRAPH_TITLE_SEPARATOR;
inline constexpr char graph_title_tail_open[] = GRAPH_TITLE_TAIL_OPEN;
inline constexpr char graph_direction_join = GRAPH_FILE_NAME_FORMAT[2];  // '2'
inline constexpr char graph_kind_mark = '_';                             // before the kind
inline constexpr char graph_file_extension[] = ".xpl";

// The colours of the plot language, by name; a colour's number (0 to 8) is its place here.
enum plot_color {
    PLOT_WHITE,
    PLOT_GREEN,
    PLOT_RED,
    PLOT_BLUE,
    PLOT_YELLOW,
    PLOT_PURPLE,
    PLOT_ORANGE,
    PLOT_MAGENTA,
    PLOT_PINK,
    PLOT_COLORS
};
inline constexpr const char* plot_color_names[PLOT_COLORS] = {
    "white", "green", "red", "blue", "yellow", "purple", "orange", "magenta", "pink"};

// What a colour means on one kind of graph, as the page's legend says it.
struct legend_row {
    plot_color color;
    const char* text;
};

enum graph_kind { GRAPH_TSG, GRAPH_RTT, GRAPH_TPUT, GRAPH_KINDS };

// The kinds of graph in the order a connection's graphs are shown. `key` is the part of the
// file name after the direction ("a2b_tsg.xpl"), `suffix` what segscope appends to the
// direction, `title_tail` the title's words in parentheses. The legend's colours are those
// the writer draws with: the colour settings' start values for the time sequence graph (see
// segscope.h), the literal colours of the RTT and throughput graphs.
struct graph_kind_info {
    const char* key;
    const char* suffix;
    const char* title_tail;
    const char* xlabel;
    const char* ylabel;
    legend_row legend[9];  // ended by a row without text
};
inline constexpr graph_kind_info graph_kinds[GRAPH_KINDS] = {
    {"tsg",
     "_tsg.xpl",
     "time sequence graph",
     "time",
     "sequence number",
     {{PLOT_WHITE, "data segment: \u2193 first byte, \u2191 last byte (\u25c7\u2022 pushed)"},
      {PLOT_RED, "retransmission (R)"},
      {PLOT_GREEN, "acknowledged (tick: same ack again)"},
      {PLOT_YELLOW, "window edge: ack + advertised window (tick: unchanged)"},
      {PLOT_PURPLE, "SACK block (S)"},
      {PLOT_PINK, "out of order (O)"},
      {PLOT_ORANGE, "SYN (\u25c7) and FIN (\u25a1)"},
      {PLOT_MAGENTA, "RST_IN / RST_OUT, zero window (Z)"}}},
    {"rtt",
     "_rtt.xpl",
     "rtt samples",
     "time",
     "rtt (ms)",
     {{PLOT_YELLOW, "RTT sample (ms)"}, {PLOT_RED, "from one sample to the next"}}},
    {"tput",
     "_tput.xpl",
     "throughput",
     "time",
     "thruput (bytes/sec)",
     {{PLOT_YELLOW, "throughput since the previous segment"},
      {PLOT_RED, "average over the last segments"},
      {PLOT_BLUE, "average since the connection began"}}},
};

// The raw RTT samples (-Z) are named like a graph file, with this suffix.
inline constexpr char rtt_samples_suffix[] = "_rttraw.dat";

// The title of a graph of `kind` from `from` to `to` (endpoint names). Returns what snprintf
// returns.
inline int graph_title(char* buf, size_t size, graph_kind kind, const char* from, const char* to)
{
    return snprintf(buf, size, GRAPH_TITLE_FORMAT, from, to, graph_kinds[kind].title_tail);
}

// The name of a direction's file: the host letters of its sender and receiver, then `suffix`.
inline int graph_file_name(char* buf, size_t size, const char* from_letters, const char* to_letters,
                           const char* suffix)
{
    return snprintf(buf, size, GRAPH_FILE_NAME_FORMAT, from_letters, to_letters, suffix);
}

namespace graph_format_check {
constexpr bool same(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
// Every suffix is the kind mark, the key and the extension: what segscope-view parses back.
constexpr bool suffix_is_key(const graph_kind_info& k)
{
    const char* s = k.suffix;
    if (*s++ != graph_kind_mark)
        return false;
    for (const char* p = k.key; *p; ++p, ++s)
        if (*s != *p)
            return false;
    return same(s, graph_file_extension);
}
static_assert(suffix_is_key(graph_kinds[GRAPH_TSG]) && suffix_is_key(graph_kinds[GRAPH_RTT]) &&
                  suffix_is_key(graph_kinds[GRAPH_TPUT]),
              "a graph kind's suffix must be \"_\" KEY \".xpl\": segscope-view finds the kind "
              "from it");
static_assert(graph_direction_join == '2', "the file name joins the host letters with \"2\"");
}  // namespace graph_format_check

#endif
