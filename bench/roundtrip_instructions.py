#!/usr/bin/env python3
"""Instructions of one management round trip of the client against `curl --data-binary @request`
to the same URL, both counted by callgrind against the simulator on loopback; prints the ratio,
and the ratio of `curl --version` (what loading libcurl alone costs) for scale.

    bench/roundtrip_instructions.py [path/to/ridaviz]     (default: build/bin/ridaviz)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
os.environ.setdefault("RIDAVIZ_SOURCE_DIR", SOURCE)
from simulator_fixture import Simulator  # noqa: E402


def instructions(command, env, directory, name):
    """Instructions executed by `command` (its own process), as callgrind counts them."""
    out = os.path.join(directory, name + ".callgrind")
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, *command],
                            env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (command[0], result.stderr.decode(errors="replace")[-2000:]))
    with open(out) as f:
        match = re.search(r"^summary: (\d+)", f.read(), re.M)
    return int(match.group(1)), result.stdout


def chunk(name, text):
    data = text.encode()
    return b"%s %d\r\n%s\r\n" % (name.encode(), len(data), data)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "bin", "ridaviz"))
    if not shutil.which("valgrind"):
        sys.exit("valgrind is needed")
    directory = tempfile.mkdtemp(prefix="ridaviz-bench-")
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update(HOME=directory, XDG_DATA_HOME=directory, RIDAVIZ_CONFIG_DIR=directory, NO_PROXY="127.0.0.1")
    env.pop("RIDAVIZ_TRACE", None)
    try:
        with Simulator(os.path.join(directory, "sim")) as sim:
            command = ["/sys/general", "show"]
            client, client_out = instructions(
                [binary, *sim.client_args(), "-noHeader", *command], env, directory, "client")
            # The same request body the client sends, from curl.
            request = os.path.join(directory, "request")
            with open(request, "wb") as f:
                f.write(chunk("COMMAND_LINE", "CMD=/sys/general show\r\nSYNTAX=Keld\r\nSYNTAXVER=1") +
                        chunk("EXTRA_IN", "ClientTimeUtc=20240101T000000\r\nProtocolVersion=2"))
            curl, curl_out = instructions(
                ["curl", "-s", "-S", "-u", "%s:%s" % (sim.user, sim.password), "--data-binary", "@" + request,
                 sim.url + "/tovi/cli"], env, directory, "curl")
            if b"Operation completed successfully." not in client_out or b"RESULT" not in curl_out:
                raise RuntimeError("a round trip did not complete")
            version, _ = instructions(["curl", "--version"], env, directory, "version")
    finally:
        shutil.rmtree(directory, True)
    print("round trip instructions: client %d, curl %d, ratio %.2f" % (client, curl, client / curl))
    print("curl --version instructions: %d (%.2f of the curl round trip)" % (version, version / curl))


if __name__ == "__main__":
    main()
