// The connection table: where a packet's connection is found, or made.
#ifndef SEGSCOPE_CONN_TABLE_H
#define SEGSCOPE_CONN_TABLE_H

#include <cstdint>

#include "connection.h"
#include "util.h"

// The packet's connection and direction (A2B, B2A), found or made; ip and tcp are its headers
// (FindConn6: ip is an IPv6 header). IPv4 and IPv6 connections share the table.
tcp_pair* FindConn(const u_char* ip, const u_char* tcp, int* pdir);
tcp_pair* FindConn6(const u_char* ip, const u_char* tcp, int* pdir);
// The record of a packet's new connection (IPv4 or, by its version, IPv6).
tcp_pair* NewConn(const u_char* ip, const u_char* tcp);
// Makes index n usable in ttp and ignore_flags.
void GrowConnTable(int n);
// Makes the table (ttp and ignore_flags, with max_tcp_pairs entries), once.
void conn_table_init();
// Forgets every connection (the records, the chains, the index), as at start. For tests
// (run_reset).
void conn_table_reset();

// The selection of connections (trace.h), read as records are made: ignore_flags[i] is 1 when
// connection number i + 1 is ignored; while ignore_unlisted is set, the entries that growth
// adds start as 1.
inline uint8_t* ignore_flags = nullptr;
inline bool ignore_unlisted = false;
inline bool only_mode = false;
// Records of the chains examined by the lookups: the average search length at debug level 2.
inline int search_count = 0;
// Whether the chains of the buckets and their order are kept: only for search_count, the
// search length that -dd prints. PlanAnalysis sets it before the first packet; true until
// then.
inline bool chains_kept = true;

#endif
