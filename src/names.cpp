// Host and service names, each looked up once per run through a lookup cache.
#include "names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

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
