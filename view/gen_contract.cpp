// Writes the page script's module of shared rules, contract.js, from the C++ declarations:
// the graph kinds, titles, labels and colour names (graph_format.h), the drawing kinds
// (graph.h), and the item stream, palettes, ranges, ticks and time texts (rules.h). Run at
// build time: gen_contract OUT.js.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "graph.h"
#include "graph_format.h"
#include "rules.h"

namespace {

// A JavaScript string literal: printable ASCII as it is, everything else as \uXXXX, so that
// the script stays ASCII whatever the texts hold.
std::string js_string(std::string_view s)
{
    // Single quotes delimit the literal, so below only a single quote and a backslash need a
    // backslash of their own; a double quote passes through as it is.
    std::string r = "'";
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xf0)
            cp = c & 0x07, len = 4;
        else if (c >= 0xe0)
            cp = c & 0x0f, len = 3;
        else if (c >= 0xc0)
            cp = c & 0x1f, len = 2;
        // The second bound keeps a sequence cut short by the end of s from reading past it; i then
        // passes s.size() and the outer loop ends.
        for (size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += len;
        // The longest text put here is a surrogate pair, 12 characters and the terminating null.
        char b[16];
        if (cp == '\'' || cp == '\\') {
            r += '\\';
            r += char(cp);
        } else if (cp >= 0x20 && cp < 0x7f) {
            r += char(cp);
        } else if (cp < 0x10000) {
            snprintf(b, sizeof b, "\\u%04x", unsigned(cp));
            r += b;
        } else {
            cp -= 0x10000;
            snprintf(b, sizeof b, "\\u%04x\\u%04x", unsigned(0xd800 + (cp >> 10)),
                     unsigned(0xdc00 + (cp & 0x3ff)));
            r += b;
        }
    }
    return r + "'";
}

// The shortest text that reads back as the same double, in C++ and in JavaScript alike.
std::string js_number(double v)
{
    char b[64];
    auto [p, ec] = std::to_chars(b, b + sizeof b, v);
    // to_chars writes no terminating null, so the string is built from the range up to p.
    return ec == std::errc() ? std::string(b, p) : "NaN";
}

// An array literal of n strings, "[]" when n is 0. The entries must not be null, since js_string
// takes each as a string_view.
std::string strings(const char* const* v, size_t n)
{
    std::string r = "[";
    for (size_t i = 0; i < n; ++i) {
        if (i)
            r += ", ";
        r += js_string(v[i]);
    }
    return r + "]";
}

// One palette as an object literal. Colours are written by position, so an index into t.colours is
// the same index in the script, and the array must hold at least PLOT_COLORS entries.
std::string theme(const view::Theme& t)
{
    return "{ bg: " + js_string(t.bg) + ", fg: " + js_string(t.fg) +
           ", sel: " + js_string(t.selection) +
           ",\n    colours: " + strings(t.colours, PLOT_COLORS) + " }";
}

std::string graph_kind(const graph_kind_info& k)
{
    std::string legend;
    // Rows with a null text are left out. The separator therefore depends on what has been written
    // so far, not on the row's index, and a skipped first row leaves no stray comma.
    for (const legend_row& r : k.legend)
        if (r.text) {
            if (!legend.empty())
                legend += ",\n      ";
            legend += "[" + std::to_string(int(r.color)) + ", " + js_string(r.text) + "]";
        }
    return "{ key: " + js_string(k.key) + ", suffix: " + js_string(k.suffix) +
           ", titleTail: " + js_string(k.title_tail) + ", xlabel: " + js_string(k.xlabel) +
           ", ylabel: " + js_string(k.ylabel) + ",\n    legend: [" + legend + "] }";
}

// Builds the whole module in memory by appending. Each value is written out as a literal and none
// refers to another constant, so sections can be moved without breaking a definition.
std::string contract()
{
    std::string o = "// Generated at build time by view/gen_contract.cpp from src/graph_format.h, "
                    "view/graph.h and\n// view/rules.h: change those, not this.\n\n";
    o += "// Graph kinds in the order of a connection's graphs (file name key, suffix, title's\n"
         "// words, axis labels, and the legend's [colour, meaning] rows).\n";
    o += "const GRAPH_KINDS = [";
    // The comma after the last entry is harmless: a JavaScript array literal ignores one trailing
    // comma.
    for (const graph_kind_info& k : graph_kinds)
        o += "\n  " + graph_kind(k) + ",";
    o += "\n];\n";
    o += "const TITLE_SEPARATOR = " + js_string(graph_title_separator) + ";\n";
    o += "const COLOUR_NAMES = " + strings(plot_color_names, PLOT_COLORS) + ";\n\n";

    o += "// Drawing kinds in the order of their codes in the item stream.\nconst KIND = [";
    // kKindNames is indexed by the enum's value, so its rows must stand in the order of Kind, with
    // one for each value below Count.
    for (size_t k = 0; k < size_t(view::Kind::Count); ++k) {
        if (k)
            o += ", ";
        o += js_string(view::kKindNames[k].command);
    }
    o += "];\n";
    // The script name goes out unquoted as an identifier, so it must be a valid JavaScript name
    // that no other constant here uses. Its value is the kind's position in KIND.
    for (size_t k = 0; k < size_t(view::Kind::Count); ++k)
        o += std::string("const ") + view::kKindNames[k].script + " = " + std::to_string(k) + ";\n";
    o += "\n// The item stream.\n";
    o += "const STREAM_BASE = " + std::to_string(view::kStreamBase) + ";\n";
    o += "const STREAM_DIGIT_BITS = " + std::to_string(view::kStreamDigitBits) + ";\n";
    o += "const STREAM_MORE = " + std::to_string(view::kStreamMore) + ";\n";
    o += "const STREAM_COLOUR_OP = " + std::to_string(view::kStreamColourOp) + ";\n";
    o += "const STREAM_DOUBLE_CHARS = " + std::to_string(view::kStreamDoubleChars) + ";\n";
    o += "const STREAM_DOUBLE_BITS = " + std::to_string(view::kStreamDoubleBits) + ";\n";
    // Floating-point values go through js_number, because std::to_string traditionally prints six
    // fixed decimals and would turn 1e-7 into 0.000000.
    o += "const STREAM_EXACT = " + js_number(view::kStreamExact) + ";\n";

    o += "\n// Palettes.\nconst THEMES = {\n  dark: " + theme(view::kDarkTheme) +
         ",\n  light: " + theme(view::kLightTheme) + ",\n};\n";

    o += "\n// Ranges.\n";
    o += "const PAD_FRACTION = " + js_number(view::kPadFraction) + ";\n";
    o += "const PAD_SINGLE_RELATIVE = " + js_number(view::kPadSingleRelative) + ";\n";
    o += "const PAD_SINGLE_MIN = " + js_number(view::kPadSingleMin) + ";\n";
    o += "const FAR = " + js_number(view::kFar) + ";\n";

    o += "\n// Ticks.\nconst TICK_STEPS = [";
    // The bound comes from the array itself, so a step added in rules.h reaches the script with no
    // change here.
    for (size_t i = 0; i < std::size(view::kTickSteps); ++i) {
        if (i)
            o += ", ";
        o += js_number(view::kTickSteps[i]);
    }
    o += "];\n";
    o += "const TICK_CAP = " + std::to_string(view::kTickCap) + ";\n";
    o += "const TICK_EPSILON = " + js_number(view::kTickEpsilon) + ";\n";
    o += "const TICK_MAX_DECIMALS = " + std::to_string(view::kTickMaxDecimals) + ";\n";
    o += "const TICK_SHORTEST_FROM = " + js_number(view::kTickShortestFrom) + ";\n";
    o += "const TICK_MIN_COUNT = " + std::to_string(view::kTickMinCount) + ";\n";
    o += "const TICK_SPACING_X = " + std::to_string(view::kTickSpacingX) + ";\n";
    // The script's name lacks the "Page" of the C++ constant, so a search for one does not find
    // the other.
    o += "const TICK_SPACING_Y = " + std::to_string(view::kTickSpacingYPage) + ";\n";
    o += "const TICK_MIN_STEP_INTEGER = " + js_number(view::kTickMinStepInteger) + ";\n";

    o += "\n// Time texts.\n";
    o += "const TIME_LABEL_OPEN = " + js_string(view::kTimeLabelOpen) + ";\n";
    o += "const TIME_LABEL_CLOSE = " + js_string(view::kTimeLabelClose) + ";\n";
    o += "const DTIME_LABEL = " + js_string(view::kDtimeLabel) + ";\n";
    o += "const RELATIVE_LABEL_OPEN = " + js_string(view::kRelativeLabelOpen) + ";\n";
    o += "const RELATIVE_LABEL_CLOSE = " + js_string(view::kRelativeLabelClose) + ";\n";

    o += "\n// Empty graphs and the first view.\n";
    o += "const EMPTY_GRAPH_TEXT = " + js_string(view::kEmptyGraphText) + ";\n";
    o += "const FIT_LEAVES_OUT = " + std::to_string(view::kFitLeavesOut) + ";\n";
    o += "const FIT_BELOW = " + js_number(view::kFitBelow) + ";\n";
    return o;
}

}  // namespace

// Exit status 2 means wrong usage and 1 a failed write, so a build step can stop on either.
int main(int argc, char* argv[])
{
    if (argc != 2) {
        fputs("usage: gen_contract OUT.js\n", stderr);
        return 2;
    }
    // The text is complete before fopen truncates the old output.
    std::string text = contract();
    FILE* f = fopen(argv[1], "w");
    // The order matters: a null f stops the chain before fwrite, and fclose comes last because
    // buffered data may reach the disk only then, so a full disk can first show up there.
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
