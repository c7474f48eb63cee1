// Standalone SVG of one graph.
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "encode.h"

namespace view {

namespace {

// Colours on a black background (as the plot language names them) and on a white one, where
// "white" items turn black and yellow ones dark gold.
const char* const kDark[kColours] = {"#ffffff", "#00ff00", "#ff0000", "#4a6cff", "#ffff00",
                                     "#b040ff", "#ffa500", "#ff00ff", "#ffb6c1"};
const char* const kLight[kColours] = {"#000000", "#008a00", "#d40000", "#0030e0", "#a07800",
                                      "#8000b0", "#e06000", "#c000c0", "#e0508a"};

std::string fmt(double v, int decimals)
{
    // from 10^21 on in the shortest form ("4e+307"), as the page's script writes them
    if (std::fabs(v) >= 1e21)
        return number_text(v);
    char b[64];
    snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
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
        if (q < 0 && q / 2 == 0)
            s = "-0";
        s += ".5";
    }
    return s;
}

// Liang-Barsky: clips the segment to the rectangle; false if nothing is left.
bool clip(double& x1, double& y1, double& x2, double& y2, double l, double t, double r, double b)
{
    double t0 = 0, t1 = 1, dx = x2 - x1, dy = y2 - y1;
    double p[4] = {-dx, dx, -dy, dy}, q[4] = {x1 - l, r - x1, y1 - t, b - y1};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        double u = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, u);
        else
            t1 = std::min(t1, u);
        if (t0 > t1)
            return false;
    }
    double nx1 = x1 + t0 * dx, ny1 = y1 + t0 * dy;
    x2 = x1 + t1 * dx, y2 = y1 + t1 * dy;
    x1 = nx1, y1 = ny1;
    return true;
}

struct Layer {                                                      // everything of one colour
    std::map<long, std::vector<std::pair<long, long>>> vertical;    // x -> [y1, y2]
    std::map<long, std::vector<std::pair<long, long>>> horizontal;  // y -> [x1, x2]
    std::set<std::tuple<long, long, long, long>> slanted;
    std::set<std::tuple<int, long, long>> marks;  // kind, x, y
    std::set<std::tuple<uint32_t, int, long, long>> texts;
};

void merge(std::vector<std::pair<long, long>>& v)
{
    std::sort(v.begin(), v.end());
    std::vector<std::pair<long, long>> r;
    for (auto& s : v) {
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
    auto at = [&](long dx, long dy) { return half(x + dx) + " " + half(y + dy); };
    switch (k) {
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

// Values beyond this (near the limits of a double) are drawn at it, so that every range and
// every distance within one stays a finite number.
constexpr double kFar = std::numeric_limits<double>::max() / 4;

// Seconds, for labels: a timeval axis counts microseconds.
double seconds_per_unit(Coord c) { return c == Coord::Timeval ? 1e-6 : 1; }

std::string utc_of(double us)
{
    double s = std::floor(us / 1e6);
    long long day = (long long)s % 86400;
    if (day < 0)
        day += 86400;
    long long frac = (long long)(us - s * 1e6);
    char b[64];
    snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%06lld", day / 3600, day / 60 % 60, day % 60, frac);
    return b;
}

}  // namespace

std::vector<Tick> ticks(double lo, double hi, int want)
{
    std::vector<Tick> r;
    if (!(hi > lo) || want < 1 || !std::isfinite(lo) || !std::isfinite(hi))
        return r;
    double raw = (hi - lo) / want;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = p;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) {
            step = m * p;
            break;
        }
    // A range too wide for a step, or so narrow that its step is no number (below the
    // smallest double), has no ticks.
    if (!(step > 0) || !std::isfinite(step))
        return r;
    int decimals = std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 20);
    double first = std::ceil(lo / step - 1e-9);
    for (int i = 0; i < 1000; ++i) {
        double v = (first + i) * step;
        // past the range, or at a size where a step no longer changes the value
        if (v > hi + step * 1e-9 || (!r.empty() && !(v > r.back().value)))
            break;
        r.push_back({v, fmt(v, decimals)});
    }
    return r;
}

std::string write_svg(Graph& g, const SvgOptions& opt)
{
    Prepared p = prepare(g);
    const char* const* pal = opt.dark ? kDark : kLight;
    const char* bg = opt.dark ? "#000000" : "#ffffff";
    const char* fg = opt.dark ? "#ffffff" : "#000000";
    const int W = opt.width, H = opt.height;
    const double L = 96, T = 44, R = W - 24, B = H - 56;

    // Ranges with a margin; a single value gets a unit on each side.
    auto range = [](const Axis& a, double& lo, double& hi) {
        lo = std::clamp(a.any ? a.min : 0, -kFar, kFar);
        hi = std::clamp(a.any ? a.max : 1, -kFar, kFar);
        if (hi <= lo) {
            double d = std::max(1.0, std::fabs(lo) * 1e-6);
            lo -= d, hi += d;
        }
        double m = (hi - lo) * 0.03;
        lo -= m, hi += m;
    };
    double xlo, xhi, ylo, yhi;
    range(p.x, xlo, xhi);
    range(p.y, ylo, yhi);
    auto px = [&](double x) {
        return L + (std::clamp(x, -kFar, kFar) - xlo) / (xhi - xlo) * (R - L);
    };
    auto py = [&](double y) {
        return B - (std::clamp(y, -kFar, kFar) - ylo) / (yhi - ylo) * (B - T);
    };
    auto q = [](double v) { return long(std::lround(v * 2)); };

    std::vector<int> order;  // colours in order of first use
    Layer layers[kColours];
    for (const Item& it : g.items) {
        if (it.kind == Kind::Invisible)
            continue;
        if (std::find(order.begin(), order.end(), it.colour) == order.end())
            order.push_back(it.colour);
        Layer& ly = layers[it.colour];
        if (is_line(it.kind)) {
            double x1 = px(it.x1), y1 = py(it.y1), x2 = px(it.x2), y2 = py(it.y2);
            if (!clip(x1, y1, x2, y2, L, T, R, B))
                continue;
            long a = q(x1), b = q(y1), c = q(x2), d = q(y2);
            if (a == c)
                ly.vertical[a].push_back({std::min(b, d), std::max(b, d)});
            else if (b == d)
                ly.horizontal[b].push_back({std::min(a, c), std::max(a, c)});
            else
                ly.slanted.insert(a < c ? std::make_tuple(a, b, c, d)
                                        : std::make_tuple(c, d, a, b));
            if (it.kind == Kind::Dline) {
                double ox = px(it.x1), oy = py(it.y1), ex = px(it.x2), ey = py(it.y2);
                if (ox >= L && ox <= R && oy >= T && oy <= B)
                    ly.marks.insert({int(Kind::Plus), q(ox), q(oy)});
                if (ex >= L && ex <= R && ey >= T && ey <= B)
                    ly.marks.insert({int(Kind::Plus), q(ex), q(ey)});
            }
            continue;
        }
        double x = px(it.x1), y = py(it.y1);
        if (x < L || x > R || y < T || y > B)
            continue;
        // Marks are a few pixels wide: to the whole pixel is close enough.
        long mx = 2 * long(std::lround(x)), my = 2 * long(std::lround(y));
        if (is_text(it.kind))
            ly.texts.insert({it.text, int(it.kind), mx, my});
        else
            ly.marks.insert({int(it.kind), mx, my});
    }

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(W) +
           "\" height=\"" + std::to_string(H) + "\" viewBox=\"0 0 " + std::to_string(W) + " " +
           std::to_string(H) + "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\">\n";
    out += "<title>" + attr_text(g.title.empty() ? g.file : g.title) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(bg) + "\"/>\n";

    // Axes and ticks.
    std::string axes = "M" + fmt(L, 1) + " " + fmt(T, 1) + "V" + fmt(B, 1) + "H" + fmt(R, 1);
    std::string labels;
    Coord xt = g.xtype, yt = g.ytype;
    bool xtime = xt == Coord::Timeval || xt == Coord::Dtime;
    double xo = xtime && p.x.integer ? p.x.origin : 0;
    double xs = seconds_per_unit(xt);
    for (const Tick& t : ticks((xlo - xo) * xs, (xhi - xo) * xs, std::max(2, int((R - L) / 110)))) {
        double x = px(t.value / xs + xo);
        axes += "M" + fmt(x, 1) + " " + fmt(B, 1) + "v5";
        labels += "<text x=\"" + fmt(x, 1) + "\" y=\"" + fmt(B + 17, 1) +
                  "\" text-anchor=\"middle\">" +
                  attr_text(t.label + (g.xunits.empty() ? "" : " " + g.xunits)) + "</text>\n";
    }
    double yo = p.y.unwrapped ? p.y.origin : 0;
    double ys = seconds_per_unit(yt);
    for (const Tick& t : ticks((ylo - yo) * ys, (yhi - yo) * ys, std::max(2, int((B - T) / 50)))) {
        double y = py(t.value / ys + yo);
        axes += "M" + fmt(L, 1) + " " + fmt(y, 1) + "h-5";
        std::string s = (p.y.unwrapped && t.value > 0 ? "+" : "") + t.label;
        labels += "<text x=\"" + fmt(L - 8, 1) + "\" y=\"" + fmt(y + 4, 1) +
                  "\" text-anchor=\"end\">" +
                  attr_text(s + (g.yunits.empty() ? "" : " " + g.yunits)) + "</text>\n";
    }
    out += "<path d=\"" + axes + "\" fill=\"none\" stroke=\"" + fg + "\" stroke-width=\"1\"/>\n";
    out += "<g fill=\"" + std::string(fg) + "\">\n" + labels;
    out += "<text x=\"" + fmt((L + R) / 2, 1) +
           "\" y=\"20\" text-anchor=\"middle\" "
           "font-size=\"13\">" +
           attr_text(g.title) + "</text>\n";
    std::string xl = g.xlabel;
    if (xtime && p.x.integer && p.x.any)
        xl += (xl.empty() ? "" : " ") + std::string("(s since ") + utc_of(p.x.origin) + " UTC)";
    else if (xt == Coord::Dtime)
        xl += (xl.empty() ? "" : " ") + std::string("(s)");
    out += "<text x=\"" + fmt(R, 1) + "\" y=\"" + fmt(B + 40, 1) + "\" text-anchor=\"end\">" +
           attr_text(xl) + "</text>\n";
    std::string yl = g.ylabel;
    if (p.y.unwrapped && p.y.any)
        yl += (yl.empty() ? "" : " ") + std::string("(relative to ") +
              std::to_string((unsigned long long)(std::fmod(
                  std::fmod(p.y.origin, 4294967296.0) + 4294967296.0, 4294967296.0))) +
              ")";
    out += "<text x=\"" + fmt(L - 8, 1) + "\" y=\"" + fmt(T - 10, 1) + "\" text-anchor=\"start\">" +
           attr_text(yl) + "</text>\n</g>\n";

    // Items, one path per colour, then the texts.
    for (int c : order) {
        Layer& ly = layers[c];
        std::string d;
        for (auto& [x, segs] : ly.vertical) {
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
        if (!d.empty())
            out += "<path fill=\"none\" stroke=\"" + std::string(pal[c]) +
                   "\" stroke-width=\"1\" stroke-linecap=\"square\" d=\"" + d + "\"/>\n";
    }
    for (int c : order) {
        Layer& ly = layers[c];
        if (ly.texts.empty())
            continue;
        out += "<g fill=\"" + std::string(pal[c]) + "\">\n";
        for (auto& [t, k, x, y] : ly.texts) {
            double X = x / 2.0, Y = y / 2.0;
            const char* anchor = "middle";
            switch (Kind(k)) {
            case Kind::AText: Y -= 4; break;
            case Kind::BText: Y += 13; break;
            case Kind::LText: X -= 4, Y += 4, anchor = "end"; break;
            case Kind::RText: X += 4, Y += 4, anchor = "start"; break;
            default: Y += 4; break;
            }
            out += "<text x=\"" + fmt(X, 1) + "\" y=\"" + fmt(Y, 1) + "\" text-anchor=\"" + anchor +
                   "\">" + attr_text(t < g.texts.size() ? g.texts[t] : "") + "</text>\n";
        }
        out += "</g>\n";
    }
    if (!g.finished)
        out += "<text x=\"" + fmt(R, 1) + "\" y=\"20\" text-anchor=\"end\" fill=\"" + pal[2] +
               "\">not finished</text>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace view
