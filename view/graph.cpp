// Reading a graph file. Every byte is reached through string_view operations on the file's
// contents, so a line may be any length and hold any bytes; numbers are read with
// std::from_chars, which stops at the end of its token.
#include "graph.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace view {

const char* coord_name(Coord c)
{
    switch (c) {
    case Coord::Double: return "double";
    case Coord::Signed: return "signed";
    case Coord::Unsigned: return "unsigned";
    case Coord::Timeval: return "timeval";
    case Coord::Dtime: return "dtime";
    }
    return "?";
}

namespace {

constexpr size_t kMaxTokens = 8;
// Beyond this many messages a file's further errors are only counted.
constexpr size_t kMaxErrors = 1000;
// Integers in the page's script are doubles: coordinates stay within 2^52, so that every
// difference of two of them is exact too.
constexpr double kMaxExact = 4503599627370496.0;

struct Tokens {
    std::string_view t[kMaxTokens];
    size_t n = 0;
    bool overflow = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

Tokens split(std::string_view line)
{
    Tokens r;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i]))
            ++i;
        if (i == line.size())
            break;
        size_t j = i;
        while (j < line.size() && !is_space(line[j]))
            ++j;
        if (r.n == kMaxTokens) {
            r.overflow = true;
            break;
        }
        r.t[r.n++] = line.substr(i, j - i);
        i = j;
    }
    return r;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// A token or line shown in a message: printable ASCII only, and not too long.
std::string shown(std::string_view tok)
{
    std::string s = "'";
    size_t n = 0;
    for (char c : tok) {
        if (++n > 40) {
            s += "...";
            break;
        }
        unsigned char u = static_cast<unsigned char>(c);
        s += (u >= 0x20 && u < 0x7f) ? c : '?';
    }
    return s + "'";
}

bool coord_type(std::string_view t, Coord& c)
{
    static constexpr struct {
        const char* name;
        Coord c;
    } names[] = {{"double", Coord::Double},
                 {"signed", Coord::Signed},
                 {"unsigned", Coord::Unsigned},
                 {"timeval", Coord::Timeval},
                 {"dtime", Coord::Dtime}};
    for (auto& n : names)
        if (t == n.name) {
            c = n.c;
            return true;
        }
    return false;
}

// A colour by name or by number (0 to 8).
bool colour(std::string_view t, uint8_t& c)
{
    for (int i = 0; i < kColours; ++i)
        if (t == plot_color_names[i]) {
            c = uint8_t(i);
            return true;
        }
    if (t.size() == 1 && t[0] >= '0' && t[0] < char('0' + kColours)) {
        c = uint8_t(t[0] - '0');
        return true;
    }
    return false;
}

bool all_digits(std::string_view t)
{
    if (t.empty())
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A decimal integer with an optional sign; false if not one or out of int64's range.
bool integer(std::string_view t, bool allow_minus, int64_t& v)
{
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || (allow_minus && t[0] == '-'))) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    if (!all_digits(t))
        return false;
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), u);
    if (ec != std::errc() || p != t.data() + t.size() || u > uint64_t(INT64_MAX))
        return false;
    v = neg ? -int64_t(u) : int64_t(u);
    return true;
}

bool real(std::string_view t, double& v)
{
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    if (t.empty() || t.size() > 300)
        return false;
    return read_finite(t, v);
}

// One coordinate in the axis's type; on failure `why` says what is wrong.
bool coordinate(Coord c, std::string_view t, double& v, const char*& why)
{
    switch (c) {
    case Coord::Double:
    case Coord::Dtime: why = "not a number"; return real(t, v);
    case Coord::Signed: {
        int64_t i;
        why = "not a signed integer";
        if (!integer(t, true, i))
            return false;
        why = "integer out of range";
        if (double(i) > kMaxExact || double(i) < -kMaxExact)
            return false;
        v = double(i);
        return true;
    }
    case Coord::Unsigned: {
        int64_t i;
        why = "not an unsigned integer";
        if (!integer(t, false, i))
            return false;
        why = "unsigned value beyond 32 bits";
        if (i > int64_t(UINT32_MAX))
            return false;
        v = double(i);
        return true;
    }
    case Coord::Timeval: {
        // seconds, optionally a point and a decimal fraction; kept to the microsecond
        why = "not a time (seconds.fraction)";
        bool neg = false;
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
            neg = t[0] == '-';
            t.remove_prefix(1);
        }
        size_t dot = t.find('.');
        std::string_view sec = t.substr(0, dot);
        std::string_view frac =
            dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
        if (!all_digits(sec) ||
            (dot != std::string_view::npos && !frac.empty() && !all_digits(frac)))
            return false;
        int64_t s;
        if (!integer(sec, false, s) || s > int64_t(UINT32_MAX)) {
            why = "time out of range";
            return false;
        }
        int64_t us = 0;
        for (size_t i = 0; i < 6; ++i)
            us = us * 10 + (i < frac.size() ? frac[i] - '0' : 0);
        double r = double(s * 1000000 + us);
        v = neg ? -r : r;
        return true;
    }
    }
    return false;
}

struct Command {
    const char* name;
    Kind kind;
    int points;  // 1 or 2
};

constexpr Command kCommands[] = {
    {"line", Kind::Line, 2},
    {"dline", Kind::Dline, 2},
    {"dot", Kind::Dot, 1},
    {".", Kind::Dot, 1},
    {"plus", Kind::Plus, 1},
    {"+", Kind::Plus, 1},
    {"x", Kind::Cross, 1},
    {"box", Kind::Box, 1},
    {"diamond", Kind::Diamond, 1},
    {"uarrow", Kind::UArrow, 1},
    {"darrow", Kind::DArrow, 1},
    {"larrow", Kind::LArrow, 1},
    {"rarrow", Kind::RArrow, 1},
    {"utick", Kind::UTick, 1},
    {"dtick", Kind::DTick, 1},
    {"ltick", Kind::LTick, 1},
    {"rtick", Kind::RTick, 1},
    {"htick", Kind::HTick, 1},
    {"vtick", Kind::VTick, 1},
    {"atext", Kind::AText, 1},
    {"btext", Kind::BText, 1},
    {"ltext", Kind::LText, 1},
    {"rtext", Kind::RText, 1},
    {"ctext", Kind::CText, 1},
    {"invisible", Kind::Invisible, 1},
};

const Command* find_command(std::string_view t)
{
    for (auto& c : kCommands)
        if (t == c.name)
            return &c;
    return nullptr;
}

// Walks the lines of the contents; a final line without its line feed still counts.
class Lines {
public:
    explicit Lines(std::string_view d) : d_(d) {}
    bool next(std::string_view& line)
    {
        if (pos_ >= d_.size())
            return false;
        size_t nl = d_.find('\n', pos_);
        size_t end = nl == std::string_view::npos ? d_.size() : nl;
        line = d_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos_ = nl == std::string_view::npos ? d_.size() : nl + 1;
        ++number_;
        return true;
    }
    size_t number() const { return number_; }

private:
    std::string_view d_;
    size_t pos_ = 0;
    size_t number_ = 0;
};

class Parser {
public:
    Parser(Graph& g, std::string_view data) : g_(g), lines_(data) {}

    void run()
    {
        std::string_view line;
        while (lines_.next(line)) {
            Tokens tk = split(line);
            if (tk.n == 0)
                continue;
            if (!g_.header) {
                // The Debian viewer's demo.7 begins with "new_plotter", which that viewer
                // passes over before the coordinate types.
                if (!(tk.n == 1 && tk.t[0] == "new_plotter"))
                    header(tk, line);
                continue;
            }
            if (tk.t[0] == "go") {
                g_.finished = true;
                while (lines_.next(line))
                    if (split(line).n != 0) {
                        error("lines after \"go\" are not read");
                        break;
                    }
                return;
            }
            command(tk);
        }
        if (!g_.header && error_count(g_) == 0)
            error(lines_.number() == 0 ? 1 : lines_.number(),
                  lines_.number() == 0 ? "empty file" : "no coordinate types line");
    }

private:
    void error(size_t line, std::string what)
    {
        if (g_.errors.size() < kMaxErrors)
            g_.errors.push_back({line, std::move(what)});
        else
            ++g_.errors_unlisted;
    }
    void error(std::string what) { error(lines_.number(), std::move(what)); }

    void header(const Tokens& tk, std::string_view line)
    {
        Coord x, y;
        if (tk.n == 2 && !tk.overflow && coord_type(tk.t[0], x) && coord_type(tk.t[1], y)) {
            g_.xtype = x;
            g_.ytype = y;
            g_.header = true;
            return;
        }
        error("expected the coordinate types (two of double, signed, unsigned, timeval, "
              "dtime), found " +
              shown(trimmed(line)));
    }

    // The line after a title, label, units or text command.
    bool text_line(std::string_view& text, const char* what)
    {
        size_t at = lines_.number();
        if (!lines_.next(text)) {
            error(at, std::string(what) + " without its text line (end of file)");
            return false;
        }
        return true;
    }

    uint32_t text_index(std::string_view t)
    {
        auto it = text_ix_.find(std::string(t));
        if (it != text_ix_.end())
            return it->second;
        uint32_t ix = uint32_t(g_.texts.size());
        g_.texts.emplace_back(t);
        text_ix_.emplace(g_.texts.back(), ix);
        return ix;
    }

    // One command line after the coordinate types: a label, a colour, the aspect ratio or a
    // drawing command.
    void command(const Tokens& tk)
    {
        std::string_view name = tk.t[0];
        uint8_t c;
        if (label(name))
            return;
        if (tk.n == 1 && colour(name, c))
            colour_ = c;
        else if (name == "aspect_ratio")
            aspect_ratio(tk);
        else if (const Command* cmd = find_command(name))
            drawing(*cmd, tk);
        else
            error("unknown command " + shown(name));
    }

    // A title, label or units command: the next line is its text.
    bool label(std::string_view name)
    {
        static const struct {
            const char* name;
            std::string Graph::*text;
        } kLabels[] = {{"title", &Graph::title},
                       {"xlabel", &Graph::xlabel},
                       {"ylabel", &Graph::ylabel},
                       {"xunits", &Graph::xunits},
                       {"yunits", &Graph::yunits}};
        for (const auto& l : kLabels)
            if (name == l.name) {
                std::string_view text;
                if (text_line(text, l.name))
                    (g_.*l.text).assign(text);
                return true;
            }
        return false;
    }

    void aspect_ratio(const Tokens& tk)
    {
        double r;
        if (tk.n != 2 || !real(tk.t[1], r) || !(r > 0))
            error("aspect_ratio needs one positive number");
        else
            g_.aspect_ratio = r;
    }

    // A drawing command: its coordinates, an optional colour of its own, and for a text
    // command the text on the next line. A line with an error gives no item.
    void drawing(const Command& cmd, const Tokens& tk)
    {
        size_t want = 1 + 2 * size_t(cmd.points);
        if (tk.n < want) {
            error(std::string(cmd.name) + " needs " + (cmd.points == 2 ? "four" : "two") +
                  " coordinates");
            // a text command's text line belongs to it all the same
            if (is_text(cmd.kind)) {
                std::string_view text;
                text_line(text, cmd.name);
            }
            return;
        }
        Item it{cmd.kind, colour_, 0, 0, 0, 0, 0};
        bool ok = item_colour(cmd, tk, want, it) && coordinates(cmd, tk, want, it);
        if (cmd.points == 1) {
            it.x2 = it.x1;
            it.y2 = it.y1;
        }
        if (is_text(cmd.kind)) {
            std::string_view text;
            if (!text_line(text, cmd.name))
                return;
            if (ok)
                it.text = text_index(text);
        }
        if (!ok)
            return;
        g_.items.push_back(it);
        if (cmd.kind != Kind::Invisible)
            ++g_.drawn;
    }

    // The token after the coordinates, if any: a colour for this item alone.
    bool item_colour(const Command& cmd, const Tokens& tk, size_t want, Item& it)
    {
        if (tk.n > want + 1 || tk.overflow) {
            error(std::string(cmd.name) + ": unexpected " + shown(tk.t[want + 1]));
            return false;
        }
        if (tk.n == want + 1 && !colour(tk.t[want], it.colour)) {
            error(std::string(cmd.name) + ": unknown colour " + shown(tk.t[want]));
            return false;
        }
        return true;
    }

    bool coordinates(const Command& cmd, const Tokens& tk, size_t want, Item& it)
    {
        double* v[4] = {&it.x1, &it.y1, &it.x2, &it.y2};
        for (size_t i = 0; i + 1 < want; ++i) {
            const char* why = "";
            Coord ct = i % 2 == 0 ? g_.xtype : g_.ytype;
            if (!coordinate(ct, tk.t[i + 1], *v[i], why)) {
                error(std::string(cmd.name) + ": " + (i % 2 == 0 ? "x" : "y") + " " +
                      shown(tk.t[i + 1]) + " is " + why + " (" + coord_name(ct) + ")");
                return false;
            }
        }
        return true;
    }

    Graph& g_;
    Lines lines_;
    uint8_t colour_ = 0;  // white, until a colour line says otherwise
    std::unordered_map<std::string, uint32_t> text_ix_;
};

}  // namespace

bool read_finite(std::string_view t, double& v)
{
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (p != t.data() + t.size() || t.empty())
        return false;
    if (ec == std::errc::result_out_of_range) {
        // Values too small for a normal double (as in "1.32779e-315") are kept as strtod
        // reads them; values too large are refused below.
        v = strtod(std::string(t).c_str(), nullptr);
    } else if (ec != std::errc()) {
        return false;
    }
    return std::isfinite(v);
}

Graph parse_graph(std::string_view file, std::string_view data)
{
    Graph g;
    g.file = std::string(file);
    Parser(g, data).run();
    return g;
}

}  // namespace view
