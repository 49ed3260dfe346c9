#!/usr/bin/python3
# A pyftpdlib server for the uploader tests: one user with its own root on a
# loopback port. Prints READY when it listens. Run by /usr/bin/python3 (the
# only interpreter Debian's python3-pyftpdlib is installed for).
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument("--address", default="127.0.0.1")
p.add_argument("--port", type=int, required=True)
p.add_argument("--root", required=True)
p.add_argument("--user", required=True)
p.add_argument("--password", required=True)
p.add_argument("--perm", default="elradfmwMT")
p.add_argument("--pasv-min", type=int, required=True)
p.add_argument("--pasv-max", type=int, required=True)
p.add_argument("--without", action="append", default=[],
               help="a command the server does not know (REST, EPSV, SIZE)")
a = p.parse_args()

logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user(a.user, a.password, a.root, perm=a.perm)
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = range(a.pasv_min, a.pasv_max + 1)
handler.banner = "pyftpdlib ready"
handler.auth_failed_timeout = 0.1
if a.without:
    handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in a.without}
server = FTPServer((a.address, a.port), handler)
print("READY", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
