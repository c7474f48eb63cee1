// The page: static HTML for the index, the reports, each graph's frame, errors and data; the
// embedded script draws the graphs from the data.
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

// The hosts of a connection from one of its graph titles: "A_==>_B (time sequence graph)"
// gives "A ⇄ B".
std::string hosts_of(const std::string& title)
{
    std::string t = title;
    size_t paren = t.rfind(graph_title_tail_open);
    if (paren != std::string::npos)
        t.resize(paren);
    std::string_view separator = graph_title_separator;
    size_t arrow = t.find(separator);
    if (arrow == std::string::npos)
        return t;
    return t.substr(0, arrow) + " \xe2\x87\x84 " + t.substr(arrow + separator.size());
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
                gr.hosts = gr.connection ? hosts_of(graphs[i].title) : graphs[i].title;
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

std::string write_page(std::vector<Graph>& graphs, const std::vector<ReportEntry>& reports,
                       const std::vector<Problem>& problems)
{
    order_graphs(graphs);

    std::vector<Group> groups = group_graphs(graphs, reports);

    size_t errors = problems.size();
    for (const Graph& g : graphs)
        errors += error_count(g);

    std::string out;
    size_t total_items = 0;
    for (const Graph& g : graphs)
        total_items += g.items.size();
    out.reserve(total_items * 12 + 65536);

    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>segscope graphs</title>\n<style>\n";
    out.append(reinterpret_cast<const char*>(kPageCss), kPageCssSize);
    out += "</style></head>\n<body data-errors=\"" + std::to_string(errors) + "\">\n";
    out += "<header class=\"top\"><h1>segscope graphs</h1><div class=\"tools\">"
           "<label title=\"sequence numbers as written in the files (a), not unwrapped and "
           "relative to the first one\"><input type=\"checkbox\" id=\"opt-abs\"> absolute "
           "sequence numbers</label>"
           "<button type=\"button\" id=\"opt-theme\" title=\"light or dark background "
           "(t)\">theme</button>"
           "<button type=\"button\" id=\"opt-help\" title=\"mouse and keys (?)\">help</button>"
           "</div></header>\n";
    out += "<div id=\"help\" hidden><h2>Mouse and keys</h2><ul>"
           "<li>Drag a rectangle: zoom in. Starting below the x axis zooms only in x, left of "
           "the y axis only in y.</li>"
           "<li>Shift-drag, middle-drag or right-drag: pan (only in x below the x axis, only in "
           "y left of the y axis).</li>"
           "<li>Wheel, once a click has chosen the graph (or with Ctrl held): zoom around the "
           "pointer (x only below the x axis, y only left of the y axis).</li>"
           "<li>Click, Backspace or <kbd>b</kbd>: one zoom step back. <kbd>r</kbd> or "
           "<kbd>Home</kbd>: whole graph. Double-click: whole graph.</li>"
           "<li>Keys act on the graph chosen by a click: <kbd>+</kbd> <kbd>-</kbd>: zoom in "
           "and out; arrow keys: pan.</li>"
           "<li><kbd>a</kbd>: absolute sequence numbers; <kbd>t</kbd>: theme; <kbd>l</kbd>: "
           "one time axis for the graphs of a connection; <kbd>?</kbd>: this help.</li>"
           "</ul></div>\n";
    out += "<div id=\"jserrors\" class=\"errors\" hidden></div>\n";
    if (!problems.empty()) {
        out += "<section id=\"problems\" class=\"errors\"><h2>Files not read</h2><ul>";
        for (const Problem& p : problems)
            out += "<li class=\"error\">" + text(p.file) + ": " + text(p.what) + "</li>";
        out += "</ul></section>\n";
    }

    // Index.
    out += "<nav id=\"index\"><h2>Connections</h2>";
    if (groups.empty())
        out += "<p class=\"none\">No graph files.</p>";
    else
        out += "<table><thead><tr><th>connection</th><th>hosts</th><th>graphs</th>"
               "<th>report</th></tr></thead><tbody>";
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& gr = groups[gi];
        out += "<tr><td><a href=\"#grp" + std::to_string(gi) + "\">" + text(gr.label) +
               "</a></td><td>" + text(gr.hosts) + "</td><td>";
        for (size_t i : gr.graphs) {
            const Graph& g = graphs[i];
            FileKey k = file_key(g.file);
            out += "<a href=\"#g" + std::to_string(i) + "\"";
            attr(out, "title", g.title);
            out += ">" + text(k.connection ? k.direction + " " + k.kind : k.group) + "</a>";
            if (error_count(g) != 0)
                out += "<span class=\"bad\" title=\"errors\">!</span>";
            out += " ";
        }
        if (gr.graphs.empty())
            out += "<span class=\"none\">no graphs</span>";
        out += "</td><td>";
        if (gr.report && !gr.report->brief.empty())
            out += "<code>" + text(gr.report->brief) + "</code>";
        out += "</td></tr>\n";
    }
    if (!groups.empty())
        out += "</tbody></table>";
    out += "</nav>\n<main>\n";

    // Sections. The script finds each graph's description by its index in the graphs.
    std::vector<std::string> meta(graphs.size());
    std::string data;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& gr = groups[gi];
        out += "<section class=\"group\" id=\"grp" + std::to_string(gi) + "\"";
        attr(out, "data-group", gr.label);
        out += "><h2>";
        out += text(gr.label);
        if (gr.connection && !gr.hosts.empty())
            out += " <span class=\"hosts\">" + text(gr.hosts) + "</span>";
        out += "</h2>";
        if (gr.graphs.size() > 1)
            out += "<label class=\"link\"><input type=\"checkbox\" class=\"link-x\" checked> one "
                   "time axis for these graphs</label>";
        if (gr.report) {
            out += "<details class=\"report\"><summary>report";
            if (!gr.report->brief.empty())
                out += ": <code>" + text(gr.report->brief) + "</code>";
            out += "</summary><pre>";
            if (!gr.report->brief.empty())
                out += text(gr.report->brief) + "\n";
            if (!gr.report->block.empty()) {
                // Line breaks and tabs stay.
                std::string_view b = gr.report->block;
                size_t pos = 0;
                while (pos < b.size()) {
                    size_t nl = b.find('\n', pos);
                    size_t end = nl == std::string_view::npos ? b.size() : nl;
                    out += text(b.substr(pos, end - pos), true) + "\n";
                    pos = end + 1;
                }
            }
            out += "</pre></details>";
        }
        out += "\n";
        for (size_t i : gr.graphs) {
            Graph& g = graphs[i];
            Prepared p = prepare(g);
            FileKey k = file_key(g.file);
            std::string id = std::to_string(i);
            out += "<div class=\"graph\" id=\"g" + id + "\"";
            attr(out, "data-file", g.file.substr(g.file.rfind('/') + 1));
            out += " data-items=\"" + std::to_string(g.drawn) + "\" data-index=\"" + id +
                   "\" tabindex=\"0\"><div class=\"ghead\"><span class=\"gtitle\">" +
                   text(g.title.empty() ? g.file : g.title) + "</span> <span class=\"gfile\">" +
                   text(g.file) + "</span> <span class=\"gcount\">" + std::to_string(g.drawn) +
                   " items</span>";
            if (!g.finished)
                out += " <span class=\"unfinished\" title=\"the file has no final &quot;go&quot;: "
                       "the run that wrote it ended early\">not finished</span>";
            out += "</div><div class=\"plot\"><canvas></canvas></div>"
                   "<div class=\"readout\">&nbsp;</div><div class=\"legend\"></div>";
            if (error_count(g) != 0) {
                out += "<details class=\"errors\" open><summary>" + std::to_string(error_count(g)) +
                       " line" + (error_count(g) == 1 ? "" : "s") + " not read</summary><ul>";
                for (const Error& e : g.errors)
                    out += "<li class=\"error\">" + text(g.file) + ":" + std::to_string(e.line) +
                           ": " + text(e.what) + "</li>";
                if (g.errors_unlisted != 0)
                    out += "<li class=\"error\">and " + std::to_string(g.errors_unlisted) +
                           " more</li>";
                out += "</ul></details>";
            }
            out += "</div>\n";

            std::string& m = meta[i];
            m += "{\"f\":" + json_text(g.file);
            m += ",\"xl\":" + json_text(g.xlabel);
            m += ",\"yl\":" + json_text(g.ylabel);
            m += ",\"xu\":" + json_text(g.xunits);
            m += ",\"yu\":" + json_text(g.yunits);
            m += ",\"xt\":\"" + std::string(coord_name(g.xtype)) + "\"";
            m += ",\"yt\":\"" + std::string(coord_name(g.ytype)) + "\"";
            m += ",\"k\":" + json_text(k.kind);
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
            data += "<script type=\"text/x-segscope\" id=\"d" + id + "\">";
            data += encode_items(g, p);
            data += "</script>\n";
        }
        out += "</section>\n";
    }
    out += "</main>\n<script type=\"application/json\" id=\"segscope-meta\">[";
    for (size_t i = 0; i < meta.size(); ++i)
        out += (i ? ",\n" : "") + meta[i];
    out += "]</script>\n";
    out += data;
    out += "<script>\n";
    out.append(reinterpret_cast<const char*>(kPageJs), kPageJsSize);
    out += "</script>\n</body></html>\n";
    return out;
}

}  // namespace view
