// The settings of a run, and the run state that every unit reads.
#ifndef SEGSCOPE_SETTINGS_H
#define SEGSCOPE_SETTINGS_H

#include <sys/time.h>

#include <cstdint>

// Settings: written by ParseArgs before the first file is read; read-only afterwards.
inline bool printbrief = true;         // -b -l +b +l  one-line connection reports
inline bool printtrunc = false;        // -w +w        warn about packets too short to process
inline bool print_rtt = false;         // -r +r        RTT statistics in the long report
inline bool print_cwin = false;        // -W +W        congestion window in the long report
inline bool graph_tsg = false;         // -S -G +S     time-sequence graphs
inline bool graph_rtt = false;         // -R -G +R     RTT sample graphs
inline bool graph_tput = false;        // -T -G +T     throughput graphs
inline bool colorplot = true;          // -C -M +C +M  colour graphs
inline bool hex = true;                // -X -D +X +D  numbers in hexadecimal
inline bool ignore_non_comp = false;   // -c +c        leave out incomplete connections
inline bool printem = false;           // -p +p        print every packet
inline bool printticks = false;        // -t +t        progress ticks
inline bool nonames = false;           // -n +n        no name resolution
inline bool use_short_names = false;   // -s +s        host names without their domain
inline bool dump_rtt = false;          // -Z +Z        raw RTT sample files
inline bool read_ipv6 = false;         // -6 +6        TCP over IPv6 read too
inline int debug = 0;                  // -d           debug level
inline uint32_t beginpnum = 0;         // -BN          first packet number analysed
inline uint32_t endpnum = 0xFFFFFFFF;  // -EN          last packet number analysed
inline int thru_interval = 10;         // -AN          segments per throughput point
inline bool show_zero_window = true;   //              zero-window marks
inline bool show_rexmit = true;        //              retransmission marks
inline bool show_out_order = true;     //              out-of-order marks
inline bool show_sacks = true;         //              SACK marks

// Graph colours.
inline const char* window_color = "yellow";
inline const char* ack_color = "green";
inline const char* sack_color = "purple";
inline const char* data_color = "white";
inline const char* retrans_color = "red";
inline const char* out_order_color = "pink";
inline const char* text_color = "magenta";
inline const char* default_color = "white";
inline const char* synfin_color = "orange";
inline const char* push_color = "white";

// ---------------------------------------------------------------------------
// Run state shared by the units.
inline int pnum = 0;                   // number of the packet in hand, over the whole run
inline timeval current_time = {0, 0};  // capture time of the packet in hand
inline int ctrunc = 0;                 // packets or options too short to process
inline bool output_lost = false;       // data written to an output file did not reach it
inline int ipv6_skipped = 0;           // TCP packets over IPv6 passed over without -6

// The run state above as at start. For tests (run_reset).
inline void run_state_reset()
{
    pnum = 0;
    current_time = timeval{0, 0};
    ctrunc = 0;
    output_lost = false;
    ipv6_skipped = 0;
}

#endif
