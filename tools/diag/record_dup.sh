#!/usr/bin/env bash
# dup: network duplicates. The client sends 2 MB over a 20 ms round trip; relay U,
# before the capture point, sends ten of its data segments (random, seeded offsets)
# twice, back to back. The capture shows each twice within microseconds; the server
# receives both and reports the second in a D-SACK. The client resends nothing.
source "$(dirname "$0")/lib.sh"
diag_init dup
diag_topology
offs=$(diag_offsets 2605 10 100000 1800000 100000)
diag_param offsets "seed 2605: $offs"
diag_relays "-u ab:$offs" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "" "--send 2000000"
diag_stop
diag_expect 1 a2b network-duplicates count.netdup =10 -- ten frames duplicated before the capture point
diag_expect 1 a2b retransmissions count.captured_resend =0 =client.TcpRetransSegs -- the client resent nothing
diag_expect 1 a2b dsack-sent server.TcpExtTCPDSACKOldSent '>=1' -- the server reported duplicates
diag_finish
