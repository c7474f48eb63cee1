// HTTP measurement module (-H[P]): times every request on one server port.
#include "mod_http.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mfiles.h"
#include "print.h"
#include "segment.h"
#include "settings.h"
#include "util.h"

namespace {

struct http_rec {
    timeval syn_time;
    timeval get_time;
    timeval lastack_time;
    timeval fin_time;
    int content_len;
    int byte_count;
    char get_string[1024];
    uint32_t max_seq;
    tcp_pair* ptp;
    int persist_count;
    http_rec* next;
};
static_assert(std::is_trivial_v<http_rec>, "http_rec is allocated by MallocZ: plain fields only");

int http_port = 80;
http_rec* http_head = nullptr;  // newest first

http_rec* NewRec(tcp_pair* ptp, int persist)
{
    http_rec* r = static_cast<http_rec*>(MallocZ(sizeof(http_rec)));
    r->ptp = ptp;
    r->persist_count = persist;
    r->next = http_head;
    http_head = r;
    return r;
}

http_rec* CurrentRec(const tcp_pair* ptp)
{
    for (http_rec* r = http_head; r; r = r->next)
        if (r->ptp == ptp)
            return r;
    return nullptr;
}

// Offset of the first case-insensitive match of word lying wholly within b, or -1.
long FindNoCase(const captured_bytes& b, const char* word, size_t from)
{
    size_t wl = strlen(word);
    for (size_t i = from; b.has(i, wl); ++i) {
        size_t k = 0;
        while (k < wl && tolower(b.u8(i + k)) == word[k])
            ++k;
        if (k == wl)
            return long(i);
    }
    return -1;
}

// A decimal number read as atoi reads it, from the captured bytes only; clamped to an int.
int BoundedAtoi(const captured_bytes& b, size_t off)
{
    size_t i = off;
    while (b.has(i, 1) && isspace(b.u8(i)))
        ++i;
    bool neg = false;
    if (b.has(i, 1) && (b.u8(i) == '+' || b.u8(i) == '-')) {
        neg = b.u8(i) == '-';
        ++i;
    }
    long long v = 0;
    for (; b.has(i, 1) && isdigit(b.u8(i)); ++i) {
        if (v < (long long)INT_MAX + 1)
            v = v * 10 + (b.u8(i) - '0');
    }
    if (neg)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return int(v);
}

double Secs(timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1000000.0; }

// A time of the record that was seen: a zero time is one that was not.
bool Seen(timeval t) { return t.tv_sec != 0 || t.tv_usec != 0; }

// The request methods other than GET (RFC 9110 9.3, PATCH from RFC 5789), each with its blank.
// Method names are case-sensitive.
constexpr const char* other_methods[] = {"HEAD ",    "POST ",  "PUT ",     "DELETE ",
                                         "OPTIONS ", "PATCH ", "CONNECT ", "TRACE "};

// Where the text after the method starts, when the payload starts with a request line of one
// of the other methods; else -1. Only the start of the payload is looked at, so that no text
// of a body can match.
long OtherMethodLine(const captured_bytes& b)
{
    for (const char* m : other_methods) {
        size_t ml = strlen(m);
        if (b.has(0, ml) && memcmp(b.p, m, ml) == 0)
            return long(ml);
    }
    return -1;
}

// Where the request text starts in a request-direction payload, or -1: after one of the other
// methods at its start, else after the first "get " anywhere in it, in any case.
long RequestText(const captured_bytes& b)
{
    long at = OtherMethodLine(b);
    if (at >= 0)
        return at;
    long m = FindNoCase(b, "get ", 0);
    return m >= 0 ? m + 4 : -1;
}

// A segment to the server: its request, and the client's acknowledgement of the reply.
void ClientSegment(http_rec* r, tcp_pair* ptp, const tcp_segment& seg, const captured_bytes& pay)
{
    // The first request of the segment; later ones in it (pipelined) are not looked for.
    long m = RequestText(pay);
    if (m >= 0) {
        if (Seen(r->get_time))
            r = NewRec(ptp, r->persist_count + 1);
        size_t i = size_t(m), k = 0;
        while (pay.has(i, 1) && pay.u8(i) != '\n' && k < sizeof r->get_string - 1)
            r->get_string[k++] = char(pay.u8(i++));
        r->get_string[k] = '\0';
        r->get_time = current_time;
    }
    if ((seg.flags & TH_ACK) && int32_t(seg.ack - r->max_seq) > 0)
        r->lastack_time = current_time;
}

// A segment from the server: its FIN, the last byte of its reply, the reply's length.
void ServerSegment(http_rec* r, const tcp_segment& seg, const captured_bytes& pay)
{
    long plen = long(seg.data_len);
    if ((seg.flags & TH_FIN) && !Seen(r->fin_time))
        r->fin_time = current_time;
    if (plen != 0) {
        uint32_t lastbyte = seg.seq + uint32_t(plen) - 1;
        if (lastbyte > r->max_seq)
            r->max_seq = lastbyte;
    }
    if (r->content_len == 0) {
        for (long m = FindNoCase(pay, "content-length:", 0); m >= 0;
             m = FindNoCase(pay, "content-length:", size_t(m) + 1))
            r->content_len = BoundedAtoi(pay, size_t(m) + 16);
    }
    r->byte_count = int(uint32_t(r->byte_count) + uint32_t(plen));  // wraps, never overflows
}

// One request's lines in the report and in http.times.
void PrintRec(MFILE* f, const http_rec* r)
{
    const tcp_pair* tp = r->ptp;
    printf("%s ==> %s (%s2%s)\n", tp->a_name, tp->b_name, tp->a2b->host_letter,
           tp->b2a->host_letter);
    printf("\tSyn Time:      %s (%.3f)\n", ts2ascii(&r->syn_time), Secs(r->syn_time));
    printf("\tGet Time:      %s (%.3f)\n", ts2ascii(&r->get_time), Secs(r->get_time));
    printf("\tLastack Time:  %s (%.3f)\n", ts2ascii(&r->lastack_time), Secs(r->lastack_time));
    printf("\tFin Time:      %s (%.3f)\n", ts2ascii(&r->fin_time), Secs(r->fin_time));
    printf("\tGet string:    %s\n", r->get_string);
    printf("\tContent len:   %d bytes (server string)\n", r->content_len);
    printf("\tByte count:    %d bytes (by count)\n", r->byte_count);
    // A span only between two times that were seen.
    if (!Seen(r->get_time))
        printf("\tElapsed time:  unknown (no request seen)\n");
    else if (!Seen(r->lastack_time))
        printf("\tElapsed time:  unknown (no LASTACK seen)\n");
    else
        printf("\tElapsed time:  %.3f seconds (GET to LASTACK)\n",
               elapsed(r->get_time, r->lastack_time) / 1000000.0);
    printf("\tPersist count: %d\n", r->persist_count);
    Mfprintf(f, "%.3f %.3f %.3f %.3f %d %s\n", Secs(r->syn_time), Secs(r->get_time),
             Secs(r->lastack_time), Secs(r->fin_time), r->content_len, r->get_string);
}

}  // namespace

int http_init(int argc, char* argv[])
{
    int found = 0;
    for (int i = 0; i < argc; ++i) {
        char* a = argv[i];
        if (a == nullptr || strncmp(a, "-H", 2) != 0)
            continue;
        http_port = isdigit(static_cast<unsigned char>(a[2])) ? AtoiClamped(a + 2) : 80;
        fprintf(stderr, "Capturing HTTP traffic (port %d)\n", http_port);
        argv[i] = nullptr;
        found = 1;
    }
    return found;
}

void http_read(const u_char* pip, tcp_pair* ptp, const u_char* plast)
{
    // The segment analysis hands over no connection when the TCP header was not captured in
    // full; the segment is decoded (and that checked) here all the same.
    tcp_segment seg;
    if (ptp == nullptr || !DecodeAnySegment(pip, plast, &seg))
        return;
    int sport = seg.sport, dport = seg.dport;
    if (sport != http_port && dport != http_port)
        return;
    captured_bytes pay = seg.payload();  // from the end of the TCP header to the last byte
    http_rec* r = CurrentRec(ptp);
    if (r == nullptr) {
        r = NewRec(ptp, 1);
        if (seg.flags & TH_SYN)
            r->syn_time = current_time;
    }

    if (pay.n > 0)
        PrintRawData("TCP Data", pay.p, pay.p + pay.n - 1);

    if (dport == http_port)
        ClientSegment(r, ptp, seg, pay);
    else
        ServerSegment(r, seg, pay);
}

void http_done()
{
    if (http_head == nullptr)
        return;
    MFILE* f = Mfopen("http.times", "w");
    printf("Http module output:\n");

    size_t n = 0;
    for (http_rec* r = http_head; r; r = r->next)
        ++n;
    http_rec** order = static_cast<http_rec**>(MallocZ(n * sizeof(http_rec*)));
    size_t i = n;
    for (http_rec* r = http_head; r; r = r->next)
        order[--i] = r;

    for (i = 0; i < n; ++i)
        PrintRec(f, order[i]);
    free(order);
    Mfclose(f);
}

void http_reset()
{
    while (http_head) {
        http_rec* next = http_head->next;
        free(http_head);
        http_head = next;
    }
    http_port = 80;
}

void http_usage()
{
    printf("\t\t-H[P]\tprint info about http traffic (on port P, default %d)\n", 80);
}
