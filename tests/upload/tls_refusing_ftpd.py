#!/usr/bin/python3
# An FTP server for the FTPS tests whose TLS can never work with a client
# that offers no certificate and nothing older than TLS 1.2. It greets,
# answers AUTH TLS with 234, then, by --mode:
#   client-cert  runs TLS but insists on a client certificate
#   old-tls      runs TLS 1.0 / 1.1 only
#   plain        goes on in plain text
#   close        closes the connection (a network failure, for contrast)
# Each connection appends "connection" to --log. Prints READY once it listens.
import argparse
import socket
import ssl
import threading

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
p.add_argument("--mode", required=True, choices=["client-cert", "old-tls", "plain", "close"])
p.add_argument("--cert", required=True)
p.add_argument("--key", required=True)
p.add_argument("--log", required=True)
a = p.parse_args()

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(a.cert, a.key)
if a.mode == "client-cert":
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(cafile=a.cert)
elif a.mode == "old-tls":
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = ssl.TLSVersion.TLSv1_1


def session(conn):
    with open(a.log, "a") as f:
        f.write("connection\n")
    try:
        conn.sendall(b"220 refusing ftpd\r\n")
        f = conn.makefile("rb")
        line = f.readline()
        if not line.upper().startswith(b"AUTH TLS"):
            conn.sendall(b"530 AUTH TLS first\r\n")
            return
        conn.sendall(b"234 AUTH TLS ok\r\n")
        if a.mode == "close":
            return
        if a.mode == "plain":
            conn.sendall(b"530 Please login with USER and PASS.\r\n")
            conn.settimeout(10)
            while conn.recv(4096):
                pass
            return
        tls = context.wrap_socket(conn, server_side=True)
        tls.sendall(b"331 never reached\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", a.port))
s.listen(8)
print("READY", flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=session, args=(c,), daemon=True).start()
