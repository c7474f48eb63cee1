// The page: the template page.html with its slots filled in: the index, the reports, each
// graph's frame, errors, description and data; the embedded script draws the graphs from the
// data.
#include "page.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "assets.h"
#include "encode.h"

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

struct Group {
    std::string key;  // a connection's key ("a2b"), or a file's name
    std::string dir;  // the directory of its files (directory_of)
    bool connection = false;
    std::vector<size_t> graphs;  // indices into the ordered graphs
    const ReportEntry* report = nullptr;
    std::string label;  // as the page names it: the key, with its directory when there are several
    std::string hosts;  // of the first graph with a title
};

bool group_before(const Group& a, const Group& b)
{
    if (a.connection != b.connection)
        return a.connection;
    if (a.dir != b.dir)
        return a.dir < b.dir;
    return a.connection && host_letters_before(a.key, b.key);
}

// The groups of the ordered graphs: connections of each directory (from graphs and from
// reports), then other files one by one. A report goes with its connection's graphs in the
// report's directory, else with the one connection of its key elsewhere; else it stands alone.
std::vector<Group> group_graphs(const std::vector<Graph>& graphs,
                                const std::vector<ReportEntry>& reports)
{
    std::vector<Group> groups;
    std::map<std::tuple<bool, std::string, std::string>, size_t> by_id;
    for (size_t i = 0; i < graphs.size(); ++i) {
        FileKey k = file_key(graphs[i].file);
        auto [it, fresh] =
            by_id.emplace(std::make_tuple(k.connection, k.dir, k.group), groups.size());
        if (fresh)
            groups.push_back({k.group, k.dir, k.connection, {}, nullptr, {}, {}});
        groups[it->second].graphs.push_back(i);
    }
    for (const ReportEntry& r : reports) {
        auto it = by_id.find(std::make_tuple(true, r.dir, r.key));
        Group* home = it == by_id.end() ? nullptr : &groups[it->second];
        if (!home) {
            size_t same_key = 0;
            for (Group& gr : groups)
                if (gr.connection && gr.key == r.key && !gr.graphs.empty() && ++same_key == 1)
                    home = &gr;
            if (same_key != 1)
                home = nullptr;
        }
        if (!home || home->report) {
            groups.push_back({r.key, r.dir, true, {}, nullptr, {}, {}});
            home = &groups.back();
        }
        home->report = &r;
    }
    std::stable_sort(groups.begin(), groups.end(), group_before);
    bool many_dirs = std::any_of(groups.begin(), groups.end(),
                                 [&](const Group& gr) { return gr.dir != groups[0].dir; });
    for (Group& gr : groups) {
        gr.label = many_dirs && !gr.dir.empty() ? gr.dir + "/" + gr.key : gr.key;
        for (size_t i : gr.graphs)
            if (!graphs[i].title.empty()) {
                gr.hosts = gr.connection ? hosts_of_title(graphs[i].title) : graphs[i].title;
                break;
            }
    }
    return groups;
}

// Every text from the files, their names and the reports reaches the page through these
// three: the page declares UTF-8, so each is cleaned to valid UTF-8 first, then escaped.
void attr(std::string& out, const char* name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += html_escape(clean_utf8(value));
    out += '"';
}

std::string text(std::string_view s, bool keep_tabs = false)
{
    return html_escape(clean_utf8(s, keep_tabs));
}

std::string json_text(std::string_view s) { return json_string(clean_utf8(s)); }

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

}  // namespace

void order_graphs(std::vector<Graph>& graphs)
{
    std::stable_sort(graphs.begin(), graphs.end(), [](const Graph& a, const Graph& b) {
        FileKey ka = file_key(a.file), kb = file_key(b.file);
        if (ka.connection != kb.connection)
            return ka.connection;
        if (!ka.connection)
            return a.file < b.file;
        if (ka.dir != kb.dir)
            return ka.dir < kb.dir;
        if (ka.group != kb.group)
            return host_letters_before(ka.group, kb.group);
        bool fa = ka.direction == ka.group, fb = kb.direction == kb.group;
        if (fa != fb)
            return fa;
        if (kind_rank(ka.kind) != kind_rank(kb.kind))
            return kind_rank(ka.kind) < kind_rank(kb.kind);
        return a.file < b.file;
    });
}

namespace {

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

std::string_view asset(const unsigned char* bytes, size_t size)
{
    return {reinterpret_cast<const char*>(bytes), size};
}

// The page of ordered graphs: the template's text with each slot filled in, in order.
class PageWriter {
public:
    PageWriter(std::vector<Graph>& graphs, const std::vector<ReportEntry>& reports,
               const std::vector<Problem>& problems)
        : graphs_(graphs), problems_(problems), groups_(group_graphs(graphs, reports))
    {
        prepared_.reserve(graphs.size());
        for (Graph& g : graphs)
            prepared_.push_back(prepare(g));
    }

    std::string write()
    {
        size_t total_items = 0;
        for (const Graph& g : graphs_)
            total_items += g.items.size();
        out_.reserve(total_items * 12 + 65536);
        for (const Piece& p : template_pieces(asset(kPageHtml, kPageHtmlSize))) {
            out_ += p.text;
            if (!p.slot.empty())
                fill(p.slot);
        }
        return std::move(out_);
    }

    // The names of the slots, for the test that holds the template to them.
    static constexpr std::string_view kSlots[] = {"style",    "errors", "problems", "index",
                                                  "sections", "meta",   "data",     "script"};

private:
    void fill(std::string_view slot)
    {
        if (slot == "style")
            out_ += asset(kPageCss, kPageCssSize);
        else if (slot == "errors")
            out_ += std::to_string(error_total());
        else if (slot == "problems")
            problems();
        else if (slot == "index")
            index();
        else if (slot == "sections")
            sections();
        else if (slot == "meta")
            meta();
        else if (slot == "data")
            data();
        else if (slot == "script")
            out_ += asset(kPageJs, kPageJsSize);
    }

    size_t error_total() const
    {
        size_t errors = problems_.size();
        for (const Graph& g : graphs_)
            errors += error_count(g);
        return errors;
    }

    void problems()
    {
        if (problems_.empty())
            return;
        out_ += "<section id=\"problems\" class=\"errors\"><h2>Files not read</h2><ul>";
        for (const Problem& p : problems_)
            out_ += "<li class=\"error\">" + text(p.file) + ": " + text(p.what) + "</li>";
        out_ += "</ul></section>\n";
    }

    // The index: a row for each group, with its graphs and its report's brief row.
    void index()
    {
        if (groups_.empty()) {
            out_ += "<p class=\"none\">No graph files.</p>";
            return;
        }
        out_ += "<table><thead><tr><th>connection</th><th>hosts</th><th>graphs</th>"
                "<th>report</th></tr></thead><tbody>";
        for (size_t gi = 0; gi < groups_.size(); ++gi)
            index_row(gi, groups_[gi]);
        out_ += "</tbody></table>";
    }

    void index_row(size_t gi, const Group& gr)
    {
        out_ += "<tr><td><a href=\"#grp" + std::to_string(gi) + "\">" + text(gr.label) +
                "</a></td><td>" + text(gr.hosts) + "</td><td>";
        for (size_t i : gr.graphs) {
            const Graph& g = graphs_[i];
            FileKey k = file_key(g.file);
            out_ += "<a href=\"#g" + std::to_string(i) + "\"";
            attr(out_, "title", g.title);
            out_ += ">" + text(k.connection ? k.direction + " " + k.kind : k.group) + "</a>";
            if (error_count(g) != 0)
                out_ += "<span class=\"bad\" title=\"errors\">!</span>";
            out_ += " ";
        }
        if (gr.graphs.empty())
            out_ += "<span class=\"none\">no graphs</span>";
        out_ += "</td><td>";
        if (gr.report && !gr.report->brief.empty())
            out_ += "<code>" + text(gr.report->brief) + "</code>";
        out_ += "</td></tr>\n";
    }

    // A section for each group: its heading, its report, its graphs' frames.
    void sections()
    {
        for (size_t gi = 0; gi < groups_.size(); ++gi) {
            const Group& gr = groups_[gi];
            out_ += "<section class=\"group\" id=\"grp" + std::to_string(gi) + "\"";
            attr(out_, "data-group", gr.label);
            out_ += "><h2>";
            out_ += text(gr.label);
            if (gr.connection && !gr.hosts.empty())
                out_ += " <span class=\"hosts\">" + text(gr.hosts) + "</span>";
            out_ += "</h2>";
            if (gr.graphs.size() > 1)
                out_ += "<label class=\"link\"><input type=\"checkbox\" class=\"link-x\" checked> "
                        "one time axis for these graphs</label>";
            if (gr.report)
                report(*gr.report);
            out_ += "\n";
            for (size_t i : gr.graphs)
                frame(i);
            out_ += "</section>\n";
        }
    }

    void report(const ReportEntry& r)
    {
        out_ += "<details class=\"report\"><summary>report";
        if (!r.brief.empty())
            out_ += ": <code>" + text(r.brief) + "</code>";
        out_ += "</summary><pre>";
        if (!r.brief.empty())
            out_ += text(r.brief) + "\n";
        // Line breaks and tabs stay.
        std::string_view b = r.block;
        for (size_t pos = 0; pos < b.size();) {
            size_t nl = b.find('\n', pos);
            size_t end = nl == std::string_view::npos ? b.size() : nl;
            out_ += text(b.substr(pos, end - pos), true) + "\n";
            pos = end + 1;
        }
        out_ += "</pre></details>";
    }

    // A graph's frame: its heading, the plot that the script draws, the lines not read. The
    // script finds the graph's description and data by its index.
    void frame(size_t i)
    {
        const Graph& g = graphs_[i];
        std::string id = std::to_string(i);
        out_ += "<div class=\"graph\" id=\"g" + id + "\"";
        attr(out_, "data-file", g.file.substr(g.file.rfind('/') + 1));
        out_ += " data-items=\"" + std::to_string(g.drawn) + "\" data-index=\"" + id +
                "\" tabindex=\"0\"><div class=\"ghead\"><span class=\"gtitle\">" +
                text(g.title.empty() ? g.file : g.title) + "</span> <span class=\"gfile\">" +
                text(g.file) + "</span> <span class=\"gcount\">" + std::to_string(g.drawn) +
                " items</span>";
        if (!g.finished)
            out_ += " <span class=\"unfinished\" title=\"the file has no final &quot;go&quot;: "
                    "the run that wrote it ended early\">not finished</span>";
        out_ += "</div><div class=\"plot\"><canvas></canvas></div>"
                "<div class=\"readout\">&nbsp;</div><div class=\"legend\"></div>";
        if (error_count(g) != 0)
            lines_not_read(g);
        out_ += "</div>\n";
    }

    void lines_not_read(const Graph& g)
    {
        size_t n = error_count(g);
        out_ += "<details class=\"errors\" open><summary>" + std::to_string(n) + " line" +
                (n == 1 ? "" : "s") + " not read</summary><ul>";
        for (const Error& e : g.errors)
            out_ += "<li class=\"error\">" + text(g.file) + ":" + std::to_string(e.line) + ": " +
                    text(e.what) + "</li>";
        if (g.errors_unlisted != 0)
            out_ += "<li class=\"error\">and " + std::to_string(g.errors_unlisted) + " more</li>";
        out_ += "</ul></details>";
    }

    // The graphs' descriptions (graph.js's GraphMeta), by index, as one JSON array.
    void meta()
    {
        for (size_t i = 0; i < graphs_.size(); ++i) {
            if (i)
                out_ += ",\n";
            graph_meta(graphs_[i], prepared_[i]);
        }
    }

    void graph_meta(const Graph& g, const Prepared& p)
    {
        std::string& m = out_;
        m += "{\"f\":" + json_text(g.file);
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
        m += "]}";
    }

    // Each graph's item stream in a data element of its own, in the order of the sections.
    void data()
    {
        for (const Group& gr : groups_)
            for (size_t i : gr.graphs) {
                out_ += "<script type=\"text/x-segscope\" id=\"d" + std::to_string(i) + "\">";
                out_ += encode_items(graphs_[i], prepared_[i]);
                out_ += "</script>\n";
            }
    }

    std::vector<Graph>& graphs_;
    const std::vector<Problem>& problems_;
    std::vector<Group> groups_;
    std::vector<Prepared> prepared_;  // by graph index
    std::string out_;
};

}  // namespace

std::vector<std::string_view> page_template_slots()
{
    std::vector<std::string_view> r;
    for (const Piece& p : template_pieces(asset(kPageHtml, kPageHtmlSize)))
        if (!p.slot.empty())
            r.push_back(p.slot);
    return r;
}

std::vector<std::string_view> page_writer_slots()
{
    return {std::begin(PageWriter::kSlots), std::end(PageWriter::kSlots)};
}

std::string write_page(std::vector<Graph>& graphs, const std::vector<ReportEntry>& reports,
                       const std::vector<Problem>& problems)
{
    order_graphs(graphs);
    return PageWriter(graphs, reports, problems).write();
}

}  // namespace view
