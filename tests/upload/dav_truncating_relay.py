#!/usr/bin/env python3
"""An HTTP relay that loses the end of every PUT body.

Usage: dav_truncating_relay.py PORT_FILE TARGET_PORT CUT_BYTES [no-file-propfind]

Listens on a free port of 127.0.0.1 (written to PORT_FILE once listening)
and forwards each request to 127.0.0.1:TARGET_PORT on a connection of its
own ("Connection: close"). Of a PUT body only all but the last CUT_BYTES go
on, with the Content-Length made to match; the rest is read from the client
and dropped. The server's reply comes back as it is, saying that the
connection closes after it. With
"no-file-propfind" a PROPFIND of a file (a path not ending in "/") is
answered 405 by the relay itself, as by a server that lists only folders.
"""
import socket
import sys
import threading


def read_head(conn, buffered):
    while b"\r\n\r\n" not in buffered:
        chunk = conn.recv(65536)
        if not chunk:
            return None, buffered
        buffered += chunk
    end = buffered.index(b"\r\n\r\n") + 4
    return buffered[:end], buffered[end:]


def read_reply(conn, head_only):
    """One whole reply: its head, then its body by Content-Length or chunks."""
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = conn.recv(65536)
        if not chunk:
            return reply
        reply += chunk
    end = reply.index(b"\r\n\r\n") + 4
    head, body = reply[:end], reply[end:]
    status = int(head.split(b" ", 2)[1])
    fields = {}
    for line in head[:-4].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip()
    if head_only or status in (204, 304) or status < 200:
        return head
    if b"chunked" in fields.get(b"transfer-encoding", b"").lower():
        while not chunks_complete(body):
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + body
    length = int(fields.get(b"content-length", b"0"))
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + body


def chunks_complete(body):
    """Whether body holds every chunk up to the last (size 0) and its end."""
    at = 0
    while True:
        line_end = body.find(b"\r\n", at)
        if line_end < 0:
            return False
        size = int(body[at:line_end].split(b";")[0], 16)
        if size == 0:
            return body.endswith(b"\r\n\r\n") and len(body) >= line_end + 4
        at = line_end + 2 + size + 2
        if at > len(body):
            return False


REFUSED = (b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def handle(client, target, cut, no_file_propfind):
    try:
        buffered = b""
        while True:
            head, buffered = read_head(client, buffered)
            if head is None:
                return
            lines = head[:-4].split(b"\r\n")
            method = lines[0].split(b" ", 1)[0].upper()
            length = 0
            kept = []
            for line in lines[1:]:
                name = line.split(b":", 1)[0].strip().lower()
                if name == b"content-length":
                    length = int(line.split(b":", 1)[1].strip())
                    continue
                if name == b"connection":
                    continue
                kept.append(line)
            forwarded = max(0, length - cut) if method == b"PUT" else length
            path = lines[0].split(b" ")[1] if len(lines[0].split(b" ")) > 1 else b"/"
            if no_file_propfind and method == b"PROPFIND" and not path.endswith(b"/"):
                left = length
                while left > 0:
                    if not buffered:
                        buffered = client.recv(65536)
                        if not buffered:
                            return
                    taken = buffered[:left]
                    buffered = buffered[len(taken):]
                    left -= len(taken)
                client.sendall(REFUSED)
                return
            # The server keeps its end open (no "Connection: close" for it):
            # one that closes at once after an early reply (a 401 before the
            # body) would reset the connection and lose the reply.
            out_head = b"\r\n".join([lines[0]] + kept + [b"Content-Length: %d" % forwarded]) + b"\r\n\r\n"
            upstream = socket.create_connection(("127.0.0.1", target))
            upstream.sendall(out_head)
            left = length
            sent = 0
            while left > 0:
                if not buffered:
                    buffered = client.recv(1 << 20)
                    if not buffered:
                        return
                piece = buffered[:left]
                buffered = buffered[len(piece):]
                left -= len(piece)
                if sent < forwarded:
                    part = piece[:forwarded - sent]
                    upstream.sendall(part)
                    sent += len(part)
            reply = read_reply(upstream, method == b"HEAD")
            upstream.close()
            # The relay ends the client's connection after each reply: the
            # reply says so, so the client never sends another request on it.
            end = reply.find(b"\r\n\r\n")
            if end >= 0:
                lines = [l for l in reply[:end].split(b"\r\n")
                         if l.split(b":", 1)[0].strip().lower() not in (b"connection", b"keep-alive")]
                reply = b"\r\n".join(lines + [b"Connection: close"]) + reply[end:]
            client.sendall(reply)
            return
    except OSError:
        pass
    finally:
        client.close()


def main():
    port_file, target, cut = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    no_file_propfind = len(sys.argv) > 4 and sys.argv[4] == "no-file-propfind"
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=handle, args=(client, target, cut, no_file_propfind), daemon=True).start()


if __name__ == "__main__":
    main()
