#!/usr/bin/python3
# The demo's FTP server: the two built-in accounts of Ferrovox, each with a
# folder of its own under --root, on a loopback port. Run by /usr/bin/python3
# (Debian's python3-pyftpdlib is installed for that interpreter only).
import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
p.add_argument("--root", required=True)
p.add_argument("--account", action="append", default=[],
               help="user:password:folder (repeatable)")
a = p.parse_args()

logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
for account in a.account:
    user, password, folder = account.split(":", 2)
    home = os.path.join(a.root, folder)
    os.makedirs(home, exist_ok=True)
    authorizer.add_user(user, password, home, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = range(a.port + 1, a.port + 41)
handler.banner = "Ferrovox demo FTP server"
server = FTPServer(("127.0.0.1", a.port), handler)
server.serve_forever()
