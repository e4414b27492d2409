#!/usr/bin/env python3
"""What a management command with saved credentials costs against `curl --data-binary @request`
to the same URL, against the simulator on loopback: instructions (callgrind) and system calls
(strace -c -f), each as a ratio, and the calls that change files (a command that only reads the
store should make none). The command runs once before it is measured, so that the store and its
backup exist, as they do for every run but the first.

    bench/saved_credentials_cost.py [path/to/ridaviz]     (default: build/bin/ridaviz)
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
    """Instructions executed by `command` (its own process) as callgrind counts them, and its output."""
    out = os.path.join(directory, name + ".callgrind")
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, *command],
                            env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (command[0], result.stderr.decode(errors="replace")[-2000:]))
    with open(out) as f:
        return int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1)), result.stdout


def chunk(name, text):
    data = text.encode()
    return b"%s %d\r\n%s\r\n" % (name.encode(), len(data), data)

# System calls that change the file system.
CHANGING = ("write", "pwrite64", "writev", "unlink", "unlinkat", "rename", "renameat", "renameat2", "fsync",
            "fdatasync", "mkdir", "mkdirat", "copy_file_range", "sendfile", "ftruncate", "truncate")


def system_calls(command, env, directory, name):
    """(all system calls, {changing call: count} of calls on files) of `command` and its threads."""
    summary = os.path.join(directory, name + ".strace")
    subprocess.run(["strace", "-f", "-c", "-o", summary, *command], env=env, stdin=subprocess.DEVNULL,
                   capture_output=True, check=True)
    with open(summary) as f:
        total = int([line.split() for line in f if line.rstrip().endswith(" total")][-1][3])
    trace = os.path.join(directory, name + ".calls")
    subprocess.run(["strace", "-f", "-y", "-o", trace, "-e", "trace=" + ",".join(CHANGING), *command], env=env,
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    changing = {}
    with open(trace) as f:
        for line in f:
            match = re.match(r"\d+\s+(\w+)\((\d+<([^>]*)>)?", line)
            if not match or match.group(1) not in CHANGING:
                continue
            target = match.group(3) or ""
            # Writes to the terminal, pipes and sockets are output, not file changes.
            if match.group(1).startswith(("write", "pwrite", "sendfile")) and (not target.startswith("/") or target.startswith("/dev/")):
                continue
            changing[match.group(1)] = changing.get(match.group(1), 0) + 1
    return total, changing


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "bin", "ridaviz"))
    for tool in ("valgrind", "strace", "curl"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    directory = tempfile.mkdtemp(prefix="ridaviz-bench-")
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update(HOME=directory, XDG_DATA_HOME=directory, RIDAVIZ_CONFIG_DIR=directory, NO_PROXY="127.0.0.1")
    env.pop("RIDAVIZ_TRACE", None)
    try:
        with Simulator(os.path.join(directory, "sim")) as sim:
            target = ["-d", sim.host, "-port", str(sim.port), "-http"]
            subprocess.run([binary, *target, "-saveUser", "-u", sim.user, "-p", sim.password], env=env,
                           capture_output=True, check=True)
            command = [binary, *target, "-noHeader", "/sys/general", "show"]
            subprocess.run(command, env=env, capture_output=True, check=True)
            client, out = instructions(command, env, directory, "client")
            if b"Operation completed successfully." not in out:
                raise RuntimeError("the command did not complete: %r" % out)
            request = os.path.join(directory, "request")
            with open(request, "wb") as f:
                f.write(chunk("COMMAND_LINE", "CMD=/sys/general show\r\nSYNTAX=Keld\r\nSYNTAXVER=1") +
                        chunk("EXTRA_IN", "ClientTimeUtc=20240101T000000\r\nProtocolVersion=2"))
            curl_command = ["curl", "-s", "-S", "-u", "%s:%s" % (sim.user, sim.password), "--data-binary",
                            "@" + request, sim.url + "/tovi/cli"]
            curl, _ = instructions(curl_command, env, directory, "curl")
            client_calls, client_changing = system_calls(command, env, directory, "client")
            curl_calls, _ = system_calls(curl_command, env, directory, "curl")
    finally:
        shutil.rmtree(directory, True)
    print("saved-credentials command instructions: client %d, curl %d, ratio %.2f" % (client, curl, client / curl))
    print("saved-credentials command system calls: client %d, curl %d, ratio %.2f" %
          (client_calls, curl_calls, client_calls / curl_calls))
    print("calls that change files: %s" % (", ".join("%s %d" % kv for kv in sorted(client_changing.items()))
                                           or "none"))


if __name__ == "__main__":
    main()
