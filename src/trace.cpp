// Connection tracing: the connection table, TCP option parsing, the per-segment analysis with
// its time-sequence graph, connection selection, and the start-up and summary of a run.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gcache.h"
#include "graph_format.h"
#include "segscope.h"

namespace {

tcp_pair* conn_hash[CONN_HASH_SIZE];
tcp_options opts;  // overwritten by every ParseOptions call

uint32_t addr_at(const u_char* b)
{
    uint32_t a;
    memcpy(&a, b, 4);  // kept in network byte order, as carried in the header
    return a;
}

// The key of a packet: its source as A, its destination as B.
pair_addr MakeKey(const u_char* ip, const u_char* tcp)
{
    pair_addr k;
    k.a_addr = addr_at(ip + 12);
    k.b_addr = addr_at(ip + 16);
    k.a_port = get_be16(tcp + 0);
    k.b_port = get_be16(tcp + 2);
    // Deliberately truncated to 16 bits: the same for both directions.
    k.hash = uint16_t(get_be32(ip + 12) + get_be32(ip + 16) + k.a_port + k.b_port);
    return k;
}

// The largest connection number a selection may name: the tables grow to hold it at once.
constexpr int MAX_SELECTED_CONN = 1 << 24;

bool SelectableConn(int n)
{
    if (n < 1)  // names no connection
        return false;
    if (n > MAX_SELECTED_CONN) {
        fprintf(stderr, "connection number %d is out of range (at most %d), option ignored\n", n,
                MAX_SELECTED_CONN);
        return false;
    }
    return true;
}

void SelectionSetup(int n)
{
    trace_init();
    GrowConnTable(n - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and summary.

void trace_init()
{
    if (trace_ready)
        return;
    trace_ready = true;
    ttp = static_cast<tcp_pair**>(MallocZ(sizeof(tcp_pair*) * size_t(max_tcp_pairs)));
    ignore_flags = static_cast<uint8_t*>(MallocZ(size_t(max_tcp_pairs)));
    cainit();
    Minit();
}

void trace_done()
{
    if (tcp_packets_traced == 0) {
        printf("no traced packets\n");
        return;
    }
    if (!printbrief)
        printf("%d connection(s) traced:\n", num_tcp_pairs + 1);
    printf("%d packets seen, %d TCP packets traced\n", tcp_packets_seen, tcp_packets_traced);
    if (ctrunc > 0) {
        printf("*** %d packets were too short to process at some point\n", ctrunc);
        if (!printtrunc)
            printf("\t(use -w option to show details)\n");
    }
    if (debug > 1)
        printf("average search length: %d\n", search_count / tcp_packets_seen);

    for (int i = 0; i <= num_tcp_pairs; ++i) {
        tcp_pair* ptp = ttp[i];
        if (ptp->ignored)
            continue;
        if (printbrief) {
            printf("%3d: ", i + 1);
            PrintBrief(ptp);
        } else if (!ignore_non_comp || ConnComplete(ptp)) {
            if (i > 0)
                printf("================================\n");
            printf("connection %d:\n", i + 1);
            PrintTrace(ptp);
        }
    }

    if (debug > 1 && !nonames)
        cadump();
}

// ---------------------------------------------------------------------------
// Connection selection.

void IgnoreConn(int n)
{
    if (debug)
        fprintf(stderr, "ignoring conn %d\n", n);
    if (!SelectableConn(n))
        return;
    SelectionSetup(n);
    ignore_unlisted = false;
    ignore_flags[n - 1] = 1;
}

void OnlyConn(int n)
{
    if (debug)
        fprintf(stderr, "only printing conn %d\n", n);
    if (!SelectableConn(n))
        return;
    SelectionSetup(n);
    if (!only_mode) {
        memset(ignore_flags, 1, size_t(max_tcp_pairs));
        only_mode = true;
    }
    ignore_unlisted = true;
    ignore_flags[n - 1] = 0;
}

// ---------------------------------------------------------------------------
// Connection table.

void GrowConnTable(int n)
{
    if (n < max_tcp_pairs)
        return;
    long newmax = long(max_tcp_pairs) * 4;
    while (n >= newmax)
        newmax *= 4;
    if (debug)
        printf("trace: making more space for %d total TCP pairs\n", int(newmax));
    ttp = static_cast<tcp_pair**>(ReallocZ(ttp, sizeof(tcp_pair*) * size_t(max_tcp_pairs),
                                           sizeof(tcp_pair*) * size_t(newmax)));
    ignore_flags =
        static_cast<uint8_t*>(ReallocZ(ignore_flags, size_t(max_tcp_pairs), size_t(newmax)));
    if (ignore_unlisted)
        memset(ignore_flags + max_tcp_pairs, 1, size_t(newmax - max_tcp_pairs));
    max_tcp_pairs = int(newmax);
}

tcp_pair* NewConn(const u_char* ip, const u_char* tcp)
{
    if (num_tcp_pairs + 1 >= max_tcp_pairs)
        GrowConnTable(num_tcp_pairs + 1);
    ++num_tcp_pairs;
    tcp_pair* ptp = static_cast<tcp_pair*>(MallocZ(sizeof(tcp_pair)));
    ttp[num_tcp_pairs] = ptp;
    int n = num_tcp_pairs;

    ptp->ignored = ignore_flags[n];
    ptp->conn_ix = uint32_t(n);
    ptp->addr = MakeKey(ip, tcp);
    ptp->a2b.last_ack_time.tv_sec = -1;
    ptp->b2a.last_ack_time.tv_sec = -1;
    ptp->a2b.owner = ptp;
    ptp->b2a.owner = ptp;
    ptp->a2b.reverse = &ptp->b2a;
    ptp->b2a.reverse = &ptp->a2b;
    // The record's four texts, its letters and its endpoints' names, are copied into one block
    // (the first letter is its start): the reports read them together.
    char letter_a[16], letter_b[16], name_a[NAME_TEXT_MAX];
    snprintf(letter_a, sizeof letter_a, "%s", HostLetter(2 * uint32_t(n)));
    snprintf(letter_b, sizeof letter_b, "%s", HostLetter(2 * uint32_t(n) + 1));
    snprintf(name_a, sizeof name_a, "%s", EndpointName(ip + 12, ptp->addr.a_port));
    const char* name_b = EndpointName(ip + 16, ptp->addr.b_port);
    const char* texts[4] = {letter_a, letter_b, name_a, name_b};
    size_t lens[4], total = 0;
    for (int i = 0; i < 4; ++i)
        total += lens[i] = strlen(texts[i]) + 1;
    char* block = static_cast<char*>(MallocZ(total));
    char* copies[4];
    for (int i = 0; i < 4; ++i) {
        copies[i] = block;
        memcpy(block, texts[i], lens[i]);
        block += lens[i];
    }
    ptp->a2b.host_letter = copies[0];
    ptp->b2a.host_letter = copies[1];
    ptp->a_name = copies[2];
    ptp->b_name = copies[3];
    ptp->endpoint_len = uint16_t(EndpointTextLen(ptp));  // at most 2 names and letters: 2219
    ptp->a2b.tsg_plotter = ptp->b2a.tsg_plotter = NO_PLOTTER;
    ptp->a2b.rtt_plotter = ptp->b2a.rtt_plotter = NO_PLOTTER;

    bool syn = (tcp_flags(tcp) & TH_SYN) != 0;
    if (graph_tsg && !ptp->ignored && (!ignore_non_comp || syn)) {
        const graph_kind_info& k = graph_kinds[GRAPH_TSG];
        char title[2 * NAME_TEXT_MAX + 64];
        graph_title(title, sizeof title, GRAPH_TSG, ptp->a_name, ptp->b_name);
        ptp->a2b.tsg_plotter = new_plotter(&ptp->a2b, title, k.xlabel, k.ylabel, k.suffix);
        graph_title(title, sizeof title, GRAPH_TSG, ptp->b_name, ptp->a_name);
        ptp->b2a.tsg_plotter = new_plotter(&ptp->b2a, title, k.xlabel, k.ylabel, k.suffix);
    }

    ptp->a2b.seq_quads = ptp->a2b.quads.table;  // zero-filled with the record
    ptp->b2a.seq_quads = ptp->b2a.quads.table;
    return ptp;
}

namespace {

// The direction in which the key matches the record's addresses and ports, or 0. Equal
// addresses and ports imply equal hashes, so the hashes need no comparison here.
int key_direction(const pair_addr& a, const pair_addr& k)
{
    const auto* rb = reinterpret_cast<const unsigned char*>(&a);
    const auto* kb = reinterpret_cast<const unsigned char*>(&k);
    uint64_t ra, ka;  // both addresses, as stored
    uint32_t rp, kp;  // both ports
    memcpy(&ra, rb + offsetof(pair_addr, a_addr), 8);
    memcpy(&ka, kb + offsetof(pair_addr, a_addr), 8);
    memcpy(&rp, rb + offsetof(pair_addr, a_port), 4);
    memcpy(&kp, kb + offsetof(pair_addr, a_port), 4);
    if (ra == ka && rp == kp)
        return A2B;
    if (ra == (ka << 32 | ka >> 32) && rp == (kp << 16 | kp >> 16))
        return B2A;
    return 0;
}
static_assert(offsetof(pair_addr, b_addr) == offsetof(pair_addr, a_addr) + 4);
static_assert(offsetof(pair_addr, b_port) == offsetof(pair_addr, a_port) + 2);

// The lookup's result depends only on the active record that carries the packet's addresses
// and ports: a record is created only when no active one carries them, so at most one does.
// `active` finds it in one probe, whatever the length of its chain. Finished and retired
// connections stay in the chains, which keep their order (move to front); where the walk of
// a chain would have found the record, which the search count needs, follows from that order
// (chain_rank).

// The index of the active records: open addressing with linear probing, keyed by the two
// endpoints in either order.
struct active_slot {
    uint64_t tag;  // the key's hash; 0 marks an empty slot
    tcp_pair* ptp;
};
struct active_index {
    active_slot* slots;
    uint32_t mask;  // slots - 1, a power of 2 less one
    uint32_t used;
};
active_index active;

uint64_t mix64(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// The same for both directions of a connection; never 0.
uint64_t pair_tag(const pair_addr& k)
{
    uint64_t ea = uint64_t(k.a_addr) << 16 | k.a_port;
    uint64_t eb = uint64_t(k.b_addr) << 16 | k.b_port;
    uint64_t lo = ea < eb ? ea : eb, hi = ea < eb ? eb : ea;
    uint64_t t = mix64(lo * 0x9E3779B97F4A7C15ULL ^ mix64(hi));
    return t ? t : 1;
}

void active_grow()
{
    uint32_t n = active.slots ? (active.mask + 1) * 2 : 1024;
    active_slot* old = active.slots;
    uint32_t old_n = old ? active.mask + 1 : 0;
    active.slots = static_cast<active_slot*>(MallocZ(sizeof(active_slot) * n));
    active.mask = n - 1;
    for (uint32_t i = 0; i < old_n; ++i) {
        if (old[i].tag == 0)
            continue;
        uint32_t j = uint32_t(old[i].tag) & active.mask;
        while (active.slots[j].tag != 0)
            j = (j + 1) & active.mask;
        active.slots[j] = old[i];
    }
    free(old);
}

void active_insert(tcp_pair* ptp, uint64_t tag)
{
    if (active.slots == nullptr || 2 * (active.used + 1) > active.mask + 1)
        active_grow();
    uint32_t j = uint32_t(tag) & active.mask;
    while (active.slots[j].tag != 0)
        j = (j + 1) & active.mask;
    active.slots[j] = active_slot{tag, ptp};
    ++active.used;
}

// The active record that carries the key's addresses and ports, and the direction of the
// match; null when there is none.
tcp_pair* active_find(const pair_addr& k, uint64_t tag, int* pdir)
{
    if (active.slots == nullptr)
        return nullptr;
    for (uint32_t j = uint32_t(tag) & active.mask; active.slots[j].tag != 0;
         j = (j + 1) & active.mask) {
        if (active.slots[j].tag != tag)
            continue;
        tcp_pair* ptp = active.slots[j].ptp;
        if (int dir = key_direction(ptp->addr, k)) {
            *pdir = dir;
            return ptp;
        }
    }
    return nullptr;
}

// Takes a retired record out of the index; the slots after it move back (no tombstones).
void active_remove(tcp_pair* ptp, uint64_t tag)
{
    uint32_t j = uint32_t(tag) & active.mask;
    while (active.slots[j].ptp != ptp)
        j = (j + 1) & active.mask;
    for (uint32_t k = (j + 1) & active.mask; active.slots[k].tag != 0; k = (k + 1) & active.mask) {
        uint32_t home = uint32_t(active.slots[k].tag) & active.mask;
        // Slot k may fill the hole at j unless its home lies cyclically in (j, k].
        bool stays = j < k ? (home > j && home <= k) : (home > j || home <= k);
        if (!stays) {
            active.slots[j] = active.slots[k];
            j = k;
        }
    }
    active.slots[j] = active_slot{0, nullptr};
    --active.used;
}

// The order of a chain. A record moves to the head when it is found (or created), so the
// chain runs from the latest such move to the oldest: a record's position is the number of
// records in its chain whose last move is later than its own. Every move takes the next
// stamp of the chain; a Fenwick tree over the stamps counts them. When the stamps run out the
// tree doubles; only when most stamps are no longer held are the chain's records stamped
// afresh in their order (a walk of the chain, rare: connections that come and go fill the
// tree as it grows).
struct chain_rank {
    uint32_t* tree;  // Fenwick tree over stamps 1..cap: 1 for each stamp a record holds
    uint32_t cap;    // stamps the tree holds
    uint32_t clock;  // the last stamp given
    uint32_t count;  // records in the chain
};
chain_rank ranks[CONN_HASH_SIZE];

void rank_add(chain_rank& r, uint32_t stamp, int32_t v)
{
    for (uint32_t i = stamp; i <= r.cap; i += i & (0u - i))
        r.tree[i] += uint32_t(v);
}

// Records whose stamp is at most `stamp`.
uint32_t rank_upto(const chain_rank& r, uint32_t stamp)
{
    uint32_t n = 0;
    for (uint32_t i = stamp; i > 0; i -= i & (0u - i))
        n += r.tree[i];
    return n;
}

// The tree of the ones and zeros in t[1..cap], built in place.
void fenwick_build(uint32_t* t, uint32_t cap)
{
    for (uint32_t i = 1; i <= cap; ++i) {
        uint32_t up = i + (i & (0u - i));
        if (up <= cap)
            t[up] += t[i];
    }
}

// The stamps run out: a tree of twice the size with the same stamps, or, when most stamps
// are no longer held, the n records of the chain from `head` on, stamped from n (the first)
// down to 1 (the tail).
void rank_renew(chain_rank& r, tcp_pair* head, uint32_t n)
{
    if (r.cap >= 4 * n + 64 || r.tree == nullptr) {
        uint32_t cap = 2 * n + 64;
        free(r.tree);
        r.tree = static_cast<uint32_t*>(MallocZ(sizeof(uint32_t) * (size_t(cap) + 1)));
        r.cap = cap;
        uint32_t stamp = n;
        for (tcp_pair* p = head; p; p = p->bucket_next)
            p->chain_stamp = stamp--;
        for (uint32_t i = 1; i <= n; ++i)
            r.tree[i] = 1;
        r.clock = n;
    } else {
        for (uint32_t i = r.cap; i > 0; --i) {  // back to the ones and zeros
            uint32_t up = i + (i & (0u - i));
            if (up <= r.cap)
                r.tree[up] -= r.tree[i];
        }
        uint32_t cap = 2 * r.cap;
        r.tree = static_cast<uint32_t*>(ReallocZ(r.tree, sizeof(uint32_t) * (size_t(r.cap) + 1),
                                                 sizeof(uint32_t) * (size_t(cap) + 1)));
        r.cap = cap;
    }
    fenwick_build(r.tree, r.cap);
}

// Records before ptp in its chain.
uint32_t chain_position(const chain_rank& r, const tcp_pair* ptp)
{
    return r.count - rank_upto(r, ptp->chain_stamp);
}

// A record found (ptp in the chain) or created (not yet in it) goes to the head of the chain.
void to_front(tcp_pair** phead, tcp_pair* ptp, bool in_chain)
{
    chain_rank& r = ranks[phead - conn_hash];
    if (in_chain) {
        ptp->bucket_prev->bucket_next = ptp->bucket_next;  // not the head: it has a predecessor
        if (ptp->bucket_next)
            ptp->bucket_next->bucket_prev = ptp->bucket_prev;
        rank_add(r, ptp->chain_stamp, -1);
    } else {
        ++r.count;
    }
    ptp->bucket_prev = nullptr;
    ptp->bucket_next = *phead;
    if (*phead)
        (*phead)->bucket_prev = ptp;
    *phead = ptp;
    if (r.clock == r.cap)  // no stamp left; ptp is not stamped, the others follow it
        rank_renew(r, ptp->bucket_next, r.count - 1);
    ptp->chain_stamp = ++r.clock;
    rank_add(r, ptp->chain_stamp, 1);
}

// The lookup beyond the head of the chain: the active record of the key through the index.
[[gnu::noinline]] tcp_pair* FindConnSlow(const pair_addr& k, tcp_pair** phead, const u_char* ip,
                                         const u_char* tcp, int* pdir)
{
    uint64_t tag = pair_tag(k);
    chain_rank& r = ranks[phead - conn_hash];
    int dir = 0;
    tcp_pair* ptp = active_find(k, tag, &dir);
    if (ptp) {
        // More than 240 s of idle time needs at least 240 whole seconds between the stamps;
        // the exact time is worked out only then.
        double idle = 0;
        if (current_time.tv_sec - ptp->last_time.tv_sec >= 240)
            idle = elapsed(ptp->last_time, current_time) / 1000000.0;
        if (idle > 240.0 &&
            ((tcp_flags(tcp) & TH_SYN) || (ptp->a2b.fins_sent && ptp->b2a.fins_sent))) {
            if (debug) {
                printf("%s: Marking 0x%08x %s<->%s INACTIVE (idle: %f sec)\n",
                       ts2ascii(&current_time), unsigned(reinterpret_cast<uintptr_t>(ptp)),
                       ptp->a_name, ptp->b_name, idle);
                if (debug > 1)
                    PrintTrace(ptp);
            }
            ptp->inactive = 1;
            active_remove(ptp, tag);
            ptp = nullptr;  // the walk goes on past it, to the end of the chain
        }
    }

    if (ptp) {
        // The walk examines the records up to and including it.
        uint32_t pos = chain_position(r, ptp);
        search_count = int(unsigned(search_count) + pos + 1);
        if (pos > 0)
            to_front(phead, ptp, true);
        *pdir = dir;
        return ptp;
    }

    // The walk examines the whole chain and finds nothing: a new connection, at the head.
    search_count = int(unsigned(search_count) + r.count);
    ptp = NewConn(ip, tcp);
    to_front(phead, ptp, false);
    active_insert(ptp, tag);
    *pdir = A2B;
    return ptp;
}

}  // namespace

tcp_pair* FindConn(const u_char* ip, const u_char* tcp, int* pdir)
{
    pair_addr k = MakeKey(ip, tcp);
    tcp_pair** phead = &conn_hash[k.hash % CONN_HASH_SIZE];

    // Nearly always the packet's connection heads its chain, active and far from idle (less
    // than 240 whole seconds since its last packet): the walk would stop there at once.
    tcp_pair* ptp = *phead;
    if (ptp && !ptp->inactive && current_time.tv_sec - ptp->last_time.tv_sec < 240) {
        if (int dir = key_direction(ptp->addr, k)) {
            wrap_inc(search_count);
            *pdir = dir;
            return ptp;
        }
    }
    return FindConnSlow(k, phead, ip, tcp, pdir);
}

void trace_reset()
{
    for (int i = 0; i <= num_tcp_pairs; ++i) {
        tcp_pair* p = ttp[i];
        for (tcb* t : {&p->a2b, &p->b2a})
            free_store(t->seq_quads);
        free(p->a2b.host_letter);  // the block of the record's texts
        free(p);
    }
    free(ttp);
    free(ignore_flags);
    ttp = nullptr;
    ignore_flags = nullptr;
    max_tcp_pairs = INITIAL_TCP_PAIRS;
    num_tcp_pairs = -1;
    ignore_unlisted = only_mode = false;
    search_count = 0;
    tcp_packets_seen = tcp_packets_traced = 0;
    ctrunc = 0;
    trace_ready = false;
    memset(conn_hash, 0, sizeof conn_hash);
    for (chain_rank& r : ranks) {
        free(r.tree);
        r = chain_rank{};
    }
    free(active.slots);
    active = active_index{};
    rexmit_reset();
    brief_reset();
    names_reset();  // trace_init starts the name caches afresh
}

// ---------------------------------------------------------------------------
// TCP options.

namespace {

// The option kinds the analysis reads, with their names in messages and the value bytes each
// needs after its length byte (SACK blocks are checked one by one).
struct tcp_option_kind {
    u_char kind;
    const char* name;
    uint8_t value_len;
};
constexpr tcp_option_kind tcp_option_kinds[] = {
    {2, "TCPOPT_MAXSEG", 2}, {3, "TCPOPT_WS", 1}, {4, "TCPOPT_SACK_PERM", 0},
    {5, "TCPOPT_SACK", 0},   {8, "TCPOPT_TS", 8},
};
constexpr tcp_option_kind unknown_option = {0, "TCPOPT_UNKNOWN", 0};

const tcp_option_kind& option_kind(u_char kind)
{
    for (const tcp_option_kind& k : tcp_option_kinds)
        if (k.kind == kind)
            return k;
    return unknown_option;
}

// The SACK blocks of an option of length len at p, while they start inside it.
void read_sack_blocks(const captured_bytes& c, size_t p, size_t len)
{
    opts.sack_count = 0;
    for (size_t b = p + 2; b < p + len; b += 8) {
        if (!c.has(b, 8)) {
            if (printtrunc)
                fprintf(stderr, "packet %d: SACK block truncated, ignoring the rest\n", pnum);
            wrap_inc(ctrunc);
            return;
        }
        if (opts.sack_count >= MAX_SACKS) {
            fprintf(stderr, "Warning, internal error, too many sacks!!\n");
            continue;
        }
        opts.sacks[opts.sack_count].left_edge = c.be32(b);
        opts.sacks[opts.sack_count].right_edge = c.be32(b + 4);
        ++opts.sack_count;
    }
}

// The walk over the option bytes from offset p to end (the header length), into opts.
[[gnu::noinline]] void ParseOptionsWalk(const captured_bytes& c, size_t p, size_t end)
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
        if (kind == 0 || kind == 1) {  // end of list (which does not end the walk), no-op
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
        switch (kind) {
        case 2:
            opts.mss = c.be16(p + 2);
            opts.present |= OPT_MSS;
            break;
        case 3:
            opts.ws = c.u8(p + 2);
            opts.present |= OPT_WS;
            break;
        case 4: opts.sack_req = 1; break;
        case 5: read_sack_blocks(c, p, len); break;
        case 8:
            opts.tsval = c.be32(p + 2);
            opts.tsecr = c.be32(p + 6);
            opts.present |= OPT_TS;
            break;
        default: break;
        }
        p += len;
    }
}

// ParseOptions, inlined into the segment analysis: the usual layout costs no call there.
[[gnu::always_inline]] inline tcp_options* parse_options(const u_char* tcp, const u_char* plast)
{
    opts.mss = 0xFFFF;
    opts.ws = 0xFF;
    opts.tsval = 0xFFFFFFFF;
    opts.tsecr = 0xFFFFFFFF;
    opts.sack_req = 0;
    opts.sack_count = -1;
    opts.present = 0;

    // Offsets may run past what was captured; they are only compared with it.
    captured_bytes c{tcp, captured_from(tcp, plast)};
    size_t end = tcp_hl_bytes(tcp);  // the caller made sure the fixed header was captured

    // Most segments carry no-operation, no-operation, timestamps and nothing else: read them
    // at once (the walk would read the same and report nothing).
    if (end == 32 && c.has(20, 12) && c.u8(20) == 1 && c.u8(21) == 1 && c.u8(22) == 8 &&
        c.u8(23) == 10) {
        opts.tsval = c.be32(24);
        opts.tsecr = c.be32(28);
        opts.present = OPT_TS;
    } else if (end > 20) {
        ParseOptionsWalk(c, 20, end);
    }
    return &opts;
}

}  // namespace

tcp_options* ParseOptions(const u_char* tcp, const u_char* plast)
{
    return parse_options(tcp, plast);
}

// ---------------------------------------------------------------------------
// Segment analysis: the steps of dotrace, in the order in which a segment meets them.

namespace {

// The sender's side of the segment and the other one, with their graphs.
struct sides {
    tcb* thisdir;      // the sender's
    tcb* otherdir;     // the receiver's, whose data the segment's ACK acknowledges
    PLOTTER from_tsg;  // the graph of the sender's data
    PLOTTER to_tsg;    // the graph of the data the segment acknowledges
};

// The options of the segment, applied to the sender's side. Scaling stays in force only
// while both sides offered it: every segment but a SYN applies that rule again.
const tcp_options* apply_options(const sides& s, const tcp_segment& seg)
{
    const tcp_options* po = parse_options(seg.tcp, seg.plast);
    if (po->present & OPT_MSS)
        s.thisdir->mss_requested = po->mss;
    if (po->present & OPT_WS) {
        s.thisdir->adv_wind_scale = po->ws;
        s.thisdir->req_ws = 1;
    }
    if (po->present & OPT_TS)
        s.thisdir->req_ts = 1;
    if (!seg.syn() && (!s.thisdir->req_ws || !s.otherdir->req_ws))
        s.thisdir->adv_wind_scale = s.otherdir->adv_wind_scale = 0;
    if (po->sack_req)
        s.thisdir->req_sack = 1;
    if (po->sack_count > 0)
        ++s.thisdir->sacks_sent;
    return po;
}

// The data, packet and flag counters of the sender.
void count_segment(tcp_pair* ptp, tcb* thisdir, const tcp_segment& seg)
{
    if (seg.data_len != 0) {
        ++thisdir->data_pkts_sent;
        thisdir->data_bytes_sent += seg.data_len;
        if (seg.data_len > thisdir->max_segm_size)
            thisdir->max_segm_size = seg.data_len;
        if (thisdir->min_segm_size == 0 || seg.data_len < thisdir->min_segm_size)
            thisdir->min_segm_size = seg.data_len;
    }
    ++ptp->total_pkts;
    ++thisdir->pkts_sent;
    if (seg.syn())
        ++thisdir->syns_sent;
    if (seg.rst())
        ++thisdir->resets_sent;
    if (seg.fin())
        ++thisdir->fins_sent;
}

// What the segment store says of the segment's data: bytes sent before, out of order.
struct data_marks {
    int rex = 0;  // bytes of the segment that were stored before
    bool out_of_order = false;
    bool is_rexmit = false;  // counted as a retransmission
};

// The data goes into the sender's store, which tells what was sent before.
data_marks store_data(tcb* thisdir, const tcp_segment& seg)
{
    data_marks m;
    if (seg.data_len != 0) {
        m.rex = rexmit(thisdir, seg.seq, seg.data_len, &m.out_of_order);
        if (m.out_of_order)
            ++thisdir->outoforder_pkts;
    }
    return m;
}

// The out-of-order and retransmission marks. Bytes sent again before the sender's first ACK
// are not counted as retransmitted.
void mark_data(const sides& s, const tcp_segment& seg, data_marks& m)
{
    uint32_t end = seg.seq + seg.data_len;
    if (m.out_of_order && s.from_tsg != NO_PLOTTER && show_out_order) {
        plotter_perm_color(s.from_tsg, out_order_color);
        plotter_text(s.from_tsg, current_time, end, "a", "O");
    }
    if (s.thisdir->last_ack_time.tv_sec != -1 && m.rex > 0) {
        m.is_rexmit = true;
        ++s.thisdir->rexmt_data_pkts;
        s.thisdir->rexmt_data_bytes += uint32_t(m.rex);
        if (s.from_tsg != NO_PLOTTER && show_rexmit) {
            plotter_perm_color(s.from_tsg, retrans_color);
            plotter_text(s.from_tsg, current_time, end, "a", "R");
        }
    }
}

// The marks of a segment on its sender's time-sequence graph.
[[gnu::noinline]] void plot_segment(PLOTTER from_tsg, const tcp_segment& seg, bool is_rexmit)
{
    uint32_t seq = seg.seq, end = seg.seq + seg.data_len;
    plotter_perm_color(from_tsg, data_color);
    if (seg.syn()) {
        plotter_perm_color(from_tsg, synfin_color);
        plotter_diamond(from_tsg, current_time, seq);
        plotter_text(from_tsg, current_time, end, "a", "SYN");
        plotter_uarrow(from_tsg, current_time, end);
        plotter_line(from_tsg, current_time, seq, current_time, end);
    } else if (seg.fin()) {
        plotter_perm_color(from_tsg, synfin_color);
        plotter_box(from_tsg, current_time, seq);
        plotter_text(from_tsg, current_time, end, "a", "FIN");
        plotter_uarrow(from_tsg, current_time, end);
        plotter_line(from_tsg, current_time, seq, current_time, end);
    } else if (seg.data_len != 0) {
        if (is_rexmit)
            plotter_perm_color(from_tsg, retrans_color);
        plotter_darrow(from_tsg, current_time, seq);
        if (seg.push()) {
            plotter_temp_color(from_tsg, push_color);
            plotter_diamond(from_tsg, current_time, end);
            plotter_temp_color(from_tsg, push_color);
            plotter_dot(from_tsg, current_time, end);
        } else {
            plotter_uarrow(from_tsg, current_time, end);
        }
        plotter_line(from_tsg, current_time, seq, current_time, end);
    }
}

// A reset: its marks on both graphs; one with ACK counts as an ACK, but its window does not.
// Only a reset with ACK has an acknowledgement number to mark on the other side's graph:
// without ACK the field holds 0 as a rule, far below that side's data.
void handle_rst(const sides& s, const tcp_segment& seg)
{
    if (s.to_tsg != NO_PLOTTER && seg.ackf()) {
        plotter_temp_color(s.to_tsg, text_color);
        plotter_text(s.to_tsg, current_time, seg.ack, "a", "RST_IN");
    }
    if (s.from_tsg != NO_PLOTTER) {
        plotter_temp_color(s.from_tsg, text_color);
        plotter_text(s.from_tsg, current_time, seg.seq, "a", "RST_OUT");
    }
    if (seg.ackf())
        ++s.thisdir->ack_pkts_sent;
}

// The acknowledgement and window lines of an ACK on the graph of the data it acknowledges,
// and its SACK blocks.
[[gnu::noinline]] void plot_ack(PLOTTER to_tsg, const tcb* thisdir, uint32_t ack, uint32_t edge,
                                const tcp_options* po)
{
    if (thisdir->last_ack_time.tv_sec != -1) {
        plotter_perm_color(to_tsg, ack_color);
        plotter_line(to_tsg, thisdir->last_ack_time, thisdir->last_ack, current_time,
                     thisdir->last_ack);
        if (thisdir->last_ack != ack)
            plotter_line(to_tsg, current_time, thisdir->last_ack, current_time, ack);
        else
            plotter_dtick(to_tsg, current_time, ack);

        plotter_perm_color(to_tsg, window_color);
        plotter_line(to_tsg, thisdir->last_ack_time, thisdir->last_win_edge, current_time,
                     thisdir->last_win_edge);
        if (thisdir->last_win_edge != edge)
            plotter_line(to_tsg, current_time, thisdir->last_win_edge, current_time, edge);
        else
            plotter_utick(to_tsg, current_time, edge);
    }

    if (show_sacks && po->sack_count > 0) {
        for (int i = 0; i < po->sack_count; ++i) {
            plotter_perm_color(to_tsg, sack_color);
            plotter_line(to_tsg, current_time, po->sacks[i].left_edge, current_time,
                         po->sacks[i].right_edge);
            plotter_text(to_tsg, current_time, po->sacks[i].right_edge, "a", "S");
        }
    }
}

// An ACK: the window it advertises (the window field of a SYN segment is never scaled,
// RFC 7323 2.2: the scale it offers applies from the next segment on), its lines and SACKs
// on the graph of the data it acknowledges, and the sender's latest ACK.
void window_and_ack(const sides& s, const tcp_segment& seg, const tcp_options* po)
{
    tcb* thisdir = s.thisdir;
    uint32_t scaled_win =
        seg.syn() ? seg.win : uint32_t(seg.win) << (thisdir->adv_wind_scale & 0x1f);
    uint32_t edge = seg.ack + scaled_win;

    if (scaled_win > thisdir->max_win_adv)
        thisdir->max_win_adv = scaled_win;
    if (scaled_win != 0 && (thisdir->min_win_adv == 0 || scaled_win < thisdir->min_win_adv))
        thisdir->min_win_adv = scaled_win;
    thisdir->win_adv_sum += scaled_win;

    if (scaled_win == 0) {
        ++thisdir->zero_win_adv;
        if (s.to_tsg != NO_PLOTTER && show_zero_window) {
            plotter_temp_color(s.to_tsg, text_color);
            plotter_text(s.to_tsg, current_time, edge, "a", "Z");
        }
    }

    ++thisdir->ack_pkts_sent;

    if (s.to_tsg != NO_PLOTTER)
        plot_ack(s.to_tsg, thisdir, seg.ack, edge, po);

    thisdir->last_ack_time = current_time;
    thisdir->last_ack = seg.ack;
    thisdir->last_win_edge = edge;
}

// The initial windows: an ACK beyond the other side's SYN closes that side's initial window;
// new data of the sender adds to its own while it is open.
void initial_windows(const sides& s, const tcp_segment& seg, bool is_rexmit)
{
    if (!s.otherdir->init_win_done && seg.ackf() && seg.ack != s.otherdir->syn_seq + 1)
        s.otherdir->init_win_done = 1;
    if (seg.data_len != 0 && !s.thisdir->init_win_done && !is_rexmit) {
        s.thisdir->init_win_bytes += seg.data_len;
        ++s.thisdir->init_win_pkts;
    }
}

// The data outstanding beyond the other side's latest ACK (pure ACKs included). A segment that
// ends at or before that ACK in sequence order (a keep-alive, a window probe, an old segment
// that arrives late) has nothing outstanding: the difference modulo 2^32 would count it as
// some 4 GB.
void outstanding_data(const sides& s, const tcp_segment& seg)
{
    uint32_t outstanding = seg.seq + seg.data_len - s.otherdir->last_ack;
    if (int32_t(outstanding) <= 0)
        outstanding = 0;
    tcb* thisdir = s.thisdir;
    if (outstanding > thisdir->max_cwin)
        thisdir->max_cwin = outstanding;
    if (outstanding != 0 && (thisdir->min_cwin == 0 || outstanding < thisdir->min_cwin))
        thisdir->min_cwin = outstanding;
    thisdir->cwin_sum += outstanding;
}

}  // namespace

tcp_pair* dotrace(const u_char* ip, const u_char* plast)
{
    tcp_segment seg;
    DecodeSegment(ip, plast, &seg);
    return dotrace(seg);
}

namespace {

// The facts of a traced segment, for the module that asked for them (segment_facts).
[[gnu::noinline]] void note_facts(const tcp_segment& seg, tcb* sender, const tcp_options* po,
                                  const data_marks& m)
{
    seg_facts.traced = true;
    seg_facts.seq = seg.seq;
    seg_facts.ack = seg.ack;
    seg_facts.data_len = seg.data_len;
    seg_facts.flags = seg.flags;
    seg_facts.sender = sender;
    seg_facts.opts = po;
    seg_facts.rex = m.rex;
    seg_facts.out_of_order = m.out_of_order;
}

}  // namespace

tcp_pair* dotrace(const tcp_segment& seg)
{
    if (segment_facts_wanted) {    // none yet: the packet may not be traced; the store and the
        seg_facts.traced = false;  // acknowledgement below set what they find
        seg_facts.resent_known = seg_facts.rtt_known = false;
    }
    // A segment that could not be decoded is counted among the packets too short to process.
    if (seg.status != SEG_DECODED) {
        if (printtrunc) {
            if (seg.status == SEG_BAD_IP_HLEN)
                fprintf(stderr, "TCP packet %d IP header length %u below 5, ignored\n", pnum,
                        seg.ip_hlen / 4);
            else if (seg.status == SEG_BAD_TCP_HLEN)
                fprintf(stderr, "TCP packet %d TCP data offset %u below 5, ignored\n", pnum,
                        seg.tcp_hlen / 4);
            else
                fprintf(stderr, "TCP packet %d truncated too short to trace, ignored\n", pnum);
        }
        wrap_inc(ctrunc);
        return nullptr;
    }

    int dir;
    tcp_pair* ptp = FindConn(seg.ip, seg.tcp, &dir);
    wrap_inc(tcp_packets_seen);
    wrap_inc(tcp_packets_traced);
    if (ptp->first_time.tv_sec == 0)
        ptp->first_time = current_time;
    ptp->last_time = current_time;
    if (ptp->ignored)
        return ptp;

    tcb* thisdir = dir == A2B ? &ptp->a2b : &ptp->b2a;
    sides s{thisdir, thisdir->reverse, thisdir->tsg_plotter, thisdir->reverse->tsg_plotter};

    const tcp_options* po = apply_options(s, seg);
    count_segment(ptp, thisdir, seg);
    if (graph_tput)
        DoThru(thisdir, int(seg.data_len));  // every segment, zero-length ones included
    if (seg.syn()) {
        // The other side's acknowledgement line starts at this side's first sequence number.
        thisdir->syn_seq = seg.seq;
        s.otherdir->last_ack = seg.seq;
    }
    data_marks m = store_data(thisdir, seg);
    if (seg.ackf())
        ack_in(s.otherdir, seg.ack);
    mark_data(s, seg, m);
    if (segment_facts_wanted)
        note_facts(seg, thisdir, po, m);
    if (s.from_tsg != NO_PLOTTER)
        plot_segment(s.from_tsg, seg, m.is_rexmit);

    if (seg.rst()) {  // no part in the window, initial-window and outstanding-data steps
        handle_rst(s, seg);
        return ptp;
    }
    if (seg.ackf())
        window_and_ack(s, seg, po);
    initial_windows(s, seg, m.is_rexmit);
    if (!seg.syn() && !m.out_of_order && !m.is_rexmit)
        outstanding_data(s, seg);
    return ptp;
}
