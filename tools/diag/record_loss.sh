#!/usr/bin/env bash
# loss: single losses in a bulk transfer with a large window. The client sends 2 MB
# over a 20 ms round trip; relay D, after the capture point, drops eight of its data
# segments at random offsets (seeded), each on its own, far apart. The server's SACK
# blocks show each loss at once, and the client resends each segment by fast
# retransmit, once.
source "$(dirname "$0")/lib.sh"
diag_init loss
diag_topology
offs=$(diag_offsets 2602 8 150000 1700000 150000)
diag_param offsets "seed 2602: $offs"
diag_relays "" "-d ab:10 -d ba:10 -x ab:$offs"
diag_capture_start
diag_transfer "" "--send 2000000"
diag_stop
diag_expect 1 a2b lost-after-capture count.lost_after_capture =8 -- eight segments dropped at relay D after the capture point
diag_expect 1 a2b fast-retransmissions count.captured_resend =8 =client.TcpExtTCPFastRetrans -- each dropped segment resent once, by fast retransmit
diag_expect 1 a2b timeouts client.TcpExtTCPTimeouts =0 -- the SACK blocks came back in time: no timer expired
diag_expect 1 a2b resends-needed count.captured_resend_needed =8 -- every resend replaced a lost segment
diag_expect 1 a2b unneeded count.captured_resend_unneeded =0 -- no resend was unneeded
diag_finish
