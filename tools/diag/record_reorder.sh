#!/usr/bin/env bash
# reorder: network reordering without loss. The client sends 2 MB over a 20 ms round
# trip; relay U, before the capture point, holds ten of its data segments (at random,
# seeded offsets) until the next two of its segments have passed, then sends them. The
# capture shows each held segment two frames late, below the highest sequence number,
# with bytes never seen before. A displacement of two is less than the duplicate-ACK
# threshold and the time is far below the sender's reordering window, so nothing is
# resent.
source "$(dirname "$0")/lib.sh"
diag_init reorder
diag_topology
offs=$(diag_offsets 2604 10 100000 1800000 100000)
diag_param offsets "seed 2604: $offs"
diag_relays "-r ab:$offs:2" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "" "--send 2000000"
diag_stop
diag_expect 1 a2b reordered count.reordered =10 -- ten segments arrived at the capture point after two later ones
diag_expect 1 a2b retransmissions count.captured_resend =0 =client.TcpRetransSegs -- the reordering was too small to trigger a resend
diag_expect 1 a2b receiver-out-of-order server.rcv_ooopack '>=10' -- the server saw the reordering too
diag_expect 1 a2b lost count.lost_after_capture+count.lost_before_capture =0 -- nothing was dropped
diag_finish
