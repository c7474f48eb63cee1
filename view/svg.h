// segscope-view: one graph as a standalone SVG file (axes, tick labels, title and labels,
// every item in its colour). Lines that fall on the same half pixel, and marks and texts on
// the same pixel, are written once, and touching vertical or horizontal lines of one colour
// become one line, so that a graph of a million items stays a file of modest size while
// looking the same at its size.
#ifndef SEGSCOPE_VIEW_SVG_H
#define SEGSCOPE_VIEW_SVG_H

#include <string>

#include "graph.h"

namespace view {

struct SvgOptions {
    bool dark = false;  // black background and the colours as named (else a white one)
    int width = 960, height = 600;
};

// The graph is changed in place (unwrapped axes).
std::string write_svg(Graph& g, const SvgOptions& opt = {});

}  // namespace view

#endif
