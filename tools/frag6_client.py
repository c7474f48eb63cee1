"""A TCP client over IPv6 whose data segments go out in IPv6 fragments (tools/record_ipv6.sh).

    frag6_client.py IFACE SRC-MAC DST-MAC SRC DST PORT

Linux never fragments TCP itself, so this client writes its frames with scapy on IFACE and talks
to a real listening socket at [DST]:PORT (the sink of record_servers.py), whose stack
reassembles the fragments and answers them. The client's own stack must not answer the
server's segments (the recording script drops them in its input chain after the capture).
Its segments, in order:
  1. 2400 bytes in two fragments (1232 and 1188 bytes of the segment);
  2. 1000 bytes in an atomic fragment (offset 0, no more fragments);
  3. 3000 bytes in three fragments sent last first, so the later ones come before the first;
  4. 500 bytes, not fragmented;
  5. 1500 bytes in three fragments, the first holding only the TCP header and 4 bytes of data;
then a FIN; it acknowledges the server's answer and FIN.
"""
import random
import sys

from scapy.all import IPv6, IPv6ExtHdrFragment, TCP, Ether, Raw, conf

iface, smac, dmac, src, dst, port = sys.argv[1:7]
port = int(port)
sport = 40023
sock = conf.L2socket(iface=iface, filter="ip6 and tcp and src port %d" % port)
eth = Ether(src=smac, dst=dmac)
frag_id = 0x23000000


def send(pkt):
    sock.send(eth / pkt)


def recv_until(pred, timeout=2.0):
    """The next segment from the server for which pred holds."""
    while True:
        p = sock.recv()
        if p is None:
            continue
        if TCP in p and p[TCP].sport == port and p[TCP].dport == sport and pred(p[TCP]):
            return p[TCP]


def segment(flags, seq, ack, data=b"", **kw):
    """The TCP segment's bytes, with its checksum over the IPv6 pseudo header."""
    pkt = IPv6(src=src, dst=dst) / TCP(sport=sport, dport=port, flags=flags, seq=seq, ack=ack,
                                      window=64800, **kw) / Raw(data)
    return bytes(pkt)[40:]


def fragments(seg, sizes, order=None):
    """seg cut into pieces of the given sizes (multiples of 8 but the last), as IPv6
    fragments of one datagram; sent in the given order of the pieces."""
    global frag_id
    frag_id += 1
    pieces, off = [], 0
    for n in sizes:
        pieces.append((off, seg[off:off + n]))
        off += n
    assert off == len(seg)
    for i in order or range(len(pieces)):
        o, data = pieces[i]
        more = int(i != len(pieces) - 1)
        send(IPv6(src=src, dst=dst, nh=44) /
             IPv6ExtHdrFragment(nh=6, offset=o // 8, m=more, id=frag_id) / Raw(data))


isn = random.randrange(1 << 32)
send(IPv6(src=src, dst=dst) / TCP(sport=sport, dport=port, flags="S", seq=isn, window=64800,
                                  options=[("MSS", 1440)]))
synack = recv_until(lambda t: t.flags.S and t.flags.A)
seq, ack = isn + 1, synack.seq + 1
send(IPv6(src=src, dst=dst, nh=6) / Raw(segment("A", seq, ack)))


def data(n, how):
    global seq
    seg = segment("PA", seq, ack, bytes((seq + i) & 0xFF for i in range(n)))
    how(seg)
    seq += n
    recv_until(lambda t: t.flags.A and (t.ack - seq) % (1 << 32) < (1 << 31))


data(2400, lambda s: fragments(s, [1232, len(s) - 1232]))
data(1000, lambda s: fragments(s, [len(s)]))
data(3000, lambda s: fragments(s, [1232, 1232, len(s) - 2464], order=[2, 1, 0]))
data(500, lambda s: send(IPv6(src=src, dst=dst, nh=6) / Raw(s)))
data(1500, lambda s: fragments(s, [24, 1232, len(s) - 1256]))

send(IPv6(src=src, dst=dst, nh=6) / Raw(segment("FA", seq, ack)))
seq += 1
# The sink answers one byte and closes: acknowledge the byte and the FIN.
while True:
    t = recv_until(lambda t: True)
    end = t.seq + (len(t[Raw].load) if Raw in t else 0) + int(bool(t.flags.F))
    if (end - ack) % (1 << 32) < (1 << 31):
        ack = end
    if t.flags.F:
        send(IPv6(src=src, dst=dst, nh=6) / Raw(segment("A", seq, ack)))
        break
