// A small fixed-size lookup cache from byte strings to byte strings.
#ifndef SEGSCOPE_GCACHE_H
#define SEGSCOPE_GCACHE_H

#include <cstdint>
#include <ctime>

constexpr int maxcaches = 10;
constexpr int CA_MAXENTRIES = 255;  // nentries must stay below this
constexpr int CA_MAXKEYRES = 500;   // longest key or result in bytes
constexpr int CA_NAMELEN = 15;

struct cacheent {
    int status;  // CA_ENT_USED or CA_ENT_FREE
    char* key;
    uint16_t keylen;
    char* result;
    uint16_t reslen;
    int hash;
    time_t lastused;
    uint16_t prev;  // bucket chain; 0 = none
    uint16_t next;  // bucket chain or free list; 0 = end
};

struct cache {
    int status;  // CA_USED or CA_FREE
    char name[CA_NAMELEN];
    uint16_t maxent;
    uint16_t nument;
    uint16_t htsize;
    uint32_t life;      // seconds; 0 = never expire
    cacheent* entries;  // maxent + 1 slots; slot 0 unused
    uint16_t* hashtable;
    uint16_t freelist;
    uint32_t finds;
    uint32_t hits;
    uint32_t tos;
    uint32_t full;
};

constexpr int CA_USED = 1, CA_FREE = 2;
constexpr int CA_ENT_USED = 11, CA_ENT_FREE = 12;

// The wall clock the cache reads; tests may replace it.
inline time_t (*ca_clock)(time_t*) = time;

int cainit();
int cacreate(const char* name, int nentries, int life);
int cadestroy(int cid);
int cainsert(int cid, const void* key, int keylen, const void* result, int reslen);
int calookup(int cid, const void* key, int keylen, void* resbuf, uint16_t* preslen);
int caremove(int cid, const void* key, int keylen);
int capurge(int cid);
void cadump();

#endif
