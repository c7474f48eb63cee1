#!/usr/bin/env bash
# mix-outage-bursts: an application that writes 100 KB every 300 ms, 10 times, over a
# 20 ms round trip, and a 300 ms outage of the whole path (both directions, at relay D,
# after the capture point for the client's data) that starts in the middle of the
# fourth burst. Between bursts the connection is idle (application limited); the outage
# makes the client's timer expire. As the outage also drops the ACKs of segments that
# were delivered just before it, a timer resend can be of a segment the server already
# has: unneeded, as the truth's seg lines tell.
source "$(dirname "$0")/lib.sh"
diag_init mix-outage-bursts
diag_topology
diag_relays "" "-d ab:10 -d ba:10 -K ab:350000:300"
diag_capture_start
diag_transfer "" "--send 1000000 --burst 100000 --gap 300"
diag_stop
diag_expect 1 a2b timeouts client.TcpExtTCPTimeouts '>=1' -- the timer expired in the outage
diag_expect 1 a2b resends count.captured_resend '>=1' =client.TcpRetransSegs -- every resend passed the capture point
diag_expect 1 a2b needed-resends count.captured_resend_needed -- resends of segments the outage dropped
diag_expect 1 a2b unneeded-resends count.captured_resend_unneeded -- resends of segments delivered before the outage, whose ACKs it dropped
diag_expect 1 a2b busy-us client.busy_time '<=2500000' -- the kernel was busy for less than the 3 s of the transfer: idle between bursts
diag_expect 1 b2a acks-lost-before-capture count.ack_lost_before_capture '>=1' -- ACKs the outage dropped at relay D, before the capture point for b2a
diag_finish
