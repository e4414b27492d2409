#!/usr/bin/env python3
"""Writes cmake/hot-functions.txt: the functions of the client that ordinary runs execute, which the
link lays out together so that a run keeps little of the program resident.

The runs are those of scripts/bench against a loopback nginx: -version, a command over HTTP and
HTTPS with and without saved credentials, and 1 MiB downloads and uploads over both. Each runs
under callgrind; the functions it executes that the program defines (nm) are the list, sorted.

    python3 bench/hot_functions.py [build/bin/ridaviz] [--output cmake/hot-functions.txt]

Rebuild afterwards: the link depends on the list. A list gone stale costs memory, never
correctness: names the program no longer has are skipped, new functions land after the listed ones.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vs_curl  # noqa: E402
from nginx_server import Nginx  # noqa: E402

SOURCE = vs_curl.SOURCE


def executed(command, env, work):
    """Mangled names of the functions callgrind saw `command` execute."""
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out, *command],
                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    names = set()
    with open(out) as f:
        for line in f:
            match = re.match(r"^c?fn=\(\d+\) (\S+)", line)
            if match:
                names.add(match.group(1))
    os.remove(out)
    return names


def defined_functions(binary):
    listing = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True, check=True).stdout
    return {fields[2] for fields in (line.split() for line in listing.splitlines())
            if len(fields) == 3 and fields[1] in "tTwW"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(SOURCE, "build", "bin", "ridaviz"))
    parser.add_argument("--output", default=os.path.join(SOURCE, "cmake", "hot-functions.txt"))
    options = parser.parse_args()
    for tool in ("valgrind", "nm", "openssl"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    binary = os.path.abspath(options.binary)
    work = tempfile.mkdtemp(prefix="ridaviz-hot-")
    try:
        client = vs_curl.Client("ridaviz", binary, work)
        with Nginx(os.path.join(work, "nginx")) as server:
            client.make_homes(server, None, [])
            payload = os.path.join(server.data, "payload.bin")
            vs_curl.payload(payload, vs_curl.MIB)
            received = os.path.join(work, "received.bin")
            credentials = ["-u", vs_curl.USER, "-p", vs_curl.PASSWORD]
            runs = [("plain", ["-version"])]
            for https in (False, True):
                runs += [("plain", [*server.client_args(https), *credentials, *vs_curl.COMMAND]),
                         ("saved-https" if https else "saved-http", vs_curl.COMMAND),
                         ("plain", [*server.client_args(https), *credentials, "-silent", "-download", "-f", received,
                                    "payload.bin"]),
                         ("plain", [*server.client_args(https), *credentials, "-silent", "-upload", "-f", payload,
                                    "payload.bin"])]
            names = set()
            for home, args in runs:
                names |= executed([binary, *args], client.home(home), work)
        hot = sorted(names & defined_functions(binary))
        with open(options.output, "w") as f:
            f.write("".join(name + "\n" for name in hot))
        print("%d functions in %s" % (len(hot), options.output))
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
