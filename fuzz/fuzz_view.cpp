// Fuzz target: segscope-view's reading of a graph file, then everything drawn from it: the
// axes as prepared, the page's item stream (decoded back here and compared), the page and the
// SVG. The same bytes are also read as a saved report and as connection records (JSON Lines,
// CSV), which go on the page too, and the page is written both as one file and as a folder's
// index and data files.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "encode.h"
#include "fuzz_target.h"
#include "graph.h"
#include "page.h"
#include "records.h"
#include "report.h"
#include "svg.h"

namespace {

// Reads back what encode_items wrote, as the page's script reads it (decode_items refuses a
// stream with an integer coordinate or difference beyond what the script reads exactly), and
// checks the count, the kinds, the colours and the text indices.
void check_stream(const view::Graph& g, const view::Prepared& p, const std::string& s)
{
    std::vector<view::DecodedItem> items;
    std::string why;
    if (!view::decode_items(s, p, items, why) || items.size() != g.items.size())
        abort();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].kind != g.items[i].kind || items[i].colour != g.items[i].colour ||
            (view::is_text(items[i].kind) && items[i].text >= g.texts.size()))
            abort();
}

// Every character one that XML 1.0 allows: valid UTF-8, no control but line feed and tab,
// no U+FFFE or U+FFFF.
void check_xml_characters(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
        uint32_t cp = b(0);
        size_t len = cp < 0x80    ? 1
                     : cp >= 0xf5 ? 0
                     : cp >= 0xf0 ? 4
                     : cp >= 0xe0 ? 3
                     : cp >= 0xc2 ? 2
                                  : 0;
        if (len == 0 || i + len > s.size())
            abort();
        if (len > 1) {
            cp &= 0x7fu >> len;
            for (size_t k = 1; k < len; ++k) {
                if ((b(k) & 0xc0) != 0x80)
                    abort();
                cp = (cp << 6) | (b(k) & 0x3f);
            }
        }
        if (!(cp == '\t' || cp == '\n' || (cp >= 0x20 && cp < 0xd800) ||
              (cp >= 0xe000 && cp < 0xfffe) || (cp >= 0x10000 && cp <= 0x10ffff)))
            abort();
        i += len;
    }
}

size_t count(std::string_view s, std::string_view what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// Whether `s` from `at` is one JSON value, as JSON.parse reads it (whitespace around it
// allowed); `at` ends after it. Nothing in it can run: a data file is a call with such a value.
bool json_value(std::string_view s, size_t& at, int depth = 0)
{
    auto ws = [&] {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r'))
            ++at;
    };
    ws();
    if (at >= s.size() || depth > 64)
        return false;
    char c = s[at];
    if (c == '"') {
        for (++at; at < s.size() && s[at] != '"'; ++at) {
            if (static_cast<unsigned char>(s[at]) < 0x20)
                return false;
            if (s[at] == '\\') {
                char e = ++at < s.size() ? s[at] : 0;
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (++at >= s.size() || !isxdigit(static_cast<unsigned char>(s[at])))
                            return false;
                } else if (!strchr("\"\\/bfnrt", e) || e == 0) {
                    return false;
                }
            }
        }
        if (at >= s.size())
            return false;
        ++at;
    } else if (c == '[' || c == '{') {
        char close = c == '[' ? ']' : '}';
        ++at;
        ws();
        if (at < s.size() && s[at] == close) {
            ++at;
        } else {
            for (;;) {
                if (c == '{') {
                    ws();
                    if (at >= s.size() || s[at] != '"' || !json_value(s, at, depth + 1))
                        return false;
                    ws();
                    if (at >= s.size() || s[at++] != ':')
                        return false;
                }
                if (!json_value(s, at, depth + 1))
                    return false;
                ws();
                if (at >= s.size())
                    return false;
                if (s[at] == close) {
                    ++at;
                    break;
                }
                if (s[at++] != ',')
                    return false;
            }
        }
    } else if (s.substr(at, 4) == "null") {
        at += 4;
    } else {
        size_t from = at;
        while (at < s.size() && strchr("-+.eE0123456789", s[at]) && s[at])
            ++at;
        if (at == from)
            return false;
    }
    ws();
    return true;
}

bool whole_json(std::string_view s)
{
    size_t at = 0;
    return json_value(s, at) && at == s.size();
}

// The page: XML characters only (it declares UTF-8, and every text of the input is cleaned on
// its way there), the script elements the writer made and no others (none opened or closed by
// the input), no comment, and the table's and each unit's data one JSON value without a '<'.
void check_page(const view::PageText& out)
{
    const std::string& page = out.page;
    check_xml_characters(page);
    size_t data = count(page, "<script type=\"application/json\" id=\"u");
    if (count(page, "<script") != data + 2 || count(page, "</script") != data + 2 ||
        count(page, "<!--") != 0)
        abort();
    for (size_t from = page.find("<script type=\"application/json\""); from != std::string::npos;
         from = page.find("<script type=\"application/json\"", from + 1)) {
        size_t open = page.find('>', from) + 1, close = page.find("</script>", open);
        std::string_view json = std::string_view(page).substr(open, close - open);
        if (json.find('<') != std::string_view::npos || !whole_json(json))
            abort();
    }
    // a folder's data files: "segscopeView.load(K," a JSON value ");\n", nothing else
    for (size_t k = 0; k < out.units.size(); ++k) {
        std::string_view u = out.units[k];
        std::string call = "segscopeView.load(" + std::to_string(k) + ",";
        if (u.substr(0, call.size()) != call || u.size() < call.size() + 3 ||
            u.substr(u.size() - 3) != ");\n")
            abort();
        check_xml_characters(std::string(u));
        if (!whole_json(u.substr(call.size(), u.size() - call.size() - 3)))
            abort();
    }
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
    view::Graph prepared = g;
    view::Prepared p = view::prepare(prepared);
    check_stream(prepared, p, view::encode_items(prepared, p));
    view::Graph svg = g;
    std::string s = view::write_svg(svg);
    if (s.find("</svg>") == std::string::npos)
        abort();
    check_xml_characters(s);
    std::vector<view::ReportEntry> reports = view::parse_report(bytes);
    for (const auto& e : reports)
        if (e.key.empty())
            abort();
    // and as connection records, JSON Lines and CSV: each record has its host letters, the
    // errors listed stay within their bound; the JSON ones go on the page with the reports
    for (bool csv : {false, true}) {
        view::RecordsRead rr = view::parse_records(bytes, csv);
        if (rr.errors.size() > view::kRecordErrorsListed)
            abort();
        for (view::ReportEntry& e : rr.entries) {
            if (e.key.find('2') == std::string::npos)
                abort();
            if (!csv)
                reports.push_back(std::move(e));
        }
    }
    (void)view::records_are_csv("x.csv", bytes);
    // the file under a name of the same bytes, beside a connection's graph of them
    std::vector<view::Graph> graphs = {g, view::parse_graph("a2b_tsg.xpl", bytes)};
    graphs[0].file = std::string(bytes.substr(0, 64));
    std::vector<view::Graph> again = graphs;
    check_page(view::write_page(graphs, reports, {{std::string(bytes.substr(0, 64)), "x"}}));
    check_page(view::write_page(again, reports, {}, view::kPageLimit, true));
    return 0;
}
