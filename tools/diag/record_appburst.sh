#!/usr/bin/env bash
# appburst: an application that writes in paced bursts. The client writes 16 KB, sleeps
# 100 ms, and so on, 20 times (320 KB); each burst leaves in about two round trips of
# 20 ms and the connection is then idle, nothing in flight and the window open, until
# the next write. The transfer is application limited.
source "$(dirname "$0")/lib.sh"
diag_init appburst
diag_topology
diag_relays "" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "" "--send 320000 --burst 16000 --gap 100"
diag_stop
diag_expect 1 a2b verdict - -- application limited: idle gaps of 100 ms, five round trips, with nothing in flight and the window open
diag_expect 1 a2b busy-us client.busy_time '<=1000000' -- the client kernel was busy sending for well under half of the 2 s transfer
diag_expect 1 a2b rwnd-limited-us client.rwnd_limited '<=100000' -- the receive window hardly ever held it back
diag_expect 1 a2b retransmissions count.captured_resend =0 -- nothing was lost
diag_finish
