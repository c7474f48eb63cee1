// The connection table: for each TCP packet, the record of its connection and the direction in
// which it travels; a record made for an address pair that no active record carries.
//
// Invariants, kept by every operation here:
// - Records are only added. ttp[0 .. num_tcp_pairs] holds them in creation order (connection
//   number i + 1 is ttp[i]); ttp and ignore_flags have max_tcp_pairs entries.
// - With chains_kept (-dd, which prints the search length): each record is in exactly one
//   chain, that of bucket hash % CONN_HASH_SIZE, where hash is the 16-bit sum of its addresses (of
//   an IPv6 address, its four 32-bit words) and ports (the same for both directions). IPv4 and IPv6
//   records share the chains. A record joins its chain at the head and later only moves to the head
//   (when found); none leaves it. A retired (inactive) record stays in its chain and in ttp.
//   Without it a bucket holds only the record its last lookup found (the one the lookup tries
//   first), and the chains' fields and stamps go unused.
// - A chain runs from its latest move to the oldest. chain_stamp orders it: a record's
//   position is the number of records of its chain whose stamp is later, which the chain's
//   chain_rank counts; its count is the chain's length.
// - The active index holds exactly the records that are not inactive. At most one active
//   record carries a packet's addresses and ports (one is made only when none does), so the
//   lookup's result depends on that record alone.
// - search_count grows per lookup by what a walk of the chain from its head would examine:
//   the found record's position plus one, or the chain's length when a record is made.
#include "conn_table.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "graph_format.h"
#include "names.h"
#include "output.h"
#include "packet.h"
#include "plotter.h"
#include "print.h"
#include "rexmit.h"
#include "settings.h"
#include "util.h"

namespace {

tcp_pair* conn_hash[CONN_HASH_SIZE];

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
    k.v6 = 0;
    k.unused = 0;
    return k;
}

// An IPv6 address folded to 32 bits for the key: the exclusive or of its four words, in memory
// as they are carried (as an IPv4 address is kept).
uint32_t fold_v6(const u_char* a)
{
    uint32_t w[4];
    memcpy(w, a, sizeof w);
    return w[0] ^ w[1] ^ w[2] ^ w[3];
}

// The 8 bytes at b as a big-endian number.
[[gnu::always_inline]] inline uint64_t be64_at(const u_char* b)
{
    uint64_t w;
    memcpy(&w, b, 8);
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    return w;
}

// The sum of the eight 32-bit words of an IPv6 packet's source and destination addresses (32
// bytes at a), as numbers, to 16 bits: what the hash keeps of it. Read 8 bytes at a time: the
// low 16 bits of each word's sum are those of the sum of the words' low 16 bits, which are kept
// apart in the two halves of a 64-bit sum (four of them cannot carry from one half into the
// other).
[[gnu::always_inline]] inline uint32_t sum_v6_pair(const u_char* a)
{
    constexpr uint64_t LOW16 = 0x0000ffff0000ffffULL;
    uint64_t s = (be64_at(a) & LOW16) + (be64_at(a + 8) & LOW16) + (be64_at(a + 16) & LOW16) +
                 (be64_at(a + 24) & LOW16);
    return uint32_t(s) + uint32_t(s >> 32);
}
static_assert(IPV6_DST_AT == IPV6_SRC_AT + IPV6_ADDR_LEN, "sum_v6_pair reads both addresses");

// The key of an IPv6 packet: its source as A, its destination as B, each address folded.
pair_addr MakeKey6(const u_char* ip, const u_char* tcp)
{
    pair_addr k;
    k.a_addr = fold_v6(ip + IPV6_SRC_AT);
    k.b_addr = fold_v6(ip + IPV6_DST_AT);
    k.a_port = get_be16(tcp + 0);
    k.b_port = get_be16(tcp + 2);
    // Deliberately truncated to 16 bits: the same for both directions.
    k.hash = uint16_t(sum_v6_pair(ip + IPV6_SRC_AT) + k.a_port + k.b_port);
    k.v6 = 1;
    k.unused = 0;
    return k;
}

// Whether 16 bytes at x and at y are the same.
[[gnu::always_inline]] inline bool same16(const u_char* x, const u_char* y)
{
    uint64_t a[2], b[2];
    memcpy(a, x, 16);
    memcpy(b, y, 16);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
}

// The direction in which an IPv6 packet's whole addresses and ports match those of a record of
// IPv6, or 0.
[[gnu::always_inline]] inline int v6_direction(const tcp_pair* ptp, const u_char* ip,
                                               uint16_t sport, uint16_t dport)
{
    const u_char* r = ptp->v6_addrs;
    const u_char* src = ip + IPV6_SRC_AT;
    const u_char* dst = ip + IPV6_DST_AT;
    const pair_addr& a = ptp->addr;
    if (sport == a.a_port && dport == a.b_port && same16(r, src) && same16(r + 16, dst))
        return A2B;
    if (sport == a.b_port && dport == a.a_port && same16(r, dst) && same16(r + 16, src))
        return B2A;
    return 0;
}

}  // namespace

void conn_table_init()
{
    if (ttp != nullptr)
        return;
    ttp = static_cast<tcp_pair**>(MallocZ(sizeof(tcp_pair*) * size_t(max_tcp_pairs)));
    ignore_flags = static_cast<uint8_t*>(MallocZ(size_t(max_tcp_pairs)));
}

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

namespace {

// The record's four texts, its letters and its endpoints' names, copied into one block (the
// first letter is its start): the reports read them together. An IPv6 record's addresses
// follow them in the block (v6_addrs).
void name_record(tcp_pair* ptp, const u_char* ip, int n)
{
    bool v6 = ptp->addr.v6;
    const u_char* src = ip + (v6 ? IPV6_SRC_AT : 12);
    const u_char* dst = ip + (v6 ? IPV6_DST_AT : 16);
    auto endpoint = v6 ? EndpointName6 : EndpointName;
    char letter_a[16], letter_b[16], name_a[NAME_TEXT_MAX];
    snprintf(letter_a, sizeof letter_a, "%s", HostLetter(2 * uint32_t(n)));
    snprintf(letter_b, sizeof letter_b, "%s", HostLetter(2 * uint32_t(n) + 1));
    snprintf(name_a, sizeof name_a, "%s", endpoint(src, ptp->addr.a_port));
    const char* name_b = endpoint(dst, ptp->addr.b_port);
    const char* texts[4] = {letter_a, letter_b, name_a, name_b};
    size_t lens[4], total = 0;
    for (int i = 0; i < 4; ++i)
        total += lens[i] = strlen(texts[i]) + 1;
    size_t addrs = v6 ? 2 * IPV6_ADDR_LEN : 0;
    char* block = static_cast<char*>(MallocZ(total + addrs));
    if (v6) {
        u_char* a = reinterpret_cast<u_char*>(block + total);
        memcpy(a, src, IPV6_ADDR_LEN);
        memcpy(a + IPV6_ADDR_LEN, dst, IPV6_ADDR_LEN);
        ptp->v6_addrs = a;
    }
    char* copies[4];
    for (int i = 0; i < 4; ++i) {
        copies[i] = block;
        memcpy(block, texts[i], lens[i]);
        block += lens[i];
    }
    ptp->a2b->host_letter = copies[0];
    ptp->b2a->host_letter = copies[1];
    ptp->a_name = copies[2];
    ptp->b_name = copies[3];
    ptp->endpoint_len = uint16_t(EndpointTextLen(ptp));  // at most 2 names and letters: 2219
}

// The time-sequence graphs of both directions.
void make_tsg_graphs(tcp_pair* ptp)
{
    char title[2 * NAME_TEXT_MAX + 64];
    const graph_kind_info& k = graph_kinds[GRAPH_TSG];
    graph_title(title, sizeof title, GRAPH_TSG, ptp->a_name, ptp->b_name);
    ptp->a2b->tsg_plotter = new_plotter(ptp->a2b, title, k.xlabel, k.ylabel, k.suffix);
    graph_title(title, sizeof title, GRAPH_TSG, ptp->b_name, ptp->a_name);
    ptp->b2a->tsg_plotter = new_plotter(ptp->b2a, title, k.xlabel, k.ylabel, k.suffix);
}

}  // namespace

tcp_pair* NewConn(const u_char* ip, const u_char* tcp)
{
    if (num_tcp_pairs + 1 >= max_tcp_pairs)
        GrowConnTable(num_tcp_pairs + 1);
    ++num_tcp_pairs;
    // The record and its two directions in one block; a brief record keeps only the directions'
    // first fields.
    size_t dir_size = records_cut ? TCB_BRIEF_SIZE : sizeof(tcb);
    size_t room = conn_room;  // the modules' (ConnRoom)
    auto* block = static_cast<char*>(MallocZ(sizeof(tcp_pair) + 2 * dir_size + room));
    auto* ptp = reinterpret_cast<tcp_pair*>(block);
    ptp->a2b = reinterpret_cast<tcb*>(block + sizeof(tcp_pair) + room);
    ptp->b2a = reinterpret_cast<tcb*>(block + sizeof(tcp_pair) + room + dir_size);
    ttp[num_tcp_pairs] = ptp;
    int n = num_tcp_pairs;

    ptp->ignored = ignore_flags[n];
    ptp->conn_ix = uint32_t(n);
    ptp->addr = ip_version(ip) == 6 ? MakeKey6(ip, tcp) : MakeKey(ip, tcp);
    ptp->a2b->owner = ptp;
    ptp->b2a->owner = ptp;
    ptp->a2b->reverse = ptp->b2a;
    ptp->b2a->reverse = ptp->a2b;
    name_record(ptp, ip, n);
    ptp->a2b->tsg_plotter = ptp->b2a->tsg_plotter = NO_PLOTTER;
    if (!records_cut) {
        ptp->a2b->last_ack_time.tv_sec = -1;
        ptp->b2a->last_ack_time.tv_sec = -1;
        ptp->a2b->rtt_plotter = ptp->b2a->rtt_plotter = NO_PLOTTER;
        ptp->a2b->seq_quads = ptp->a2b->quads.table;  // zero-filled with the record
        ptp->b2a->seq_quads = ptp->b2a->quads.table;
    }

    bool syn = (tcp_flags(tcp) & TH_SYN) != 0;
    if (graph_tsg && !ptp->ignored && (!ignore_non_comp || syn))
        make_tsg_graphs(ptp);

    return ptp;
}

namespace {

// The direction in which the key matches the record's addresses (of IPv6, their folds) and
// ports, or 0; a key of one family never matches a record of the other. The hashes are
// compared with the family: equal addresses and ports imply equal hashes. For IPv6 a match
// only narrows the search: v6_direction compares the whole addresses.
int key_direction(const pair_addr& a, const pair_addr& k)
{
    const auto* rb = reinterpret_cast<const unsigned char*>(&a);
    const auto* kb = reinterpret_cast<const unsigned char*>(&k);
    uint64_t ra, ka;  // both addresses, as stored
    uint32_t rp, kp;  // both ports
    uint32_t rf, kf;  // the hash and the family
    memcpy(&rf, rb + offsetof(pair_addr, hash), 4);
    memcpy(&kf, kb + offsetof(pair_addr, hash), 4);
    if (rf != kf)
        return 0;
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
static_assert(offsetof(pair_addr, b_addr) == offsetof(pair_addr, a_addr) + 4,
              "key_direction reads both addresses as one 8-byte word: keep b_addr right after "
              "a_addr, or compare them one by one");
static_assert(offsetof(pair_addr, b_port) == offsetof(pair_addr, a_port) + 2,
              "key_direction reads both ports as one 4-byte word: keep b_port right after "
              "a_port, or compare them one by one");
static_assert(offsetof(pair_addr, v6) == offsetof(pair_addr, hash) + 2 &&
                  offsetof(pair_addr, unused) == offsetof(pair_addr, hash) + 3 &&
                  sizeof(pair_addr) == offsetof(pair_addr, hash) + 4,
              "key_direction reads the hash, v6 and unused as one 4-byte word: keep them "
              "together at the end of pair_addr, or compare them one by one");

// The direction of the packet (ip, of key k) on a record whose key matches, or 0: for IPv6
// the whole addresses decide.
int match_direction(const tcp_pair* ptp, const pair_addr& k, const u_char* ip)
{
    int dir = key_direction(ptp->addr, k);
    if (dir != 0 && k.v6)
        dir = v6_direction(ptp, ip, k.a_port, k.b_port);
    return dir;
}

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

// The active record that carries the key's addresses and ports (those of the packet at ip),
// and the direction of the match; null when there is none.
tcp_pair* active_find(const pair_addr& k, uint64_t tag, const u_char* ip, int* pdir)
{
    if (active.slots == nullptr)
        return nullptr;
    for (uint32_t j = uint32_t(tag) & active.mask; active.slots[j].tag != 0;
         j = (j + 1) & active.mask) {
        if (active.slots[j].tag != tag)
            continue;
        tcp_pair* ptp = active.slots[j].ptp;
        if (int dir = match_direction(ptp, k, ip)) {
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
    if (!chains_kept) {
        *phead = ptp;
        return;
    }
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
    tcp_pair* ptp = active_find(k, tag, ip, &dir);
    if (ptp) {
        // More than 240 s of idle time needs at least 240 whole seconds between the stamps;
        // the exact time is worked out only then.
        double idle = 0;
        if (current_time.tv_sec - ptp->last_time.tv_sec >= 240)
            idle = elapsed(ptp->last_time, current_time) / 1000000.0;
        if (idle > 240.0 &&
            ((tcp_flags(tcp) & TH_SYN) || (ptp->a2b->fins_sent && ptp->b2a->fins_sent))) {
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
        if (!chains_kept) {
            *phead = ptp;
            *pdir = dir;
            return ptp;
        }
        // The walk examines the records up to and including it.
        uint32_t pos = chain_position(r, ptp);
        search_count = int(unsigned(search_count) + pos + 1);
        if (pos > 0)
            to_front(phead, ptp, true);
        *pdir = dir;
        return ptp;
    }

    // The walk examines the whole chain and finds nothing: a new connection, at the head.
    if (chains_kept)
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

tcp_pair* FindConn6(const u_char* ip, const u_char* tcp, int* pdir)
{
    // As in FindConn, the head of the chain first: there the whole addresses are compared at
    // once, and the key (its folds) is made only when the lookup goes on.
    uint16_t sport = get_be16(tcp + 0), dport = get_be16(tcp + 2);
    // Deliberately truncated to 16 bits, as in MakeKey6.
    auto hash = uint16_t(sum_v6_pair(ip + IPV6_SRC_AT) + sport + dport);
    tcp_pair** phead = &conn_hash[hash % CONN_HASH_SIZE];
    tcp_pair* ptp = *phead;
    if (ptp && ptp->addr.v6 && !ptp->inactive &&
        current_time.tv_sec - ptp->last_time.tv_sec < 240) {
        if (int dir = v6_direction(ptp, ip, sport, dport)) {
            wrap_inc(search_count);
            *pdir = dir;
            return ptp;
        }
    }
    return FindConnSlow(MakeKey6(ip, tcp), phead, ip, tcp, pdir);
}

void conn_table_reset()
{
    for (int i = 0; i <= num_tcp_pairs; ++i) {
        tcp_pair* p = ttp[i];
        for (tcb* t : {p->a2b, p->b2a})
            free_store(t->seq_quads);
        free(p->a2b->host_letter);  // the block of the record's texts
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
    chains_kept = true;
    records_cut = false;
    conn_room = 0;
    memset(conn_hash, 0, sizeof conn_hash);
    for (chain_rank& r : ranks) {
        free(r.tree);
        r = chain_rank{};
    }
    free(active.slots);
    active = active_index{};
}
