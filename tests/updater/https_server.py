#!/usr/bin/python3
"""A small HTTPS file server on 127.0.0.1 for the update tests.

usage: https_server.py ROOT CERT KEY [LOG]
Prints the port on the first line of standard output, then serves GET requests for files under
ROOT until killed; with LOG, appends "PATH USER-AGENT" for each request to that file. Paths with
a first segment of their own ask for misbehaviour or slowness:
  /truncated/NAME  announces the full length, sends half of the file and closes
  /oversized/NAME  announces half the length and sends the whole file
  /nolength/NAME   sends the file without a Content-Length and closes at its end
  /to-http/NAME    redirects to the same file over plain http
  /slow/NAME       sends the first MiB, waits 3 seconds, then sends the rest
  /stall/NAME      sends the first MiB, then nothing until the client goes (at most 5 minutes)
  /crawl/NAME      announces the full length, then sends 64 bytes every half second until the
                   client goes (at most 5 minutes)
"""
import http.server
import os
import ssl
import sys
import time

ROOT, CERT, KEY = sys.argv[1:4]
LOG = sys.argv[4] if len(sys.argv) > 4 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if LOG:
            with open(LOG, "a") as log:
                log.write("%s %s\n" % (self.path, self.headers.get("User-Agent", "")))
        parts = self.path.lstrip("/").split("/", 1)
        mode, name = (parts[0], parts[1]) if len(parts) == 2 else ("plain", parts[0])
        path = os.path.join(ROOT, os.path.basename(name))
        if mode == "to-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/%s" % (self.server.server_port, name))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "truncated":
            self.send_header("Content-Length", str(len(body)))
            body = body[: len(body) // 2]
        elif mode == "oversized":
            self.send_header("Content-Length", str(len(body) // 2))
        elif mode == "nolength":
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "slow":
            self.wfile.write(body[: 1 << 20])
            self.wfile.flush()
            time.sleep(3)
            body = body[1 << 20 :]
        elif mode in ("stall", "crawl"):
            self.hold(body, mode)
            self.close_connection = True
            return
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            return  # the client gave up, as it should on a body over its limit
        if mode in ("truncated", "nolength", "oversized"):
            self.close_connection = True

    def hold(self, body, mode):
        # Ends when the client closes (the next write fails) or after 5 minutes.
        step = 64 if mode == "crawl" else 0
        at = (1 << 20) if mode == "stall" else 0
        until = time.monotonic() + 300
        try:
            self.wfile.write(body[:at])
            self.wfile.flush()
            while time.monotonic() < until and at < len(body):
                time.sleep(0.5)
                self.wfile.write(body[at : at + step])
                self.wfile.flush()
                at += step
        except OSError:
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)
server.serve_forever()
