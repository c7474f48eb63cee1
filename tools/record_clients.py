"""Clients of the servers in record_servers.py, for the recording scripts.

    record_clients.py ADDRESS STEP...

Each STEP is one connection to ADDRESS, one after the other:
  up:N        sends N bytes to the sink (port 5001), then waits for its answer
  down:N      asks the source (port 5002) for N bytes and reads them to the end
  rr:N,M,...  asks port 7007 for N bytes, then M bytes, ..., on one connection
"""
import socket
import sys


def connect(host, port):
    return socket.create_connection((host, port))


def main():
    host = sys.argv[1]
    for step in sys.argv[2:]:
        kind, arg = step.split(":")
        if kind == "up":
            s = connect(host, 5001)
            s.sendall(b"u" * int(arg))
            s.shutdown(socket.SHUT_WR)
            s.recv(1)
        elif kind == "down":
            s = connect(host, 5002)
            s.sendall(b"%d\n" % int(arg))
            while s.recv(65536):
                pass
        elif kind == "rr":
            s = connect(host, 7007)
            for n in map(int, arg.split(",")):
                s.sendall(b"%d\n" % n)
                got = 0
                while got < n:
                    got += len(s.recv(65536))
        else:
            sys.exit("unknown step " + step)
        s.close()


main()
