#!/usr/bin/env bash
# slowread: a receiver that reads slowly from a small buffer. The server sets SO_RCVBUF
# to 16 KB before it accepts, then reads whatever is there and sleeps 300 ms, again
# and again. The client sends 300 KB over a 20 ms round trip: it fills the window in
# one round trip, the server advertises a zero window, the client's persist timer sends
# window probes during each pause, and the transfer is limited by the receiver's window.
source "$(dirname "$0")/lib.sh"
diag_init slowread
diag_topology
diag_relays "" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "--rcvbuf 16384 --read-chunk 65536 --read-pause 300" "--send 300000"
diag_stop
diag_expect 1 a2b verdict - -- receiver-window limited: the window of the server, not the network, held the client back
diag_expect 1 a2b rwnd-limited-us client.rwnd_limited '>=1000000' -- the own count of the client kernel of time limited by the receive window
diag_expect 1 a2b busy-us client.busy_time -- time the client had data outstanding or waiting
diag_expect 1 b2a zero-window-adverts server.TcpExtTCPToZeroWindowAdv '>=3' -- the server advertised a zero window this many times
diag_expect 1 a2b window-probes client.TcpExtTCPWinProbe '>=1' =count.probe -- the client probed the zero window, and every probe passed the capture point
diag_expect 1 a2b retransmissions count.captured_resend =client.TcpRetransSegs -- nothing was lost: any resend is a tail loss probe or timer resend while the server delayed its ACK, and unneeded
diag_finish
