#!/usr/bin/env bash
# Records tests/data/sample.pcap: real TCP traffic on the loopback interface, among it HTTP
# exchanges on port 80. Needs root, tcpdump and python3; talks to 127.0.0.1 only.
set -euo pipefail
out=${1:-"$(dirname "$0")/../tests/data/sample.pcap"}
work=$(mktemp -d)
trap 'kill "$srv" "$echo_srv" "$dump" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/www"
for i in $(seq 1 40); do echo "<p>line $i of a small page served for the sample capture</p>"; done \
    > "$work/www/index.html"
head -c 12000 /dev/zero | tr '\0' 'x' > "$work/www/blob.txt"

# An HTTP/1.1 server, so that one connection can carry several requests.
(cd "$work/www" && python3 -c '
import functools, http.server
h = http.server.SimpleHTTPRequestHandler
h.protocol_version = "HTTP/1.1"
http.server.ThreadingHTTPServer(("127.0.0.1", 80), h).serve_forever()
') >/dev/null 2>&1 &
srv=$!
# A line-echo server on port 7007 for a plain (non-HTTP) connection.
python3 - <<'PY' >/dev/null 2>&1 &
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 7007)); s.listen(1)
c, _ = s.accept()
while True:
    d = c.recv(4096)
    if not d: break
    c.sendall(d)
c.close()
PY
echo_srv=$!
sleep 1

tcpdump -i lo -w "$out" -U 'tcp and host 127.0.0.1 and (port 80 or port 7007)' >/dev/null 2>&1 &
dump=$!
sleep 1

python3 - <<'PY'
import http.client, socket, time
# Two requests on one persistent connection.
c = http.client.HTTPConnection("127.0.0.1", 80)
for path in ("/index.html", "/blob.txt"):
    c.request("GET", path); c.getresponse().read()
c.close()
# A request for a page that does not exist.
c = http.client.HTTPConnection("127.0.0.1", 80)
c.request("GET", "/missing.html"); c.getresponse().read(); c.close()
# A plain connection: a few lines echoed back.
s = socket.create_connection(("127.0.0.1", 7007))
for i in range(5):
    s.sendall(b"hello %d\n" % i); s.recv(100); time.sleep(0.01)
s.close()
PY
sleep 1
kill "$dump"; wait "$dump" 2>/dev/null || true
ls -l "$out"
