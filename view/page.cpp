// The page: the template page.html with its slots filled in: the table of connections (one
// row of facts for each, from its reports and its graphs), the files not read, and the data
// of each connection (its report and its graphs' descriptions and item streams) joined into
// units, inside the page or as the data files of a folder. The embedded script draws a
// connection's graphs from its data when it is opened.
#include "page.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "assets.h"
#include "encode.h"
#include "rules.h"

namespace view {

namespace {

// A connection's graphs in the order of the graph kinds, other files' kinds after them.
int kind_rank(const std::string& kind)
{
    int k = 0;
    while (k < GRAPH_KINDS && kind != graph_kinds[k].key)
        ++k;
    return k;
}

bool group_before(const PageGroup& a, const PageGroup& b)
{
    if (a.connection != b.connection)
        return a.connection;
    if (a.dir != b.dir)
        return a.dir < b.dir;
    return a.connection && host_letters_before(a.key, b.key);
}

// Every text from the files, their names and the reports reaches the page through these:
// the page declares UTF-8, so each is cleaned to valid UTF-8 first, then escaped.
std::string text(std::string_view s) { return html_escape(clean_utf8(s)); }
std::string json_text(std::string_view s) { return json_string(clean_utf8(s)); }

// A number of the table, or null when it is not known.
std::string json_number(double v) { return std::isfinite(v) ? number_text(v) : "null"; }

std::string axis_json(const Axis& a)
{
    std::string r = "{\"i\":";
    r += a.integer ? "1" : "0";
    r += ",\"u\":";
    r += a.unwrapped ? "1" : "0";
    r += ",\"o\":" + number_text(a.origin);
    r += ",\"s\":" + number_text(a.scale);
    r += ",\"lo\":" + number_text(a.any ? a.min : 0);
    r += ",\"hi\":" + number_text(a.any ? a.max : 0);
    r += "}";
    return r;
}

// The stream as a JSON string: of its characters ('?' to '~') only the backslash needs a
// second one.
void put_stream(std::string& out, std::string_view s)
{
    out += '"';
    size_t from = 0;
    for (size_t at; (at = s.find('\\', from)) != std::string_view::npos; from = at + 1) {
        out.append(s.substr(from, at + 1 - from));
        out += '\\';
    }
    out.append(s.substr(from));
    out += '"';
}

std::string base_name(const std::string& file) { return file.substr(file.rfind('/') + 1); }

// The two ends of a graph's title "A_==>_B (kind)": false for a title of another form.
bool title_ends(std::string_view title, std::string& from, std::string& to)
{
    size_t paren = title.rfind(graph_title_tail_open);
    if (paren != std::string_view::npos)
        title = title.substr(0, paren);
    std::string_view sep = graph_title_separator;
    size_t arrow = title.find(sep);
    if (arrow == std::string_view::npos)
        return false;
    from = std::string(title.substr(0, arrow));
    to = std::string(title.substr(arrow + sep.size()));
    return true;
}

std::string_view asset(const unsigned char* bytes, size_t size)
{
    return {reinterpret_cast<const char*>(bytes), size};
}

// The template's text up to each slot, and the slot's name ("" after the last one).
struct Piece {
    std::string_view text;
    std::string_view slot;
};

std::vector<Piece> template_pieces(std::string_view t)
{
    std::vector<Piece> r;
    for (;;) {
        size_t open = t.find("{{");
        size_t close = open == std::string_view::npos ? open : t.find("}}", open + 2);
        if (close == std::string_view::npos) {
            r.push_back({t, {}});
            return r;
        }
        r.push_back({t.substr(0, open), t.substr(open + 2, close - open - 2)});
        t.remove_prefix(close + 2);
    }
}

// The fields of a row of the table, in the order each row lists them (the page's script
// reads the names from the table's "keys").
const char* const kRowKeys[] = {
    "label",        "num",         "a",          "b",          "pkts_ab",     "pkts_ba",
    "bytes_ab",     "bytes_ba",    "rexmt_ab",   "rexmt_ba",   "ooo_ab",      "ooo_ba",
    "rtt_avg",      "rtt_max",     "tput_ab",    "tput_ba",    "dur",         "state",
    "graphs",       "items",       "errors",     "unfinished", "rtt_min",     "ip_version",
    "community_id", "verdict",     "verdict_ab", "verdict_ba", "timeouts_ab", "timeouts_ba",
    "unneeded_ab",  "unneeded_ba", "u"};

// The state of a connection as the table shows it.
std::string state_text(const Facts& f)
{
    if (f.reset == 1)
        return f.complete == 1 ? "complete reset" : "reset";
    if (f.complete == 1)
        return "complete";
    if (f.complete == 0)
        return "partial";
    return "";
}

// The RTT over the samples of both directions: their average, the larger maximum and the
// smaller minimum.
void rtt_of(const Facts& f, double& avg, double& max, double& min)
{
    avg = max = min = kUnknown;
    double n = 0, sum = 0;
    for (int d = 0; d < 2; ++d) {
        if (!(f.rtt_samples[d] > 0))
            continue;
        n += f.rtt_samples[d];
        sum += f.rtt_samples[d] * f.rtt_avg[d];
        if (std::isnan(max) || f.rtt_max[d] > max)
            max = f.rtt_max[d];
        if (std::isnan(min) || f.rtt_min[d] < min)
            min = f.rtt_min[d];
    }
    if (n > 0)
        avg = sum / n;
}

// A text of the table, or null when it is not known.
std::string json_text_or_null(const std::string& s) { return s.empty() ? "null" : json_text(s); }

}  // namespace

PageGraph page_graph(Graph& g)
{
    Prepared p = prepare(g);
    PageGraph r;
    r.file = g.file;
    r.title = g.title;
    r.drawn = g.drawn;
    r.errors = error_count(g);
    r.finished = g.finished;
    if (file_key(g.file).kind == graph_kinds[GRAPH_TSG].key) {
        double lo = 0, hi = 0;
        bool any = false;
        for (const Item& it : g.items)
            if (it.colour != kFitLeavesOut && it.kind != Kind::Invisible)
                for (double v : {it.y1, it.y2}) {
                    lo = any ? std::min(lo, v) : v;
                    hi = any ? std::max(hi, v) : v;
                    any = true;
                }
        r.span = hi - lo;
    }
    std::string stream = encode_items(g, p);
    std::string& m = r.json;
    m.reserve(stream.size() + stream.size() / 32 + 512);
    m += "{\"name\":" + json_text(base_name(g.file));
    m += ",\"items\":" + std::to_string(g.drawn);
    m += ",\"f\":" + json_text(g.file);
    m += ",\"t\":" + json_text(g.title);
    m += ",\"fin\":";
    m += g.finished ? "1" : "0";
    m += ",\"err\":[";
    for (size_t i = 0; i < g.errors.size(); ++i) {
        if (i)
            m += ',';
        m += "[" + std::to_string(g.errors[i].line) + "," + json_text(g.errors[i].what) + "]";
    }
    m += "],\"more\":" + std::to_string(g.errors_unlisted);
    m += ",\"xl\":" + json_text(g.xlabel);
    m += ",\"yl\":" + json_text(g.ylabel);
    m += ",\"xu\":" + json_text(g.xunits);
    m += ",\"yu\":" + json_text(g.yunits);
    m += ",\"xt\":\"" + std::string(coord_name(g.xtype)) + "\"";
    m += ",\"yt\":\"" + std::string(coord_name(g.ytype)) + "\"";
    m += ",\"k\":" + json_text(file_key(g.file).kind);
    m += ",\"n\":" + std::to_string(g.items.size());
    m += ",\"ar\":" + number_text(g.aspect_ratio);
    m += ",\"x\":" + axis_json(p.x) + ",\"y\":" + axis_json(p.y);
    m += ",\"tx\":[";
    for (size_t t = 0; t < g.texts.size(); ++t) {
        if (t)
            m += ',';
        m += json_text(g.texts[t]);
    }
    m += "],\"d\":";
    put_stream(m, stream);
    m += "}";
    return r;
}

std::vector<PageGroup> plan_page(const std::vector<std::string>& files,
                                 const std::vector<ReportEntry>& reports)
{
    std::vector<PageGroup> groups;
    std::vector<FileKey> keys;
    keys.reserve(files.size());
    std::map<std::tuple<bool, std::string, std::string>, size_t> by_id;
    for (size_t i = 0; i < files.size(); ++i) {
        keys.push_back(file_key(files[i]));
        const FileKey& k = keys.back();
        auto [it, fresh] =
            by_id.emplace(std::make_tuple(k.connection, k.dir, k.group), groups.size());
        if (fresh)
            groups.push_back({k.group, k.dir, k.connection, {}, nullptr, {}});
        groups[it->second].files.push_back(i);
    }
    // how many connections of each key have graphs, and the first of them
    std::map<std::string, std::pair<size_t, size_t>> of_key;
    for (size_t gi = 0; gi < groups.size(); ++gi)
        if (groups[gi].connection) {
            auto& [n, first] = of_key[groups[gi].key];
            if (n++ == 0)
                first = gi;
        }
    for (const ReportEntry& r : reports) {
        auto it = by_id.find(std::make_tuple(true, r.dir, r.key));
        size_t home = it == by_id.end() ? groups.size() : it->second;
        if (home == groups.size()) {
            auto k = of_key.find(r.key);
            if (k != of_key.end() && k->second.first == 1)
                home = k->second.second;
        }
        if (home == groups.size() || groups[home].report) {
            groups.push_back({r.key, r.dir, true, {}, nullptr, {}});
            home = groups.size() - 1;
        }
        groups[home].report = &r;
    }
    std::stable_sort(groups.begin(), groups.end(), group_before);
    bool many_dirs = std::any_of(groups.begin(), groups.end(),
                                 [&](const PageGroup& gr) { return gr.dir != groups[0].dir; });
    for (PageGroup& gr : groups) {
        gr.label = many_dirs && !gr.dir.empty() ? gr.dir + "/" + gr.key : gr.key;
        std::stable_sort(gr.files.begin(), gr.files.end(), [&](size_t a, size_t b) {
            const FileKey &ka = keys[a], &kb = keys[b];
            if (!ka.connection)
                return files[a] < files[b];
            bool fa = ka.direction == ka.group, fb = kb.direction == kb.group;
            if (fa != fb)
                return fa;
            if (kind_rank(ka.kind) != kind_rank(kb.kind))
                return kind_rank(ka.kind) < kind_rank(kb.kind);
            return files[a] < files[b];
        });
    }
    return groups;
}

struct PageWriter::State {
    std::vector<PageGroup> groups;
    DataSink* sink = nullptr;
    size_t limit = kPageLimit;
    bool folder = false;
    bool failed = false;
    std::string data_dir;
    size_t next = 0;                // the next group to be added
    std::vector<std::string> held;  // units kept for one page, each "[CONN,...]"
    size_t held_bytes = 0;
    std::string unit;   // the unit being filled, "[CONN,..." without its "]"
    size_t units = 0;   // units complete
    std::string rows;   // the table's rows, joined by ",\n"
    size_t errors = 0;  // lines not read, over every graph

    // The text of a unit's data file: a call of the page's script with the unit's data.
    static std::string file_text(size_t k, const std::string& body)
    {
        return "segscopeView.load(" + std::to_string(k) + "," + body + ");\n";
    }

    bool to_folder()
    {
        if (folder)
            return true;
        folder = true;
        if (!sink || !sink->open(data_dir))
            return false;
        for (size_t k = 0; k < held.size(); ++k)
            if (!sink->write(k, file_text(k, held[k])))
                return false;
        held.clear();
        held_bytes = 0;
        return true;
    }

    // The unit being filled, once complete.
    bool close_unit()
    {
        if (unit.empty())
            return true;
        unit += ']';
        size_t k = units++;
        bool ok = true;
        if (folder) {
            ok = sink && sink->write(k, file_text(k, unit));
        } else {
            held_bytes += unit.size();
            held.push_back(std::move(unit));
            if (held_bytes > limit)
                ok = to_folder();
        }
        unit.clear();
        return ok;
    }
};

PageWriter::PageWriter(std::vector<PageGroup> groups, DataSink* sink, size_t limit, bool folder)
    : s_(new State)
{
    s_->groups = std::move(groups);
    s_->sink = sink;
    s_->limit = limit;
    if (folder && !s_->to_folder())
        s_->failed = true;
}

PageWriter::~PageWriter() { delete s_; }

bool PageWriter::folder() const { return s_->folder; }

bool PageWriter::add(std::vector<PageGraph> graphs)
{
    State& s = *s_;
    if (s.next >= s.groups.size())
        return false;
    size_t id = s.next++;
    const PageGroup& gr = s.groups[id];
    Facts facts;
    if (gr.report)
        facts = gr.report->facts;

    // The direction that carries the data first: the one of more unique bytes by the report,
    // else the one whose time sequence graph spans more sequence numbers.
    std::vector<FileKey> keys;
    for (const PageGraph& g : graphs)
        keys.push_back(file_key(g.file));
    bool second_first = false;
    if (gr.connection) {
        if (!std::isnan(facts.bytes[0]) && !std::isnan(facts.bytes[1])) {
            second_first = facts.bytes[1] > facts.bytes[0];
        } else {
            double span[2] = {0, 0};
            for (size_t i = 0; i < graphs.size(); ++i)
                span[keys[i].direction == gr.key ? 0 : 1] += graphs[i].span;
            second_first = span[1] > span[0];
        }
    }
    std::vector<size_t> order(graphs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (second_first)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return (keys[a].direction != gr.key) > (keys[b].direction != gr.key);
        });

    // The hosts from a title, where no report names them.
    if (facts.a.empty() && facts.b.empty() && gr.connection)
        for (size_t i = 0; i < graphs.size(); ++i) {
            std::string from, to;
            if (!title_ends(graphs[i].title, from, to))
                continue;
            bool first = keys[i].direction == gr.key;
            facts.a = first ? from : to;
            facts.b = first ? to : from;
            break;
        }

    // The connection's data.
    std::string conn = "{\"i\":" + std::to_string(id) + ",\"rep\":";
    // the report's lines, each cleaned (tabs kept), with their line breaks
    std::string report;
    if (gr.report) {
        std::string_view parts[2] = {gr.report->brief, gr.report->block};
        for (std::string_view b : parts)
            for (size_t pos = 0; pos < b.size();) {
                size_t nl = std::min(b.find('\n', pos), b.size());
                report += clean_utf8(b.substr(pos, nl - pos), true) + "\n";
                pos = nl + 1;
            }
    }
    conn += json_string(report);
    conn += ",\"g\":[";
    size_t items = 0, errors = 0, unfinished = 0;
    for (size_t n = 0; n < order.size(); ++n) {
        PageGraph& g = graphs[order[n]];
        if (n)
            conn += ',';
        conn += g.json;
        std::string().swap(g.json);
        items += g.drawn;
        errors += g.errors;
        unfinished += g.finished ? 0 : 1;
    }
    conn += "]}";
    s.errors += errors;
    if (!s.unit.empty() && s.unit.size() + conn.size() > kUnitBytes && !s.close_unit())
        s.failed = true;
    s.unit += s.unit.empty() ? "[" : ",";
    s.unit += conn;
    size_t unit = s.units;
    if (s.unit.size() >= kUnitBytes && !s.close_unit())
        s.failed = true;

    // Its row of the table, in the order of kRowKeys.
    double rtt_avg, rtt_max, rtt_min;
    rtt_of(facts, rtt_avg, rtt_max, rtt_min);
    std::string& r = s.rows;
    if (id)
        r += ",\n";
    r += "[" + json_text(gr.label) + "," + json_number(facts.number);
    r += "," + (facts.a.empty() ? std::string("null") : json_text(facts.a));
    r += "," + (facts.b.empty() ? std::string("null") : json_text(facts.b));
    for (const double* pair : {facts.pkts, facts.bytes, facts.rexmt, facts.ooo})
        r += "," + json_number(pair[0]) + "," + json_number(pair[1]);
    r += "," + json_number(rtt_avg) + "," + json_number(rtt_max);
    r += "," + json_number(facts.tput[0]) + "," + json_number(facts.tput[1]);
    r += "," + json_number(facts.duration);
    std::string state = state_text(facts);
    r += "," + (state.empty() ? std::string("null") : json_text(state));
    r += "," + std::to_string(graphs.size()) + "," + std::to_string(items) + "," +
         std::to_string(errors) + "," + std::to_string(unfinished);
    r += "," + json_number(rtt_min) + "," + json_number(facts.ip_version);
    r += "," + json_text_or_null(facts.community_id);
    // the data direction's verdict, as it is opened first
    r += "," + json_text_or_null(facts.verdict[second_first ? 1 : 0]);
    r += "," + json_text_or_null(facts.verdict[0]) + "," + json_text_or_null(facts.verdict[1]);
    for (const double* pair : {facts.timeouts, facts.unneeded})
        r += "," + json_number(pair[0]) + "," + json_number(pair[1]);
    r += "," + std::to_string(unit) + "]";
    return !s.failed;
}

const std::vector<std::string_view>& PageWriter::slots()
{
    static const std::vector<std::string_view> names = {"style", "errors", "notes",
                                                        "table", "data",   "script"};
    return names;
}

bool PageWriter::finish(const std::vector<Problem>& problems, std::string& page)
{
    State& s = *s_;
    while (s.next < s.groups.size())
        add({});
    if (!s.close_unit())
        s.failed = true;
    if (s.failed)
        return false;
    size_t held = 0;
    for (const std::string& u : s.held)
        held += u.size() + 64;
    page.reserve(held + s.rows.size() + kPageJsSize + kPageCssSize + kPageHtmlSize + 4096);
    for (const Piece& p : template_pieces(asset(kPageHtml, kPageHtmlSize))) {
        page += p.text;
        if (p.slot == "style") {
            page += asset(kPageCss, kPageCssSize);
        } else if (p.slot == "errors") {
            page += std::to_string(s.errors + problems.size());
        } else if (p.slot == "notes") {
            for (bool lines : {false, true}) {
                bool any = false;
                for (const Problem& pr : problems) {
                    if (pr.in_file != lines)
                        continue;
                    if (!any)
                        page += lines ? "<section id=\"records-errors\" class=\"errors\"><h2>"
                                        "Records not read</h2><ul>"
                                      : "<section id=\"problems\" class=\"errors\"><h2>Files "
                                        "not read</h2><ul>";
                    any = true;
                    std::string at = pr.line ? ":" + std::to_string(pr.line) : "";
                    page += "<li class=\"error\">" + text(pr.file) + at + ": " + text(pr.what) +
                            "</li>";
                }
                if (any)
                    page += "</ul></section>\n";
            }
            if (s.groups.empty())
                page += "<p class=\"none\">No graph files.</p>\n";
        } else if (p.slot == "table") {
            page += "{\"keys\":[";
            for (const char* k : kRowKeys)
                page += std::string(k == kRowKeys[0] ? "" : ",") + "\"" + k + "\"";
            page += "],\"units\":" + std::to_string(s.units) + ",\"folder\":";
            page += s.folder ? json_text(s.data_dir) : "null";
            page += ",\"rows\":[\n" + s.rows + "]}";
        } else if (p.slot == "data") {
            for (size_t k = 0; k < s.held.size(); ++k) {
                page += "<script type=\"application/json\" id=\"u" + std::to_string(k) + "\">";
                page += s.held[k];
                page += "</script>\n";
                std::string().swap(s.held[k]);
            }
        } else if (p.slot == "script") {
            page += asset(kPageJs, kPageJsSize);
        }
    }
    return true;
}

namespace {

// The units of a folder, kept in memory.
class MemorySink : public DataSink {
public:
    explicit MemorySink(PageText& out) : out_(out) {}
    bool open(std::string& name) override
    {
        name = out_.folder = "data";
        return true;
    }
    bool write(size_t unit, std::string_view text) override
    {
        if (out_.units.size() <= unit)
            out_.units.resize(unit + 1);
        out_.units[unit] = std::string(text);
        return true;
    }

private:
    PageText& out_;
};

}  // namespace

PageText write_page(std::vector<Graph>& graphs, const std::vector<ReportEntry>& reports,
                    const std::vector<Problem>& problems, size_t limit, bool folder)
{
    std::vector<std::string> names;
    for (const Graph& g : graphs)
        names.push_back(g.file);
    std::vector<PageGroup> groups = plan_page(names, reports);
    std::vector<Graph> ordered;
    std::vector<std::vector<PageGraph>> of_group;
    for (const PageGroup& gr : groups) {
        of_group.emplace_back();
        for (size_t i : gr.files) {
            ordered.push_back(std::move(graphs[i]));
            of_group.back().push_back(page_graph(ordered.back()));
        }
    }
    graphs = std::move(ordered);
    PageText out;
    MemorySink sink(out);
    PageWriter w(std::move(groups), &sink, limit, folder);
    for (auto& gs : of_group)
        w.add(std::move(gs));
    w.finish(problems, out.page);
    return out;
}

std::string forward_page(const std::string& to)
{
    // the path as a URL: each byte but the unreserved ones and '/' percent-encoded
    static const char hex[] = "0123456789ABCDEF";
    std::string url;
    for (unsigned char c : to) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    std::string u = html_escape(url);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"refresh\" content=\"0; url=" +
           u +
           "\"><title>segscope graphs</title></head>\n<body><p>The graphs are a folder: <a "
           "href=\"" +
           u + "\">" + text(to) + "</a>.</p></body></html>\n";
}

std::vector<std::string_view> page_template_slots()
{
    std::vector<std::string_view> r;
    for (const Piece& p : template_pieces(asset(kPageHtml, kPageHtmlSize)))
        if (!p.slot.empty())
            r.push_back(p.slot);
    return r;
}

}  // namespace view
