// Axes as drawn, the page's item stream, connection keys and text escaping.
#include "encode.h"

#include "rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace view {

namespace {

// Sequence numbers count modulo 2^32, so half of that circle, 2^31, and a quarter, 2^30, serve as
// limits: a raw span of at least 2^31 hints at a wrap, and a step under 2^30 is taken as ordinary
// progress.
constexpr double k2p30 = 1073741824.0;
constexpr double k2p31 = 2147483648.0;

// Changes ASCII letters only and ignores the locale, so the bytes of a UTF-8 character pass
// through untouched.
std::string lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

// Calls f(value&) for every value of one axis, in file order.
template <class F> void each_value(Graph& g, bool x_axis, F f)
{
    for (Item& it : g.items) {
        if (x_axis) {
            f(it.x1);
            if (is_line(it.kind))
                f(it.x2);
        } else {
            f(it.y1);
            if (is_line(it.kind))
                f(it.y2);
        }
    }
}

template <class F> void each_value(const Graph& g, bool x_axis, F f)
{
    // The cast is harmless because f receives a copy of each value, so it cannot write to the
    // const graph.
    each_value(const_cast<Graph&>(g), x_axis, [&](double& v) { f(double(v)); });
}

// Rewrites the graph's coordinates as well as describing them. The order matters: unwrap first,
// then copy the points' second coordinates, then measure, so that range, origin and scale all
// belong to the values encode_items will read.
Axis describe(Graph& g, bool x_axis)
{
    Axis a;
    Coord t = x_axis ? g.xtype : g.ytype;
    a.integer = t != Coord::Double && t != Coord::Dtime;
    if (a.integer && t == Coord::Unsigned && wants_unwrap(g, x_axis)) {
        a.unwrapped = true;
        Unwrapper u;
        each_value(g, x_axis, [&](double& v) { v = u(v); });
    }
    // A point's second coordinates repeat its first, as drawn.
    for (Item& it : g.items)
        if (!is_line(it.kind)) {
            // Done after unwrapping, which skips these fields for points; copied earlier, they
            // would keep the raw values. decode_items fills them the same way.
            it.x2 = it.x1;
            it.y2 = it.y1;
        }
    // The range, and for integers the greatest common divisor of every difference from the
    // first value: a value that the divisor so far divides (nearly all of them, in the graph
    // writer's files) costs one division, not a gcd.
    uint64_t gcd = 0;
    // For 1000, 2448, 3896 the origin is 1000 and the differences are 0, 1448 and 2896, so the
    // divisor ends at 1448 and the stream needs only the steps 0, 1, 2.
    each_value(g, x_axis, [&](double& v) {
        if (!a.any) {
            a.any = true;
            a.min = a.max = v;
            if (a.integer)
                a.origin = v;
        }
        a.min = std::min(a.min, v);
        a.max = std::max(a.max, v);
        if (a.integer && gcd != 1) {
            // Values may lie below the origin, hence the absolute difference. The divisor stays 0
            // until some value differs from the first, and once it reaches 1 it cannot shrink, so
            // the work stops.
            uint64_t d = uint64_t(std::fabs(v - a.origin));
            if (gcd == 0)
                gcd = d;
            else if (d % gcd != 0)
                gcd = std::gcd(gcd, d);
        }
    });
    // An empty axis, or one whose values are all equal, leaves the divisor at 0; scale 1 keeps
    // encode_items from dividing by zero.
    if (a.integer)
        a.scale = gcd == 0 ? 1 : double(gcd);
    return a;
}

}  // namespace

// Places each 32-bit value at the position nearest to a running reference. With the reference at
// 4294967000, raw 704 is 1000 further on modulo 2^32 and becomes 4294968000. Results depend on the
// order of calls, so one object serves one pass over one axis.
double Unwrapper::operator()(double raw)
{
    uint32_t v = uint32_t(raw);
    if (!started_) {
        started_ = true;
        ref_ = v;
        // The first value is the anchor and is returned as is. Later ones may fall below zero:
        // after a first value of 100, raw 4294967196 is a step of -200 and gives -100.
        ref_unwrapped_ = raw;
        return raw;
    }
    int32_t d = int32_t(v - ref_);  // serial difference, within [-2^31, 2^31)
    double u = ref_unwrapped_ + double(d);
    // A jump of 2^30 or more is still converted, but it does not move the reference, so one stray
    // value does not drag the following ones along.
    if (std::fabs(double(d)) < k2p30) {
        ref_ = v;
        ref_unwrapped_ = u;
    }
    return u;
}

bool wants_unwrap(const Graph& g, bool x_axis)
{
    if ((x_axis ? g.xtype : g.ytype) != Coord::Unsigned)
        return false;
    // A label settles the matter alone: without "sequence" in it the answer is no, whatever the
    // numbers look like. Only an unlabelled axis is judged by its values.
    const std::string& label = x_axis ? g.xlabel : g.ylabel;
    if (!label.empty())
        return lower(label).find("sequence") != std::string::npos;
    bool any = false;
    double lo = 0, hi = 0, ulo = 0, uhi = 0;
    // A trial run on copies. describe starts a fresh Unwrapper, which sees the same values in the
    // same order and so gives the same result.
    Unwrapper u;
    each_value(g, x_axis, [&](double v) {
        double w = u(v);
        if (!any) {
            any = true;
            lo = hi = v;
            ulo = uhi = w;
        }
        lo = std::min(lo, v), hi = std::max(hi, v);
        ulo = std::min(ulo, w), uhi = std::max(uhi, w);
    });
    // Both tests are needed: the raw values must spread over half the circle and the unwrapped
    // ones must be close together. The values 4294967000 and 704 span 4294966296 raw but 1000
    // unwrapped, so they count as wrapped.
    return any && hi - lo >= k2p31 && uhi - ulo < k2p30;
}

// Must run before encode_items on the same graph, since the origins and scales fit the rewritten
// coordinates.
Prepared prepare(Graph& g)
{
    Prepared p;
    p.x = describe(g, true);
    p.y = describe(g, false);
    return p;
}

// Writes the lowest digit first and adds kStreamMore to each character that has another after it.
// Zero still takes one character. A digit must stay below kStreamMore, because the reader
// recognises the last character by that comparison.
void put_varint(std::string& out, uint64_t v)
{
    constexpr uint64_t digit = (uint64_t(1) << kStreamDigitBits) - 1;
    while (v > digit) {
        out.push_back(char(kStreamBase + kStreamMore + int(v & digit)));
        v >>= kStreamDigitBits;
    }
    out.push_back(char(kStreamBase + int(v)));
}

// Writes the bit pattern in a fixed number of characters, lowest bits first, so the value returns
// exactly. Bits times characters must cover all 64, or the sign and exponent at the top would be
// lost.
void put_double(std::string& out, double v)
{
    constexpr uint64_t digit = (uint64_t(1) << kStreamDoubleBits) - 1;
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    for (int i = 0; i < kStreamDoubleChars; ++i) {
        out.push_back(char(kStreamBase + int(b & digit)));
        b >>= kStreamDoubleBits;
    }
}

// Integer coordinates go out as differences from the previous one on the same axis. With origin
// 1000 and scale 1448, the values 1000, 3896, 2448 become steps 0, 2, 1, differences 0, 2, -1 and
// zigzag codes 0, 4, 1.
std::string encode_items(const Graph& g, const Prepared& p)
{
    std::string out;
    out.reserve(g.items.size() * 10);
    // The colour and both previous steps start at zero here and in decode_items; the two must
    // agree, as the stream does not state them.
    int colour = 0;
    int64_t prev[2] = {0, 0};
    const Axis* axes[2] = {&p.x, &p.y};
    auto put = [&](int axis, double v) {
        const Axis& a = *axes[axis];
        if (!a.integer) {
            put_double(out, v);
            return;
        }
        // The scale divides every difference from the origin, so the quotient is whole and
        // rounding only converts it.
        int64_t q = int64_t(std::llround((v - a.origin) / a.scale));
        put_varint(out, zigzag(q - prev[axis]));
        prev[axis] = q;
    };
    for (const Item& it : g.items) {
        if (it.colour != colour) {
            colour = it.colour;
            put_varint(out, kStreamColourOp);
            put_varint(out, uint64_t(colour));
        }
        // Kinds and the colour operation share one number space. The decoder tests for the colour
        // operation first, so its number must not equal a kind's.
        put_varint(out, uint64_t(it.kind));
        put(0, it.x1);
        put(1, it.y1);
        if (is_line(it.kind)) {
            // The previous step is shared by both ends, so a line's second end is coded relative
            // to its first.
            put(0, it.x2);
            put(1, it.y2);
        }
        if (is_text(it.kind))
            put_varint(out, it.text);
    }
    return out;
}

namespace {

// Reads a stream as the page's script reads it; every failure is a stream that the script
// would refuse or read wrong.
class StreamReader {
public:
    // Keeps a view only: the caller's characters must outlive the reader.
    explicit StreamReader(std::string_view s) : s_(s) {}
    bool done() const { return pos_ >= s_.size(); }

    bool digit(int& c)
    {
        if (done())
            return fail("data ends early");
        c = s_[pos_++] - kStreamBase;
        return (c >= 0 && c < 2 * kStreamMore) || fail("bad data");
    }
    bool number(uint64_t& v)
    {
        v = 0;
        for (int shift = 0;; shift += kStreamDigitBits) {
            int c;
            if (!digit(c))
                return false;
            // Checked before the shift, because shifting a 64-bit value by 64 or more is
            // undefined.
            if (shift > 63)
                return fail("number too long");
            v |= uint64_t(c & (kStreamMore - 1)) << shift;
            if (c < kStreamMore)
                return true;
        }
    }
    bool real(double& v)
    {
        uint64_t b = 0;
        for (int i = 0; i < kStreamDoubleChars; ++i) {
            if (done())
                return fail("data ends early");
            int c = s_[pos_++] - kStreamBase;
            if (c < 0 || c >= (1 << kStreamDoubleBits))
                return fail("bad data");
            b |= uint64_t(c) << (kStreamDoubleBits * i);
        }
        memcpy(&v, &b, sizeof v);
        return true;
    }
    // An integer coordinate: the running sum of zigzag-coded differences, in the axis's unit.
    bool quantum(int64_t& q)
    {
        // An odd code is negative: 5 has magnitude 2 and means -3, so a sum of 10 becomes 7. Both
        // the difference and the sum are limited to what a double holds exactly, which also keeps
        // the addition from overflowing.
        uint64_t z;
        if (!number(z))
            return false;
        constexpr int64_t exact = int64_t(kStreamExact);
        uint64_t magnitude = z >> 1;
        if (magnitude > uint64_t(exact))
            return fail("difference beyond 2^53");
        q += (z & 1) ? -int64_t(magnitude) - 1 : int64_t(magnitude);
        return (q <= exact && q >= -exact) || fail("value beyond 2^53");
    }
    // Returns false so that a check can end in "|| fail(...)". Only the pointer is kept, so the
    // reason must be a string literal or live as long.
    bool fail(const char* why)
    {
        why_ = why;
        return false;
    }
    const char* why() const { return why_; }

private:
    std::string_view s_;
    size_t pos_ = 0;
    const char* why_ = "";
};

}  // namespace

// Mirrors encode_items and needs the same Prepared. Items are appended to out without clearing it;
// on failure those read so far remain, and why is set only then.
bool decode_items(std::string_view s, const Prepared& p, std::vector<DecodedItem>& out,
                  std::string& why)
{
    StreamReader r(s);
    int64_t q[2] = {0, 0};
    const Axis* axes[2] = {&p.x, &p.y};
    auto coord = [&](int axis, double& v) {
        const Axis& a = *axes[axis];
        if (!a.integer)
            return r.real(v);
        if (!r.quantum(q[axis]))
            return false;
        v = a.origin + double(q[axis]) * a.scale;
        return true;
    };
    uint8_t colour = 0;
    bool ok = true;
    while (ok && !r.done()) {
        uint64_t op;
        if (!(ok = r.number(op)))
            break;
        if (op == uint64_t(kStreamColourOp)) {
            uint64_t c = 0;
            ok = r.number(c) && (c < uint64_t(kColours) || r.fail("bad colour"));
            colour = uint8_t(c);
            continue;
        }
        // Tested before the cast, so that is_line and is_text see only known kinds.
        if (op >= uint64_t(Kind::Count)) {
            ok = r.fail("bad item");
            break;
        }
        DecodedItem it{Kind(op), colour, 0, 0, 0, 0, 0};
        ok = coord(0, it.x1) && coord(1, it.y1);
        // The else branch also runs after a failed read, without effect, as the item is then not
        // stored.
        if (ok && is_line(it.kind))
            ok = coord(0, it.x2) && coord(1, it.y2);
        else
            it.x2 = it.x1, it.y2 = it.y1;
        uint64_t text = 0;
        if (ok && is_text(it.kind))
            ok = r.number(text) && (text <= UINT32_MAX || r.fail("bad text"));
        it.text = uint32_t(text);
        if (ok)
            out.push_back(it);
    }
    if (!ok)
        why = r.why();
    return ok;
}

namespace {

bool letters(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

}  // namespace

// Shorter names come first, then alphabetical order, so "z" precedes "aa".
bool host_letters_before(std::string_view a, std::string_view b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Works on the text alone: "./a//b/x" gives "a/b", "/x" gives "/", and a bare name gives an empty
// string. A ".." step is kept.
std::string directory_of(std::string_view path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return "";
    std::string_view dir = path.substr(0, slash);
    std::string r = path[0] == '/' ? "/" : "";
    // the steps between slashes, less the empty and "." ones
    for (size_t i = 0; i <= dir.size();) {
        size_t j = std::min(dir.find('/', i), dir.size());
        std::string_view step = dir.substr(i, j - i);
        if (!step.empty() && step != ".") {
            if (!r.empty() && r.back() != '/')
                r += '/';
            r += step;
        }
        i = j + 1;
    }
    return r;
}

// Starts with the base name as both group and direction; each early return leaves that for a name
// that does not fit the connection pattern.
FileKey file_key(std::string_view file_name)
{
    size_t slash = file_name.rfind('/');
    std::string_view base =
        slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    FileKey k;
    k.dir = directory_of(file_name);
    k.group = std::string(base);
    k.direction = std::string(base);
    std::string_view stem = base, ext = graph_file_extension;
    // The strict comparison keeps a name that consists of the extension alone from becoming empty.
    if (stem.size() > ext.size() && stem.substr(stem.size() - ext.size()) == ext)
        stem.remove_suffix(ext.size());
    size_t us = stem.find(graph_kind_mark);
    if (us == std::string_view::npos)
        return k;
    std::string_view dir = stem.substr(0, us);
    size_t two = dir.find(graph_direction_join);
    if (two == std::string_view::npos)
        return k;
    std::string_view from = dir.substr(0, two), to = dir.substr(two + 1);
    if (!letters(from) || !letters(to) || from == to || us + 1 >= stem.size())
        return k;
    k.connection = true;
    k.direction = std::string(dir);
    k.kind = std::string(stem.substr(us + 1));
    auto join = [](std::string_view a, std::string_view b) {
        return std::string(a) + graph_direction_join + std::string(b);
    };
    // Ordering the two hosts gives both directions of a connection the same group, while direction
    // keeps the order in the name.
    k.group = host_letters_before(from, to) ? join(from, to) : join(to, from);
    return k;
}

// The hosts of a connection from one of its graph titles: "A_==>_B (time sequence graph)"
// gives "A ⇄ B".
std::string hosts_of_title(std::string_view title)
{
    std::string t(title);
    // Cuts at the last match, so an earlier one inside a host name survives.
    size_t paren = t.rfind(graph_title_tail_open);
    if (paren != std::string::npos)
        t.resize(paren);
    std::string_view separator = graph_title_separator;
    size_t arrow = t.find(separator);
    if (arrow == std::string::npos)
        return t;
    return t.substr(0, arrow) + " \xe2\x87\x84 " + t.substr(arrow + separator.size());
}

// Returns valid UTF-8 for any input. ASCII control characters, line breaks included, are dropped,
// and a tab becomes a space unless kept.
std::string clean_utf8(std::string_view s, bool keep_tabs)
{
    std::string r;
    r.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c == '\t')
                r.push_back(keep_tabs ? '\t' : ' ');
            else if (c >= 0x20 && c != 0x7f)
                r.push_back(char(c));
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        // Stray continuation bytes and leads that can begin no valid character match no branch,
        // leaving the length 0, which counts as broken.
        if (c >= 0xc2 && c <= 0xdf)
            len = 2, cp = c & 0x1f, min = 0x80;
        else if (c >= 0xe0 && c <= 0xef)
            len = 3, cp = c & 0x0f, min = 0x800;
        else if (c >= 0xf0 && c <= 0xf4)
            len = 4, cp = c & 0x07, min = 0x10000;
        // The length is checked first, so a character cut off at the end is never read past the
        // input.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range: e0 80 af decodes
        // to 0x2f, below the 0x800 that three bytes require.
        if (ok && (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)))
            ok = false;
        if (ok && cp >= 0x80 && cp < 0xa0)  // C1 controls
            ok = false;
        // Noncharacters, whole: U+FFFE and U+FFFF are not XML characters (an SVG that holds
        // one does not open); the others go the same way.
        if (ok && ((cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe)) {
            // The mask matches the last two code points of every plane, such as U+1FFFE.
            r += "\xef\xbf\xbd";
            i += len;
        } else if (ok) {
            r.append(s.substr(i, len));
            i += len;
        } else {
            r += "\xef\xbf\xbd";
            // Skips one byte only, so a good character after a broken lead survives: e2 41 gives a
            // replacement character and then "A".
            ++i;
        }
    }
    return r;
}

// Escapes both kinds of quote, so the result also fits inside a quoted attribute. Text that is
// already escaped would be escaped again.
std::string html_escape(std::string_view s)
{
    std::string r;
    r.reserve(s.size() + 8);
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        case '\'': r += "&#39;"; break;
        default: r.push_back(c);
        }
    }
    return r;
}

std::string json_string(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string r = "\"";
    r.reserve(s.size() + 2);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            r.push_back('\\');
            r.push_back(char(c));
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            r += "\\u00";
            r.push_back(hex[c >> 4]);
            r.push_back(hex[c & 15]);
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
            // U+2028 and U+2029 are legal in JSON but ended a line in older JavaScript strings.
            // Their bytes differ only in the last bit of the third.
            r += (static_cast<unsigned char>(s[i + 2]) == 0xa8) ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            r.push_back(char(c));
        }
    }
    return r + "\"";
}

std::string number_text(double v)
{
    // Gives the shortest text that reads back as the same double, whatever the locale. Infinities
    // and NaN come out as words, not as JSON numbers.
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc())
        return "0";
    return std::string(buf, p);
}

// NaN marks text that read_finite refuses; test for it with isnan, since NaN equals nothing,
// itself included.
double finite_number(std::string_view t)
{
    double v = 0;
    return read_finite(t, v) ? v : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace view
