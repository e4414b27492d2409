#!/usr/bin/env python3
"""CPU time and peak memory of the client's file transfers against the curl command line doing the
same transfer against the same simulator on loopback: a download (`curl -L -o FILE URL`; the
client and curl both follow the simulator's redirect to the file) and an upload (`curl -T FILE
URL`), each over HTTP and over HTTPS (the client trusts the simulator's certificate through
-certImport, curl through --cacert), with the same Basic credentials.

Only the clients are measured: user+sys CPU seconds and the peak resident set (ru_maxrss) of each
client process, from wait4. The two programs run in turn (client, curl, client, curl, ...) after one
uncounted warm-up pair; the table gives the medians and the median of the pair by pair ratios
client/curl. The client's peak memory is also measured for a 1 MiB transfer: a transfer streams
through fixed buffers, so the large transfer's peak should stay within a few MiB of the small one's.

    bench/transfer_vs_curl.py [path/to/ridaviz] [--runs N] [--size-mib M] [--dir DIR]

(default: build/bin/ridaviz, 3 runs, 1024 MiB, a temporary directory under /tmp). The directory
needs about three times the size free (the payload, the simulator's copy of an upload while it is
stored, a downloaded file); everything is deleted at the end.
"""

import argparse
import contextlib
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
os.environ.setdefault("RIDAVIZ_SOURCE_DIR", SOURCE)
from simulator_fixture import Simulator  # noqa: E402

MIB = 1 << 20
SUCCESS = b"Operation completed successfully."
PAYLOAD = "payload.bin"
UPLOADED = "uploaded.bin"
SMALL_MIB = 1


class Measured:
    """One finished run: CPU seconds (user+sys) and peak resident set in KiB."""

    def __init__(self, cpu, rss):
        self.cpu = cpu
        self.rss = rss


# A process's peak resident set (ru_maxrss) covers its memory from before its exec too; a process
# forked or spawned from this interpreter would start with the interpreter's tens of MiB. So a
# small shell starts each measured command in the background and exits, and this process, a child
# subreaper, inherits the command and reaps it: wait4 then gives the command's own figures. The
# command waits for a line on descriptor 3 before it starts, so the shell cannot reap it first.
PR_SET_CHILD_SUBREAPER = 36
LAUNCH = '{ read go <&3 && exec 3<&- "$@"; } & echo $! >"$0.pid"'


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def measure(command, env, directory):
    """Runs `command` with output to files in `directory`; returns its figures from wait4 and its
    standard output. Fails with the command's last output when it does not end with status 0."""
    base = os.path.join(directory, "run")
    out, err = base + ".out", base + ".err"
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
        (os.POSIX_SPAWN_OPEN, 2, err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
    ]
    start, go = os.pipe()
    try:
        actions.append((os.POSIX_SPAWN_DUP2, start, 3))
        shell = os.posix_spawn("/bin/sh", ["/bin/sh", "-c", LAUNCH, base, *command], env, file_actions=actions)
        os.close(start)
        start = None
        _, status = os.waitpid(shell, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("the launching shell failed (status %d)" % os.waitstatus_to_exitcode(status))
        with open(base + ".pid") as f:
            pid = int(f.read())
        os.write(go, b"\n")
    finally:
        for fd in (start, go):
            if fd is not None:
                os.close(fd)
    _, status, usage = os.wait4(pid, 0)
    with open(out, "rb") as f:
        stdout = f.read()
    if os.waitstatus_to_exitcode(status) != 0:
        with open(err, "rb") as f:
            stderr = f.read()
        raise RuntimeError("%s failed (status %d): %r %r" % (
            os.path.basename(command[0]), os.waitstatus_to_exitcode(status), stdout[-500:], stderr[-500:]))
    return Measured(usage.ru_utime + usage.ru_stime, usage.ru_maxrss), stdout


def make_payload(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 8 * MIB))
            f.write(block)
            left -= len(block)


def same_file(a, b):
    """Same size and the same last MiB: a cheap check that a transfer arrived whole."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        offset = max(0, os.path.getsize(a) - MIB)
        fa.seek(offset)
        fb.seek(offset)
        return fa.read() == fb.read()


class Case:
    """One transfer direction over one simulator: the client's command, curl's command and what is
    cleaned up and checked after each run."""

    def __init__(self, sim, direction, payload, client, curl, work):
        self.sim = sim
        self.direction = direction
        self.payload = payload
        self.work = work
        self.received = os.path.join(work, "received.bin")
        self.uploaded = sim.file(UPLOADED)
        server = ["-d", sim.host, "-port", str(sim.port)] + ([] if sim.https else ["-http"])
        credentials = ["-u", sim.user, "-p", sim.password]
        trust = ["--cacert", sim.certificate] if sim.https else []
        curl_base = [curl, "-u", "%s:%s" % (sim.user, sim.password), *trust]
        if direction == "download":
            self.client = [client, *server, *credentials, "-download", "-f", self.received, "file",
                           "-name", os.path.basename(payload)]
            self.curl = [*curl_base, "-L", "-o", self.received,
                         "%s/tovi/download/file?name=%s&action=download" % (sim.url, os.path.basename(payload))]
        else:
            # The client names the stored file after its local file: upload a link named UPLOADED.
            source = os.path.join(work, UPLOADED)
            os.link(payload, source)
            self.client = [client, *server, *credentials, "-upload", "-f", source, "file"]
            self.curl = [*curl_base, "-T", source,
                         "%s/tovi/upload/file?filename=%s&action=upload" % (sim.url, UPLOADED)]

    @property
    def name(self):
        return "%s %s" % (self.direction, "https" if self.sim.https else "http")

    def run(self, which, env):
        command = self.client if which == "client" else self.curl
        figures, stdout = measure(command, env, self.work)
        if which == "client" and SUCCESS not in stdout:
            raise RuntimeError("%s: the client did not report success: %r" % (self.name, stdout[-500:]))
        arrived = self.received if self.direction == "download" else self.uploaded
        if not same_file(arrived, self.payload):
            raise RuntimeError("%s: %s did not transfer the whole file" % (self.name, which))
        os.remove(arrived)
        return figures


def series(case, env, runs):
    """Warm-up pair, then `runs` pairs client, curl; returns the two lists of figures."""
    case.run("client", env)
    case.run("curl", env)
    client, curl = [], []
    for _ in range(runs):
        client.append(case.run("client", env))
        curl.append(case.run("curl", env))
    return client, curl


def ratios(a, b):
    """The pair by pair ratios a/b: median, minimum and maximum."""
    pairs = [x / y for x, y in zip(a, b)]
    return statistics.median(pairs), min(pairs), max(pairs)


def environment(home):
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    for name in ("RIDAVIZ_TRACE", "NO_COLOR"):
        env.pop(name, None)
    env.update(HOME=home, XDG_DATA_HOME=home, RIDAVIZ_CONFIG_DIR=home, NO_PROXY="127.0.0.1", no_proxy="127.0.0.1")
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(SOURCE, "build", "bin", "ridaviz"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    curl = shutil.which("curl")
    if not curl:
        sys.exit("curl is needed")
    size = options.size_mib * MIB
    free = shutil.disk_usage(options.dir).free
    if free < 3 * size + 256 * MIB:
        sys.exit("%s has %d MiB free; %d MiB are needed" % (options.dir, free // MIB, (3 * size) // MIB + 256))

    become_subreaper()
    directory = tempfile.mkdtemp(prefix="ridaviz-bench-", dir=options.dir)
    results = []
    try:
        home = os.path.join(directory, "home")
        os.mkdir(home)
        env = environment(home)
        payloads = {}
        for label, bytes_ in (("small", SMALL_MIB * MIB), ("large", size)):
            payloads[label] = os.path.join(directory, label, PAYLOAD)
            os.mkdir(os.path.dirname(payloads[label]))
            make_payload(payloads[label], bytes_)
        with contextlib.ExitStack() as stack:
            for https in (False, True):
                sim = stack.enter_context(Simulator(os.path.join(directory, "https" if https else "http"), https=https))
                if https:
                    measure([binary, "-certImport", sim.certificate], env, directory)
                os.makedirs(sim.files, exist_ok=True)
                for direction in ("download", "upload"):
                    figures = {}
                    for label, payload in payloads.items():
                        work = os.path.join(directory, "%s-%s-%s" % (label, direction, "https" if https else "http"))
                        os.mkdir(work)
                        served = sim.file(PAYLOAD)
                        os.link(payload, served)
                        case = Case(sim, direction, payload, binary, curl, work)
                        figures[label] = series(case, env, options.runs)
                        os.remove(served)
                        shutil.rmtree(work)
                    results.append((case.name, figures))
                    print("measured %s" % case.name, file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(directory, True)

    def mib(kib):
        return kib / 1024

    version = subprocess.run([curl, "--version"], capture_output=True, text=True).stdout.split(" (")[0]
    print("%d runs each (medians), %d MiB transfers; ridaviz %s, %s" % (
        options.runs, options.size_mib, os.path.relpath(binary), version))
    print()
    print("%-15s %9s %9s %7s %11s   %11s %9s %6s" % ("transfer", "ridaviz s", "curl s", "ratio", "(min-max)",
                                                    "ridaviz MiB", "curl MiB", "ratio"))
    for name, figures in results:
        client, curl_runs = figures["large"]
        cpu = ratios([r.cpu for r in client], [r.cpu for r in curl_runs])
        rss = ratios([r.rss for r in client], [r.rss for r in curl_runs])
        print("%-15s %9.3f %9.3f %7.2f %11s   %11.1f %9.1f %6.2f" % (
            name, statistics.median(r.cpu for r in client), statistics.median(r.cpu for r in curl_runs),
            cpu[0], "(%.2f-%.2f)" % cpu[1:], mib(statistics.median(r.rss for r in client)),
            mib(statistics.median(r.rss for r in curl_runs)), rss[0]))
    print()
    print("peak resident MiB, %d MiB against %d MiB transfers:" % (SMALL_MIB, options.size_mib))
    print("%-15s %9s %9s %7s   %9s %9s %7s" % ("transfer", "ridaviz 1", "ridaviz L", "L-1", "curl 1", "curl L",
                                                   "L-1"))
    for name, figures in results:
        small = [mib(statistics.median(r.rss for r in runs)) for runs in figures["small"]]
        large = [mib(statistics.median(r.rss for r in runs)) for runs in figures["large"]]
        print("%-15s %9.1f %9.1f %+7.1f   %9.1f %9.1f %+7.1f" % (
            name, small[0], large[0], round(large[0] - small[0], 1) + 0.0, small[1], large[1],
            round(large[1] - small[1], 1) + 0.0))


if __name__ == "__main__":
    main()
