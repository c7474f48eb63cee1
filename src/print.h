// The packet dump (-p), capture times as text, and payload bytes in readable form.
#ifndef SEGSCOPE_PRINT_H
#define SEGSCOPE_PRINT_H

#include <sys/time.h>

#include "segment.h"

void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast);
const char* ts2ascii(const timeval* t);
void print_ether_header(const u_char* phys);
void print_ip_header(const u_char* pip, const u_char* plast);
// The IPv6 block of the dump, in place of print_ip_header's.
void print_ipv6_header(const u_char* pip, const u_char* plast);
// The TCP header of a decoded segment, with its options and its payload length.
void print_tcp_header(const tcp_segment& seg);
// The packet dump of a packet whose TCP segment the caller decoded (pseg null: no TCP
// packet), with the VLAN tags its reader peeled off (null or none: an untagged frame).
void printpacket(int len, int tlen, const u_char* phys, int phystype, const u_char* pip,
                 const u_char* plast, const tcp_segment* pseg, const vlan_stack* tags = nullptr);
// The dump's "Packet N" line, written out with the packet's dump that follows it.
void PrintPacketNumber(int num);
// Forgets the date of the capture time written last. For tests (run_reset).
void print_reset();
// One line for each VLAN tag, outermost first.
void print_vlan_tags(const vlan_stack& tags);
const char* ParenHostName(const u_char* addr);
const char* ParenHostName6(const u_char* addr);
const char* ParenServiceName(int port);
void PrintRawData(const char* label, const u_char* first, const u_char* last);

#endif
