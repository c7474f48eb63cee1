// TCP options: the walk over the options of one header, which reads the maximum segment size,
// the window scale, the timestamps, SACK permitted and the SACK blocks from the captured bytes
// only, and says what it could not read.
#include "tcp_options.h"

#include <cstdio>

#include "settings.h"
#include "util.h"

namespace {

tcp_options opts;  // overwritten by every ParseOptions call

// The option kinds the analysis reads, with their names in messages and the value bytes each
// needs after its length byte (SACK blocks are checked one by one).
struct tcp_option_kind {
    tcp_opt kind;
    const char* name;
    uint8_t value_len;
};
constexpr tcp_option_kind tcp_option_kinds[] = {
    {tcp_opt::mss, "TCPOPT_MAXSEG", 2},
    {tcp_opt::window_scale, "TCPOPT_WS", 1},
    {tcp_opt::sack_permitted, "TCPOPT_SACK_PERM", 0},
    {tcp_opt::sack, "TCPOPT_SACK", 0},
    {tcp_opt::timestamps, "TCPOPT_TS", 8},
};
constexpr tcp_option_kind unknown_option = {tcp_opt::end_of_list, "TCPOPT_UNKNOWN", 0};

const tcp_option_kind& option_kind(u_char kind)
{
    for (const tcp_option_kind& k : tcp_option_kinds)
        if (u_char(k.kind) == kind)
            return k;
    return unknown_option;
}

// The SACK blocks of an option of length len at p, while they start inside it.
void read_sack_blocks(const captured_bytes& c, size_t p, size_t len, tcp_options* po)
{
    po->sack_count = 0;
    for (size_t b = p + 2; b < p + len; b += 8) {
        if (!c.has(b, 8)) {
            if (printtrunc)
                fprintf(stderr, "packet %d: SACK block truncated, ignoring the rest\n", pnum);
            wrap_inc(ctrunc);
            return;
        }
        if (po->sack_count >= MAX_SACKS) {
            fprintf(stderr, "Warning, internal error, too many sacks!!\n");
            continue;
        }
        po->sacks[po->sack_count].left_edge = c.be32(b);
        po->sacks[po->sack_count].right_edge = c.be32(b + 4);
        ++po->sack_count;
    }
}

}  // namespace

[[gnu::noinline]] void ParseOptionsWalk(const captured_bytes& c, size_t p, size_t end,
                                        tcp_options* po)
{
    while (p < end) {
        if (!c.has(p, 1)) {
            if (printtrunc)
                fprintf(stderr, "ParseOptions: packet %d too short to parse remaining options\n",
                        pnum);
            wrap_inc(ctrunc);
            return;
        }
        u_char kind = c.u8(p);
        // An end of list does not end the walk.
        if (kind == u_char(tcp_opt::end_of_list) || kind == u_char(tcp_opt::no_op)) {
            ++p;
            continue;
        }
        const tcp_option_kind& k = option_kind(kind);
        if (&k == &unknown_option && debug)
            fprintf(stderr, "Warning, ignoring unknown TCP option 0x%x\n", kind);

        // In this order: the length byte captured, a length of 0, the value bytes captured.
        auto cut_short = [&] {
            if (printtrunc)
                fprintf(stderr,
                        "ParseOptions: packet %d %s option cut short by snap length, skipping "
                        "other options\n",
                        pnum, k.name);
            wrap_inc(ctrunc);
        };
        if (!c.has(p + 1, 1)) {
            cut_short();
            return;
        }
        size_t len = c.u8(p + 1);
        if (len == 0) {
            fprintf(stderr,
                    "ParseOptions: packet %d %s option has length 0, skipping other options\n",
                    pnum, k.name);
            return;
        }
        if (!c.has(p + 2, k.value_len)) {
            cut_short();
            return;
        }

        // Values sit at their fixed places whatever the length byte says.
        switch (tcp_opt(kind)) {
        case tcp_opt::mss:
            po->mss = c.be16(p + 2);
            po->present |= OPT_MSS;
            break;
        case tcp_opt::window_scale:
            po->ws = c.u8(p + 2);
            po->present |= OPT_WS;
            break;
        case tcp_opt::sack_permitted: po->sack_req = 1; break;
        case tcp_opt::sack: read_sack_blocks(c, p, len, po); break;
        case tcp_opt::timestamps:
            po->tsval = c.be32(p + 2);
            po->tsecr = c.be32(p + 6);
            po->present |= OPT_TS;
            break;
        default: break;
        }
        p += len;
    }
}

tcp_options* ParseOptions(const u_char* tcp, const u_char* plast)
{
    ReadOptions(tcp, plast, &opts);
    return &opts;
}
