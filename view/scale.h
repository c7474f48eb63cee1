// segscope-view: the scales that the SVG writer draws with, by the rules of rules.h that the
// page's script (page/scale.js) follows too: a graph's whole range, ticks and their labels,
// and the time of day of a timeval. tests/data/graph_contract.txt holds cases that both
// sides pass.
#ifndef SEGSCOPE_VIEW_SCALE_H
#define SEGSCOPE_VIEW_SCALE_H

#include <string>
#include <vector>

#include "graph.h"

namespace view {

// The whole range of values from lo to hi: each clamped to kFar, a single value widened to a
// range, then the padding on each side.
void padded(double& lo, double& hi);

// Tick positions and their labels for a range: steps of 1, 2 or 5 times a power of ten, about
// `want` of them and no step below `min_step`.
struct Tick {
    double value;
    std::string label;
};
std::vector<Tick> ticks(double lo, double hi, int want, double min_step = 0);

// The smallest tick step of an axis of this coordinate type, in the unit its ticks are
// labelled in (seconds on a time axis): one unit of the file's integers, 0 for doubles.
double tick_min_step(Coord c);

// A value with `decimals` decimals, as the script's toFixed writes it (ties away from zero),
// without the sign of a zero; from kTickShortestFrom on in the shortest form.
std::string tick_label(double v, int decimals);

// The time of day in UTC of a timeval value in microseconds: "HH:MM:SS.ffffff".
std::string utc_text(double us);

}  // namespace view

#endif
