// Build-wide limits of segscope.
#ifndef SEGSCOPE_CONFIG_H
#define SEGSCOPE_CONFIG_H

#include <cstddef>

// Largest IP datagram: the size of every reader's packet buffer.
constexpr size_t IP_MAXPACKET_LEN = 65535;
// Length of an Ethernet-layout link header.
constexpr size_t ETHER_HDR_LEN = 14;
// Read buffer of a capture file. Captures are read front to back in small records; the C
// library's default buffer (a block) would cost a system call for every few dozen packets.
constexpr size_t INPUT_BUF_SIZE = size_t(1) << 20;
// Buckets of the connection lookup table (a prime).
constexpr int CONN_HASH_SIZE = 1021;
// Initial length of the connection table.
constexpr int INITIAL_TCP_PAIRS = 64;
// Initial length of the plotter table.
constexpr int INITIAL_PLOTTERS = 256;

// Longest endpoint text (a full domain name, a colon and a service name).
constexpr size_t NAME_TEXT_MAX = 1100;

#endif
