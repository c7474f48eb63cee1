#!/usr/bin/env bash
# bottleneck: a rate-limited link with a deep queue. A tbf on x26-rs (after the capture
# point, towards the server) sends 8 Mbit/s and queues up to 150 KB (150 ms at that
# rate) before it drops; the path's own round trip is 20 ms. The client sends 3 MB with
# CUBIC: its window grows until the queue overflows, the round trip under load grows to
# about 170 ms against a minimum of 20 ms, the drops at the full queue are repaired by
# fast retransmit, and the transfer is congestion limited.
source "$(dirname "$0")/lib.sh"
diag_init bottleneck
diag_topology
diag_tbf 8mbit 5kb 150kb
diag_relays "" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "" "--send 3000000"
diag_stop
diag_expect 1 a2b verdict - -- congestion limited: the queue at the bottleneck, not the receiver or the application, set the pace
diag_expect 1 a2b min-rtt-us client.min_rtt '<=30000' -- the round trip without queue, about 20 ms
diag_expect 1 a2b rwnd-limited-us client.rwnd_limited '<=200000' -- the receive window hardly held the client back
diag_expect 1 a2b queueing-delay-max-us delay.after.max '>=100000' -- the longest time a data segment took from the capture point to the server, 10 ms of path delay included
diag_expect 1 a2b path-delay-min-us delay.after.min '<=12000' -- the same without queue: the 10 ms path delay
diag_expect 1 a2b queue-drops count.lost_after_capture '>=1' -- drops at the full tbf queue, after the capture point: the qdrop events
diag_expect 1 a2b resends count.captured_resend '>=1' -- the repairs of those drops
diag_finish
