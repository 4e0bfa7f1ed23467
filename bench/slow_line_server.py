#!/usr/bin/env python3
"""A slow, breaking line on 127.0.0.1: serves the files under ROOT at RATE
bytes per second per connection, and cuts every connection (a reset) CUT
seconds after it was accepted, whatever it is doing then. Range and If-Range
are honoured as a real server honours them (the rest of the file with 206
while If-Range names its ETag or Last-Modified date, else the whole file
with 200). Every request is logged on standard error as one line.

    slow_line_server.py ROOT RATE CUT PORT_FILE

Writes the port it listens on to PORT_FILE once it is ready.
"""
import email.utils
import hashlib
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

root, rate, cut_after, port_file = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
PIECE = 8192


class Cut(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.accepted = time.monotonic()
        # A reset, not an orderly close, once the line breaks.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def log_message(self, fmt, *args):
        sys.stderr.write("%.1f %s\n" % (time.monotonic(), fmt % args))

    def do_GET(self):
        path = os.path.join(root, self.path.lstrip("/").split("?")[0])
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        stat = os.stat(path)
        etag = '"%s"' % hashlib.sha1(("%d-%d" % (stat.st_mtime_ns, size)).encode()).hexdigest()[:16]
        modified = email.utils.formatdate(stat.st_mtime, usegmt=True)
        start = 0
        ranged = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if ranged.startswith("bytes=") and ranged.endswith("-") and if_range in (None, etag, modified):
            start = int(ranged[6:-1])
        if 0 < start < size:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            start = 0
            self.send_response(200)
        self.send_header("Content-Length", str(size - start))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        sent = 0
        began = time.monotonic()
        try:
            with open(path, "rb") as body:
                body.seek(start)
                while sent < size - start:
                    if time.monotonic() - self.accepted >= cut_after:
                        raise Cut()
                    piece = body.read(min(PIECE, size - start - sent))
                    self.wfile.write(piece)
                    sent += len(piece)
                    ahead = began + sent / rate - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
        except Cut:
            self.log_message("cut after %d bytes from byte %d", sent, start)
        except (BrokenPipeError, ConnectionResetError):
            self.log_message("client hung up after %d bytes from byte %d", sent, start)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
threading.Thread(target=server.serve_forever, daemon=True).start()
try:
    while True:
        time.sleep(3600)
except KeyboardInterrupt:
    pass
