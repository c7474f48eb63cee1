// Reading connection records: a strict JSON reader of one line at a time that keeps only the
// fields the table shows (nothing of a line is held but them, however long or deep it is),
// an RFC 4180 reader of CSV rows, and the facts of each record.
#include "records.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "encode.h"

namespace view {

namespace {

// ---- the fields read -------------------------------------------------------------------------

enum class Want { Number, Text, Flag };

enum FieldId {
    kSchema,
    kConnection,
    kIpVersion,
    kALetter,
    kBLetter,
    kAAddr,
    kAPort,
    kBAddr,
    kBPort,
    kAName,
    kBName,
    kCommunityId,
    kComplete,
    kReset,
    kElapsed,
    // each direction's, the first direction's then the second's (kDirFields apart)
    kPackets,
    kUniqueBytes,
    kRexmt,
    kOoo,
    kThroughput,
    kRttSamples,
    kRttMin,
    kRttAvg,
    kRttMax,
    kTimeouts,
    kUnneeded,
    kVerdict,
    kDirEnd,
};
constexpr int kDirFields = kDirEnd - kPackets;
constexpr int kFields = kDirEnd + kDirFields;

struct FieldDef {
    const char* name;  // in the record: "packets" within "a2b", "timeout_segs" within its "diag"
    Want want;
    bool diag;  // within the direction's "diag" object
};

// By FieldId; the direction fields once.
constexpr FieldDef kFieldDefs[kDirEnd] = {
    {"schema", Want::Number, false},
    {"connection", Want::Number, false},
    {"ip_version", Want::Number, false},
    {"a_letter", Want::Text, false},
    {"b_letter", Want::Text, false},
    {"a_addr", Want::Text, false},
    {"a_port", Want::Number, false},
    {"b_addr", Want::Text, false},
    {"b_port", Want::Number, false},
    {"a_name", Want::Text, false},
    {"b_name", Want::Text, false},
    {"community_id", Want::Text, false},
    {"complete", Want::Flag, false},
    {"reset", Want::Flag, false},
    {"elapsed", Want::Number, false},
    {"packets", Want::Number, false},
    {"unique_bytes", Want::Number, false},
    {"rexmt_data_pkts", Want::Number, false},
    {"outoforder_pkts", Want::Number, false},
    {"throughput", Want::Number, false},
    {"rtt_samples", Want::Number, false},
    {"rtt_min_ms", Want::Number, false},
    {"rtt_avg_ms", Want::Number, false},
    {"rtt_max_ms", Want::Number, false},
    {"timeout_segs", Want::Number, true},
    {"unneeded_segs", Want::Number, true},
    {"verdict", Want::Text, true},
};

const FieldDef& def_of(int id) { return kFieldDefs[id < kDirEnd ? id : id - kDirFields]; }

// The field's path as the JSON nests it ("a2b.diag.timeout_segs") and its CSV column
// ("a2b_diag_timeout_segs").
std::string field_path(int id, char join)
{
    const FieldDef& s = def_of(id);
    if (id < kPackets)
        return s.name;
    std::string dir = id < kDirEnd ? "a2b" : "b2a";
    return dir + join + (s.diag ? std::string("diag") + join : "") + s.name;
}

const std::unordered_map<std::string, int>& fields_by(char join)
{
    static const auto make = [](char j) {
        std::unordered_map<std::string, int> m;
        for (int id = 0; id < kFields; ++id)
            m.emplace(field_path(id, j), id);
        return m;
    };
    static const std::unordered_map<std::string, int> json = make('.'), csv = make('_');
    return join == '.' ? json : csv;
}

// A field's value as read: null, a flag, a number or a text.
struct Value {
    enum Kind { Null, Flag, Number, Text, Other } kind = Null;
    bool flag = false;
    double number = 0;
    std::string text;
};

const char* want_text(Want w)
{
    return w == Want::Number ? "a number" : w == Want::Flag ? "true or false" : "a text";
}

// The fields of one record as read so far.
class Record {
public:
    bool has[kFields] = {};
    Value v[kFields];

    // False, with the reason, for a value of the wrong type. null stands for any value that
    // is not known.
    bool set(int id, Value&& x, std::string& why)
    {
        const FieldDef& s = def_of(id);
        bool ok = x.kind == Value::Null || (s.want == Want::Number && x.kind == Value::Number) ||
                  (s.want == Want::Flag && x.kind == Value::Flag) ||
                  (s.want == Want::Text && x.kind == Value::Text);
        if (!ok) {
            why = field_path(id, '.') + ": " + want_text(s.want) + " expected";
            return false;
        }
        if (x.kind == Value::Text && x.text.size() > kRecordTextMax) {
            why =
                field_path(id, '.') + ": longer than " + std::to_string(kRecordTextMax) + " bytes";
            return false;
        }
        has[id] = true;
        v[id] = std::move(x);
        return true;
    }

    double number(int id) const
    {
        return has[id] && v[id].kind == Value::Number ? v[id].number : kUnknown;
    }
    const std::string* text(int id) const
    {
        return has[id] && v[id].kind == Value::Text ? &v[id].text : nullptr;
    }
    int flag(int id) const { return has[id] && v[id].kind == Value::Flag ? v[id].flag : -1; }
};

bool host_letters(const std::string* s)
{
    if (!s || s->empty() || s->size() > 16)
        return false;
    for (char c : *s)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

// An endpoint as the reports print it: the name when names were on, else the address and the
// port, an IPv6 address in brackets ("[2001:db8::1]:443").
std::string endpoint(const Record& r, int name, int addr, int port)
{
    if (const std::string* n = r.text(name))
        return *n;
    const std::string* a = r.text(addr);
    if (!a)
        return {};
    std::string host = a->find(':') != std::string::npos ? "[" + *a + "]" : *a;
    double p = r.number(port);
    return std::isfinite(p) ? host + ":" + number_text(p) : host;
}

// The record's key and facts; false with the reason when it is no record of schema 1.
bool record_facts(const Record& r, std::string& key, Facts& f, std::string& why)
{
    double schema = r.number(kSchema);
    if (std::isnan(schema)) {
        why = "no \"schema\": not a connection record";
        return false;
    }
    if (schema != 1) {
        why = "schema " + number_text(schema) + ": this segscope-view reads schema 1";
        return false;
    }
    if (!host_letters(r.text(kALetter)) || !host_letters(r.text(kBLetter))) {
        why = "no host letters (a_letter and b_letter, a to z)";
        return false;
    }
    key = *r.text(kALetter) + "2" + *r.text(kBLetter);
    f.number = r.number(kConnection);
    f.a = endpoint(r, kAName, kAAddr, kAPort);
    f.b = endpoint(r, kBName, kBAddr, kBPort);
    f.ip_version = r.number(kIpVersion);
    if (const std::string* c = r.text(kCommunityId))
        f.community_id = *c;
    f.complete = r.flag(kComplete);
    f.reset = r.flag(kReset);
    f.duration = r.number(kElapsed);
    for (int d = 0; d < 2; ++d) {
        int o = d * kDirFields;
        f.pkts[d] = r.number(kPackets + o);
        f.bytes[d] = r.number(kUniqueBytes + o);
        f.rexmt[d] = r.number(kRexmt + o);
        f.ooo[d] = r.number(kOoo + o);
        f.tput[d] = r.number(kThroughput + o);
        f.rtt_samples[d] = r.number(kRttSamples + o);
        f.rtt_min[d] = r.number(kRttMin + o);
        f.rtt_avg[d] = r.number(kRttAvg + o);
        f.rtt_max[d] = r.number(kRttMax + o);
        f.timeouts[d] = r.number(kTimeouts + o);
        f.unneeded[d] = r.number(kUnneeded + o);
        if (const std::string* v = r.text(kVerdict + o))
            f.verdict[d] = *v;
    }
    return true;
}

// A number written as JSON writes one (-0.5, 12, 1e3): NaN for any other text, and for one
// beyond a double.
double json_number_of(std::string_view t)
{
    size_t i = 0;
    auto digits = [&]() {
        size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return kUnknown;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits())
            return kUnknown;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return kUnknown;
    }
    if (i != t.size())
        return kUnknown;
    return finite_number(t);
}

// ---- JSON ------------------------------------------------------------------------------------

// Reads one line as one JSON object (RFC 8259, nothing after it but blanks), handing each
// field of the table (by its path) to the record. Other values are read to check them and
// let go. Objects and arrays nest at most kDepth deep.
class JsonLine {
public:
    JsonLine(std::string_view s, Record& r) : s_(s), r_(r) {}

    bool read(std::string& why)
    {
        blanks();
        bool ok = at_ < s_.size() && s_[at_] == '{' ? value(0, "") : fail("not a JSON object");
        if (ok) {
            blanks();
            ok = at_ == s_.size() || fail("text after the record");
        }
        why = why_;
        return ok;
    }

private:
    static constexpr int kDepth = 32;

    // A fault of the JSON, at the byte where it is.
    bool fail(const std::string& what)
    {
        return field_fault(what + " (at byte " + std::to_string(at_ + 1) + ")");
    }
    // A field of the wrong type, or any fault already said.
    bool field_fault(const std::string& what)
    {
        if (why_.empty())
            why_ = what;
        return false;
    }

    void blanks()
    {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n'))
            ++at_;
    }

    // A path's field, or -1.
    static int field(const std::string& path)
    {
        const auto& m = fields_by('.');
        auto it = m.find(path);
        return it == m.end() ? -1 : it->second;
    }

    // A value at `path` ("" for the record itself, "a2b", "a2b.packets").
    bool value(int depth, const std::string& path)
    {
        blanks();
        if (at_ >= s_.size())
            return fail("the line ends inside the record");
        char c = s_[at_];
        int id = path.empty() ? -1 : field(path);
        Value v;
        if (c == '{' || c == '[') {
            if (depth >= kDepth)
                return fail("nested more than " + std::to_string(kDepth) + " deep");
            if (id >= 0) {
                v.kind = Value::Other;
                std::string why;
                if (!r_.set(id, std::move(v), why))
                    return field_fault(why);
            }
            // the objects whose fields are read: the record, a direction, its diag
            bool known = path.empty() || path == "a2b" || path == "b2a" || path == "a2b.diag" ||
                         path == "b2a.diag";
            return c == '{' ? object(depth, known ? path : std::string("?")) : array(depth);
        }
        if (c == '"') {
            v.kind = Value::Text;
            if (!string(id >= 0 ? &v.text : nullptr))
                return false;
        } else if (s_.substr(at_, 4) == "true" || s_.substr(at_, 5) == "false") {
            v.kind = Value::Flag;
            v.flag = c == 't';
            at_ += v.flag ? 4 : 5;
        } else if (s_.substr(at_, 4) == "null") {
            at_ += 4;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t from = at_;
            while (at_ < s_.size() &&
                   (std::string_view("+-.eE").find(s_[at_]) != std::string_view::npos ||
                    (s_[at_] >= '0' && s_[at_] <= '9')))
                ++at_;
            v.kind = Value::Number;
            v.number = json_number_of(s_.substr(from, at_ - from));
            if (std::isnan(v.number)) {
                at_ = from;
                return fail("a number that is not one, or beyond a double");
            }
        } else {
            return fail("a value expected");
        }
        if (id >= 0) {
            std::string why;
            if (!r_.set(id, std::move(v), why))
                return field_fault(why);
        }
        return true;
    }

    bool object(int depth, const std::string& path)
    {
        ++at_;
        blanks();
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return true;
        }
        std::string key;
        for (;;) {
            blanks();
            if (at_ >= s_.size() || s_[at_] != '"')
                return fail("a field's name expected");
            key.clear();
            // the names of known objects' fields are kept (they are looked up), others skipped
            if (!string(path == "?" ? nullptr : &key))
                return false;
            blanks();
            if (at_ >= s_.size() || s_[at_] != ':')
                return fail("a ':' expected");
            ++at_;
            if (!value(depth + 1, path == "?" ? "?" : path.empty() ? key : path + "." + key))
                return false;
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            return fail("a ',' or '}' expected");
        }
    }

    bool array(int depth)
    {
        ++at_;
        blanks();
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            if (!value(depth + 1, "?"))
                return false;
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            return fail("a ',' or ']' expected");
        }
    }

    static int hex(char c)
    {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    }

    bool hex4(uint32_t& v)
    {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = at_ < s_.size() ? hex(s_[at_]) : -1;
            if (h < 0)
                return fail("a \\u escape without four hex digits");
            v = v * 16 + uint32_t(h);
            ++at_;
        }
        return true;
    }

    static void put_utf8(std::string& o, uint32_t cp)
    {
        if (cp < 0x80) {
            o += char(cp);
        } else if (cp < 0x800) {
            o += char(0xc0 | (cp >> 6));
            o += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            o += char(0xe0 | (cp >> 12));
            o += char(0x80 | ((cp >> 6) & 0x3f));
            o += char(0x80 | (cp & 0x3f));
        } else {
            o += char(0xf0 | (cp >> 18));
            o += char(0x80 | ((cp >> 12) & 0x3f));
            o += char(0x80 | ((cp >> 6) & 0x3f));
            o += char(0x80 | (cp & 0x3f));
        }
    }

    // A string, its escapes decoded into `to` (when given: at most kRecordTextMax + 1
    // bytes of it are kept, enough to tell a text too long). A \u escape of half a
    // surrogate pair alone becomes U+FFFD; bytes that are not UTF-8 stay for the page to
    // clean.
    bool string(std::string* to)
    {
        ++at_;
        auto put = [&](std::string_view b) {
            if (to && to->size() <= kRecordTextMax)
                to->append(b.substr(0, kRecordTextMax + 1 - to->size()));
        };
        for (;;) {
            size_t from = at_;
            while (at_ < s_.size() && s_[at_] != '"' && s_[at_] != '\\' &&
                   static_cast<unsigned char>(s_[at_]) >= 0x20)
                ++at_;
            put(s_.substr(from, at_ - from));
            if (at_ >= s_.size())
                return fail("a text without its closing quote");
            char c = s_[at_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                --at_;
                return fail("a control character in a text");
            }
            char e = at_ < s_.size() ? s_[at_++] : '\0';
            constexpr std::string_view plain = "\"\\/bfnrt", as = "\"\\/\b\f\n\r\t";
            if (size_t k = plain.find(e); k != std::string_view::npos) {
                put(as.substr(k, 1));
                continue;
            }
            if (e != 'u')
                return fail("a backslash before no escape");
            uint32_t cp;
            if (!hex4(cp))
                return false;
            if (cp >= 0xd800 && cp < 0xdc00 && s_.substr(at_, 2) == "\\u") {
                size_t back = at_;
                at_ += 2;
                uint32_t lo;
                if (!hex4(lo))
                    return false;
                if (lo >= 0xdc00 && lo < 0xe000)
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                else
                    at_ = back;  // the next escape is read on its own
            }
            if (cp >= 0xd800 && cp < 0xe000)
                cp = 0xfffd;
            std::string u;
            put_utf8(u, cp);
            put(u);
        }
    }

    std::string_view s_;
    Record& r_;
    size_t at_ = 0;
    std::string why_;
};

// ---- CSV -------------------------------------------------------------------------------------

// One CSV row (RFC 4180: fields joined by commas, a row ended by CR LF or LF, a quoted field
// may hold commas, quotes doubled and line breaks) from `at`; `lines` counts the line breaks
// read, `count` the row's fields, of which the first max_fields are kept (each cut after
// kRecordTextMax + 1 bytes). False, with the reason, for a quote where none may be, or a quoted
// field without its end; `at` is then past the line where the fault is.
bool csv_row(std::string_view s, size_t& at, std::vector<std::string>& fields, size_t max_fields,
             size_t& count, size_t& lines, std::string& why)
{
    fields.assign(1, std::string());
    count = 1;
    for (;;) {
        if (at >= s.size())
            return true;
        char c = s[at];
        if (c == '"' && !fields.back().empty()) {
            why = "a quote inside a field that does not begin with one";
        } else if (c == '"') {
            ++at;
            for (;;) {
                size_t q = s.find('"', at);
                if (q == std::string_view::npos) {
                    why = "a quoted field without its closing quote";
                    at = s.size();
                    return false;
                }
                std::string_view part = s.substr(at, q - at);
                for (char x : part)
                    lines += x == '\n';
                if (fields.back().size() <= kRecordTextMax)
                    fields.back().append(part.substr(0, kRecordTextMax + 1 - fields.back().size()));
                at = q + 1;
                if (at < s.size() && s[at] == '"') {
                    if (fields.back().size() <= kRecordTextMax)
                        fields.back() += '"';
                    ++at;
                    continue;
                }
                break;
            }
            if (at < s.size() && s[at] != ',' && s[at] != '\n' && s[at] != '\r')
                why = "text after a quoted field's closing quote";
            else
                continue;
        } else if (c == ',') {
            // beyond max_fields the last cell kept is reused: the row's width is all that counts
            if (++count <= max_fields)
                fields.emplace_back();
            else
                fields.back().clear();
            ++at;
            continue;
        } else if (c == '\n' || (c == '\r' && at + 1 < s.size() && s[at + 1] == '\n')) {
            at += c == '\r' ? 2 : 1;
            ++lines;
            return true;
        } else {
            size_t end = at;
            while (end < s.size() && s[end] != ',' && s[end] != '"' && s[end] != '\n' &&
                   !(s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n'))
                ++end;
            if (fields.back().size() <= kRecordTextMax)
                fields.back().append(
                    s.substr(at, std::min(end - at, kRecordTextMax + 1 - fields.back().size())));
            at = end;
            continue;
        }
        // a fault: the rest of its line is left out
        size_t nl = s.find('\n', at);
        at = nl == std::string_view::npos ? s.size() : nl + 1;
        ++lines;
        return false;
    }
}

// A CSV cell as the value of a field: empty for null, "true" and "false" for a flag.
Value csv_value(const std::string& cell, Want want)
{
    Value v;
    if (cell.empty())
        return v;
    if (want == Want::Flag && (cell == "true" || cell == "false")) {
        v.kind = Value::Flag;
        v.flag = cell == "true";
    } else if (want == Want::Number) {
        // a cell longer than kRecordTextMax was cut as it was read: no number, as in JSON
        double n = cell.size() > kRecordTextMax ? kUnknown : json_number_of(cell);
        if (!std::isnan(n)) {
            v.kind = Value::Number;
            v.number = n;
        } else {
            v.kind = Value::Other;
        }
    } else if (want == Want::Text) {
        v.kind = Value::Text;
        v.text = cell;
    } else {
        v.kind = Value::Other;
    }
    return v;
}

// ---- the file --------------------------------------------------------------------------------

class Reader {
public:
    RecordsRead out;

    void error(size_t line, std::string what)
    {
        if (out.errors.size() < kRecordErrorsListed)
            out.errors.push_back({line, std::move(what)});
        else
            ++out.errors_unlisted;
    }

    void record(size_t line, const Record& r)
    {
        ReportEntry e;
        std::string why;
        if (!record_facts(r, e.key, e.facts, why))
            return error(line, why);
        auto [it, fresh] = lines_.emplace(e.key, line);
        if (!fresh)
            return error(line, "a second record of " + e.key + " (the first is line " +
                                   std::to_string(it->second) + ")");
        out.entries.push_back(std::move(e));
    }

private:
    std::unordered_map<std::string, size_t> lines_;  // key -> its record's line
};

bool blank(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    return true;
}

void read_json_lines(std::string_view text, Reader& rd)
{
    size_t line = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view l = text.substr(pos, end - pos);
        pos = end + 1;
        ++line;
        if (blank(l))
            continue;
        Record r;
        std::string why;
        if (!JsonLine(l, r).read(why))
            rd.error(line, why);
        else
            rd.record(line, r);
    }
}

void read_csv(std::string_view text, Reader& rd)
{
    size_t at = 0, lines = 0;
    std::vector<std::string> cells;
    size_t count = 0;
    std::vector<int> column;  // the field of each column, or -1
    std::string why;
    // the header: the first row that is not blank
    while (at < text.size()) {
        size_t line = lines + 1;
        if (!csv_row(text, at, cells, kRecordColumnsMax, count, lines, why))
            return rd.error(line, why);
        if (count == 1 && blank(cells[0]))
            continue;
        if (count > kRecordColumnsMax)
            return rd.error(line, "a header of more than " + std::to_string(kRecordColumnsMax) +
                                      " columns");
        const auto& m = fields_by('_');
        bool letters = false;
        for (const std::string& c : cells) {
            auto it = m.find(c);
            column.push_back(it == m.end() ? -1 : it->second);
            letters |= c == "a_letter";
        }
        if (!letters)
            return rd.error(line, "not a header of records (no column a_letter)");
        break;
    }
    while (at < text.size()) {
        size_t line = lines + 1;
        why.clear();
        if (!csv_row(text, at, cells, column.size(), count, lines, why)) {
            rd.error(line, why);
            continue;
        }
        if (count == 1 && blank(cells[0]))
            continue;
        if (count != column.size()) {
            rd.error(line, std::to_string(count) + " fields where the header has " +
                               std::to_string(column.size()));
            continue;
        }
        Record r;
        bool ok = true;
        for (size_t k = 0; k < cells.size() && ok; ++k)
            if (column[k] >= 0)
                ok = r.set(column[k], csv_value(cells[k], def_of(column[k]).want), why);
        if (!ok)
            rd.error(line, why);
        else
            rd.record(line, r);
    }
}

}  // namespace

RecordsRead parse_records(std::string_view text, bool csv)
{
    if (text.substr(0, 3) == "\xef\xbb\xbf")  // a byte order mark
        text.remove_prefix(3);
    Reader rd;
    if (csv)
        read_csv(text, rd);
    else
        read_json_lines(text, rd);
    return std::move(rd.out);
}

bool records_are_csv(std::string_view path, std::string_view text)
{
    if (text.substr(0, 3) == "\xef\xbb\xbf")
        text.remove_prefix(3);
    if (!text.empty() && text[0] == '{')
        return false;
    if (text.substr(0, 7) == "schema,")
        return true;
    if (path.size() < 4)
        return false;
    std::string ext(path.substr(path.size() - 4));
    for (char& c : ext)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == ".csv";
}

}  // namespace view
