// Host and service names, each looked up once per run through a lookup cache.
#include "names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config.h"
#include "gcache.h"
#include "settings.h"
#include "util.h"

namespace {

int service_cid = -1;
int host_cid = -1;

char service_buf[20];
char host_buf[100];
// A name from the host database (up to a full domain name), before it goes to the cache.
char host_text[NI_MAXHOST];
// Sized for the longest host text and a service name; longer texts are cut.
char endpoint_buf[NAME_TEXT_MAX];

// Appends text to the buffer that ends at end (room for its terminator kept), cutting what
// does not fit; returns the new end of the text.
char* append_cut(char* p, const char* end, const char* text)
{
    while (*text && p < end - 1)
        *p++ = *text++;
    *p = '\0';
    return p;
}

}  // namespace

const char* dotted(const u_char* addr)
{
    static char buf[16];  // "255.255.255.255"
    char* p = buf;
    for (int i = 0; i < 4; ++i) {
        if (i)
            *p++ = '.';
        p = PutDecimal(p, addr[i]);
    }
    *p = '\0';
    return buf;
}

const char* ipv6_text(const u_char* addr)
{
    // RFC 5952: each field in lower-case hexadecimal without leading zeros; the longest run of
    // two or more zero fields (the first of runs of equal length) as "::"; an IPv4-mapped
    // address (::ffff:0:0/96) and an IPv4-compatible one (::/96 but :: and ::1) end in their
    // dotted quad. That is what glibc's inet_ntop writes (tests/unit/names_test.cpp compares
    // the two), here without its formatted writes: a connection's names are made for every new
    // connection, also with -n.
    static char buf[48];  // "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"
    static const char digits[] = "0123456789abcdef";
    uint16_t w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = uint16_t(addr[2 * i] << 8 | addr[2 * i + 1]);
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0)
            ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2)
        best = -1;
    bool dotted_tail = best == 0 && (best_len == 6 || (best_len == 5 && w[5] == 0xffff));
    int fields = dotted_tail ? 6 : 8;
    char* p = buf;
    for (int i = 0; i < fields; ++i) {
        if (best >= 0 && i >= best && i < best + best_len) {
            if (i == best)  // the run: one colon here, the other before the next field
                *p++ = ':';
            continue;
        }
        if (i != 0)
            *p++ = ':';
        bool lead = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (w[i] >> shift) & 0xf;
            if (d != 0 || lead || shift == 0) {
                *p++ = digits[d];
                lead = true;
            }
        }
    }
    if (best >= 0 && best + best_len == fields)  // a run at the end has no field after it
        *p++ = ':';
    if (dotted_tail) {
        if (p[-1] != ':')
            *p++ = ':';
        for (int i = 12; i < 16; ++i) {
            p = PutDecimal(p, addr[i]);
            if (i < 15)
                *p++ = '.';
        }
    }
    *p = '\0';
    return buf;
}

void names_reset()
{
    for (int* cid : {&service_cid, &host_cid}) {
        if (*cid != -1)
            cadestroy(*cid);  // and its entries
        *cid = -1;
    }
}

const char* ServiceName(int port)
{
    uint16_t p = uint16_t(port);
    if (nonames || p > 1023) {
        *PutDecimal(service_buf, p) = '\0';
        return service_buf;
    }
    if (service_cid == -1)
        service_cid = cacreate("service", 250, 0);

    uint16_t cap = sizeof service_buf;
    if (debug >= 3)
        fprintf(stderr, "Searching cache for service %d='%s'\n", int(p), service_buf);
    if (calookup(service_cid, &p, sizeof p, service_buf, &cap) == 0) {
        if (debug >= 3)
            fprintf(stderr, "Found service %d='%s' in cache\n", int(p), service_buf);
        return service_buf;
    }

    const char* text;
    const servent* se = getservbyport(htons(p), "tcp");
    if (se != nullptr && se->s_name != nullptr) {
        text = se->s_name;
    } else {
        snprintf(service_buf, sizeof service_buf, "%d", int(p));
        text = service_buf;
    }
    if (debug >= 3)
        fprintf(stderr, "Putting service %d='%s' in cache\n", int(p), text);
    cainsert(service_cid, &p, sizeof p, text, int(strlen(text) + 1));
    return text;
}

const char* HostName(const u_char* addr)
{
    if (nonames)
        return dotted(addr);
    if (host_cid == -1)
        host_cid = cacreate("host", 250, 0);

    uint16_t cap = sizeof host_buf;
    if (debug >= 3)
        fprintf(stderr, "Searching cache for host '%s'\n", dotted(addr));
    if (calookup(host_cid, addr, 4, host_buf, &cap) == 0) {
        if (debug >= 3)
            fprintf(stderr, "Found host %s='%s' in cache\n", dotted(addr), host_buf);
        return host_buf;
    }

    const hostent* he = gethostbyaddr(addr, 4, AF_INET);
    if (he != nullptr && he->h_name != nullptr)
        snprintf(host_text, sizeof host_text, "%s", he->h_name);
    else
        snprintf(host_text, sizeof host_text, "%s", dotted(addr));
    if (use_short_names) {
        char* dot = strchr(host_text, '.');
        if (dot)
            *dot = '\0';
    }
    if (debug >= 3)
        fprintf(stderr, "Putting host %s='%s' in cache\n", dotted(addr), host_text);
    cainsert(host_cid, addr, 4, host_text, int(strlen(host_text) + 1));
    return host_text;
}

// The IPv6 host text, by the rules of HostName: the same cache (keys of 16 bytes, apart from
// IPv4's of 4), the name found (getnameinfo, which asks the host database and the DNS) or the
// address's text, cut at its first "." with -s whatever its source.
const char* HostName6(const u_char* addr)
{
    if (nonames)
        return ipv6_text(addr);
    if (host_cid == -1)
        host_cid = cacreate("host", 250, 0);

    uint16_t cap = sizeof host_buf;
    if (debug >= 3)
        fprintf(stderr, "Searching cache for host '%s'\n", ipv6_text(addr));
    if (calookup(host_cid, addr, 16, host_buf, &cap) == 0) {
        if (debug >= 3)
            fprintf(stderr, "Found host %s='%s' in cache\n", ipv6_text(addr), host_buf);
        return host_buf;
    }

    sockaddr_in6 sa;
    memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    memcpy(&sa.sin6_addr, addr, 16);
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host_text, sizeof host_text,
                    nullptr, 0, NI_NAMEREQD) != 0)
        snprintf(host_text, sizeof host_text, "%s", ipv6_text(addr));
    if (use_short_names) {
        char* dot = strchr(host_text, '.');
        if (dot)
            *dot = '\0';
    }
    if (debug >= 3)
        fprintf(stderr, "Putting host %s='%s' in cache\n", ipv6_text(addr), host_text);
    cainsert(host_cid, addr, 16, host_text, int(strlen(host_text) + 1));
    return host_text;
}

const char* EndpointName6(const u_char* addr, int port)
{
    u_char a[16];
    memcpy(a, addr, 16);
    const char* host = HostName6(a);
    char hcopy[NI_MAXHOST];
    append_cut(hcopy, hcopy + sizeof hcopy, host);
    const char* serv = ServiceName(port);
    // An address's text holds colons, a name none: only an address goes in brackets.
    bool literal = strchr(hcopy, ':') != nullptr;
    const char* end = endpoint_buf + sizeof endpoint_buf;
    char* p = endpoint_buf;
    *p = '\0';
    if (literal)
        p = append_cut(p, end, "[");
    p = append_cut(p, end, hcopy);
    if (literal)
        p = append_cut(p, end, "]");
    append_cut(append_cut(p, end, ":"), end, serv);
    return endpoint_buf;
}

const char* EndpointName(const u_char* addr, int port)
{
    u_char a[4];
    memcpy(a, addr, 4);
    const char* host = HostName(a);
    // The host text may live in a buffer that ServiceName does not touch, but copy it
    // first all the same: the joined text is built from two separate calls.
    char hcopy[NI_MAXHOST];
    append_cut(hcopy, hcopy + sizeof hcopy, host);
    const char* serv = ServiceName(port);
    const char* end = endpoint_buf + sizeof endpoint_buf;
    append_cut(append_cut(append_cut(endpoint_buf, end, hcopy), end, ":"), end, serv);
    return endpoint_buf;
}
