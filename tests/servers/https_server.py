#!/usr/bin/python3
"""Loopback HTTP(S) test server driven by a route table.

Used by the updater's tests (release check, package download) and by demo platform servers. Standard
library only, plus Debian's python3-brotli for Brotli bodies (run it with /usr/bin/python3, which has
that module; a Python without it still serves every other route).

Usage:
  https_server.py --routes ROUTES.json [--cert server.pem --key server.key] [--mode MODE]
                  [--host 127.0.0.1] [--port 0] [--log REQUESTS.jsonl]

  --mode https   (default) TLS with --cert/--key (tests/servers/make-test-ca.sh makes both)
  --mode http    plain HTTP; also answers absolute-form request lines, so it can stand in for an
                 HTTP proxy in tests (the route is looked up by the path of the absolute address)
  --mode silent  accepts TCP connections and never reads or writes: a server that never answers,
                 not even a TLS handshake

When it listens, the server prints one line "PORT <number>" on standard output and flushes it.
It runs until it is killed. Each request is appended to --log as one JSON line:
  {"method": "GET", "path": "/x?y=1", "target": "<request target as sent>", "headers": {...},
   "monotonic": <seconds on the system's monotonic clock when the request was read>}
(header names in lower case; a repeated header keeps its last value).

ROUTES.json maps a path (without the query) to a route; a path missing from the table gets 404.
A route is an object with any of these keys:
  "status"       status code (default 200)
  "headers"      object of extra response headers
  "body"         body text (UTF-8)          | one of these three, default empty
  "body_base64"  body bytes in Base64       |
  "body_file"    path of a file to send     |
  "encoding"     "gzip", "br" or "deflate": the body is compressed and Content-Encoding is set
  "chunked"      true: Transfer-Encoding chunked instead of Content-Length
  "chunk_size"   bytes per chunk when chunked (default 16384)
  "chunk_delay"  seconds to wait before each chunk when chunked (a slow but moving body)
  "redirect"     a Location to answer with (status defaults to 302)
  "hops"         with "redirect": answer "hops" redirects in a row through "<path>?hop=N"
                 before the one to "redirect" (so a request makes hops + 1 redirects in all)
  "hang"         true: read the request, then never answer (keeps the connection open)
  "close"        true: read the request, then close the connection without answering
  "truncate"     a byte count: announce the whole body, send only that many bytes, then close
"""

import argparse
import base64
import gzip
import json
import socket
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

try:
    import brotli
except ImportError:  # Brotli routes then answer 500
    brotli = None


def encode(body, encoding):
    if encoding == "gzip":
        return gzip.compress(body)
    if encoding == "deflate":
        return zlib.compress(body)
    if encoding == "br":
        if brotli is None:
            raise RuntimeError("python3-brotli is not available to this Python")
        return brotli.compress(body)
    raise RuntimeError("unknown encoding " + encoding)


def route_body(route):
    if "body_base64" in route:
        return base64.b64decode(route["body_base64"])
    if "body_file" in route:
        with open(route["body_file"], "rb") as f:
            return f.read()
    return route.get("body", "").encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KavetTestServer/1"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def record(self, path):
        if not self.server.request_log:
            return
        entry = {"method": self.command, "path": path, "target": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "monotonic": time.monotonic()}
        with self.server.log_lock, open(self.server.request_log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        parts = urlsplit(self.path)
        path = parts.path or "/"
        self.record(path + ("?" + parts.query if parts.query else ""))
        route = self.server.routes.get(path)
        if route is None:
            return self.send_plain(404, b"not found\n")
        if route.get("hang"):
            threading.Event().wait()
        if route.get("close"):
            self.close_connection = True
            return
        if "redirect" in route:
            return self.redirect(route, path, parse_qs(parts.query))
        try:
            body = route_body(route)
            if "encoding" in route:
                body = encode(body, route["encoding"])
        except Exception as error:  # a broken route: say so instead of hanging the client
            return self.send_plain(500, (str(error) + "\n").encode())
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "encoding" in route:
            self.send_header("Content-Encoding", route["encoding"])
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.send_chunked(body, route.get("chunk_size", 16384), route.get("chunk_delay", 0))
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if "truncate" in route:
                self.wfile.write(body[:route["truncate"]])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(body)

    def redirect(self, route, path, query):
        hop = int(query.get("hop", [route.get("hops", 0)])[0])
        location = route["redirect"] if hop <= 0 else "%s?hop=%d" % (path, hop - 1)
        self.send_response(route.get("status", 302))
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_chunked(self, body, size, delay):
        for start in range(0, len(body), size):
            if delay:
                time.sleep(delay)
            piece = body[start:start + size]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def send_plain(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None  # an SSLContext in https mode

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a client that never
        # completes one holds up nobody else.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):  # clients that go away are normal here
        pass


def serve_silent(host, port):
    listener = socket.create_server((host, port))
    print("PORT %d" % listener.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # never read, never written, never closed


def main():
    parser = argparse.ArgumentParser(description="Loopback HTTP(S) test server")
    parser.add_argument("--routes")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--mode", choices=["https", "http", "silent"], default="https")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()

    if args.mode == "silent":
        return serve_silent(args.host, args.port)

    server = Server((args.host, args.port), Handler)
    with open(args.routes) as f:
        server.routes = json.load(f)
    server.request_log = args.log
    server.log_lock = threading.Lock()
    if args.mode == "https":
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args.cert, args.key)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
