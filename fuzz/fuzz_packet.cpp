// Fuzz target: the packet path (packet dump, segment analysis, options, HTTP module, losses and
// limits module) fed arbitrary packets of arbitrary captured lengths, IPv4 and, as -6 reads it,
// TCP over IPv6.
//
// Input: one byte of settings, then records of
//   [flags-and-time byte][captured length, 2 bytes big-endian][captured bytes]
// Each record's bytes are copied into a block of exactly their size. With the settings' bit
// 0x40, the dump shows VLAN tags made of each record's first bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "segscope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        nonames = true;
        trace_init();
        plot_init();
        char prog[] = "fuzz", harg[] = "-H80", larg[] = "-L";
        char* argv[] = {prog, harg, larg, nullptr};
        http_init(3, argv);
        diag_init(3, argv);
        ready = true;
    }
    if (size < 1)
        return 0;
    uint8_t settings = data[0];
    printem = settings & 1;
    printtrunc = settings & 2;
    hex = settings & 4;
    bool http = settings & 8;
    debug = (settings >> 4) & 1;
    // The segment analysis tells the module what it found only while the module wants it.
    bool diag = settings & 0x20;
    segment_facts_wanted = diag;
    bool tagged = settings & 0x40;

    FILE* devnull = fopen("/dev/null", "w");
    FILE* saved_out = stdout;
    FILE* saved_err = stderr;
    stdout = devnull;
    stderr = devnull;

    size_t i = 1;
    while (i + 3 <= size) {
        uint8_t ft = data[i];
        size_t caplen = size_t(data[i + 1]) << 8 | data[i + 2];
        i += 3;
        if (caplen > size - i)
            caplen = size - i;
        // Readers hand back only packets whose IP protocol byte was captured.
        if (caplen >= 10) {
            std::vector<u_char> pkt(data + i, data + i + caplen);
            current_time.tv_usec += (ft & 0x3f) * 1000;
            if (current_time.tv_usec >= 1000000) {
                current_time.tv_usec -= 1000000;
                ++current_time.tv_sec;
            }
            if (ft & 0x80)
                current_time.tv_sec += 250;  // long enough to retire idle connections
            const u_char* pip = pkt.data();
            const u_char* plast = pip + caplen - 1;
            ++pnum;
            bool v6 = ip_version(pip) == 6;
            u_char phys[14] = {0};
            phys[12] = v6 ? 0x86 : 8;
            phys[13] = v6 ? 0xdd : 0;
            vlan_stack tags{};
            if (tagged) {
                tags.count = pip[0] % (VLAN_TAGS_MAX + 1);
                for (unsigned k = 0; k < tags.count; ++k)
                    tags.tag[k] = vlan_tag{uint16_t(pip[k % 10] << 8 | ft),
                                           uint16_t(pip[(k + 1) % 10] << 8 | pip[9])};
            }
            // The readers hand back IPv4 carrying TCP, and IPv6 whose chain leads to TCP.
            bool tcp = v6 ? ipv6_carries_tcp(pip, caplen)
                          : ip_version(pip) == 4 && ip_proto(pip) == IPPROTO_TCP_;
            if (printem) {
                tcp_segment seg;
                bool decoded = v6 ? tcp : ip_proto(pip) == IPPROTO_TCP_;
                if (decoded)
                    DecodeAnySegment(pip, plast, &seg);
                printpacket(int(caplen), int(caplen), phys, PHYS_ETHER, pip, plast,
                            decoded ? &seg : nullptr, tagged ? &tags : nullptr);
            }
            if (tcp) {
                tcp_pair* ptp = dotrace(pip, plast);
                if (http)
                    http_read(pip, ptp, plast);
                if (diag)
                    diag_read(pip, ptp, plast);
            }
        }
        i += caplen;
    }
    fflush(devnull);
    stdout = saved_out;
    stderr = saved_err;
    fclose(devnull);
    return 0;
}
