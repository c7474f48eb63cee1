// Splitting saved reports by connection, and reading each connection's facts from its brief
// row and its long report.
#include "report.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "encode.h"

namespace view {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number written whole as the reports write them ("142", "0.5", "295195"); NaN for any
// other text ("NA", "1/1", "Y").
double number_of(std::string_view t)
{
    if (t.empty() || !(is_digit(t[0]) || t[0] == '-'))
        return kUnknown;
    return finite_number(t);
}

// The first run of characters that are not blanks, from `at`.
std::string_view token_at(std::string_view s, size_t at)
{
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
        ++at;
    size_t end = at;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t')
        ++end;
    return at < s.size() ? s.substr(at, end - at) : std::string_view();
}

// The connection key of a brief row ("N: ... (x2y) ..."), with where its parentheses open
// and close; empty when the line is no brief row.
struct BriefKey {
    std::string key;
    size_t open = 0, close = 0;
};

BriefKey brief_key(std::string_view t)
{
    size_t i = 0;
    while (i < t.size() && is_digit(t[i]))
        ++i;
    if (i == 0 || i >= t.size() || t[i] != ':')
        return {};
    for (size_t open = t.find('(', i); open != std::string_view::npos;
         open = t.find('(', open + 1)) {
        size_t close = t.find(')', open);
        if (close == std::string_view::npos)
            break;
        std::string_view in = t.substr(open + 1, close - open - 1);
        FileKey k = file_key(std::string(in) + "_x.xpl");
        if (k.connection)
            return {k.group, open, close};
    }
    return {};
}

// A brief row's facts: "N: A - B (a2b)  P>  Q<  (complete)  (reset)".
Facts brief_facts(std::string_view t, const BriefKey& k)
{
    Facts f;
    f.number = number_of(t.substr(0, t.find(':')));
    std::string_view ends = trim(t.substr(t.find(':') + 1, k.open - t.find(':') - 1));
    size_t dash = ends.find(" - ");
    if (dash != std::string_view::npos) {
        f.a = std::string(trim(ends.substr(0, dash)));
        f.b = std::string(trim(ends.substr(dash + 3)));
    }
    f.complete = 0;
    f.reset = 0;
    std::string_view rest = t.substr(k.close + 1);
    for (size_t at = 0;;) {
        std::string_view tok = token_at(rest, at);
        if (tok.empty())
            break;
        at = size_t(tok.data() - rest.data()) + tok.size();
        if (tok.back() == '>')
            f.pkts[0] = number_of(tok.substr(0, tok.size() - 1));
        else if (tok.back() == '<')
            f.pkts[1] = number_of(tok.substr(0, tok.size() - 1));
        else if (tok == "(complete)")
            f.complete = 1;
        else if (tok == "(reset)")
            f.reset = 1;
    }
    return f;
}

// The letter of a long report's "host a:" line, or empty.
std::string host_letter(std::string_view line)
{
    std::string_view t = trim(line);
    if (t.substr(0, 5) != "host ")
        return {};
    t.remove_prefix(5);
    size_t i = 0;
    while (i < t.size() && is_lower(t[i]))
        ++i;
    if (i == 0 || i >= t.size() || t[i] != ':')
        return {};
    return std::string(t.substr(0, i));
}

// "H:MM:SS.ffffff" in seconds.
double elapsed_of(std::string_view t)
{
    size_t c1 = t.find(':'), c2 = c1 == std::string_view::npos ? c1 : t.find(':', c1 + 1);
    if (c2 == std::string_view::npos)
        return kUnknown;
    double h = number_of(t.substr(0, c1)), m = number_of(t.substr(c1 + 1, c2 - c1 - 1)),
           s = number_of(t.substr(c2 + 1));
    return h * 3600 + m * 60 + s;  // NaN when any part is not a number
}

// A row of the long report's table: the same label in both cells, "label: value unit", the
// first direction's cell first. False for any other line.
bool table_row(std::string_view line, std::string_view& label, std::string_view& left,
               std::string_view& right)
{
    std::string_view t = line;
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    size_t colon = t.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    label = t.substr(0, colon);
    std::string key = std::string(label) + ":";
    size_t second = t.find(key, colon + 1);
    if (second == std::string_view::npos)
        return false;
    left = token_at(t.substr(0, second), colon + 1);
    right = token_at(t, second + key.size());
    return true;
}

// What the long report's lines of one connection say.
class BlockFacts {
public:
    Facts f;

    void line(std::string_view line)
    {
        std::string_view t = trim(line);
        std::string_view label, left, right;
        if (t.substr(0, 11) == "connection ") {
            f.number = number_of(trim(t.substr(11, t.size() - 12)));
        } else if (!host_letter(line).empty()) {
            std::string_view at = trim(t.substr(t.find(':') + 1));
            (hosts_++ == 0 ? f.a : f.b) = std::string(at);
        } else if (t.substr(0, 14) == "complete conn:") {
            std::string_view v = token_at(t, 14);
            f.reset = v == "RESET" ? 1 : 0;
            if (v != "RESET")
                f.complete = v == "yes" ? 1 : 0;
        } else if (t.substr(0, 13) == "elapsed time:") {
            f.duration = elapsed_of(token_at(t, 13));
        } else if (table_row(line, label, left, right)) {
            cells(label, number_of(left), number_of(right));
        }
    }

private:
    // The rows the table shows, by label.
    void cells(std::string_view label, double l, double r)
    {
        static const struct {
            const char* label;
            double (Facts::*pair)[2];
        } kRows[] = {{"total packets", &Facts::pkts},    {"unique bytes sent", &Facts::bytes},
                     {"rexmt data pkts", &Facts::rexmt}, {"outoforder pkts", &Facts::ooo},
                     {"throughput", &Facts::tput},       {"RTT samples", &Facts::rtt_samples},
                     {"RTT avg", &Facts::rtt_avg},       {"RTT max", &Facts::rtt_max},
                     {"RTT min", &Facts::rtt_min}};
        for (const auto& row : kRows)
            if (label == row.label) {
                (f.*row.pair)[0] = l;
                (f.*row.pair)[1] = r;
            }
    }

    int hosts_ = 0;
};

// What a losses and limits section says: its rows as the long report's (other labels, so
// that its "RTT max", the largest round trip under load, is not taken for the report's),
// and each direction's verdict ("\ta->b verdict:  congestion limited").
class DiagFacts {
public:
    Facts f;

    void line(std::string_view line)
    {
        std::string_view t = trim(line);
        std::string_view label, left, right;
        for (int d = 0; d < 2; ++d) {
            std::string_view head = d == 0 ? "a->b verdict:" : "b->a verdict:";
            if (t.substr(0, head.size()) == head) {
                f.verdict[d] = std::string(trim(t.substr(head.size())));
                return;
            }
        }
        if (!host_letter(line).empty()) {
            std::string_view at = trim(t.substr(t.find(':') + 1));
            (hosts_++ == 0 ? f.a : f.b) = std::string(at);
        } else if (table_row(line, label, left, right)) {
            double(*pair)[2] = label == "timeouts"          ? &f.timeouts
                               : label == "unneeded rexmts" ? &f.unneeded
                                                            : nullptr;
            if (pair) {
                (*pair)[0] = number_of(left);
                (*pair)[1] = number_of(right);
            }
        }
    }

private:
    int hosts_ = 0;
};

// The number of a losses and limits section's first line ("connection 3 losses and
// limits:"): 0 for such a line without a connection number, NaN for any other line.
double diag_section_number(std::string_view t)
{
    constexpr std::string_view head = "connection ", tail = " losses and limits:";
    if (t.size() <= head.size() + tail.size() || t.substr(0, head.size()) != head ||
        t.substr(t.size() - tail.size()) != tail)
        return kUnknown;
    double n = number_of(t.substr(head.size(), t.size() - head.size() - tail.size()));
    return n >= 1 && n == std::floor(n) && n < 4294967296.0 ? n : 0;
}

// The host letters of a number as segscope gives them: 0 "a", 25 "z", 26 "ba" (base 26).
std::string letters_of(uint64_t ix)
{
    std::string r;
    do {
        r.insert(r.begin(), char('a' + ix % 26));
        ix /= 26;
    } while (ix != 0);
    return r;
}

void take(double& to, double from)
{
    if (std::isnan(to))
        to = from;
}

}  // namespace

void Facts::merge(const Facts& o)
{
    take(number, o.number);
    if (a.empty() && b.empty()) {
        a = o.a;
        b = o.b;
    }
    for (int d = 0; d < 2; ++d) {
        take(pkts[d], o.pkts[d]);
        take(bytes[d], o.bytes[d]);
        take(rexmt[d], o.rexmt[d]);
        take(ooo[d], o.ooo[d]);
        take(tput[d], o.tput[d]);
        take(rtt_samples[d], o.rtt_samples[d]);
        take(rtt_avg[d], o.rtt_avg[d]);
        take(rtt_max[d], o.rtt_max[d]);
        take(rtt_min[d], o.rtt_min[d]);
        if (verdict[d].empty())
            verdict[d] = o.verdict[d];
        take(timeouts[d], o.timeouts[d]);
        take(unneeded[d], o.unneeded[d]);
    }
    take(ip_version, o.ip_version);
    if (community_id.empty())
        community_id = o.community_id;
    take(duration, o.duration);
    // the long report's "RESET" does not say whether the connection was complete; the
    // brief row does
    if (complete < 0)
        complete = o.complete;
    if (reset < 0)
        reset = o.reset;
}

std::vector<ReportEntry> parse_report(std::string_view text)
{
    std::vector<ReportEntry> out;
    std::unordered_map<std::string, size_t> index;   // key -> position in out
    std::unordered_map<double, std::string> key_of;  // connection number -> key, as seen so far
    auto entry = [&](const std::string& key) -> ReportEntry& {
        auto [it, fresh] = index.emplace(key, out.size());
        if (fresh)
            out.push_back({key, {}, {}, {}, {}});
        return out[it->second];
    };
    std::string block, first, second;
    BlockFacts facts;
    DiagFacts diag_facts;
    double diag = kUnknown;  // the number of the losses and limits section being read
    bool in_block = false;
    auto finish = [&]() {
        if (in_block && diag > 0) {
            // its connection's key as the reports before it gave it, else as segscope
            // names connection N: the letters 2N - 2 and 2N - 1
            auto known = key_of.find(diag);
            uint64_t ix = 2 * (uint64_t(diag) - 1);
            ReportEntry& e = entry(
                known != key_of.end() ? known->second : letters_of(ix) + "2" + letters_of(ix + 1));
            e.block += block;
            e.facts.merge(diag_facts.f);
        } else if (in_block && std::isnan(diag) && !first.empty() && !second.empty()) {
            FileKey k = file_key(first + "2" + second + "_x.xpl");
            if (k.connection) {
                ReportEntry& e = entry(k.group);
                e.block += block;
                e.facts.merge(facts.f);
                if (!std::isnan(facts.f.number))
                    key_of[facts.f.number] = k.group;
            }
        }
        in_block = false;
        diag = kUnknown;
        block.clear();
        first.clear();
        second.clear();
        facts = BlockFacts();
        diag_facts = DiagFacts();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view t = trim(line);
        if (t.substr(0, 11) == "connection " && !t.empty() && t.back() == ':') {
            finish();
            in_block = true;
            diag = diag_section_number(t);
        }
        if (in_block) {
            if (t.substr(0, 4) == "====") {
                finish();
                continue;
            }
            block.append(line);
            block.push_back('\n');
            if (!std::isnan(diag)) {
                diag_facts.line(line);
                continue;
            }
            facts.line(line);
            std::string h = host_letter(line);
            if (!h.empty()) {
                if (first.empty())
                    first = h;
                else if (second.empty())
                    second = h;
            }
            continue;
        }
        BriefKey k = brief_key(t);
        if (!k.key.empty()) {
            ReportEntry& e = entry(k.key);
            Facts bf = brief_facts(t, k);
            if (!std::isnan(bf.number))
                key_of[bf.number] = k.key;
            if (e.brief.empty()) {
                e.brief = std::string(t);
                e.facts.merge(bf);
            }
        }
    }
    finish();
    return out;
}

}  // namespace view
