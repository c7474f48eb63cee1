// A small fixed-size lookup cache: up to 10 caches of at most 254 slots each, chained hash
// buckets, least-recently-used eviction and optional entry lifetimes.
#include "gcache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps copies of byte-string results under byte-string keys in a static table of caches, where a
// cache's index is the cid callers pass. An entry lives in a numbered slot that sits either on its
// cache's free list or in one hash bucket's doubly linked chain, with slot 0 standing for none.
// Inserts, lookups and removals share cagetindex, which also drops a matching entry that has
// outlived its lifetime. Run cainit before cacreate: it wipes the whole table and turns on the
// flag without which inserts store nothing and lookups miss.
cache ca[maxcaches];
bool caching = false;

bool cid_ok(int cid) { return cid >= 0 && cid < maxcaches && ca[cid].status == CA_USED; }

time_t now() { return ca_clock(nullptr); }

void* cagetmem(size_t size)
{
    // Rounds up to a multiple of 32: 33 bytes become 64, while 32 stay 32. A zero size still gets
    // 32 bytes, so a null from malloc can only mean failure.
    size_t rounded = (size + 31) & ~size_t(31);
    void* p = malloc(rounded ? rounded : 32);
    if (p == nullptr) {
        perror("cagetmem malloc");
        exit(255);
    }
    return p;
}

int cahash(const void* key, int keylen)
{
    const signed char* k = static_cast<const signed char*>(key);
    int sum = 0;
    // Adds up the bytes as signed values, so order does not matter: "ab" and "ba" both give 195.
    // Such collisions are settled by the length and memcmp tests in cagetindex.
    for (int i = 0; i < keylen; ++i)
        sum += k[i];
    return sum;
}

// The sum can be negative, so it is made unsigned before the modulo: -1 with 13 buckets gives
// bucket 8 rather than a negative index.
uint16_t bucket_of(const cache* pc, int hash) { return uint16_t(uint32_t(hash) % pc->htsize); }

void cafreeslot(cache* pc, uint16_t slot)
{
    cacheent* pe = &pc->entries[slot];
    // No predecessor means the slot heads its chain, so the bucket itself must be redirected. The
    // stored hash finds that bucket, which is why unlinking comes before the memset.
    if (pe->prev == 0)
        pc->hashtable[bucket_of(pc, pe->hash)] = pe->next;
    else
        pc->entries[pe->prev].next = pe->next;
    if (pe->next != 0)
        pc->entries[pe->next].prev = pe->prev;

    free(pe->key);
    free(pe->result);
    memset(pe, 0, sizeof *pe);
    pe->status = CA_ENT_FREE;
    // Freed slots go on the front of the free list, so the last one freed is the first reused.
    pe->next = pc->freelist;
    pc->freelist = slot;
    --pc->nument;
}

uint16_t cagetindex(cache* pc, const void* key, uint16_t keylen, int hash)
{
    ++pc->finds;
    for (uint16_t s = pc->hashtable[bucket_of(pc, hash)]; s != 0; s = pc->entries[s].next) {
        cacheent* pe = &pc->entries[s];
        if (pe->hash == hash && pe->keylen == keylen && memcmp(pe->key, key, keylen) == 0) {
            ++pc->hits;
            // lastused is renewed by inserts and successful lookups, so life limits idle time, not
            // age since insertion. With a life of 10, an entry idle for 10 seconds stays and one
            // idle for 11 is freed and reported as absent.
            if (pc->life != 0 && uint32_t(uint32_t(now()) - uint32_t(pe->lastused)) > pc->life) {
                ++pc->tos;
                cafreeslot(pc, s);
                return 0;
            }
            return s;
        }
    }
    return 0;
}

uint16_t cagetfree(cache* pc)
{
    if (pc->freelist == 0) {
        // An empty free list means every slot is in use, so slot 1 is a valid first candidate. The
        // strict comparison lets the lowest-numbered slot win a tie.
        uint16_t victim = 1;
        uint32_t oldest = uint32_t(pc->entries[1].lastused);
        for (uint16_t s = 2; s <= pc->maxent; ++s) {
            if (pc->entries[s].status == CA_ENT_USED &&
                uint32_t(pc->entries[s].lastused) < oldest) {
                victim = s;
                oldest = uint32_t(pc->entries[s].lastused);
            }
        }
        cafreeslot(pc, victim);
        ++pc->full;
    }
    uint16_t s = pc->freelist;
    // The link must be read here, because chain_slot later reuses the same next field for the
    // bucket chain.
    pc->freelist = pc->entries[s].next;
    ++pc->nument;
    return s;
}

// The buckets of a cache of n slots: a prime a little above n for small caches, 5/4 of n above.
uint16_t bucket_count(int n)
{
    constexpr struct {
        int up_to;
        uint16_t buckets;
    } sizes[] = {{10, 13}, {25, 29}, {50, 53}, {100, 101}, {200, 213}};
    for (const auto& s : sizes)
        if (n <= s.up_to)
            return s.buckets;
    // Integer arithmetic: 201 slots give 251 buckets, and the maximum of 254 gives 317.
    return uint16_t(n * 5 / 4);
}

// Slots 1 to n, all free and on the free list in order (slot 0 is not used).
void make_slots(cache* pc, int n)
{
    size_t esize = sizeof(cacheent) * size_t(n + 1);
    pc->entries = static_cast<cacheent*>(cagetmem(esize));
    memset(pc->entries, 0, esize);
    for (int i = 1; i <= n; ++i) {
        pc->entries[i].status = CA_ENT_FREE;
        pc->entries[i].next = uint16_t(i == n ? 0 : i + 1);
    }
    pc->freelist = 1;
}

// Slot s, just taken from the free list, at the head of the chain of its hash's bucket.
void chain_slot(cache* pc, uint16_t s, int hash)
{
    cacheent* pe = &pc->entries[s];
    uint16_t b = bucket_of(pc, hash);
    pe->prev = 0;
    pe->next = pc->hashtable[b];
    if (pe->next != 0)
        pc->entries[pe->next].prev = s;
    pc->hashtable[b] = s;
}

}  // namespace

int cainit()
{
    for (cache& c : ca) {
        memset(&c, 0, sizeof c);
        c.status = CA_FREE;
    }
    caching = true;
    return 0;
}

int cacreate(const char* name, int nentries, int life)
{
    if (nentries >= CA_MAXENTRIES || nentries <= 0) {
        fprintf(stderr, "cacreate(%s,%d,%d): SYSERR, nentries > max (%d)\n", name, nentries, life,
                CA_MAXENTRIES);
        return -1;
    }
    int cid = 0;
    while (cid < maxcaches && ca[cid].status == CA_USED)
        ++cid;
    if (cid == maxcaches) {
        fprintf(stderr, "cacreate(%s,%d,%d): SYSERR, no more caches\n", name, nentries, life);
        return -1;
    }
    cache* pc = &ca[cid];
    memset(pc, 0, sizeof *pc);
    pc->status = CA_USED;
    // A longer name is cut to 14 characters plus the terminator.
    snprintf(pc->name, sizeof pc->name, "%s", name);
    pc->maxent = uint16_t(nentries);
    pc->htsize = bucket_count(nentries);
    pc->life = uint32_t(life);
    make_slots(pc, nentries);
    size_t hsize = sizeof(uint16_t) * pc->htsize;
    pc->hashtable = static_cast<uint16_t*>(cagetmem(hsize));
    memset(pc->hashtable, 0, hsize);
    return cid;
}

int capurge(int cid)
{
    if (!cid_ok(cid)) {
        fprintf(stderr, "capurge(%d,...) cid is bad\n", cid);
        return -1;
    }
    cache* pc = &ca[cid];
    for (uint16_t s = 1; s <= pc->maxent; ++s)
        if (pc->entries[s].status == CA_ENT_USED)
            cafreeslot(pc, s);
    // Every slot free again, chained in ascending order.
    for (uint16_t s = 1; s <= pc->maxent; ++s) {
        // Freeing one by one leaves the free list in descending order; this rebuilds it from 1
        // upwards, matching make_slots. The finds, hits and other statistics survive a purge.
        memset(&pc->entries[s], 0, sizeof(cacheent));
        pc->entries[s].status = CA_ENT_FREE;
        pc->entries[s].next = uint16_t(s == pc->maxent ? 0 : s + 1);
    }
    pc->freelist = 1;
    memset(pc->hashtable, 0, sizeof(uint16_t) * pc->htsize);
    pc->nument = 0;
    return 0;
}

int cadestroy(int cid)
{
    if (!cid_ok(cid)) {
        fprintf(stderr, "cadestroy(%d,...) cid is bad\n", cid);
        return -1;
    }
    // Purging must come first: it frees the key and result buffers, reachable only through the
    // entries array released below.
    capurge(cid);
    cache* pc = &ca[cid];
    free(pc->hashtable);
    free(pc->entries);
    memset(pc, 0, sizeof *pc);
    pc->status = CA_FREE;
    return 0;
}

int cainsert(int cid, const void* key, int keylen, const void* result, int reslen)
{
    if (!cid_ok(cid)) {
        fprintf(stderr, "cainsert(%d,...) cid is bad\n", cid);
        return -1;
    }
    uint16_t klen = uint16_t(keylen);
    uint16_t rlen = uint16_t(reslen);
    if (klen > CA_MAXKEYRES || rlen > CA_MAXKEYRES) {
        fprintf(stderr, "cainsert: SYSERR, key or result too large\n");
        return -1;
    }
    // With caching off, an insert reports success without storing, whereas calookup reports a
    // miss.
    if (!caching)
        return 0;

    cache* pc = &ca[cid];
    int hash = cahash(key, klen);
    uint16_t s = cagetindex(pc, key, klen, hash);
    cacheent* pe;
    // A live entry with this key keeps its slot and chain position; only its buffers are replaced.
    // An expired one was already freed by cagetindex, so it takes the other branch.
    if (s != 0) {
        pe = &pc->entries[s];
        free(pe->key);
        free(pe->result);
    } else {
        // Taking the slot may evict an entry from the very bucket being extended, so chain_slot
        // reads the bucket head only afterwards.
        s = cagetfree(pc);
        pe = &pc->entries[s];
        chain_slot(pc, s, hash);
    }
    pe->status = CA_ENT_USED;
    pe->hash = hash;
    pe->key = static_cast<char*>(cagetmem(klen));
    memcpy(pe->key, key, klen);
    pe->keylen = klen;
    pe->result = static_cast<char*>(cagetmem(rlen));
    memcpy(pe->result, result, rlen);
    pe->reslen = rlen;
    pe->lastused = now();
    return 0;
}

int calookup(int cid, const void* key, int keylen, void* resbuf, uint16_t* preslen)
{
    if (!cid_ok(cid)) {
        fprintf(stderr, "calookup(%d,...) cid is bad\n", cid);
        return -1;
    }
    if (!caching)
        return -1;
    cache* pc = &ca[cid];
    uint16_t klen = uint16_t(keylen);
    uint16_t s = cagetindex(pc, key, klen, cahash(key, klen));
    if (s == 0)
        return -1;
    cacheent* pe = &pc->entries[s];
    // On entry *preslen is the capacity of resbuf. A result that does not fit returns -1 just like
    // a miss, leaving *preslen and the entry's lastused unchanged.
    if (pe->reslen > *preslen)
        return -1;
    pe->lastused = now();
    memcpy(resbuf, pe->result, pe->reslen);
    *preslen = pe->reslen;
    return 0;
}

int caremove(int cid, const void* key, int keylen)
{
    if (!cid_ok(cid)) {
        fprintf(stderr, "caremove(%d,...) cid is bad\n", cid);
        return -1;
    }
    cache* pc = &ca[cid];
    uint16_t klen = uint16_t(keylen);
    uint16_t s = cagetindex(pc, key, klen, cahash(key, klen));
    // Removing an absent key is not an error; only a bad cid returns -1.
    if (s != 0)
        cafreeslot(pc, s);
    return 0;
}

void cadump()
{
    fprintf(stderr, "\nmaxcaches: %d   (caching %sabled)\n", maxcaches, caching ? "en" : "DIS");
    fprintf(stderr, "ix name            maxent nument htsize life tos  full finds  hits   hit%%\n");
    fprintf(stderr, "== =============== ====== ====== ====== ==== ==== ==== ====== ====== ====\n");
    for (int i = 0; i < maxcaches; ++i) {
        const cache* pc = &ca[i];
        if (pc->status != CA_USED)
            continue;
        // A cache never searched shows 0 instead of dividing by zero. The percentage is truncated:
        // 3 hits in 8 finds print as 37.
        unsigned pct = pc->finds ? unsigned(pc->hits * 100u / pc->finds) : 0;
        fprintf(stderr, "%2d %-15s %6d %6d %6d %4d %4d %4d %6d %6d %3d%%", i, pc->name,
                int(pc->maxent), int(pc->nument), int(pc->htsize), int(pc->life), int(pc->tos),
                int(pc->full), int(pc->finds), int(pc->hits), int(pct));
        fprintf(stderr, "\n");
    }
}
