#!/usr/bin/env bash
# mix-reorder-loss: reordering, duplicates and losses in one bulk transfer of 2 MB over a
# 20 ms round trip. Before the capture point, relay U holds five client segments until
# four later ones have passed (deeper than the duplicate-ACK threshold: the client may
# take the first of them for a loss and resend it, an unneeded fast retransmit, until it
# has learned the path reorders) and sends three others twice. After the capture point,
# relay D drops four more, each repaired by a needed resend.
source "$(dirname "$0")/lib.sh"
diag_init mix-reorder-loss
diag_topology
reo=$(diag_offsets 2611 5 100000 1800000 150000)
dup=$(diag_offsets 2612 3 150000 1750000 200000)
drop=$(diag_offsets 2613 4 200000 1700000 200000)
diag_param offsets "reorder seed 2611: $reo; duplicate seed 2612: $dup; drop seed 2613: $drop"
diag_relays "-r ab:$reo:4 -u ab:$dup" "-d ab:10 -d ba:10 -x ab:$drop"
diag_capture_start
diag_transfer "" "--send 2000000"
diag_stop
diag_expect 1 a2b reordered count.reordered '>=4' '<=5' -- five segments held before the capture point until four later ones passed: one goes out in order when fewer than four follow within 2 ms
diag_expect 1 a2b network-duplicates count.netdup =3 -- three frames sent twice, before the capture point
diag_expect 1 a2b lost-after-capture count.lost_after_capture '>=4' -- four originals dropped after the capture point, and any resend of them that was dropped too
diag_expect 1 a2b needed-resends count.captured_resend_needed '>=4' -- the repairs of the four drops
diag_expect 1 a2b unneeded-resends count.captured_resend_unneeded -- resends of reordered segments: the originals arrived
diag_expect 1 a2b resends count.captured_resend =client.TcpRetransSegs -- every resend passed the capture point
diag_expect 1 a2b timeouts client.TcpExtTCPTimeouts -- timer expiries, if any
diag_finish
