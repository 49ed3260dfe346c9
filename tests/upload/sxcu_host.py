#!/usr/bin/env python3
"""A small upload host for the custom HTTP uploader tests, on 127.0.0.1.

One endpoint per kind of host a .sxcu file describes. Every request is
logged as one JSON line in LOG (method, path, query, headers, the form
fields, the file part's name, file name, type, size and SHA-256); received
files are written into STORE. Links point at http://files.test/.

    sxcu_host.py --port PORT --log LOG --store STORE
"""

import argparse
import hashlib
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LINKS = "https://files.test"
lock = threading.Lock()
counters = {}


def count(key):
    with lock:
        counters[key] = counters.get(key, 0) + 1
        return counters[key]


def parse_multipart(body, content_type):
    """[(name, filename or None, content type or None, bytes)]"""
    boundary = None
    for piece in content_type.split(";"):
        piece = piece.strip()
        if piece.startswith("boundary="):
            boundary = piece[len("boundary="):].strip('"')
    if not boundary:
        return None
    parts = []
    delimiter = b"--" + boundary.encode()
    chunks = body.split(delimiter)
    for chunk in chunks[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        name = filename = ctype = None
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            if key.lower() == "content-disposition":
                for item in value.split(";"):
                    item = item.strip()
                    if item.startswith("name="):
                        name = item[5:].strip('"')
                    elif item.startswith("filename="):
                        filename = item[9:].strip('"')
            elif key.lower() == "content-type":
                ctype = value.strip()
        parts.append((name, filename, ctype, data))
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, ctype="text/plain", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def read_body(self, sink=None, rate=0):
        """The body (or its size when sink takes it); rate: bytes a second."""
        length = int(self.headers.get("Content-Length") or 0)
        left, got, digest = length, [], hashlib.sha256()
        while left > 0:
            piece = self.rfile.read(min(left, 1 << 20 if not rate else 16384))
            if not piece:
                break
            left -= len(piece)
            digest.update(piece)
            if sink:
                sink.write(piece)
            else:
                got.append(piece)
            if rate:
                time.sleep(len(piece) / rate)
        return b"".join(got), length - left, digest.hexdigest()

    def record(self, **extra):
        entry = {
            "method": self.command,
            "path": urllib.parse.urlsplit(self.path).path,
            "query": urllib.parse.urlsplit(self.path).query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
        }
        entry.update(extra)
        with lock:
            with open(self.server.log, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def form(self):
        body, _, _ = self.read_body()
        parts = parse_multipart(body, self.headers.get("Content-Type", "")) or []
        fields, file = {}, None
        for name, filename, ctype, data in parts:
            if filename is None:
                fields[name] = data.decode("utf-8", "replace")
            else:
                safe = os.path.basename(filename) or "unnamed"
                with open(os.path.join(self.server.store, safe), "wb") as f:
                    f.write(data)
                file = {"field": name, "filename": filename, "type": ctype, "size": len(data),
                        "sha256": hashlib.sha256(data).hexdigest()}
        return fields, file

    def handle_any(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/multipart":
            fields, file = self.form()
            self.record(fields=fields, file=file)
            name = file["filename"] if file else "none"
            self.reply(200, json.dumps({"status": "ok", "files": [
                {"url": LINKS + "/f/" + urllib.parse.quote(name), "thumb": LINKS + "/t/" + urllib.parse.quote(name),
                 "delete": LINKS + "/d/" + urllib.parse.quote(name) + "?key=k1"}]}), "application/json")
        elif path.startswith("/binary/"):
            name = os.path.basename(urllib.parse.unquote(path[len("/binary/"):])) or "unnamed"
            with open(os.path.join(self.server.store, name), "wb") as f:
                _, size, digest = self.read_body(f)
            self.record(file={"filename": name, "size": size, "sha256": digest,
                              "type": self.headers.get("Content-Type")})
            self.reply(200, "  " + LINKS + "/b/" + urllib.parse.quote(name) + "\n")
        elif path == "/sink":
            # The benchmark's host: the body to a file, nothing parsed.
            with open(os.path.join(self.server.store, "sink.bin"), "wb") as f:
                _, size, _ = self.read_body(f)
            self.reply(200, LINKS + "/s/" + str(size) + "\n")
        elif path == "/xml":
            fields, file = self.form()
            self.record(fields=fields, file=file)
            self.reply(200, '<?xml version="1.0"?><upload><status>ok</status><files><file id="7">'
                       '<link>' + LINKS + '/x/' + file["filename"] + '</link></file></files></upload>',
                       "application/xml")
        elif path == "/header":
            fields, file = self.form()
            self.record(fields=fields, file=file)
            self.reply(201, "created", headers=[("X-File-Link", LINKS + "/h/" + file["filename"])])
        elif path == "/regex":
            fields, file = self.form()
            self.record(fields=fields, file=file)
            self.reply(200, '<html><body>Done! <a class="dl" href="/v/abc123">view</a> '
                       'id: ZX81 delete-key: k9k9</body></html>', "text/html")
        elif path == "/redirect":
            # 307 keeps the method and the body.
            self.read_body()
            self.record()
            self.reply(307, "", headers=[("Location", "/landing/" + str(count("landing")))])
        elif path == "/away":
            # The same host under another name: another origin.
            self.read_body()
            self.record()
            self.reply(308, "", headers=[("Location", "http://localhost:%d/landing/away" % self.server.server_port)])
        elif path == "/see-other":
            self.read_body()
            self.record()
            self.reply(303, "", headers=[("Location", "/landing/get")])
        elif path.startswith("/landing/"):
            fields, file = self.form()
            self.record(fields=fields, file=file)
            self.reply(200, "stored")
        elif path == "/loop":
            self.read_body()
            self.record()
            self.reply(307, "", headers=[("Location", "/loop")])
        elif path == "/fail":
            self.read_body()
            self.record()
            self.reply(413, json.dumps({"error": {"code": 413, "message": "File too large for this plan"}}),
                       "application/json")
        elif path == "/fail-plain":
            self.read_body()
            self.record()
            self.reply(503, "busy")
        elif path == "/nolink":
            self.read_body()
            self.record()
            self.reply(200, "javascript:alert(1)")
        elif path == "/flaky":
            # The first request of each run is cut off before any reply.
            n = count("flaky")
            if n == 1:
                self.read_body()
                self.record(dropped=True)
                self.close_connection = True
                self.connection.shutdown(2)
                return
            fields, file = self.form()
            self.record(fields=fields, file=file)
            self.reply(200, LINKS + "/k/" + file["filename"])
        elif path == "/slow":
            self.read_body(rate=65536)
            self.record()
            self.reply(200, LINKS + "/slow")
        else:
            self.read_body()
            self.record()
            self.reply(404, "no such endpoint")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--store", required=True)
    a = ap.parse_args()
    server = Server(("127.0.0.1", a.port), Handler)
    server.log, server.store = a.log, a.store
    os.makedirs(a.store, exist_ok=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
