"""The servers of the recording scripts (tools/record_*.sh), on every address given.

    record_servers.py ADDRESS...

  5001  sink: reads to the end, then answers one byte and closes
  5002  source: sends the number of bytes asked for in the first line, then closes
  7007  request/response: each line "N" asks for N bytes; closes at the client's end
An IPv6 address "::" also takes IPv4 connections (as IPv4-mapped addresses).
"""
import socket
import sys
import threading


def listen(host, port, serve):
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if ":" in host:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind((host, port))
    s.listen(8)

    def loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=serve, args=(c,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def sink(c):
    while c.recv(65536):
        pass
    c.sendall(b"k")
    c.close()


def source(c):
    n = int(c.makefile().readline())
    c.sendall(b"d" * n)
    c.close()


def rr(c):
    for line in c.makefile("rb"):
        c.sendall(b"r" * int(line))
    c.close()


for host in sys.argv[1:]:
    listen(host, 5001, sink)
    listen(host, 5002, source)
    listen(host, 7007, rr)
threading.Event().wait()
