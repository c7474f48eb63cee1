// Fuzz target: segscope-view's reading of a graph file, then everything drawn from it: the
// axes as prepared, the page's item stream (decoded back here and compared), and the SVG.
// The same bytes are also read as a saved report.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encode.h"
#include "fuzz_target.h"
#include "graph.h"
#include "report.h"
#include "svg.h"

namespace {

// Reads back what encode_items wrote and checks the count and the kinds.
void check_stream(const view::Graph& g, const std::string& s)
{
    size_t pos = 0, items = 0;
    auto num = [&]() -> uint64_t {
        uint64_t v = 0;
        for (int shift = 0;; shift += 5) {
            if (pos >= s.size() || shift > 63)
                abort();
            int c = s[pos++] - 63;
            if (c < 0 || c > 63)
                abort();
            v |= uint64_t(c & 31) << shift;
            if (c < 32)
                return v;
        }
    };
    while (pos < s.size()) {
        uint64_t op = num();
        if (op == 31) {
            if (num() >= uint64_t(view::kColours))
                abort();
            continue;
        }
        if (op >= uint64_t(view::Kind::Count) || items >= g.items.size() ||
            op != uint64_t(g.items[items].kind))
            abort();
        auto k = view::Kind(op);
        int coords = view::is_line(k) ? 4 : 2;
        for (int i = 0; i < coords; ++i) {
            bool integer = i % 2 == 0
                               ? g.xtype != view::Coord::Double && g.xtype != view::Coord::Dtime
                               : g.ytype != view::Coord::Double && g.ytype != view::Coord::Dtime;
            if (integer)
                num();
            else if ((pos += 11) > s.size())
                abort();
        }
        if (view::is_text(k) && num() >= g.texts.size())
            abort();
        ++items;
    }
    if (items != g.items.size())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    view::Graph g = view::parse_graph("fuzz.xpl", bytes);
    if (g.drawn > g.items.size())
        abort();
    for (const view::Error& e : g.errors)
        if (e.line == 0)
            abort();
    view::Graph page = g;
    view::Prepared p = view::prepare(page);
    check_stream(page, view::encode_items(page, p));
    view::Graph svg = g;
    std::string s = view::write_svg(svg);
    if (s.find("</svg>") == std::string::npos)
        abort();
    for (const auto& e : view::parse_report(bytes))
        if (e.key.empty())
            abort();
    return 0;
}
