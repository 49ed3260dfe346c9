#!/usr/bin/python3
# The FTP server of the end-to-end tests: the accounts given on the command
# line, each with a folder of its own under --root, on a loopback port, with
# an optional upload speed limit (bytes per second per data connection) so
# that a test can catch a transfer in the middle. Prints READY when it
# listens. Run by /usr/bin/python3 (Debian's python3-pyftpdlib is installed
# for that interpreter only).
import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
p.add_argument("--root", required=True)
p.add_argument("--account", action="append", default=[], help="user:password:folder")
p.add_argument("--pasv-min", type=int, required=True)
p.add_argument("--pasv-max", type=int, required=True)
p.add_argument("--read-limit", type=int, default=0, help="upload bytes per second, 0: no limit")
a = p.parse_args()

logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
for account in a.account:
    user, password, folder = account.split(":", 2)
    home = os.path.join(a.root, folder)
    os.makedirs(home, exist_ok=True)
    authorizer.add_user(user, password, home, perm="elradfmwMT")


class Handler(FTPHandler):
    pass


Handler.authorizer = authorizer
Handler.passive_ports = range(a.pasv_min, a.pasv_max + 1)
Handler.banner = "ferrovox e2e ftpd"
Handler.auth_failed_timeout = 0.1
Handler.max_cons = 256
Handler.max_cons_per_ip = 0
if a.read_limit > 0:
    class Throttled(ThrottledDTPHandler):
        pass
    Throttled.read_limit = a.read_limit
    Handler.dtp_handler = Throttled
server = FTPServer(("127.0.0.1", a.port), Handler)
server.max_cons = 256
server.max_cons_per_ip = 0
print("READY", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
