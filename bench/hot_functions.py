#!/usr/bin/env python3
"""Remakes cmake/hot-functions.txt: the functions of the client that ordinary runs execute, which the
release link lays out together so that a run keeps little of the program resident.

    python3 bench/hot_functions.py                       # builds build/, remakes the list, relinks, checks
    python3 bench/hot_functions.py BINARY [--list F]     # the list of an existing binary, into F
    python3 bench/hot_functions.py --check BINARY        # warns when the list names own functions BINARY lacks

Without a binary it configures build/ as a release build (scripts/configure, keeping an existing
cache), builds the program, makes the list from it, relinks the program with the new list (the
link depends on it) and checks the result; a few minutes on a built tree.

The runs are those of scripts/bench against a loopback nginx: -version, a command over HTTP and
HTTPS with and without saved credentials, and 1 MiB downloads and uploads over both. Each runs
under callgrind; the functions it executes that the program defines (nm) are the list, sorted.

A name the program no longer defines (a function renamed, its signature changed, or no longer
reached) would silently lose its place in the layout and cost memory: the link warns about it
(lld's --warn-symbol-ordering), and --check, a test of the release build, warns about the
program's own such names (those of the C++ library change with the toolchain) and names this
script as the fix.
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


# The program's own functions, by the namespaces of their mangled names; the rest of the list
# (the C++ library's and the compiler's helpers) changes with the toolchain, not with the code.
OWN_NAME = re.compile(r"(7RIDAVIZ|4Vexa|4Daxo|9KeldDebug)|^main$")


def check(binary, listing):
    """Own names of `listing` that `binary` does not define; prints them and the command that
    remakes the list."""
    with open(listing) as f:
        listed = [line.strip() for line in f if line.strip()]
    own = [name for name in listed if OWN_NAME.search(name)]
    defined = defined_functions(binary)
    missing = [name for name in own if name not in defined]
    for name in missing:
        print("%s: no longer in the program: %s" % (os.path.relpath(listing, SOURCE), name), file=sys.stderr)
    if missing:
        print("%d of the %d own names of %s are not in %s; their functions lose their place in the layout "
              "until the list is remade with: python3 bench/hot_functions.py"
              % (len(missing), len(own), os.path.relpath(listing, SOURCE), binary), file=sys.stderr)
    return missing


def build(directory):
    """Builds the release program in `directory` (configured through scripts/configure); returns what the
    build printed, the link's warnings among it."""
    subprocess.run([os.path.join(SOURCE, "scripts", "configure"), directory, "-DCMAKE_BUILD_TYPE=Release"],
                   cwd=SOURCE, check=True)
    result = subprocess.run(["cmake", "--build", directory, "-j", os.environ.get("RIDAVIZ_JOBS", "2"), "--target",
                             "ridaviz"], cwd=SOURCE, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(result.stdout + result.stderr)
    return result.stdout


def write(names, listing):
    with open(listing, "w") as f:
        f.write("".join(name + "\n" for name in names))


def hot_functions(binary):
    """Sorted mangled names of the functions the ordinary runs of `binary` execute."""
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
        return sorted(names & defined_functions(binary))
    finally:
        shutil.rmtree(work, True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", help="an existing build of the program (default: build build/)")
    parser.add_argument("--list", default=os.path.join(SOURCE, "cmake", "hot-functions.txt"))
    parser.add_argument("--check", metavar="BINARY", help="only check the list (--list) against BINARY")
    options = parser.parse_args()
    if options.check:
        # A stale list costs memory, not correctness: it warns, and the remake below is the fix.
        check(os.path.abspath(options.check), options.list)
        return
    subprocess.run([os.path.join(SOURCE, "scripts", "install-deps"), "--bench"], check=True)
    if options.binary:
        binary = os.path.abspath(options.binary)
    else:
        build("build")
        binary = os.path.join(SOURCE, "build", "bin", "ridaviz")
    hot = hot_functions(binary)
    write(hot, options.list)
    if options.binary:
        print("%d functions in %s" % (len(hot), options.list))
        return
    # lld cannot order a local name whose copy in one object the link discards while another
    # object's copy is kept (clones such as .isra.0 in several members of libstdc++.a) and warns
    # about it however fresh the list is. Such names leave the list, so that the link of a fresh
    # list warns about nothing.
    unorderable = set(re.findall(r"unable to order discarded symbol: (\S+)", build("build")))
    hot = [name for name in hot if name not in unorderable]
    write(hot, options.list)
    warnings = [line for line in build("build").splitlines() if "symbol ordering" in line or "unable to order" in line]
    print("%d functions in %s (left out: %d that lld cannot order)" % (len(hot), options.list, len(unorderable)))
    if warnings or check(binary, options.list):
        sys.exit("\n".join(warnings))
    print("%s is linked with it; the link warns about none of its names" % binary)


if __name__ == "__main__":
    main()
