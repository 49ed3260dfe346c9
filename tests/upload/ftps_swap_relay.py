#!/usr/bin/python3
# An on-path attacker for the FTPS tests: on --listen it passes the control
# connection through to the real server on --target untouched (its TLS runs
# end to end, the pinned certificate is the server's own), and answers every
# data connection on the passive ports itself, with a TLS certificate of its
# own (it connects to the server's passive port too, so the server goes on
# with the transfer). Whatever a client sends over such a data connection is
# counted, nothing is passed on; each
# data connection appends "data <bytes>" to --log when it ends. Prints READY
# once it listens.
import argparse
import socket
import ssl
import sys
import threading

p = argparse.ArgumentParser()
p.add_argument("--listen", required=True)
p.add_argument("--target", default="127.0.0.1")
p.add_argument("--control-port", type=int, required=True)
p.add_argument("--pasv-min", type=int, required=True)
p.add_argument("--pasv-max", type=int, required=True)
p.add_argument("--cert", required=True)
p.add_argument("--key", required=True)
p.add_argument("--log", required=True)
a = p.parse_args()

log_lock = threading.Lock()


def note(line):
    with log_lock:
        with open(a.log, "a") as f:
            f.write(line + "\n")


def listener(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a.listen, port))
    s.listen(8)
    return s


def pump(src, dst):
    try:
        while True:
            b = src.recv(65536)
            if not b:
                break
            dst.sendall(b)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def control(conn):
    up = socket.create_connection((a.target, a.control_port))
    threading.Thread(target=pump, args=(conn, up), daemon=True).start()
    threading.Thread(target=pump, args=(up, conn), daemon=True).start()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(a.cert, a.key)


def data(conn):
    got = 0
    up = None
    try:
        # The server's own passive port is connected to as well, so that it
        # answers the transfer command and the client goes on to its
        # handshake, which then meets the relay's certificate.
        port = conn.getsockname()[1]
        up = socket.create_connection((a.target, port))
        tls = context.wrap_socket(conn, server_side=True)
        note("handshake")
        while True:
            b = tls.recv(65536)
            if not b:
                break
            got += len(b)
    except (OSError, ssl.SSLError):
        pass
    note("data %d" % got)
    conn.close()
    if up:
        up.close()


def serve(sock, handler):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


socks = [(listener(a.control_port), control)]
for port in range(a.pasv_min, a.pasv_max + 1):
    socks.append((listener(port), data))
for sock, handler in socks:
    threading.Thread(target=serve, args=(sock, handler), daemon=True).start()
print("READY", flush=True)
try:
    threading.Event().wait()
except KeyboardInterrupt:
    pass
