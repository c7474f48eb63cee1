// Standalone SVG of one graph, in named steps: the frame (sizes, ranges, the mapping to
// pixels), the items sorted into layers of one colour, then the document: header, axes and
// their labels, one path per colour, the texts, and the mark of an unfinished file.
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "encode.h"
#include "rules.h"
#include "scale.h"

namespace view {

namespace {

// A negative value that rounds to zero loses its sign: -0.04 with one decimal prints as "-0.0" and
// comes back as "0.0", while -0.5 keeps its sign.
std::string fmt(double v, int decimals)
{
    // from 10^21 on in the shortest form ("4e+307"), as the page's script writes them
    if (std::fabs(v) >= kTickShortestFrom)
        return number_text(v);
    char b[64];
    snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    // The prefix "-0." also fits "-0.5", so the remaining characters must all be zeros or the
    // point before the sign is dropped.
    if (s == "-0" || s.rfind("-0.", 0) == 0) {
        bool zero =
            std::all_of(s.begin() + 1, s.end(), [](char c) { return c == '0' || c == '.'; });
        if (zero)
            s.erase(0, 1);
    }
    return s;
}

// Half pixels, as written: "12" or "12.5".
std::string half(long q)
{
    std::string s = std::to_string(q / 2);
    if (q % 2 != 0) {
        // Integer division truncates toward zero, so -1 / 2 gives 0 and loses the sign; it is put
        // back to give "-0.5". From -2 down the quotient carries its own sign: -3 gives "-1.5".
        if (q < 0 && q / 2 == 0)
            s = "-0";
        s += ".5";
    }
    return s;
}

// Liang-Barsky: clips the segment to the rectangle; false if nothing is left.
bool clip(double& x1, double& y1, double& x2, double& y2, double l, double t, double r, double b)
{
    // t0 and t1 bound the part of the segment still visible, as fractions of the way from the
    // first point to the second. Each edge can only narrow them. When false is returned the points
    // are unchanged.
    double t0 = 0, t1 = 1, dx = x2 - x1, dy = y2 - y1;
    double p[4] = {-dx, dx, -dy, dy}, q[4] = {x1 - l, r - x1, y1 - t, b - y1};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge, so it is either wholly outside it or not limited
        // by it. A segment of zero length takes this branch for all four edges and survives if it
        // lies inside.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        double u = q[i] / p[i];
        // A negative p means the segment enters through this edge, which moves the start; a
        // positive one means it leaves, which moves the end. From x 0 to 200 with the left edge at
        // 96, u is -96 / -200 = 0.48, and the new start is at x 96.
        if (p[i] < 0)
            t0 = std::max(t0, u);
        else
            t1 = std::min(t1, u);
        if (t0 > t1)
            return false;
    }
    // The new start is held aside because the new end is still computed from the old x1 and y1.
    double nx1 = x1 + t0 * dx, ny1 = y1 + t0 * dy;
    x2 = x1 + t1 * dx, y2 = y1 + t1 * dy;
    x1 = nx1, y1 = ny1;
    return true;
}

// Coordinates are in half pixels. The sets drop duplicates as they are inserted; the vertical and
// horizontal vectors may hold repeats and overlaps until layer_path merges them.
struct Layer {                                                      // everything of one colour
    std::map<long, std::vector<std::pair<long, long>>> vertical;    // x -> [y1, y2]
    std::map<long, std::vector<std::pair<long, long>>> horizontal;  // y -> [x1, x2]
    std::set<std::tuple<long, long, long, long>> slanted;
    std::set<std::tuple<int, long, long>> marks;  // kind, x, y
    std::set<std::tuple<uint32_t, int, long, long>> texts;
};

// Expects first <= second in each pair, which add_line ensures. After sorting by start, one pass
// is enough, as a segment can only join the last one kept: [0,4], [5,9], [11,12] becomes [0,9],
// [11,12].
void merge(std::vector<std::pair<long, long>>& v)
{
    std::sort(v.begin(), v.end());
    std::vector<std::pair<long, long>> r;
    for (auto& s : v) {
        // The + 1 also joins segments half a pixel apart. The square line caps would cover that
        // gap anyway, so the picture stays the same.
        if (!r.empty() && s.first <= r.back().second + 1)
            r.back().second = std::max(r.back().second, s.second);
        else
            r.push_back(s);
    }
    v.swap(r);
}

// The path of a mark centred on (x, y), in half pixels.
std::string mark_path(Kind k, long x, long y)
{
    std::string X = half(x), Y = half(y);
    // Offsets given to this helper are in half pixels, but the numbers in the relative path
    // commands are whole pixels: at(-6, 0) followed by "h6" runs from 3 pixels left of the centre
    // to 3 pixels right.
    auto at = [&](long dx, long dy) { return half(x + dx) + " " + half(y + dy); };
    switch (k) {
    // A line of zero length, which shows as a dot only because write_paths sets square line caps.
    case Kind::Dot: return "M" + X + " " + Y + "h0";
    case Kind::Plus: return "M" + at(-6, 0) + "h6M" + at(0, -6) + "v6";
    case Kind::Cross: return "M" + at(-6, -6) + "l6 6M" + at(-6, 6) + "l6-6";
    case Kind::Box: return "M" + at(-6, -6) + "h6v6h-6z";
    case Kind::Diamond: return "M" + at(0, -8) + "l4 4-4 4-4-4z";
    case Kind::UArrow: return "M" + at(-6, 6) + "l3-3 3 3";
    case Kind::DArrow: return "M" + at(-6, -6) + "l3 3 3-3";
    case Kind::LArrow: return "M" + at(6, -6) + "l-3 3 3 3";
    case Kind::RArrow: return "M" + at(-6, -6) + "l3 3-3 3";
    case Kind::UTick: return "M" + X + " " + Y + "v-4";
    case Kind::DTick: return "M" + X + " " + Y + "v4";
    case Kind::LTick: return "M" + X + " " + Y + "h-4";
    case Kind::RTick: return "M" + X + " " + Y + "h4";
    case Kind::HTick: return "M" + at(-6, 0) + "h6";
    case Kind::VTick: return "M" + at(0, -6) + "v6";
    default: return "";
    }
}

std::string attr_text(const std::string& s) { return html_escape(clean_utf8(s)); }

// Seconds, for labels: a timeval axis counts microseconds.
double seconds_per_unit(Coord c) { return c == Coord::Timeval ? 1e-6 : 1; }

// The drawing's sizes and ranges, and the mapping of values to its pixels.
struct Frame {
    // W and H must stay declared before R and B, since members are initialised in order of
    // declaration and those two are computed from them. At 960 by 600 the plot area runs from 96
    // to 936 across and from 44 to 544 down.
    int W, H;
    double L, T, R, B;  // the plot area
    double xlo, xhi, ylo, yhi;

    Frame(const SvgOptions& opt, const Prepared& p)
        : W(opt.width), H(opt.height), L(96), T(44), R(W - 24), B(H - 56)
    {
        // An axis without values gets the range 0 to 1, so the mapping still works for an empty
        // graph.
        xlo = p.x.any ? p.x.min : 0, xhi = p.x.any ? p.x.max : 1;
        ylo = p.y.any ? p.y.min : 0, yhi = p.y.any ? p.y.max : 1;
        // Must run before px and py are used: it widens a single value to a range, without which
        // they would divide by zero.
        padded(xlo, xhi);
        padded(ylo, yhi);
    }
    double px(double x) const
    {
        return L + (std::clamp(x, -kFar, kFar) - xlo) / (xhi - xlo) * (R - L);
    }
    double py(double y) const
    {
        // Pixels count downward, so the offset is taken from the bottom: ylo lands on B and yhi on
        // T.
        return B - (std::clamp(y, -kFar, kFar) - ylo) / (yhi - ylo) * (B - T);
    }
    bool inside(double x, double y) const { return x >= L && x <= R && y >= T && y <= B; }
};

// Rounds to the nearest half pixel: 12.3 becomes 25, which half() writes as "12.5".
long q(double v) { return long(std::lround(v * 2)); }  // half pixels

struct Layers {
    // Also the painting order: a colour used later is drawn over the earlier ones.
    std::vector<int> order;  // colours in order of first use
    // Indexed directly by an item's colour, which must therefore be below kColours.
    Layer of[kColours];
};

void add_line(Layer& ly, const Frame& f, const Item& it)
{
    double x1 = f.px(it.x1), y1 = f.py(it.y1), x2 = f.px(it.x2), y2 = f.py(it.y2);
    // Clipping comes before rounding, so coordinates far outside the plot area never reach q(). If
    // nothing is left, neither end is inside, so no end marks are lost by returning here.
    if (!clip(x1, y1, x2, y2, f.L, f.T, f.R, f.B))
        return;
    long a = q(x1), b = q(y1), c = q(x2), d = q(y2);
    // Direction is judged after rounding, so a nearly vertical line whose ends share a half pixel
    // column counts as vertical and can merge. A line shrunk to a point also lands here and shows
    // through its square caps.
    if (a == c)
        ly.vertical[a].push_back({std::min(b, d), std::max(b, d)});
    else if (b == d)
        ly.horizontal[b].push_back({std::min(a, c), std::max(a, c)});
    else
        ly.slanted.insert(a < c ? std::make_tuple(a, b, c, d) : std::make_tuple(c, d, a, b));
    if (it.kind == Kind::Dline) {
        // The ends are mapped afresh because clip() has moved x1 to y2. Using those would put a
        // plus where the line merely crosses the frame.
        double ox = f.px(it.x1), oy = f.py(it.y1), ex = f.px(it.x2), ey = f.py(it.y2);
        if (f.inside(ox, oy))
            ly.marks.insert({int(Kind::Plus), q(ox), q(oy)});
        if (f.inside(ex, ey))
            ly.marks.insert({int(Kind::Plus), q(ex), q(ey)});
    }
}

void add_point(Layer& ly, const Frame& f, const Item& it)
{
    double x = f.px(it.x1), y = f.py(it.y1);
    // A point outside the plot area is dropped, not moved to its edge.
    if (!f.inside(x, y))
        return;
    // Marks are a few pixels wide: to the whole pixel is close enough.
    long mx = 2 * long(std::lround(x)), my = 2 * long(std::lround(y));
    if (is_text(it.kind))
        ly.texts.insert({it.text, int(it.kind), mx, my});
    else
        ly.marks.insert({int(it.kind), mx, my});
}

// Every visible item in the layer of its colour, at its place in half pixels.
void collect(const Graph& g, const Frame& f, Layers& ls)
{
    for (const Item& it : g.items) {
        if (it.kind == Kind::Invisible)
            continue;
        // The colour is listed even if its item is then clipped away, so a listed layer can be
        // empty; write_paths and write_texts skip such layers.
        if (std::find(ls.order.begin(), ls.order.end(), it.colour) == ls.order.end())
            ls.order.push_back(it.colour);
        if (is_line(it.kind))
            add_line(ls.of[it.colour], f, it);
        else
            add_point(ls.of[it.colour], f, it);
    }
}

void write_header(std::string& out, const Graph& g, const Frame& f, const char* bg)
{
    std::string W = std::to_string(f.W), H = std::to_string(f.H);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + W + "\" height=\"" + H +
           "\" viewBox=\"0 0 " + W + " " + H +
           "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\">\n";
    // The file name stands in only here; the heading that write_axes draws stays empty for a graph
    // without a title.
    out += "<title>" + attr_text(g.title.empty() ? g.file : g.title) + "</title>\n";
    // SVG paints in document order, so the background has to come before everything else drawn.
    out += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(bg) + "\"/>\n";
}

std::string with_units(const std::string& s, const std::string& units)
{
    return units.empty() ? s : s + " " + units;
}

// The x axis's ticks: times in seconds since the axis's origin, other values as they are.
void x_ticks(const Graph& g, const Prepared& p, const Frame& f, std::string& axes,
             std::string& labels)
{
    bool xtime = g.xtype == Coord::Timeval || g.xtype == Coord::Dtime;
    double xo = xtime && p.x.integer ? p.x.origin : 0;
    double xs = seconds_per_unit(g.xtype);
    int want = std::max(kTickMinCount, int((f.R - f.L) / kTickSpacingX));
    if (!p.x.any)
        return;  // an empty graph: no ticks of a range it does not have
    // Ticks are chosen in the unit of the labels, relative to the origin, so that the steps are
    // round there. With a timeval origin of 1000000 and a range from 1000000 to 3000000, they are
    // picked between 0 and 2 seconds.
    for (const Tick& t :
         ticks((f.xlo - xo) * xs, (f.xhi - xo) * xs, want, tick_min_step(g.xtype))) {
        // Undoes that conversion before mapping: the tick at 0.5 seconds becomes 0.5 / 1e-6 +
        // 1000000 = 1500000.
        double x = f.px(t.value / xs + xo);
        axes += "M" + fmt(x, 1) + " " + fmt(f.B, 1) + "v5";
        labels += "<text x=\"" + fmt(x, 1) + "\" y=\"" + fmt(f.B + 17, 1) +
                  "\" text-anchor=\"middle\">" + attr_text(with_units(t.label, g.xunits)) +
                  "</text>\n";
    }
}

// The y axis's ticks: unwrapped sequence numbers relative to their origin ("+1448").
void y_ticks(const Graph& g, const Prepared& p, const Frame& f, std::string& axes,
             std::string& labels)
{
    double yo = p.y.unwrapped ? p.y.origin : 0;
    double ys = seconds_per_unit(g.ytype);
    int want = std::max(kTickMinCount, int((f.B - f.T) / kTickSpacingYSvg));
    if (!p.y.any)
        return;
    for (const Tick& t :
         ticks((f.ylo - yo) * ys, (f.yhi - yo) * ys, want, tick_min_step(g.ytype))) {
        double y = f.py(t.value / ys + yo);
        axes += "M" + fmt(f.L, 1) + " " + fmt(y, 1) + "h-5";
        // Only positive offsets get the plus; zero stays bare and negative labels carry their own
        // sign.
        std::string s = (p.y.unwrapped && t.value > 0 ? "+" : "") + t.label;
        labels += "<text x=\"" + fmt(f.L - 8, 1) + "\" y=\"" + fmt(y + 4, 1) +
                  "\" text-anchor=\"end\">" + attr_text(with_units(s, g.yunits)) + "</text>\n";
    }
}

std::string appended(std::string label, const std::string& more)
{
    return label + (label.empty() ? "" : " ") + more;
}

// The axes' labels: the time of day of a timeval axis's origin, the origin of unwrapped
// sequence numbers.
std::string x_label(const Graph& g, const Prepared& p)
{
    bool xtime = g.xtype == Coord::Timeval || g.xtype == Coord::Dtime;
    // Matches the case in which x_ticks subtracts the origin, so the label names the moment that
    // its zero stands for.
    if (xtime && p.x.integer && p.x.any)
        return appended(g.xlabel, kTimeLabelOpen + utc_text(p.x.origin) + kTimeLabelClose);
    if (g.xtype == Coord::Dtime)
        return appended(g.xlabel, kDtimeLabel);
    return g.xlabel;
}

std::string y_label(const Graph& g, const Prepared& p)
{
    if (!(p.y.unwrapped && p.y.any))
        return g.ylabel;
    double turn = 4294967296.0;
    // fmod keeps the sign of its first argument, so one turn is added and the remainder taken
    // again to reach 0 to 4294967295. An origin of -1 gives 4294967295, and 4294967301 gives 5.
    auto origin = (unsigned long long)(std::fmod(std::fmod(p.y.origin, turn) + turn, turn));
    return appended(g.ylabel, kRelativeLabelOpen + std::to_string(origin) + kRelativeLabelClose);
}

void write_axes(std::string& out, const Graph& g, const Prepared& p, const Frame& f, const char* fg)
{
    // The path starts with the left and bottom edges of the plot area; the tick functions append
    // their strokes to it, each beginning with its own move.
    std::string axes =
        "M" + fmt(f.L, 1) + " " + fmt(f.T, 1) + "V" + fmt(f.B, 1) + "H" + fmt(f.R, 1);
    std::string labels;
    x_ticks(g, p, f, axes, labels);
    y_ticks(g, p, f, axes, labels);
    out += "<path d=\"" + axes + "\" fill=\"none\" stroke=\"" + fg + "\" stroke-width=\"1\"/>\n";
    out += "<g fill=\"" + std::string(fg) + "\">\n" + labels;
    out += "<text x=\"" + fmt((f.L + f.R) / 2, 1) +
           "\" y=\"20\" text-anchor=\"middle\" "
           "font-size=\"13\">" +
           attr_text(g.title) + "</text>\n";
    out += "<text x=\"" + fmt(f.R, 1) + "\" y=\"" + fmt(f.B + 40, 1) + "\" text-anchor=\"end\">" +
           attr_text(x_label(g, p)) + "</text>\n";
    out += "<text x=\"" + fmt(f.L - 8, 1) + "\" y=\"" + fmt(f.T - 10, 1) +
           "\" text-anchor=\"start\">" + attr_text(y_label(g, p)) + "</text>\n</g>\n";
}

// One path of a layer: its vertical and horizontal lines merged where they touch, its slanted
// lines and its marks.
std::string layer_path(Layer& ly)
{
    std::string d;
    for (auto& [x, segs] : ly.vertical) {
        // Merging happens in place, which is why the layer is not const.
        merge(segs);
        for (auto& s : segs)
            d += "M" + half(x) + " " + half(s.first) + "V" + half(s.second);
    }
    for (auto& [y, segs] : ly.horizontal) {
        merge(segs);
        for (auto& s : segs)
            d += "M" + half(s.first) + " " + half(y) + "H" + half(s.second);
    }
    for (auto& [a, b, cc, dd] : ly.slanted)
        d += "M" + half(a) + " " + half(b) + "L" + half(cc) + " " + half(dd);
    for (auto& [k, x, y] : ly.marks)
        d += mark_path(Kind(k), x, y);
    return d;
}

void write_paths(std::string& out, Layers& ls, const char* const* pal)
{
    for (int c : ls.order) {
        std::string d = layer_path(ls.of[c]);
        // A colour used only for texts, or wholly clipped, has no path to write.
        if (!d.empty())
            out += "<path fill=\"none\" stroke=\"" + std::string(pal[c]) +
                   "\" stroke-width=\"1\" stroke-linecap=\"square\" d=\"" + d + "\"/>\n";
    }
}

// A text item beside its point as its kind places it.
void write_text(std::string& out, const Graph& g, uint32_t t, Kind k, long x, long y)
{
    // From half pixels back to pixels. Y is the baseline of the text, so centring it on the point
    // means moving it down by 4, and placing it below takes 13.
    double X = x / 2.0, Y = y / 2.0;
    const char* anchor = "middle";
    switch (k) {
    case Kind::AText: Y -= 4; break;
    case Kind::BText: Y += 13; break;
    case Kind::LText: X -= 4, Y += 4, anchor = "end"; break;
    case Kind::RText: X += 4, Y += 4, anchor = "start"; break;
    default: Y += 4; break;
    }
    out += "<text x=\"" + fmt(X, 1) + "\" y=\"" + fmt(Y, 1) + "\" text-anchor=\"" + anchor + "\">" +
           attr_text(t < g.texts.size() ? g.texts[t] : "") + "</text>\n";
}

void write_texts(std::string& out, const Graph& g, const Layers& ls, const char* const* pal)
{
    for (int c : ls.order) {
        const Layer& ly = ls.of[c];
        if (ly.texts.empty())
            continue;
        out += "<g fill=\"" + std::string(pal[c]) + "\">\n";
        for (auto& [t, k, x, y] : ly.texts)
            write_text(out, g, t, Kind(k), x, y);
        out += "</g>\n";
    }
}

}  // namespace

std::string write_svg(Graph& g, const SvgOptions& opt)
{
    // Must come first: it changes the graph in place, and both the frame's ranges and the items
    // that collect() maps depend on the result.
    Prepared p = prepare(g);
    const Theme& th = opt.dark ? kDarkTheme : kLightTheme;
    Frame f(opt, p);
    Layers ls;
    collect(g, f, ls);

    std::string out;
    write_header(out, g, f, th.bg);
    // Axes go first, then the lines and marks of all colours, then the texts, so items paint over
    // the axes and no line covers a text item.
    write_axes(out, g, p, f, th.fg);
    write_paths(out, ls, th.colours);
    write_texts(out, g, ls, th.colours);
    if (g.drawn == 0)
        out += "<text x=\"" + fmt((f.L + f.R) / 2, 1) + "\" y=\"" + fmt((f.T + f.B) / 2, 1) +
               "\" text-anchor=\"middle\" font-size=\"13\" fill=\"" + th.fg + "\">" +
               kEmptyGraphText + "</text>\n";
    // Shares the heading's baseline but ends at the right edge of the plot area, in the theme's
    // red.
    if (!g.finished)
        out += "<text x=\"" + fmt(f.R, 1) + "\" y=\"20\" text-anchor=\"end\" fill=\"" +
               th.colours[PLOT_RED] + "\">not finished</text>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace view
