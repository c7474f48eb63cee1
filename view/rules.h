// segscope-view: what its C++ writers and the page's script must agree on, declared once. The
// SVG writer and the page draw with the same palettes, range padding, tick rule and time
// texts; the page writer encodes the item stream that the script decodes. gen_contract.cpp
// turns this file (with ../src/graph_format.h and the kinds of graph.h) into the script's
// module contract.js at build time; tests/data/graph_contract.txt holds the cases that both
// sides are tested on.
#ifndef SEGSCOPE_VIEW_RULES_H
#define SEGSCOPE_VIEW_RULES_H

#include <limits>

#include "graph_format.h"

namespace view {

// ---- the item stream ------------------------------------------------------------------------
// Numbers are written in digits of 5 bits, least significant first, each digit one character
// from '?' (digit 0) with 32 added to every digit but the last. A double is 11 characters of 6
// bits of its IEEE 754 pattern, least significant first. No character of the stream is one
// that HTML or a script element treats specially.
constexpr int kStreamBase = 63;         // '?'
constexpr int kStreamDigitBits = 5;     // bits of a number per character
constexpr int kStreamMore = 32;         // added to a digit that another one follows
constexpr int kStreamColourOp = 31;     // an op code that is no kind: the colour follows
constexpr int kStreamDoubleChars = 11;  // characters of a double
constexpr int kStreamDoubleBits = 6;    // bits of a double per character
static_assert(kStreamBase + 2 * kStreamMore - 1 == '~', "the stream's characters end at '~'");
static_assert(kStreamBase + (1 << kStreamDoubleBits) - 1 == '~', "and so do a double's");
static_assert(kStreamDoubleChars * kStreamDoubleBits >= 64, "a double's 64 bits fit");
// The page's script holds integers exactly up to 2^53: the stream's coordinates and their
// differences stay within it (graph.cpp keeps integer coordinates within 2^52).
constexpr double kStreamExact = 9007199254740992.0;

// ---- palettes -------------------------------------------------------------------------------
// On black the colours are as named (blue a little lighter to be seen); on white, white items
// turn black and yellow ones dark gold. `selection` is the page's zoom rectangle.
struct Theme {
    const char* name;
    const char* bg;
    const char* fg;
    const char* selection;
    const char* colours[PLOT_COLORS];
};
constexpr Theme kDarkTheme = {"dark",
                              "#000000",
                              "#ffffff",
                              "rgba(255,255,255,0.6)",
                              {"#ffffff", "#00ff00", "#ff0000", "#4a6cff", "#ffff00", "#b040ff",
                               "#ffa500", "#ff00ff", "#ffb6c1"}};
constexpr Theme kLightTheme = {"light",
                               "#ffffff",
                               "#000000",
                               "rgba(0,0,0,0.6)",
                               {"#000000", "#008a00", "#d40000", "#0030e0", "#a07800", "#8000b0",
                                "#e06000", "#c000c0", "#e0508a"}};

// ---- ranges ---------------------------------------------------------------------------------
// A graph's whole range is its values' range widened by 3% on each side; a single value gets
// max(1, |value| * 10^-6) on each side first. Values beyond kFar (near the limits of a double)
// are drawn at it, so that every range and every distance within one stays a finite number.
constexpr double kPadFraction = 0.03;
constexpr double kPadSingleRelative = 1e-6;
constexpr double kPadSingleMin = 1;
constexpr double kFar = std::numeric_limits<double>::max() / 4;

// ---- ticks ----------------------------------------------------------------------------------
// Steps of 1, 2 or 5 times a power of ten, the smallest at least (hi - lo) / want and at least
// a given minimum; ticks at its multiples within the range, at most kTickCap of them, ending
// where a step no longer changes the value. A label has as many decimals as the step needs
// (-floor(log10(step)), at most kTickMaxDecimals), ties rounded away from zero, no "-0"; from
// kTickShortestFrom on a value is written in its shortest form ("4e+307").
constexpr double kTickSteps[] = {1, 2, 5, 10};
constexpr int kTickCap = 200;
constexpr double kTickEpsilon = 1e-9;  // slack of a value on a tick or at the range's end
constexpr int kTickMaxDecimals = 20;
constexpr double kTickShortestFrom = 1e21;
constexpr int kTickMinCount = 2;       // want is at least this
constexpr int kTickSpacingX = 110;     // pixels per wanted tick along x (page and SVG)
constexpr int kTickSpacingYPage = 45;  // along y on the page
constexpr int kTickSpacingYSvg = 50;   // along y in the SVG
// An axis of integer coordinates (signed, unsigned, timeval) gets no ticks between two of its
// values: its smallest step is one unit of the file's coordinates, that is 1, or on a timeval
// axis (whose ticks are seconds) a microsecond. An axis of doubles has no smallest step.
constexpr double kTickMinStepInteger = 1;

// ---- time texts -----------------------------------------------------------------------------
// A timeval axis is labelled with the time of day of its origin in UTC, "HH:MM:SS.ffffff",
// from the value rounded to the microsecond; a dtime axis in seconds.
constexpr char kTimeLabelOpen[] = "(s since ";
constexpr char kTimeLabelClose[] = " UTC)";
constexpr char kDtimeLabel[] = "(s)";
constexpr char kRelativeLabelOpen[] = "(relative to ";  // unwrapped sequence numbers
constexpr char kRelativeLabelClose[] = ")";

// ---- empty graphs ---------------------------------------------------------------------------
// A graph with no item drawn says so in the middle of its plot; one without any item at all
// (no range) has no ticks and no time of day on its axes.
constexpr char kEmptyGraphText[] = "no samples";

// ---- the page's first view --------------------------------------------------------------------
// A time sequence graph opens fitted in y to its items other than the window edge (yellow)
// when the window edge would squeeze them into less than this fraction of the whole range
// (a short connection's few bytes under a window of 64 KB); the page offers the whole range
// beside it. The SVG always shows the whole range.
constexpr int kFitLeavesOut = PLOT_YELLOW;
constexpr double kFitBelow = 0.25;

}  // namespace view

#endif
