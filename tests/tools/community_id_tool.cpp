// Prints the Community ID that segscope gives the TCP flow between two ends, for the records
// test, which checks it against a computation of its own:
//   community_id_tool SRC-ADDR SRC-PORT DST-ADDR DST-PORT    (IPv4 or IPv6 addresses)
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "community_id.h"

int main(int argc, char* argv[])
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s src-addr src-port dst-addr dst-port\n", argv[0]);
        return 2;
    }
    uint8_t addr[2][16];
    flow_endpoint ends[2];
    for (int i = 0; i < 2; ++i) {
        const char* text = argv[1 + 2 * i];
        bool v6 = strchr(text, ':') != nullptr;
        if (inet_pton(v6 ? AF_INET6 : AF_INET, text, addr[i]) != 1) {
            fprintf(stderr, "not an address: %s\n", text);
            return 2;
        }
        ends[i] =
            flow_endpoint{v6 ? FLOW_INET6 : FLOW_INET, addr[i], uint16_t(atoi(argv[2 + 2 * i]))};
    }
    char id[COMMUNITY_ID_LEN + 1];
    if (!community_id_v1(ends[0], ends[1], 6, 0, id)) {
        fprintf(stderr, "no Community ID\n");
        return 1;
    }
    printf("%s\n", id);
    return 0;
}
