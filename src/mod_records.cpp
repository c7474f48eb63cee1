// Connection records module (-J[FILE]): at the end of the run (or after the partial reports of
// an interrupt), one record per reported connection, in connection order, to FILE: JSON Lines,
// or CSV (RFC 4180, one header row) when FILE ends in ".csv". Every figure of the brief and long
// reports is in the record, for both directions, whatever -l, -r and -W say; the figures of a
// direction come from the long report's own table of rows (ReportFigures), so that a record and
// its report row cannot drift apart. The records are written straight from the connection table
// through a buffer of fixed size: a run of any number of connections needs no more memory.
#include "mod_records.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "community_id.h"
#include "mfiles.h"
#include "mod_diag.h"
#include "names.h"
#include "output.h"
#include "settings.h"
#include "util.h"

namespace {

constexpr char default_path[] = "connections.jsonl";
constexpr uint32_t SCHEMA = 1;  // the records' version: raised when a field changes meaning

const char* records_path = nullptr;  // -J's file (null: the default)
bool records_csv = false;            // the file's name ends in ".csv"

// What the writer writes: a JSON object a line; a CSV header row (the fields' names, from a
// record walked without its values); a CSV row.
enum class rec_mode : uint8_t { json, csv_header, csv_row };

// The record writer: the file, the place in the record, and a buffer of its own that is passed
// to the managed file when it fills. The largest piece put at once is a name's text.
constexpr size_t REC_BUF = 16 * 1024;
static_assert(REC_BUF > records_text_room(NAME_TEXT_MAX) + 256, "a name's text must fit");
struct rec_writer {
    MFILE* f;
    rec_mode mode;
    bool first;         // nothing in the object (JSON) or row (CSV) yet
    size_t prefix_len;  // CSV: the names of the objects the fields are in, as "a2b_diag_"
    char prefix[64];
    int depth;            // CSV: the objects the fields are in
    size_t prefix_at[4];  // the prefix's length outside each of them
    size_t len;
    char buf[REC_BUF];
};
rec_writer w;

void flush_out()
{
    if (w.len > 0)
        Mfwrite(w.f, w.buf, w.len);
    w.len = 0;
}

// Room for n more bytes in the buffer.
char* room(size_t n)
{
    if (w.len + n > sizeof w.buf)
        flush_out();
    return w.buf + w.len;
}

void put(const char* s, size_t n)
{
    memcpy(room(n), s, n);
    w.len += n;
}
void put(const char* s) { put(s, strlen(s)); }
void put_char(char c)
{
    *room(1) = c;
    ++w.len;
}

// The start of a field: its separator, and its name (JSON) or header cell (CSV header). False
// while the header is written: the field has no value then.
bool key(const char* name)
{
    bool first = w.first;
    w.first = false;
    if (w.mode == rec_mode::json) {
        size_t n = strlen(name);
        char* p = room(n + 4);
        if (!first)
            *p++ = ',';
        *p++ = '"';
        memcpy(p, name, n);
        p += n;
        *p++ = '"';
        *p++ = ':';
        w.len = size_t(p - w.buf);
        return true;
    }
    if (!first)
        put_char(',');
    if (w.mode == rec_mode::csv_header) {
        put(w.prefix, w.prefix_len);
        put(name);
        return false;
    }
    return true;
}

void field_u32(const char* name, uint32_t v)
{
    if (key(name))
        w.len = size_t(PutDecimal(room(10), v) - w.buf);
}

// A number given in units of 10^-decimals, written with that many decimals (exact).
void field_fixed(const char* name, long long v, int decimals)
{
    if (!key(name))
        return;
    char* p = room(32);
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    if (v < 0)
        *p++ = '-';
    unsigned long long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    unsigned long long whole = u / scale, frac = u % scale;
    p = PutDecimal64(p, whole);
    *p++ = '.';
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = char('0' + frac % 10);
        frac /= 10;
    }
    w.len = size_t(p + decimals - w.buf);
}

void field_integer(const char* name, long long v)
{
    if (!key(name))
        return;
    char* p = room(24);
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    if (v < 0)
        *p++ = '-';
    w.len = size_t(PutDecimal64(p, u) - w.buf);
}

void field_null(const char* name)
{
    if (key(name) && w.mode == rec_mode::json)
        put("null", 4);
}

void field_flag(const char* name, bool v)
{
    if (key(name))
        v ? put("true", 4) : put("false", 5);
}

void field_text(const char* name, const char* text)
{
    if (!key(name))
        return;
    size_t n = strlen(text);
    char* p = room(records_text_room(n));
    p = w.mode == rec_mode::json ? records_json_text(p, text, n) : records_csv_text(p, text, n);
    w.len = size_t(p - w.buf);
}

// A number that may have no value (not finite: null, an empty CSV cell), given to the
// thousandth: milliseconds to the microsecond, bytes per second to three decimals.
void field_thousandths(const char* name, double v)
{
    double t = v * 1000.0;
    if (!std::isfinite(t)) {
        field_null(name);
    } else if (std::fabs(t) < 9e18) {
        field_fixed(name, std::llround(t), 3);
    } else if (key(name)) {  // beyond a 64-bit count of thousandths: no exact digits to keep
        char* p = room(400);
        w.len += size_t(snprintf(p, 400, "%.3f", v));
    }
}

void begin_object(const char* name)
{
    if (w.mode == rec_mode::json) {
        key(name);
        put_char('{');
        w.first = true;
        return;
    }
    // CSV: the object's fields are cells of the same row, named after it.
    size_t n = strlen(name);
    if (size_t(w.depth) < std::size(w.prefix_at))
        w.prefix_at[w.depth] = w.prefix_len;
    ++w.depth;
    if (w.prefix_len + n + 1 < sizeof w.prefix) {
        memcpy(w.prefix + w.prefix_len, name, n);
        w.prefix[w.prefix_len + n] = '_';
        w.prefix_len += n + 1;
    }
}

void end_object()
{
    if (w.mode == rec_mode::json) {
        put_char('}');
        w.first = false;
        return;
    }
    // Back to the enclosing object's prefix.
    if (w.depth > 0 && size_t(--w.depth) < std::size(w.prefix_at))
        w.prefix_len = w.prefix_at[w.depth];
}

void begin_record()
{
    w.first = true;
    w.prefix_len = 0;
    w.depth = 0;
    if (w.mode == rec_mode::json)
        put_char('{');
}

void end_record()
{
    if (w.mode == rec_mode::json)
        put("}\n", 2);
    else
        put("\r\n", 2);  // RFC 4180's line break
}

// A figure of a direction, as its kind is written.
void direction_figure(void*, const report_figure& f, double v)
{
    switch (f.kind) {
    case figure_kind::count: field_u32(f.name, uint32_t(v)); break;
    case figure_kind::flag: field_flag(f.name, v != 0); break;
    case figure_kind::ms:
    case figure_kind::rate: field_thousandths(f.name, v); break;
    }
}

// The losses and limits module's figures of a direction (-L): times and shares to the thousandth,
// counts as integers, a figure that cannot be known (not a number) as null; its words as texts.
void diag_number(void*, diag_figure, const char* name, double v, const char* unit)
{
    if (!std::isfinite(v))
        field_null(name);
    else if (strcmp(unit, "ms") == 0 || strcmp(unit, "s") == 0 || strcmp(unit, "%") == 0)
        field_thousandths(name, v);
    else
        field_integer(name, std::llround(v));
}

void diag_text(void*, diag_figure, const char* name, const char* v) { field_text(name, v); }

// A direction's object: the long report's figures, and with -L the losses and limits module's,
// as an object of their own ("diag").
void write_direction(const tcp_pair* ptp, const tcb* d, const char* name)
{
    begin_object(name);
    ReportFigures(d, direction_figure, nullptr);
    if (diag_active()) {
        begin_object("diag");
        diag_emit_direction(ptp, d, diag_writer{nullptr, diag_number, diag_text});
        end_object();
    }
    end_object();
}

// An end of the connection: its address (family and bytes) and its port. The one place that
// knows how the connection record keeps its addresses.
flow_endpoint endpoint_of(const tcp_pair* ptp, bool a_side)
{
    conn_endpoints e = endpoints_of(ptp);  // IPv4, or with -6 IPv6
    return flow_endpoint{e.family == AF_INET6 ? FLOW_INET6 : FLOW_INET,
                         a_side ? e.a_addr : e.b_addr, a_side ? e.a_port : e.b_port};
}

// An address as the reports write it: dotted decimal (the reports' own, faster than the C
// library's), or the text of an IPv6 address.
const char* address_text(const flow_endpoint& e, char* buf, size_t size)
{
    if (e.family == FLOW_INET)
        return dotted(e.addr);
    if (inet_ntop(AF_INET6, e.addr, buf, socklen_t(size)) == nullptr)
        buf[0] = '\0';
    return buf;
}

long long usecs(timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

// One record: the connection (as the brief report and the long report's head show it), then
// each direction's figures (as the long report's rows).
void write_record(const tcp_pair* ptp, uint32_t number)
{
    flow_endpoint a = endpoint_of(ptp, true), b = endpoint_of(ptp, false);
    char text[INET6_ADDRSTRLEN];

    begin_record();
    field_u32("schema", SCHEMA);
    field_u32("connection", number);
    field_u32("ip_version", a.family);
    field_text("a_letter", ptp->a2b->host_letter);
    field_text("b_letter", ptp->b2a->host_letter);
    field_text("a_addr", address_text(a, text, sizeof text));
    field_u32("a_port", a.port);
    field_text("b_addr", address_text(b, text, sizeof text));
    field_u32("b_port", b.port);
    if (nonames) {
        field_null("a_name");
        field_null("b_name");
    } else {
        field_text("a_name", ptp->a_name);
        field_text("b_name", ptp->b_name);
    }
    char cid[COMMUNITY_ID_LEN + 1];
    if (community_id_v1(a, b, IPPROTO_TCP, 0, cid))
        field_text("community_id", cid);
    else
        field_null("community_id");
    field_flag("complete", ConnComplete(ptp));
    field_flag("reset", ConnReset(ptp));
    field_fixed("first_time", usecs(ptp->first_time), 6);
    field_fixed("last_time", usecs(ptp->last_time), 6);
    field_fixed("elapsed", std::llround(elapsed(ptp->first_time, ptp->last_time)), 6);
    field_u32("total_packets", ptp->total_pkts);
    write_direction(ptp, ptp->a2b, "a2b");
    write_direction(ptp, ptp->b2a, "b2a");
    end_record();
}

// The CSV header: the names of a record's fields, from a record walked without its values.
void write_header()
{
    static char empty[1];
    static conn_block block;
    tcp_pair* none = wire_block(&block);
    none->a2b->host_letter = none->b2a->host_letter = none->a_name = none->b_name = empty;
    w.mode = rec_mode::csv_header;
    write_record(none, 0);
    w.mode = rec_mode::csv_row;
}

// The records are those of the connections that the long report prints: not those that -i or
// -o leave out (whose counters the analysis never kept), nor, with -c, the incomplete ones.
bool reported(const tcp_pair* ptp)
{
    return !ptp->ignored && (!ignore_non_comp || ConnComplete(ptp));
}

// The code point of the UTF-8 sequence at p (n > 0 bytes left) and its length. A sequence that
// is not valid UTF-8 gives U+FFFD for its longest start that could begin a valid sequence (at
// least one byte), as the decoders that replace do.
uint32_t next_code_point(const unsigned char* p, size_t n, size_t* len)
{
    unsigned char c = p[0];
    *len = 1;
    if (c < 0x80)
        return c;
    size_t need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the next byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0Fu;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07u;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0xFFFD;
    }
    size_t i = 1;
    for (; i <= need && i < n; ++i) {
        if (p[i] < lo || p[i] > hi)
            break;
        cp = cp << 6 | (p[i] & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    *len = i;
    return i == need + 1 ? cp : 0xFFFD;
}

char* put_hex4(char* p, uint32_t v)
{
    static const char hex[] = "0123456789abcdef";
    *p++ = '\\';
    *p++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = hex[(v >> shift) & 0xF];
    return p;
}

}  // namespace

char* records_json_text(char* p, const char* text, size_t n)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    *p++ = '"';
    for (size_t i = 0; i < n;) {
        size_t len;
        uint32_t cp = next_code_point(s + i, n - i, &len);
        i += len;
        switch (cp) {
        case '"':
            *p++ = '\\';
            *p++ = '"';
            continue;
        case '\\':
            *p++ = '\\';
            *p++ = '\\';
            continue;
        case '\n':
            *p++ = '\\';
            *p++ = 'n';
            continue;
        case '\r':
            *p++ = '\\';
            *p++ = 'r';
            continue;
        case '\t':
            *p++ = '\\';
            *p++ = 't';
            continue;
        default: break;
        }
        if (cp >= 0x20 && cp < 0x7F) {
            *p++ = char(cp);
        } else if (cp < 0x10000) {
            p = put_hex4(p, cp);
        } else {  // a surrogate pair
            cp -= 0x10000;
            p = put_hex4(p, 0xD800 + (cp >> 10));
            p = put_hex4(p, 0xDC00 + (cp & 0x3FF));
        }
    }
    *p++ = '"';
    return p;
}

char* records_csv_text(char* p, const char* text, size_t n)
{
    bool quote = false;
    for (size_t i = 0; i < n && !quote; ++i)
        quote = text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    if (quote)
        *p++ = '"';
    for (size_t i = 0; i < n;) {
        size_t len;
        uint32_t cp = next_code_point(s + i, n - i, &len);
        if (cp == 0xFFFD && !(len == 3 && memcmp(s + i, "\xEF\xBF\xBD", 3) == 0)) {
            memcpy(p, "\xEF\xBF\xBD", 3);
            p += 3;
        } else {
            if (cp == '"')
                *p++ = '"';
            memcpy(p, s + i, len);
            p += len;
        }
        i += len;
    }
    if (quote)
        *p++ = '"';
    return p;
}

int records_init(int argc, char* argv[])
{
    int found = 0;
    for (int i = 0; i < argc; ++i) {
        char* a = argv[i];
        if (a == nullptr || strncmp(a, "-J", 2) != 0)
            continue;
        records_path = a[2] ? a + 2 : nullptr;
        argv[i] = nullptr;
        found = 1;
    }
    const char* path = records_path ? records_path : default_path;
    size_t n = strlen(path);
    records_csv = n >= 4 && strcasecmp(path + n - 4, ".csv") == 0;
    return found;
}

void records_done()
{
    const char* path = records_path ? records_path : default_path;
    MFILE* f = Mfcreate(path);
    if (f == nullptr) {
        int err = errno;
        fprintf(stderr, "segscope: cannot create records file '%s': %s\n", path, strerror(err));
        if (OpenFailureStatus(err) != 255)
            exit(OpenFailureStatus(err));
        output_lost = true;
        return;
    }
    w.f = f;
    w.len = 0;
    w.mode = rec_mode::json;
    if (records_csv)
        write_header();
    for (int i = 0; i <= num_tcp_pairs; ++i) {
        if (reported(ttp[i]))
            write_record(ttp[i], uint32_t(i + 1));
    }
    flush_out();
    Mfclose(f);  // says so, and the run ends with 255, when the records did not reach the file
    w.f = nullptr;
}

void records_reset()
{
    records_path = nullptr;
    records_csv = false;
    w.f = nullptr;
    w.len = 0;
}

// On standard output, as the other modules' usage lines.
void records_usage()
{
    printf("\t\t-J[FILE]\twrite a record per connection to FILE (default %s; CSV if .csv)\n",
           default_path);
}
