#!/usr/bin/env python3
"""Runs tools/check-layers on small trees: one that keeps every rule, then one
with a fault of each kind (includes and library links), whose report must
name each offending line and nothing else."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

GOOD = {
    "text/Text.h": "#include <string>\n#include <cstdint>\n",
    "system/File.cpp": "#include <unistd.h>\n#include <sys/stat.h>\n#include \"text/Text.h\"\n",
    "system/File.h": "#include <filesystem>\n",
    "net/Link.cpp": "#include <openssl/ssl.h>\n#include <poll.h>\n#include \"system/File.h\"\n",
    "window/Win.cpp": "#include <SDL.h>\n#include <X11/Xlib.h>\n#include \"system/File.h\"\n",
    "records/Row.h": "#include \"text/Text.h\"\n",
    "controls/List.h": "#include \"records/Row.h\"\n#include \"system/File.h\"\n#include \"Near.h\"\n",
    "controls/Near.h": "// Nothing.\n",
    "shell/Main.cpp": "#include \"controls/List.h\"\n#include \"upload/Job.h\"\n#include \"stores/Data.h\"\n",
    "upload/Job.h": "#include \"stores/Data.h\"\n#include \"net/Link.cpp\"\n",
    "stores/Data.h": "#include \"xml/Node.h\"\n",
    "xml/Node.h": "/*\n#include <SDL.h>\n*/\n#include \"system/File.h\"\n",
    "tests/x/AnyTest.cpp": "#include <sys/socket.h>\n#include \"shell/Main.cpp\"\n",
    "bench/Bench.cpp": "#include <poll.h>\n",
    "tools/notes.txt": "#include <SDL.h>\n",
    "shell/CMakeLists.txt": "fv_library(fv_shell DEPS fv_upload fv_controls Threads::Threads)\n",
    "controls/CMakeLists.txt": "fv_library(fv_controls DEPS fv_records fv_window PkgConfig::X)\n",
}

# file -> (contents, the line numbers the report must name)
BAD = {
    "text/Up.h": ("#include <vector>\n#include \"system/File.h\"\n", [2]),
    "xml/Os.cpp": ("#include <string>\n#include <sys/stat.h>\n#include <fcntl.h>\n", [2, 3]),
    "stores/Widget.h": ("#include \"controls/List.h\"\n#include \"shell/Main.cpp\"\n", [1, 2]),
    # stores/ knows no socket, even though net/ is a lower floor.
    "stores/Net.h": ("#include \"system/File.h\"\n#include \"net/Link.cpp\"\n", [2]),
    "controls/Data.h": ("#include \"stores/Data.h\"\n#include \"upload/Job.h\"\n#include <csignal>\n", [1, 2, 3]),
    "upload/Lib.cpp": ("#  include <openssl/ssl.h>\n#include \"SDL.h\"\n#include \"tests/x/AnyTest.cpp\"\n", [1, 2, 3]),
    # A library's header on an operating-system floor that is not its own.
    "net/Draw.cpp": ("#include <unistd.h>\n#include <SDL.h>\n#include <ft2build.h>\n", [2, 3]),
    "gfx/Sock.cpp": ("#include <png.h>\n#include <libssh/libssh.h>\n", [2]),
    "newfloor/Thing.cpp": ("int thing;\n", [1]),
    "upload/CMakeLists.txt": ("fv_library(fv_upload DEPS fv_stores fv_controls)\n", [1]),
    "stores/CMakeLists.txt": ("# The data files.\nfv_library(fv_stores\n  DEPS fv_xml fv_shell fv_net)\n", [2, 2]),
    "xml/CMakeLists.txt": ("fv_library(fv_xml DEPS fv_system fv_window)\n", [1]),
}


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(root):
    r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return r.returncode, [line for line in r.stdout.splitlines() if line]


failures = []
with tempfile.TemporaryDirectory() as root:
    write(root, GOOD)
    code, lines = run(root)
    if code != 0 or any(":" in line and not line.startswith("check-layers:") for line in lines):
        failures.append(f"a tree that keeps the rules failed: exit {code}, {lines}")

    write(root, {rel: text for rel, (text, _) in BAD.items()})
    code, lines = run(root)
    if code != 1:
        failures.append(f"a tree with faults exited {code}")
    reported = sorted(tuple(line.split(":")[:2]) for line in lines)
    expected = sorted((rel, str(n)) for rel, (_, numbers) in BAD.items() for n in numbers)
    if reported != expected:
        failures.append(f"reported {reported}\n  expected {expected}\n  output: {lines}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
