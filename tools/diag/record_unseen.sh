#!/usr/bin/env bash
# unseen: segments that the server receives and acknowledges but that the capture never
# saw. Relay U sends six of the client's data segments past the packet taps of x26-ma
# (PACKET_QDISC_BYPASS), as a mirror port or a busy capturing host drops frames: they
# reach the server, which acknowledges them, but tcpdump on x26-ma does not record them.
# Nothing is lost and nothing is resent.
source "$(dirname "$0")/lib.sh"
diag_init unseen
diag_topology
offs=$(diag_offsets 2601 6 100000 1400000 100000)
diag_param offsets "seed 2601: $offs"
diag_relays "-h ab:$offs" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "" "--send 1500000"
diag_stop
diag_expect 1 a2b unseen-segments count.hidden =6 -- six segments passed the capture point unrecorded
diag_expect 1 a2b unseen-bytes bytes.hidden -- the server acknowledged these bytes, which the capture never saw
diag_expect 1 a2b retransmissions count.captured_resend =0 =client.TcpRetransSegs -- nothing was lost, so nothing was resent
diag_expect 1 a2b received-by-server count.hidden =6 -- all six reached the server: the unseen lines say received=yes
diag_finish
