#!/usr/bin/env bash
# mix-bidir-v6: both ends send 1 MB at once over IPv6, so that each direction carries
# data and the ACKs of the other. After the capture point, relay D drops three of the
# client's segments and relay U three of the server's; before the capture point, relay D
# sends two of the server's segments twice and holds two others behind the next two.
# For b2a the capture point is at the receiving end of the path: the server's segments
# are captured after the relay that impairs them, and its losses happen between the
# capture point and the client.
source "$(dirname "$0")/lib.sh"
diag_init mix-bidir-v6
diag_topology
dab=$(diag_offsets 2614 3 100000 900000 150000)
dba=$(diag_offsets 2615 3 100000 900000 150000)
uba=$(diag_offsets 2616 2 150000 850000 200000)
rba=$(diag_offsets 2617 2 120000 880000 200000)
diag_param offsets "a2b drop seed 2614: $dab; b2a drop seed 2615: $dba; b2a duplicate seed 2616: $uba; b2a reorder seed 2617: $rba"
diag_relays "-x ba:$dba" "-d ab:10 -d ba:10 -x ab:$dab -u ba:$uba -r ba:$rba:2"
diag_capture_start
diag_transfer "--send 1000000" "--send 1000000" v6
diag_stop
diag_expect 1 a2b lost-after-capture count.lost_after_capture '>=3' -- three client segments dropped at relay D
diag_expect 1 a2b needed-resends count.captured_resend_needed '>=3' -- their repairs
diag_expect 1 a2b resends count.captured_resend =client.TcpRetransSegs -- every client resend passed the capture point
diag_expect 1 b2a lost-after-capture count.lost_after_capture '>=3' -- three server segments dropped at relay U, after the capture point
diag_expect 1 b2a needed-resends count.captured_resend_needed '>=3' -- their repairs
diag_expect 1 b2a network-duplicates count.netdup =2 -- two server segments sent twice by relay D, before the capture point
diag_expect 1 b2a reordered count.reordered =2 -- two server segments held behind two later ones, before the capture point
diag_expect 1 b2a resends count.captured_resend =server.TcpRetransSegs -- every server resend passed the capture point
diag_finish
