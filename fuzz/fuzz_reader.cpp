// Fuzz target: one capture format's test and reader, fed an arbitrary file on standard input.
// Built once per format with FUZZ_FORMAT set to its row in the format table.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_formats.h"
#include "fuzz_target.h"
#include "segscope.h"
#include "tcpdump.h"

#ifndef FUZZ_FORMAT
#define FUZZ_FORMAT 0
#endif

// Reads the file on standard input to its end with the format's reader (and, for a savefile
// read in place, again with libpcap's, the two compared).
static void read_through()
{
    // A savefile is read in place (the input is a regular file); what it hands back is
    // compared below with what libpcap's reader hands back.
    tcpdump_in_place = true;
    pread_f* reader = file_formats[FUZZ_FORMAT].test_func();
    if (reader == nullptr)
        return;
    bool in_place = FUZZ_FORMAT == 0 && tcpdump_reads_in_place();
    std::string handed;  // the packets handed back: lengths, time, the bytes from the IP header
    int len, tlen, phystype;
    const u_char *phys, *pip, *plast;
    auto keep = [&] {
        char head[64];
        int n = snprintf(head, sizeof head, "%d %d %ld.%ld %ld:", len, tlen,
                         long(current_time.tv_sec), long(current_time.tv_usec), long(plast - pip));
        handed.append(head, size_t(n));
        handed.append(reinterpret_cast<const char*>(phys), 14);
        handed.append(reinterpret_cast<const char*>(pip), size_t(plast - pip) + 1);
    };
    for (int n = 0;
         n < 100000 && reader(&current_time, &len, &tlen, &phys, &phystype, &pip, &plast); ++n) {
        if (in_place)
            keep();
        // The contract: a link header of 14 bytes and at least the IP protocol byte captured,
        // of an IPv4 packet (or with -6 an IPv6 one); VLAN tags peeled off no more than are kept.
        volatile u_char sink = phys[0] ^ phys[13] ^ pip[0] ^ pip[9] ^ *plast;
        (void)sink;
        if (plast < pip + 9 ||
            (ether_type(phys) != ETHERTYPE_IPV4 && ether_type(phys) != ETHERTYPE_IPV6))
            abort();
        // TCP over IPv6 only with -6, in a link header of its type, its chain leading to TCP.
        if (ether_type(phys) == ETHERTYPE_IPV6 &&
            (ip_version(pip) != 6 || !read_ipv6 || !ipv6_carries_tcp(pip, size_t(plast - pip) + 1)))
            abort();
        if (const vlan_stack* tags = capture_in_hand.tags) {
            if (tags->count > VLAN_TAGS_MAX)
                abort();
            for (unsigned i = 0; i < tags->count; ++i)
                if (!is_vlan_tpid(tags->tag[i].tpid))
                    abort();
        }
    }
    // A file ended as unreadable says why.
    if (capture_in_hand.unreadable && strlen(capture_in_hand.unreadable) == 0)
        abort();
    if (in_place) {
        std::string read_in_place;
        read_in_place.swap(handed);
        tcpdump_in_place = false;
        rewind(stdin);
        reader = file_formats[FUZZ_FORMAT].test_func();
        tcpdump_in_place = true;
        if (reader == nullptr)
            abort();
        for (int n = 0;
             n < 100000 && reader(&current_time, &len, &tlen, &phys, &phystype, &pip, &plast); ++n)
            keep();
        if (handed != read_in_place)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = "/tmp/segscope-fuzz-reader-" + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    if (!freopen(path.c_str(), "r", stdin))
        abort();

    // Each input is read without TCP over IPv6 (counted and skipped) and with it (-6).
    for (bool v6 : {false, true}) {
        read_ipv6 = v6;
        rewind(stdin);
        read_through();
    }
    return 0;
}
