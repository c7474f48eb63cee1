#!/usr/bin/env bash
# control: an unimpaired bulk transfer of 2 MB from the client, over a path of 20 ms
# round-trip time. Nothing is dropped, delayed beyond the path delay, reordered or
# duplicated: a capture in which every class but "new data" must be empty, and which
# shows that the path itself (veths with their receive processing pinned to one CPU
# each) keeps the frames of a flow in order.
source "$(dirname "$0")/lib.sh"
diag_init control
diag_topology
diag_relays "" "-d ab:10 -d ba:10"
diag_capture_start
diag_transfer "" "--send 2000000"
diag_stop
diag_expect 1 a2b retransmissions count.captured_resend =0 -- nothing was dropped: the sender resent nothing
diag_expect 1 a2b sender-resends client.TcpRetransSegs =0 -- the client kernel counted no retransmission
diag_expect 1 a2b reordering count.reordered =0 -- the relays kept the order
diag_expect 1 a2b out-of-order-at-receiver server.rcv_ooopack =0 -- the server received every segment in order
diag_expect 1 a2b network-duplicates count.netdup =0 -- no frame was duplicated
diag_finish
