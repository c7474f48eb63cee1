// The floor for any analyser that reads through libpcap: every record of a savefile read one
// at a time with a callback that touches nothing. Prints the number of records.
#include <pcap.h>

#include <cstdio>

namespace {
void nothing(u_char* user, const pcap_pkthdr*, const u_char*) { ++*reinterpret_cast<long*>(user); }
}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: baseline file.pcap\n");
        return 2;
    }
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(argv[1], err);
    if (!p) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    long n = 0;
    while (pcap_dispatch(p, 1, nothing, reinterpret_cast<u_char*>(&n)) == 1) {
    }
    printf("%ld\n", n);
    pcap_close(p);
    return 0;
}
