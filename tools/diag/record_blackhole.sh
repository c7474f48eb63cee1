#!/usr/bin/env bash
# blackhole: a bulk transfer of 1.5 MB from the client over a 20 ms round trip. When the
# client's data reaches offset 250000 at relay D (after the capture point), relay D drops
# every client frame for 300 ms: the path towards the server goes dark (the way back
# stays up, so the ACKs of what was delivered before still arrive). Then nothing comes
# back: the client sends a tail loss probe after about two round trips (dropped too),
# and resends the oldest segment when its retransmission timer expires, about 220 ms
# later. Whether that resend still falls in the blackhole (and a second one, after the
# doubled timer, gets through) depends on a few milliseconds: one or two timer
# expiries. The rest of what was in flight is resent after it: the client's kernel
# counts these as fast retransmits, sent on the SACK blocks that show the holes once
# its first new segments after the timeout arrive.
source "$(dirname "$0")/lib.sh"
diag_init blackhole
diag_topology
diag_relays "" "-d ab:10 -d ba:10 -k ab:250000:300"
diag_capture_start
diag_transfer "" "--send 1500000"
diag_stop
diag_expect 1 a2b timeouts client.TcpExtTCPTimeouts '>=1' '<=2' -- the retransmission timer expired once or twice: a second time if the first resend fell in the blackhole
diag_expect 1 a2b loss-probes client.TcpExtTCPLossProbes -- tail loss probes sent before the timer expired
diag_expect 1 a2b resends-after-timeout client.TcpExtTCPFastRetrans+client.TcpExtTCPSlowStartRetrans+client.TcpExtTCPTimeouts =count.captured_resend -- every resend passed the capture point: the timer resends, then the rest of the lost window, after the timeout
diag_expect 1 a2b resends-after-timeout-by-sack client.TcpExtTCPFastRetrans+client.TcpExtTCPSlowStartRetrans -- the rest of the lost window, resent after the timeout
diag_expect 1 a2b resends-needed count.captured_resend_needed =count.captured_resend -- every resend replaced a segment the blackhole dropped
diag_expect 1 a2b lost-after-capture count.lost_after_capture '>=1' -- the segments sent into the blackhole, with any probe or resend it swallowed
diag_expect 1 b2a lost count.lost_after_capture+count.lost_before_capture =0 -- the blackhole was one way: nothing of b2a was dropped
diag_finish
