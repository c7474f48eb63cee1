#!/usr/bin/env bash
# upstream: losses before the capture point. Relay U drops six of the client's data
# segments (random, seeded offsets) before they reach x26-ma, so the capture shows a gap
# in the sequence where each was, and later the client's resend that fills it: bytes
# never seen before, arriving below the highest sequence number, after SACK blocks
# that show the loss. Each resend is a fast retransmission of a segment lost before the
# capture point; the capture never holds the original.
source "$(dirname "$0")/lib.sh"
diag_init upstream
diag_topology
offs=$(diag_offsets 2609 6 100000 1500000 150000)
diag_param offsets "seed 2609: $offs"
diag_relays "-x ab:$offs" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "" "--send 1600000"
diag_stop
diag_expect 1 a2b lost-before-capture count.lost_before_capture =6 -- six originals dropped before the capture point: the capture never saw them
diag_expect 1 a2b resends count.captured_resend =6 =client.TcpExtTCPFastRetrans -- each resent once by fast retransmit: the capture sees the resend as the first copy, a hole filled
diag_expect 1 a2b timeouts client.TcpExtTCPTimeouts =0 -- no timer expired
diag_expect 1 a2b lost-after-capture count.lost_after_capture =0 -- nothing was dropped after the capture point
diag_finish
