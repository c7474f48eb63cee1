// Splitting saved reports by connection.
#include "report.h"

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

// The connection key of a brief row: "N: ... (x2y) ...", or empty.
std::string brief_key(std::string_view line)
{
    std::string_view t = trim(line);
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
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
            return k.group;
    }
    return {};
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

}  // namespace

std::vector<ReportEntry> parse_report(std::string_view text)
{
    std::vector<ReportEntry> out;
    std::unordered_map<std::string, size_t> index;  // key -> position in out
    auto entry = [&](const std::string& key) -> ReportEntry& {
        auto [it, fresh] = index.emplace(key, out.size());
        if (fresh)
            out.push_back({key, {}, {}, {}});
        return out[it->second];
    };
    std::string block, first, second;
    bool in_block = false;
    auto finish = [&]() {
        if (in_block && !first.empty() && !second.empty()) {
            FileKey k = file_key(first + "2" + second + "_x.xpl");
            if (k.connection) {
                ReportEntry& e = entry(k.group);
                e.block += block;
            }
        }
        in_block = false;
        block.clear();
        first.clear();
        second.clear();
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
        }
        if (in_block) {
            if (t.substr(0, 4) == "====") {
                finish();
                continue;
            }
            block.append(line);
            block.push_back('\n');
            std::string h = host_letter(line);
            if (!h.empty()) {
                if (first.empty())
                    first = h;
                else if (second.empty())
                    second = h;
            }
            continue;
        }
        std::string key = brief_key(line);
        if (!key.empty()) {
            ReportEntry& e = entry(key);
            if (e.brief.empty())
                e.brief = std::string(t);
        }
    }
    finish();
    return out;
}

}  // namespace view
