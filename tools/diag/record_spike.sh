#!/usr/bin/env bash
# spike: a delay spike longer than the retransmission timeout, without loss. The client
# sends 1.5 MB over a 20 ms round trip; when its data reaches offset 600000 at relay D
# (after the capture point), relay D holds every client frame for 450 ms and then sends
# them all, in order. The client's timer (about 220 ms) expires during the spike and it
# resends the oldest segment, which was never lost: the resend is unneeded. The server
# gets both copies and reports the second in a D-SACK; the client's kernel detects the
# spurious timeout.
source "$(dirname "$0")/lib.sh"
diag_init spike
diag_topology
diag_relays "" "-d ab:10 -d ba:10 -s ab:600000:450"
diag_capture_start
diag_transfer "" "--send 1500000"
diag_stop
diag_expect 1 a2b timeouts client.TcpExtTCPTimeouts '>=1' -- the timer expired during the spike
diag_expect 1 a2b unneeded-resends count.captured_resend_unneeded '>=1' =count.captured_resend -- every resend was of a segment that the server received, late
diag_expect 1 a2b lost count.lost_after_capture+count.lost_before_capture =0 -- nothing was dropped
diag_expect 1 a2b dsack-sent server.TcpExtTCPDSACKOldSent '>=1' -- the server reported the duplicate it received
diag_expect 1 a2b loss-undone client.TcpExtTCPLossUndo+client.TcpExtTCPSpuriousRTOs -- the client kernel undid the timeout: F-RTO, counted in TcpExtTCPSpuriousRTOs, or the D-SACK, in TcpExtTCPLossUndo
diag_expect 1 a2b fast-retransmissions client.TcpExtTCPFastRetrans =0 -- no resend by fast retransmit
diag_finish
