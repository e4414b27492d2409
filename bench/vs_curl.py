#!/usr/bin/env python3
"""The client against curl doing the same exchange with the same nginx on loopback, side by side.

Every figure is either a ratio of two commands measured in the same run, interleaved (client,
curl, curl, client, ...; the median of the round by round ratios), or a count that load does not
change: user-space instructions (callgrind), system calls (strace -c -f) and the peak resident
set. Paths:

- start-up: `-version` against `curl --version`;
- a management command over HTTP, over HTTPS, and with saved credentials and default target,
  against `curl --data-binary @request` to /tovi/cli;
- a script loop of 100 commands with saved credentials over HTTPS against 100 curl POSTs;
- 100 commands over HTTP and over HTTPS three ways: 100 runs of the client, one run of
  `ridaviz-batch` reading the 100 lines, and one curl process posting 100 times over one connection
  (absolute figures, and the ratios the batch is held to: CPU time at least 20 times below the 100
  runs, CPU time and instructions at most 1.5 times the single curl process);
- downloads and uploads over HTTP and HTTPS against `curl -o` and `curl -T`, with the peak
  resident set of a 1 MiB transfer beside that of the large one;
- growth with the store: the same command with a store of 1,000 saved targets and 2,000 trusted
  certificates against one holding one target, `-certList` of those 2,000 certificates, and an
  HTTPS command with saved credentials and 2,000 more trusted certificates against none;
- memory with a large store: the peak resident set of a command with saved credentials and of
  `-saveUser` with a store of 60 MB of certificates, against the bound 2 x the store + 16 MiB;
- the machine's limits that bound transfers: memory copy, loopback TCP, file writes and reads.

With --before OLD, an older build of the client is measured in the same rounds, so that its
ratios and the new ones come from one run. Each build makes its own stores: an older build may not
read the format of a newer one.
"""

import argparse
import base64
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import limits  # noqa: E402
import measure  # noqa: E402
from nginx_server import ANSWER, RESULT_TEXT, Nginx  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
USER, PASSWORD = "admin", "bench-password"
COMMAND = ["/sys/general", "show"]
LOOP = 100
SAVED_TARGETS = 1000
CERTIFICATES = 2000
LARGE_STORE_BYTES = 60 * 1000 * 1000


def chunk(name, text):
    data = text.encode()
    return b"%s %d\r\n%s\r\n" % (name.encode(), len(data), data)


# The body the client sends for COMMAND, for curl to send the same.
REQUEST = chunk("COMMAND_LINE", "CMD=%s\r\nSYNTAX=Keld\r\nSYNTAXVER=1" % " ".join(COMMAND)) + \
    chunk("EXTRA_IN", "ClientTimeUtc=20240101T000000\r\nProtocolVersion=2")


def environment(home):
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    for name in ("RIDAVIZ_TRACE", "NO_COLOR", "VBX_LIBRARY_PATH", "CURL_HOME", "SSL_CERT_FILE"):
        env.pop(name, None)
    env.update(HOME=home, XDG_DATA_HOME=home, RIDAVIZ_CONFIG_DIR=home, NO_PROXY="127.0.0.1",
               no_proxy="127.0.0.1")
    return env


class Client:
    """One build of the client with its own homes (stores), made by that build."""

    def __init__(self, label, binary, work):
        self.label = label
        self.binary = binary
        self.work = os.path.join(work, label)
        os.makedirs(self.work)
        self.homes = {}

    def home(self, name):
        return environment(self.homes[name])

    def run(self, env, *args):
        return subprocess.run([self.binary, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              check=True).stdout

    def make_homes(self, server, bundle, targets, large_bundles=None):
        def fresh(name):
            path = os.path.join(self.work, name)
            os.mkdir(path)
            self.homes[name] = path
            return environment(path)

        plain = fresh("plain")
        self.run(plain, "-certImport", server.certificate)
        for name, https in (("saved-http", False), ("saved-https", True)):
            env = fresh(name)
            if https:
                self.run(env, "-certImport", server.certificate)
            self.run(env, "-saveUser", *server.client_args(https), "-u", USER, "-p", PASSWORD)
            self.run(env, "-default", *server.client_args(https))
        if bundle is not None:
            self.make_big_homes(fresh, server, bundle, targets)
        if large_bundles is None:
            return
        large = fresh("large-store")
        self.run(large, "-saveUser", *server.client_args(False), "-u", USER, "-p", PASSWORD)
        self.run(large, "-default", *server.client_args(False))
        for large_bundle in large_bundles:
            self.run(large, "-certImport", large_bundle)

    def make_big_homes(self, fresh, server, bundle, targets):
        big = fresh("big-store")
        for address in targets:
            self.run(big, "-saveUser", "-d", address, "-u", USER, "-p", PASSWORD)
        self.run(big, "-saveUser", *server.client_args(False), "-u", USER, "-p", PASSWORD)
        self.run(big, "-default", *server.client_args(False))
        self.run(big, "-certImport", bundle)
        trusting = fresh("big-https")
        self.run(trusting, "-certImport", server.certificate)
        self.run(trusting, "-saveUser", *server.client_args(True), "-u", USER, "-p", PASSWORD)
        self.run(trusting, "-default", *server.client_args(True))
        self.run(trusting, "-certImport", bundle)


class Pair:
    """One path: the client's arguments and curl's command, taken `repeat` times per measurement.
    `check` sees the output and the work directory after each run and tidies up."""

    def __init__(self, name, home, client_args, curl, repeat=1, check=None, counts=True, stdin=os.devnull):
        self.name = name
        self.home = home
        self.client_args = client_args
        self.curl = curl
        self.repeat = repeat
        self.check = check or (lambda who, out: None)
        self.counts = counts
        self.stdin = stdin


def run_timed(command, env, work, pair, who):
    total = None
    for _ in range(pair.repeat):
        figures, out = measure.timed(command, env, work, pair.stdin)
        pair.check(who, out)
        total = figures if total is None else total + figures
    return total


def measure_pair(pair, clients, curl_env, work, rounds, count_rounds):
    """{who: {"cpu": [...], "wall": [...], "rss": [...], "instructions": [...], "syscalls": [...]}}
    for each client label and "curl"; timed runs rotate the order every round."""
    who_all = [c.label for c in clients] + ["curl"]
    commands = {c.label: ([c.binary, *pair.client_args], c.home(pair.home)) for c in clients}
    commands["curl"] = (pair.curl, curl_env)
    figures = {who: {"cpu": [], "wall": [], "rss": [], "instructions": [], "syscalls": []} for who in who_all}
    # One uncounted warm-up run each: caches, the page cache, the dynamic loader's.
    for who in who_all:
        run_timed(commands[who][0], commands[who][1], work, pair, who)
    for r in range(rounds):
        order = who_all if r % 2 == 0 else list(reversed(who_all))
        for who in order:
            f = run_timed(commands[who][0], commands[who][1], work, pair, who)
            figures[who]["cpu"].append(f.cpu)
            figures[who]["wall"].append(f.wall)
            figures[who]["rss"].append(f.rss)
    if pair.counts:
        for _ in range(count_rounds):
            for who in who_all:
                command, env = commands[who]
                figures[who]["instructions"].append(measure.instructions(command, env, work, pair.stdin))
                pair.check(who, None)
                figures[who]["syscalls"].append(measure.system_calls(command, env, work, pair.stdin))
                pair.check(who, None)
    return figures


def ratio(a, b):
    """Median of the round by round ratios a/b (None without figures)."""
    if not a or not b:
        return None
    return statistics.median(x / y for x, y in zip(a, b))


def payload(path, size):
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


def make_certificates(directory, count):
    """A PKCS #7 bundle of `count` distinct self-signed certificates (one key)."""
    key = os.path.join(directory, "bundle-key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key],
                   check=True, capture_output=True)
    script = ('for i in "$@"; do openssl req -x509 -key "%s" -subj "/CN=bench-$i" -set_serial "$i" -days 3650 '
              '-out "%s/c$i.pem" 2>/dev/null || exit 1; done' % (key, directory))
    halves = [[str(i) for i in range(1, count + 1) if i % 2 == p] for p in (0, 1)]
    workers = [subprocess.Popen(["sh", "-c", script, "sh", *half]) for half in halves]
    if any(w.wait() != 0 for w in workers):
        raise RuntimeError("openssl req failed")
    joined = os.path.join(directory, "all.pem")
    with open(joined, "wb") as out:
        for i in range(1, count + 1):
            with open(os.path.join(directory, "c%d.pem" % i), "rb") as f:
                out.write(f.read())
            os.remove(os.path.join(directory, "c%d.pem" % i))
    bundle = os.path.join(directory, "bundle.p7b")
    subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", joined, "-outform", "DER", "-out", bundle],
                   check=True)
    return bundle


def make_large_bundles(directory, total):
    """PKCS #7 bundles of distinct certificates of some 30 kB each (a long comment extension),
    `total` bytes of DER in all, each bundle within the 16 MiB an import reads: one certificate
    made by openssl, copied with other serials."""
    key = os.path.join(directory, "large-key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key],
                   check=True, capture_output=True)
    marker = bytes.fromhex("5a5a5a5a5a5a5a5a")
    der_path = os.path.join(directory, "large.der")
    subprocess.run(["openssl", "req", "-x509", "-key", key, "-subj", "/CN=bench-large", "-set_serial",
                    "0x" + marker.hex(), "-days", "3650", "-addext", "nsComment=" + "x" * 30000,
                    "-outform", "DER", "-out", der_path], check=True, capture_output=True)
    with open(der_path, "rb") as f:
        der = f.read()
    if der.count(marker) != 1:
        raise RuntimeError("the serial is not found once in the certificate")
    count = total // len(der)
    per_bundle = 12 * MIB // len(der)
    bundles = []
    for first in range(0, count, per_bundle):
        joined = os.path.join(directory, "large-%d.pem" % first)
        with open(joined, "w") as out:
            for i in range(first, min(count, first + per_bundle)):
                copy = der.replace(marker, (0x5a00000000000000 + i).to_bytes(8, "big"))
                text = base64.encodebytes(copy).decode()
                out.write("-----BEGIN CERTIFICATE-----\n%s-----END CERTIFICATE-----\n" % text)
        bundles.append(os.path.join(directory, "large-%d.p7b" % first))
        subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", joined, "-outform", "DER", "-out",
                        bundles[-1]], check=True)
    return bundles


def command_pairs(server, curl, request):
    def succeeded(who, out):
        if out is not None and (RESULT_TEXT.encode() not in out if who != "curl" else out != ANSWER):
            raise RuntimeError("%s: unexpected answer %r" % (who, out[-300:]))

    credentials = ["-u", USER, "-p", PASSWORD]

    def post(https):
        return [curl, "-s", "-S", "-u", "%s:%s" % (USER, PASSWORD), "--data-binary", "@" + request,
                *(["--cacert", server.certificate] if https else []), server.url(https) + "/tovi/cli"]

    return [
        Pair("start-up (-version / curl --version)", "plain", ["-version"], [curl, "--version"]),
        Pair("command over HTTP", "plain", [*server.client_args(False), *credentials, *COMMAND], post(False),
             check=succeeded),
        Pair("command over HTTPS", "plain", [*server.client_args(True), *credentials, *COMMAND], post(True),
             check=succeeded),
        Pair("command, saved credentials + default (HTTP)", "saved-http", COMMAND, post(False), check=succeeded),
        Pair("command, saved credentials + default (HTTPS)", "saved-https", COMMAND, post(True), check=succeeded),
        Pair("100 commands, saved credentials, HTTPS", "saved-https", COMMAND, post(True), repeat=LOOP,
             check=succeeded, counts=False),
    ]


def transfer_pair(server, curl, direction, https, source, size_label, work, counts):
    received = os.path.join(work, "received.bin")
    name = os.path.basename(source)
    trust = ["--cacert", server.certificate] if https else []
    base = [curl, "-s", "-S", "-u", "%s:%s" % (USER, PASSWORD), *trust]
    client = [*server.client_args(https), "-u", USER, "-p", PASSWORD, "-silent"]
    if direction == "download":
        client += ["-download", "-f", received, name]
        command = [*base, "-o", received, "%s/tovi/download/%s?action=download" % (server.url(https), name)]
        arrived = received
    else:
        client += ["-upload", "-f", source, name]
        command = [*base, "-T", source, "%s/tovi/upload/%s?filename=%s&action=upload" % (server.url(https), name,
                                                                                          name)]
        arrived = os.path.join(server.upload, name)

    def check(who, out):
        if not same_file(arrived, source):
            raise RuntimeError("%s %s: %s did not transfer the whole file" % (direction, size_label, who))
        os.remove(arrived)

    return Pair("%s over %s (%s)" % (direction, "HTTPS" if https else "HTTP", size_label), "plain", client, command,
                check=check, counts=counts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(SOURCE, "build", "bin", "ridaviz"))
    parser.add_argument("--before", help="an older build of the client, measured in the same rounds")
    parser.add_argument("--quick", action="store_true", help="64 MiB transfers instead of 1 GiB")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--count-rounds", type=int, default=1, help="callgrind and strace runs per client")
    parser.add_argument("--only", default="",
                        help="comma-separated: commands, batch, transfers, store, memory, limits")
    parser.add_argument("--batch", help="the batch program (default: ridaviz-batch beside the client)")
    parser.add_argument("--dir", default=tempfile.gettempdir())
    options = parser.parse_args()
    if options.rounds < 5:
        sys.exit("at least five rounds")
    curl = shutil.which("curl")
    for tool in ("curl", "valgrind", "strace", "openssl"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    only = set(filter(None, options.only.split(","))) or {"commands", "batch", "transfers", "store", "memory",
                                                          "limits"}
    size = (64 if options.quick else 1024) * MIB
    count_size = 64 * MIB
    if shutil.disk_usage(options.dir).free < 3 * size + 512 * MIB:
        sys.exit("%s needs %d MiB free" % (options.dir, (3 * size + 512 * MIB) // MIB))

    # Stopped from outside (a background job ignores SIGINT), it still stops nginx and tidies up.
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(stop, lambda number, frame: sys.exit(128 + number))
    measure.become_subreaper()
    work = tempfile.mkdtemp(prefix="ridaviz-bench-", dir=options.dir)
    lines = []
    try:
        clients = [Client("ridaviz", os.path.abspath(options.binary), work)]
        if options.before:
            clients.insert(0, Client("before", os.path.abspath(options.before), work))
        request = os.path.join(work, "request")
        with open(request, "wb") as f:
            f.write(REQUEST)
        curl_home = os.path.join(work, "curl-home")
        os.mkdir(curl_home)
        curl_env = environment(curl_home)
        scratch = os.path.join(work, "scratch")
        os.mkdir(scratch)
        with Nginx(os.path.join(work, "nginx")) as server:
            bundle = make_certificates(scratch, CERTIFICATES) if "store" in only else None
            large_bundles = make_large_bundles(scratch, LARGE_STORE_BYTES) if "memory" in only else None
            targets = ["10.%d.%d.%d" % (1 + i // 62500, (i // 250) % 250, 1 + i % 250) for i in range(SAVED_TARGETS)]
            print("making the stores", file=sys.stderr, flush=True)
            for client in clients:
                client.make_homes(server, bundle, targets if "store" in only else [], large_bundles)

            def report(pair, figures):
                lines.append((pair, figures))
                print(format_line(pair, figures, clients), flush=True)

            print(header(clients), flush=True)
            if "commands" in only:
                for pair in command_pairs(server, curl, request):
                    report(pair, measure_pair(pair, clients, curl_env, scratch, options.rounds, options.count_rounds))
            if "batch" in only:
                batch = options.batch or os.path.join(os.path.dirname(os.path.abspath(options.binary)),
                                                      "ridaviz-batch")
                batch_lines(clients[-1], os.path.abspath(batch), server, curl, request, scratch, options)
            if "transfers" in only:
                sizes = [("1 MiB", MIB, False), (label_of(size), size, True)]
                if size != count_size:
                    sizes.append((label_of(count_size), count_size, "counts-only"))
                for label, bytes_, kind in sizes:
                    source = os.path.join(server.data, "payload-%d.bin" % bytes_)
                    payload(source, bytes_)
                    for https in (False, True):
                        for direction in ("download", "upload"):
                            pair = transfer_pair(server, curl, direction, https, source, label, scratch,
                                                 counts=kind == "counts-only" or (kind and size == count_size))
                            rounds = options.rounds
                            if kind == "counts-only":
                                pair.name += " counts"
                                report(pair, count_only(pair, clients, curl_env, scratch, options.count_rounds))
                            else:
                                report(pair, measure_pair(pair, clients, curl_env, scratch, rounds,
                                                          options.count_rounds))
                    os.remove(source)
            if "store" in only:
                store_growth(clients, scratch, options, report)
            if "memory" in only:
                large_store_memory(clients, server, scratch, options)
        if "limits" in only:
            print(limits.report(scratch, size), flush=True)
    finally:
        shutil.rmtree(work, True)


def batch_lines(client, batch, server, curl, request, work, options):
    """100 commands as 100 runs of the client, as one batch, and as one curl process over one
    connection, with the saved credentials and default target of the client's homes."""
    lines = os.path.join(work, "batch-lines")
    with open(lines, "w") as f:
        f.write((" ".join(COMMAND) + "\n") * LOOP)

    def answered(count):
        def check(who, out):
            if out is not None and out.count(RESULT_TEXT.encode() if who != "curl" else ANSWER) != count:
                raise RuntimeError("%s: %d answers expected, got %r" % (who, count, out[-300:]))
        return check

    for https in (False, True):
        home = "saved-https" if https else "saved-http"
        env = client.home(home)
        trust = ["--cacert", server.certificate] if https else []
        url = server.url(https) + "/tovi/cli"
        ways = [
            ("100 runs", [client.binary, *COMMAND], LOOP, answered(1)),
            ("1 batch", [batch, lines], 1, answered(LOOP)),
            ("1 curl", [curl, "-s", "-S", "-u", "%s:%s" % (USER, PASSWORD), "--data-binary", "@" + request,
                        *trust] + [url] * LOOP, 1, answered(LOOP)),
        ]
        figures = {name: {"cpu": [], "wall": [], "instructions": [], "syscalls": []} for name, *_ in ways}
        for round_ in range(options.rounds + 1):
            order = ways if round_ % 2 == 0 else list(reversed(ways))
            for name, command, repeat, check in order:
                pair = Pair(name, home, [], command, repeat=repeat, check=check)
                f = run_timed(command, env, work, pair, "curl" if name == "1 curl" else name)
                if round_ > 0:  # the first round warms the caches
                    figures[name]["cpu"].append(f.cpu)
                    figures[name]["wall"].append(f.wall)
        for name, command, repeat, check in ways:
            # Counted once; the 100 runs count as 100 times one run.
            figures[name]["instructions"].append(repeat * measure.instructions(command, env, work))
            figures[name]["syscalls"].append(repeat * measure.system_calls(command, env, work))
        median = {name: {key: statistics.median(values) for key, values in f.items()} for name, f in figures.items()}
        protocol = "HTTPS" if https else "HTTP"
        for name, *_ in ways:
            m = median[name]
            print("%-50s | cpu %7.3f s, wall %7.3f s, %8.1f M instr, %6d calls" % (
                "100 commands over %s, %s" % (protocol, name), m["cpu"], m["wall"], m["instructions"] / 1e6,
                m["syscalls"]), flush=True)
        one, single = median["1 batch"], median["1 curl"]
        print("%-50s | cpu: 100 runs / batch %.1f (at least 20); batch / curl: cpu %.2f, instr %.2f (at most 1.5)" % (
            "100 commands over %s, batch targets" % protocol, ratio(figures["100 runs"]["cpu"], figures["1 batch"]["cpu"]),
            ratio(figures["1 batch"]["cpu"], figures["1 curl"]["cpu"]), one["instructions"] / single["instructions"]),
            flush=True)


def label_of(size):
    return "%d GiB" % (size // (1024 * MIB)) if size >= 1024 * MIB else "%d MiB" % (size // MIB)


def count_only(pair, clients, curl_env, work, count_rounds):
    figures = {who: {"cpu": [], "wall": [], "rss": [], "instructions": [], "syscalls": []}
               for who in [c.label for c in clients] + ["curl"]}
    commands = {c.label: ([c.binary, *pair.client_args], c.home(pair.home)) for c in clients}
    commands["curl"] = (pair.curl, curl_env)
    for _ in range(count_rounds):
        for who, (command, env) in commands.items():
            figures[who]["instructions"].append(measure.instructions(command, env, work))
            pair.check(who, None)
            figures[who]["syscalls"].append(measure.system_calls(command, env, work))
            pair.check(who, None)
    return figures


def store_growth(clients, work, options, report):
    """Each build against itself: the same HTTP command with saved credentials in the big store and
    in a store of one target, then -certList of the big store's 2,000 certificates against that
    of one. The "curl" column of these lines holds the small store."""
    cases = (("command, big store / one-target store", COMMAND, "big-store", "saved-http"),
             ("-certList, 2,000 / 1 certificates", ["-certList"], "big-store", "plain"),
             ("HTTPS command, 2,000 trusted certificates / none", COMMAND, "big-https", "saved-https"))
    for name, args, big_home, small_home in cases:
        for client in clients:
            runs = (("big", client.home(big_home)), ("small", client.home(small_home)))
            figures = {who: {"cpu": [], "wall": [], "rss": [], "instructions": [], "syscalls": []} for who, _ in runs}
            command = [client.binary, *args]
            for _, env in runs:
                measure.timed(command, env, work)
            for r in range(options.rounds):
                for who, env in (runs if r % 2 == 0 else tuple(reversed(runs))):
                    t, _ = measure.timed(command, env, work)
                    figures[who]["cpu"].append(t.cpu)
                    figures[who]["wall"].append(t.wall)
                    figures[who]["rss"].append(t.rss)
            for _ in range(options.count_rounds):
                for who, env in runs:
                    figures[who]["instructions"].append(measure.instructions(command, env, work))
                    figures[who]["syscalls"].append(measure.system_calls(command, env, work))
            report(Pair("%s [%s]" % (name, client.label), "big-store", args, None),
                   {client.label: figures["big"], "curl": figures["small"]})


def large_store_memory(clients, server, work, options):
    """Peak resident set of a command with saved credentials and of -saveUser (a commit) with a
    store of some 60 MB, against the bound 2 x S + 16 MiB (S: the bytes of daxo.vbx)."""
    save = ["-saveUser", *server.client_args(False), "-u", USER, "-p", PASSWORD]
    for client in clients:
        env = client.home("large-store")
        store = os.path.join(env["XDG_DATA_HOME"], ".brenlo", "ridaviz", "cert", "daxo.vbx")
        size = os.path.getsize(store)
        bound = 2 * size + 16 * MIB
        for name, args in (("command, saved credentials", COMMAND), ("-saveUser", save)):
            command = [client.binary, *args]
            measure.timed(command, env, work)
            rss = statistics.median(measure.timed(command, env, work)[0].rss for _ in range(options.rounds))
            print("%-50s | %-7s peak RSS %6.1f MiB, store %5.1f MiB, bound 2 x S + 16 MiB = %5.1f MiB (%.2f of it)"
                  % ("60 MB store, " + name, client.label, rss / 1024, size / MIB, bound / MIB, rss * 1024 / bound),
                  flush=True)


def header(clients):
    columns = "%-50s" % "path (ratio to curl, median of rounds)"
    for c in clients:
        columns += " | %-7s %6s %6s %6s %6s %13s" % (c.label, "instr", "calls", "cpu", "wall", "RSS MiB")
    return columns + " | curl RSS MiB"


def format_line(pair, figures, clients):
    curl = figures["curl"]
    line = "%-50s" % pair.name
    for c in clients:
        f = figures.get(c.label)
        if f is None:
            line += " | %-7s %6s %6s %6s %6s %13s" % ("", "", "", "", "", "")
            continue

        def r(key):
            value = ratio(f[key], curl[key])
            return "%6.2f" % value if value is not None else "%6s" % "-"

        rss = "%.1f" % (statistics.median(f["rss"]) / 1024) if f["rss"] else "-"
        line += " | %-7s %s %s %s %s %13s" % ("", r("instructions"), r("syscalls"), r("cpu"),
                                             r("wall"), rss)
    line += " | %s" % ("%.1f" % (statistics.median(curl["rss"]) / 1024) if curl["rss"] else "-")
    extra = []
    for who in [c.label for c in clients] + ["curl"]:
        f = figures.get(who)
        if f and f["instructions"]:
            extra.append("%s %.1f M instr, %d calls" % (who, statistics.median(f["instructions"]) / 1e6,
                                                        statistics.median(f["syscalls"])))
        if f and f["wall"]:
            extra.append("%s %.3f s cpu %.3f s wall" % (who, statistics.median(f["cpu"]), statistics.median(f["wall"])))
    return line + "\n    " + "; ".join(extra)


if __name__ == "__main__":
    main()
