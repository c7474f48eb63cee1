// Ranges, ticks and time texts of the SVG, by the rules the page's script follows too.
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "encode.h"
#include "rules.h"

namespace view {

namespace {

// 10^k, correctly rounded, infinite beyond the largest double and 0 below the smallest, as
// the script's Number("1eK") reads it.
double power10(int k)
{
    char text[16];
    snprintf(text, sizeof text, "1e%d", k);
    return strtod(text, nullptr);
}

}  // namespace

void padded(double& lo, double& hi)
{
    lo = std::clamp(lo, -kFar, kFar);
    hi = std::clamp(hi, -kFar, kFar);
    if (!(hi > lo)) {
        double d = std::max(kPadSingleMin, std::fabs(lo) * kPadSingleRelative);
        lo -= d, hi += d;
    }
    double m = (hi - lo) * kPadFraction;
    lo -= m, hi += m;
}

std::vector<Tick> ticks(double lo, double hi, int want, double min_step)
{
    std::vector<Tick> r;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi))
        return r;
    double raw = std::max((hi - lo) / std::max(1, want), min_step);
    if (!(raw > 0) || !std::isfinite(raw))
        return r;
    // the power of ten at or below raw, found exactly (no logarithm decides it), so that the
    // page's script finds the same ticks
    int k = int(std::floor(std::log10(raw)));
    while (k > -400 && power10(k) > raw)
        --k;
    while (power10(k + 1) <= raw)
        ++k;
    double p = power10(k);
    double m = std::end(kTickSteps)[-1];
    for (double s : kTickSteps)
        if (s * p >= raw) {
            m = s;
            break;
        }
    double step = m * p;
    // A range too wide for a step, or so narrow that its step is no number (below the
    // smallest double), has no ticks.
    if (!(step > 0) || !std::isfinite(step))
        return r;
    int decimals = std::max(0, -(k + int(std::floor(std::log10(m) + kTickEpsilon))));
    double first = std::ceil(lo / step - kTickEpsilon);
    for (int i = 0; i < kTickCap; ++i) {
        double v = (first + i) * step;
        // past the range, or at a size where a step no longer changes the value
        if (v > hi + step * kTickEpsilon || (!r.empty() && !(v > r.back().value)))
            break;
        r.push_back({v, tick_label(v, decimals)});
    }
    return r;
}

double tick_min_step(Coord c)
{
    switch (c) {
    case Coord::Signed:
    case Coord::Unsigned: return kTickMinStepInteger;
    case Coord::Timeval: return kTickMinStepInteger * 1e-6;
    case Coord::Double:
    case Coord::Dtime: return 0;
    }
    return 0;
}

std::string tick_label(double v, int decimals)
{
    if (std::fabs(v) >= kTickShortestFrom)
        return number_text(v);
    decimals = std::clamp(decimals, 0, kTickMaxDecimals);
    // The exact decimal value of |v| (a double's fraction has at most 1074 digits), then
    // rounded by its first dropped digit: a tie goes away from zero, as in toFixed.
    char exact[1200];
    snprintf(exact, sizeof exact, "%.1080f", std::fabs(v));
    std::string digits = exact;
    size_t point = digits.find('.');
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, size_t(decimals));
    if (digits[point + 1 + size_t(decimals)] >= '5') {
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9')
            kept[--i] = '0';
        if (i == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i - 1];
    }
    std::string s = kept.substr(0, kept.size() - size_t(decimals));
    if (decimals > 0)
        s += "." + kept.substr(kept.size() - size_t(decimals));
    bool zero = std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '.'; });
    return v < 0 && !zero ? "-" + s : s;
}

std::string utc_text(double us)
{
    // rounded to the microsecond (half up, as Math.round) before the split, so that the
    // fraction stays below 10^6
    double t = std::floor(us);
    if (us - t >= 0.5)
        t += 1;
    double s = std::floor(t / 1e6);
    long long day = (long long)std::fmod(s, 86400.0);
    if (day < 0)
        day += 86400;
    long long frac = (long long)(t - s * 1e6);
    char b[64];
    snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%06lld", day / 3600, day / 60 % 60, day % 60, frac);
    return b;
}

}  // namespace view
