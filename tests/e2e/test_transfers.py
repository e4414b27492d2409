#!/usr/bin/env python3
"""File transfers end to end against the simulator: uploads and downloads byte for byte, the query a
transfer sends, where a download lands and which server names are refused, the password dialogue of
a transfer, array errors, the progress line, the help forms, and faults on the way (a cut
connection, a server that stops, a file that changes while it is sent, a full disk, HTTPS)."""

import base64
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, failure, fresh_environment, run_client  # noqa: E402
from simulator_fixture import start_simulator  # noqa: E402

# Runs happen in other working directories.
CLIENT = os.path.abspath(BINARY)

SUCCESS = b"Operation completed successfully.\n"
MIB = 1024 * 1024
TEMPORARY_PREFIX = ".ridaviz-download-"
# A server's file name that would not show as itself: refused with 0x100001c and a line saying why.
HIDDEN = "hidden"
HIDDEN_REASON = (rb"^The file name the server chose (holds U\+[0-9A-F]{4,5}, which does not show as itself"
                 rb"|begins with the (blank|combining mark) U\+[0-9A-F]{4}|ends with the blank U\+[0-9A-F]{4})\.\n$")
TEXTS = {
    "0x1": b"This operation is not supported. This function may not yet be implemented. (Error Code:0x1)",
    "0x3": b"The connection has timed out. (Error Code:0x3)",
    "0x1000002": b"The system encountered an unexpected error. Record the error code and go to the Brenlo "
                 b"Online Support website for all your support options. (Error Code:0x1000002)",
    "0x100000a": b"The system was unable to connect to the storage server. (Error Code:0x100000a)",
    "0x100001c": b"The specified filename is invalid. (Error Code:0x100001c)",
    "0x100001d": b"The specified file type is invalid. (Error Code:0x100001d)",
    "0x100001e": b"Unable to open the specified file. (Error Code:0x100001e)",
    "0x1000304": b"System returned HTTP 599 File Exists. The server policy does not allow to overwrite "
                 b"files. Please contact server support (Error Code:0x1000304)",
    "0x6000002": b"You are not authorized to perform the requested operation. Access is denied. "
                 b"(Error Code:0x6000002)",
}

SIZE = rb"(?:\d+ byte|\d+\.\d\d (?:KB|MB|GB|TB))"
SPEED = rb"(?:\d+ bytes/s|\d+\.\d\d (?:KB|MB|GB|TB)/s)"
UPLOAD_LINE = re.compile(rb"Uploaded (" + SIZE + rb") of (" + SIZE + rb") \[ (\d+\.\d)% \] "
                         rb"(?:at " + SPEED + rb"|-STALLED-|-PROCESSING-)?")
DOWNLOAD_LINE = re.compile(rb"Downloaded (" + SIZE + rb") of (" + SIZE + rb") \[ (\d+\.\d)% \] "
                           rb"(?:at " + SPEED + rb"|-STALLED-)?")
SHORT_DOWNLOAD_LINE = re.compile(rb"Downloaded (" + SIZE + rb") (?:at " + SPEED + rb"|-STALLED-)?")
UNITS = {b"byte": 1, b"KB": 1024, b"MB": MIB, b"GB": 1024 * MIB, b"TB": 1024 * 1024 * MIB}


def failed_with(code):
    """What a failing transfer prints (without -silent): the code line and the code's text."""
    return failure(code) + TEXTS[code] + b"\n"


def run(env, args, cwd=None, stdin=b"", timeout=60):
    return run_client(env, *args, cwd=cwd, stdin=stdin, timeout=timeout)


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def read_all(fd):
    chunks = []
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def tree(top):
    """Every file and directory under `top`: relative path -> content (None for a directory)."""
    found = {}
    for directory, dirs, files in os.walk(top):
        for name in dirs:
            found[os.path.relpath(os.path.join(directory, name), top)] = None
        for name in files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = read_file(path)
    return found


def progress_lines(output):
    """Splits the progress part of `output` (everything before its first line end) into the lines
    shown one after another, checking that each refresh erases exactly the previous line with
    backspaces, blanks and backspaces. Returns (lines, rest after the line end)."""
    region, _, rest = output.partition(b"\n")
    lines = []
    position = 0
    while position < len(region):
        if lines:
            length = len(lines[-1])
            erase = b"\b" * length + b" " * length + b"\b" * length
            if not region.startswith(erase, position):
                raise AssertionError("refresh at %d does not erase %r: %r" % (position, lines[-1], region))
            position += len(erase)
        end = region.find(b"\b", position)
        end = len(region) if end < 0 else end
        lines.append(region[position:end])
        position = end
    return lines, rest


def size_of(text):
    """The number of bytes a formatted size stands for (to the precision shown)."""
    value, unit = text.split(b" ")
    return float(value) * UNITS[unit]


def wait_for(condition, seconds=20):
    """Polls `condition` until it gives a true value, which is returned; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("condition not met within %d s" % seconds)
        time.sleep(0.02)


def holds_open(pid, path):
    """Whether process `pid` has `path` open."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except FileNotFoundError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fd_dir, name)) == path:
                return True
        except OSError:
            pass
    return False


class TransferCase(unittest.TestCase):
    """One simulator per class; a fresh environment and work directory per test."""

    https = False

    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls, https=cls.https)

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.work = os.path.join(self.temp, "work")
        os.mkdir(self.work)
        self.sim.clear_injections()
        self.sim.clear_requests()

    def client(self, *args, cwd=None, stdin=b"", env=None, timeout=60):
        return run(env or self.env, [*self.sim.client_args(), "-noHeader", *args], cwd=cwd or self.work,
                   stdin=stdin, timeout=timeout)

    def store(self, name, data):
        """Puts a file into the simulator's file area."""
        os.makedirs(self.sim.files, exist_ok=True)
        path = self.sim.file(name)
        write_file(path, data)
        self.forget(name)
        return path

    def forget(self, name):
        """Removes the simulator's file `name`, if there is one, when the test ends."""
        path = self.sim.file(name)
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))

    def unique(self, stem):
        """A file name not yet used on the simulator in this run."""
        return "%s-%s" % (self.id().rsplit(".", 1)[-1], stem)

    def transfers(self, prefix):
        return [r for r in self.sim.requests() if r["path"].startswith(prefix)]

    def assertFailedWith(self, result, code, reason=None):
        """Failed with `code`; standard error holds nothing, or one line that `reason` matches."""
        self.assertEqual(result.returncode, 1, result)
        self.assertTrue(result.stdout.endswith(failed_with(code)), result.stdout)
        if reason is None:
            self.assertEqual(result.stderr, b"")
        else:
            self.assertRegex(result.stderr, reason)
            self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)

    def assertNoTemporaryFiles(self, *directories):
        for directory in directories:
            leftovers = [n for n in os.listdir(directory) if n.startswith(TEMPORARY_PREFIX)]
            self.assertEqual(leftovers, [], directory)


class UploadTest(TransferCase):
    def test_random_file_arrives_byte_identical(self):
        data = random_bytes(3 * MIB, 1)
        name = self.unique("data.bin")
        write_file(os.path.join(self.work, name), data)
        result = self.client("-upload", "-f", name, "file")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(self.sim.file(name)), data)
        reply = b"File %s stored (%d bytes).\n" % (name.encode(), len(data))
        lines, rest = progress_lines(result.stdout)
        self.assertEqual(rest, reply + SUCCESS)
        self.assertTrue(lines[-1].startswith(b"Uploaded 3.00 MB of 3.00 MB [ 100.0% ] "), lines)
        self.assertEqual(result.stderr, b"")
        (request,) = self.transfers("/tovi/upload/")
        self.assertEqual((request["method"], request["path"], request["status"]), ("PUT", "/tovi/upload/file", 200))
        self.assertEqual(request["headers"]["Content-Length"], str(len(data)))
        self.assertEqual(request["body_bytes"], len(data))

    def test_query_is_sorted_and_percent_encoded(self):
        path = write_file(os.path.join(self.work, "q.bin"), b"query test\n")
        stored = self.unique("renamed.bin")
        # (switch arguments after the target, the raw query after ClientTimeUtc, file stored or the
        # failure printed)
        cases = [
            (["-x", "a b&c=d \u00e9/+~-._", "-Zeta", "1", "-my key", "v", "-overwrite", "yes"],
             "ProtocolVersion=2&Zeta=1&action=upload&filename=q.bin&my%20key=v&overwrite=yes"
             "&x=a%20b%26c%3Dd%20%C3%A9%2F%2B~-._", "q.bin"),
            # An option named filename replaces the file's own name; of two equal names the later wins.
            (["-filename", "first.bin", "-filename", stored],
             "ProtocolVersion=2&action=upload&filename=" + stored, stored),
            # The action comes from the last argument, or from an option named action.
            (["stage"], "ProtocolVersion=2&action=stage&filename=q.bin", "0x1"),
            (["-action", "stage", "-overwrite", "yes"],
             "ProtocolVersion=2&action=stage&filename=q.bin&overwrite=yes", "0x1"),
            (["-overwrite", "yes", "upload"], "ProtocolVersion=2&action=upload&filename=q.bin&overwrite=yes",
             "q.bin"),
        ]
        for tail, query, outcome in cases:
            with self.subTest(tail=tail):
                self.sim.clear_requests()
                result = self.client("-upload", "-f", path, "file", *tail)
                request = self.transfers("/tovi/upload/")[-1]
                self.assertEqual(request["path"], "/tovi/upload/file")
                self.assertRegex(request["query"], r"^ClientTimeUtc=\d{8}T\d{6}&" + re.escape(query) + "$")
                if outcome.startswith("0x"):
                    self.assertFailedWith(result, outcome)
                    self.assertIn("action", request["refused"])
                else:
                    self.assertEqual(result.returncode, 0, result)
                    self.assertTrue(result.stdout.endswith(b"File %s stored (11 bytes).\n" % outcome.encode()
                                                           + SUCCESS), result.stdout)
                    self.assertEqual(read_file(self.sim.file(outcome)), b"query test\n")
                    self.forget(outcome)

    def test_decoded_parameters_reach_the_server(self):
        path = write_file(os.path.join(self.work, "p.bin"), b"p")
        result = self.client("-upload", "-f", path, "file", "-x", "a b&c=d \u00e9+", "-y", "-z", "-overwrite",
                             "yes")
        self.assertEqual(result.returncode, 0, result)
        params = self.transfers("/tovi/upload/")[-1]["params"]
        self.assertEqual((params["x"], params["y"], params["filename"]), ("a b&c=d \u00e9+", "-z", "p.bin"))

    def test_existing_name_is_refused_with_599(self):
        name = self.unique("kept.bin")
        self.store(name, b"first")
        path = write_file(os.path.join(self.work, name), b"second")
        result = self.client("-upload", "-f", path, "file")
        self.assertFailedWith(result, "0x1000304")
        self.assertNotIn(b"stored", result.stdout)
        self.assertEqual(read_file(self.sim.file(name)), b"first")
        self.assertEqual(self.transfers("/tovi/upload/")[-1]["status"], 599)

    def test_local_file_problems_stop_before_any_request(self):
        os.mkdir(os.path.join(self.work, "folder"))
        for path, code in (("missing.bin", "0x100001c"), ("folder", "0x100001d")):
            with self.subTest(path=path):
                self.assertFailedWith(self.client("-upload", "-f", path, "file"), code)
        self.assertEqual(self.transfers("/tovi/upload/"), [])

    def test_zero_bytes_and_silent_show_no_progress(self):
        empty = write_file(os.path.join(self.work, self.unique("empty.bin")), b"")
        some = write_file(os.path.join(self.work, self.unique("some.bin")), random_bytes(MIB, 2))
        cases = [
            # (file, options, whether a progress line shows)
            (some, [], True),
            (some, ["-silent"], False),
            (empty, [], False),
        ]
        for path, options, progress in cases:
            with self.subTest(path=os.path.basename(path), options=options):
                self.sim.clear_requests()
                result = self.client(*options, "-upload", "-f", path, "file", "-overwrite", "yes")
                self.assertEqual(result.returncode, 0, result)
                size = os.path.getsize(path)
                reply = b"File %s stored (%d bytes).\n" % (os.path.basename(path).encode(), size)
                if progress:
                    lines, rest = progress_lines(result.stdout)
                    self.assertEqual(rest, reply + SUCCESS)
                    self.assertTrue(lines[-1].startswith(b"Uploaded 1.00 MB of 1.00 MB [ 100.0% ] "), lines)
                else:
                    self.assertEqual(result.stdout, reply + SUCCESS)
                self.assertEqual(read_file(self.sim.file(os.path.basename(path))), read_file(path))
                request = self.transfers("/tovi/upload/")[-1]
                self.assertEqual(request["headers"]["Content-Length"], str(size))
                self.assertEqual(request["params"].get("Silent"), "true" if "-silent" in options else None)
                self.forget(os.path.basename(path))

    def test_array_errors_are_never_success(self):
        some = write_file(os.path.join(self.work, "some.bin"), random_bytes(200000, 3))
        empty = write_file(os.path.join(self.work, "empty.bin"), b"")
        text = "Zahl au\u00dferhalb des Bereichs"
        cases = [
            # (file, rule, output)
            (some, {"status": 299, "error_code": "0x1000005", "error_description": text},
             b"Operation failed. Error code: 0x1000005\n" + text.encode() + b"\n"),
            (empty, {"status": 299, "error_code": 12, "error_description": "Disk gone"},
             b"Operation failed. Error code: 0xc\nDisk gone\n"),
            # Without their headers the answers carry no code, but they still fail.
            (some, {"status": 299, "headers": []}, None),
            (empty, {"status": 298, "headers": []}, None),
        ]
        for path, rule, output in cases:
            with self.subTest(file=os.path.basename(path), rule=rule):
                self.sim.inject(dict(rule, match="/tovi/upload/"))
                result = self.client("-upload", "-f", path, "file", "-overwrite", "yes")
                self.assertEqual(result.returncode, 1, result)
                self.assertNotIn(b"stored", result.stdout)
                self.assertNotIn(SUCCESS, result.stdout)
                if output is None:
                    self.assertRegex(result.stdout, rb"Operation failed\. Error code: 0x[0-9a-f]+\n")
                else:
                    self.assertTrue(result.stdout.endswith(output), result.stdout)
                self.assertFalse(os.path.exists(self.sim.file(os.path.basename(path))))

    def test_firmware_password_round_trip(self):
        name = self.unique("fw.img")
        data = random_bytes(300000, 4)
        path = write_file(os.path.join(self.work, name), data)
        trace = os.path.join(self.temp, "trace.log")
        env = dict(self.env, RIDAVIZ_TRACE=trace)
        result = self.client("-upload", "-f", path, "firmware", stdin=self.sim.password.encode() + b"\n", env=env)
        self.assertEqual(result.returncode, 0, result)
        prompt = b"Re-enter your password to stage firmware image %s.\nPassword: " % name.encode()
        self.assertTrue(result.stdout.startswith(prompt), result.stdout)
        reply = b"Firmware image %s (%d bytes) staged; it is installed at the next restart.\n" % (
            name.encode(), len(data))
        self.assertTrue(result.stdout.endswith(reply + SUCCESS), result.stdout)
        self.assertEqual(read_file(self.sim.file(name)), data)
        first, second = self.transfers("/tovi/upload/")
        self.assertEqual((first["status"], second["status"]), (298, 200))
        self.assertNotIn("SecPasswdFirmwareAuth", first["params"])
        self.assertEqual(second["params"]["SecPasswdFirmwareAuth"], "***")
        self.assertRegex(second["query"], r"^ClientTimeUtc=\d{8}T\d{6}&ProtocolVersion=2&SecPasswdFirmwareAuth=\*\*\*"
                                          r"&action=upload&filename=" + re.escape(name) + "$")
        traced = read_file(trace)
        self.assertIn(b"SecPasswdFirmwareAuth=<masked>&action=upload", traced)
        self.assertNotIn(self.sim.password.encode(), traced)
        self.assertNotIn(self.sim.password.encode(), result.stdout.split(b"Password: ", 1)[1])

        result = self.client("-upload", "-f", path, "firmware", "-x", "1", stdin=b"not-the-password\n")
        self.assertFailedWith(result, "0x6000002")
        self.assertNotIn(b"staged", result.stdout)
        self.assertEqual(self.transfers("/tovi/upload/")[-1]["status"], 299)


class DownloadTest(TransferCase):
    NAME = "report one.bin"

    def setUp(self):
        super().setUp()
        self.data = random_bytes(MIB + 17, 5)
        self.store(self.NAME, self.data)

    def download(self, *args, **kw):
        return self.client("-download", *args, **kw)

    def test_where_the_file_lands(self):
        elsewhere = os.path.join(self.temp, "elsewhere")
        os.mkdir(elsewhere)
        cases = [
            # (file options, where it is expected relative to the work directory)
            ([], self.NAME),
            (["-d", "sub"], os.path.join("sub", self.NAME)),
            (["-d", os.path.join(self.work, "sub")], os.path.join("sub", self.NAME)),
            (["-f", "copy.bin"], "copy.bin"),
            (["-f", os.path.join("sub", "copy two.bin")], os.path.join("sub", "copy two.bin")),
            (["-f", os.path.join(elsewhere, "abs.bin")], None),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                shutil.rmtree(self.work)
                os.makedirs(os.path.join(self.work, "sub"))
                self.sim.clear_requests()
                result = self.download(*options, "file", "-name", self.NAME)
                self.assertEqual(result.returncode, 0, result)
                lines, rest = progress_lines(result.stdout)
                self.assertEqual(rest, SUCCESS)
                self.assertTrue(lines[-1].startswith(b"Downloaded 1.00 MB of 1.00 MB [ 100.0% ] "), lines)
                found = {path: content for path, content in tree(self.work).items() if content is not None}
                if expected is None:
                    self.assertEqual(found, {})
                    self.assertEqual(tree(elsewhere), {"abs.bin": self.data})
                    os.remove(os.path.join(elsewhere, "abs.bin"))
                else:
                    self.assertEqual(found, {expected: self.data})
                first, second = self.transfers("/tovi/download/")
                self.assertEqual((first["path"], first["status"]), ("/tovi/download/file", 302))
                self.assertRegex(first["query"], r"^ClientTimeUtc=\d{8}T\d{6}&ProtocolVersion=2&action=download"
                                                 r"&name=report%20one\.bin$")
                self.assertEqual((second["path"], second["sent"]), ("/tovi/download/files/report%20one.bin", self.NAME))

    def test_log_file_is_named_by_the_server(self):
        os.mkdir(os.path.join(self.work, "logs"))
        result = self.download("-d", "logs", "log", "-lines", "5")
        self.assertEqual(result.returncode, 0, result)
        (name,) = os.listdir(os.path.join(self.work, "logs"))
        self.assertRegex(name, r"^system-log-\d{8}T\d{6}\.txt$")
        self.assertEqual(read_file(os.path.join(self.work, "logs", name)), read_file(self.sim.file(name)))
        os.remove(self.sim.file(name))
        self.assertEqual(self.transfers("/tovi/download/log")[-1]["params"]["lines"], "5")

    def test_empty_file_is_created(self):
        self.store("empty.txt", b"")
        existing = write_file(os.path.join(self.work, "old.txt"), b"old content")
        for options, path in (([], "empty.txt"), (["-f", "old.txt"], "old.txt")):
            with self.subTest(options=options):
                result = self.download(*options, "file", "-name", "empty.txt")
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.stdout, SUCCESS)
                self.assertEqual(read_file(os.path.join(self.work, path)), b"")
        self.assertEqual(read_file(existing), b"")
        self.assertNoTemporaryFiles(self.work)

    def test_local_place_problems(self):
        write_file(os.path.join(self.work, "plain"), b"plain")
        cases = [
            (["-d", "missing"], "0x100001c"),
            (["-d", "plain"], "0x100001d"),
            (["-f", os.path.join("missing", "x.bin")], "0x100001e"),
            (["-f", "."], "0x100001e"),
        ]
        before = tree(self.work)
        for options, code in cases:
            with self.subTest(options=options):
                self.assertFailedWith(self.download(*options, "file", "-name", self.NAME), code)
                self.assertEqual(tree(self.work), before)

    def test_server_file_names(self):
        # The download target is answered by a redirect (to the same path) and then by the data
        # itself, so the last element of the target is the name the client takes from the final URL.
        outer = os.path.join(self.temp, "outer")
        inside = os.path.join(outer, "in")
        cases = [
            ("report%20two.txt", "report two.txt"),
            ("a+b%41", "a+bA"),
            ("%2E%2E", "0x100001c"),
            ("%2E", "0x100001c"),
            ("..%2F..%2Fescaped", "0x100001c"),
            ("a%2fb", "0x100001c"),
            ("a%5Cb", "0x100001c"),
            ("a%00b", HIDDEN),
            ("", "0x100001c"),
            ("bad%zz", "0x1000002"),
            ("bad%4", "0x1000002"),
            # An option to the next command, and names that show as other names.
            ("-rf", "0x100001c"),
            ("x%E2%80%AEtxt.exe", HIDDEN),
            ("a%E2%80%8Bb", HIDDEN),
            ("%EF%BB%BFreport", HIDDEN),
            # Names that show as nothing, or not as themselves.
            ("%20", HIDDEN),
            ("%C2%A0", HIDDEN),
            ("%E3%85%A4", HIDDEN),
            ("%E2%A0%80", HIDDEN),
            ("%20report", HIDDEN),
            ("report%20", HIDDEN),
            ("a-b%C2%ADc", HIDDEN),
            ("a%E1%A0%8Eb", HIDDEN),
            ("flag%F3%A0%81%81", HIDDEN),
            ("a%E2%80%A8b", HIDDEN),
            ("a%EF%BF%BEb", HIDDEN),
            ("%CC%81a", HIDDEN),
            # Accents, CJK, emoji and inner blanks are ordinary.
            ("re%CC%81sume%CC%81%20%E5%A0%B1%E5%91%8A%20%F0%9F%93%A6.txt",
             "re\u0301sume\u0301 \u5831\u544a \U0001f4e6.txt"),
        ]
        body = b"served under the target's name\n"
        for target, outcome in cases:
            with self.subTest(target=target):
                shutil.rmtree(outer, True)
                os.makedirs(inside)
                shutil.rmtree(self.work)
                os.mkdir(self.work)
                self.sim.clear_requests()
                self.sim.inject([{"match": "/tovi/download/", "redirect": self.sim.url},
                                 {"match": "/tovi/download/", "status": 200, "body": body.decode()}])
                result = self.download("-d", inside, target)
                first, second = self.transfers("/tovi/download/")
                self.assertEqual((first["status"], second["status"]), (307, 200))
                self.assertEqual(second["path"], "/tovi/download/" + target)
                if outcome.startswith("0x"):
                    self.assertFailedWith(result, outcome)
                    self.assertEqual(tree(outer), {"in": None})
                elif outcome == HIDDEN:
                    self.assertFailedWith(result, "0x100001c", HIDDEN_REASON)
                    self.assertEqual(tree(outer), {"in": None})
                else:
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(tree(outer), {"in": None, os.path.join("in", outcome): body})
                self.assertEqual(tree(self.work), {})
                self.assertEqual(os.listdir(self.temp).count("escaped"), 0)

    def test_entries_planted_at_the_name(self):
        """Another user plants an entry at the name the server will choose, in a directory both can
        write. A name the server chose never leaves the directory: only a regular file there is
        replaced (a hard link's other name keeps its content); anything else is refused untouched.
        Through -f the user named the place, and a link or a FIFO there is used."""
        data = b"the server's content\n"
        self.store("planted.bin", data)
        outside = os.path.join(self.temp, "outside")
        team = os.path.join(self.temp, "team")
        original = b"the victim's own file\n"
        victim = os.path.join(outside, "important.txt")
        target = os.path.join(team, "planted.bin")

        def entry(path):
            """What is at `path`, without following it."""
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                return ("link", os.readlink(path))
            if stat.S_ISREG(info.st_mode):
                return ("file", read_file(path), info.st_ino)
            return (stat.S_IFMT(info.st_mode),)

        plants = {
            "link to a file": lambda: os.symlink(victim, target),
            "link to a directory": lambda: os.symlink(os.path.join(outside, "dir"), target),
            "dangling link": lambda: os.symlink(os.path.join(outside, "missing"), target),
            "FIFO": lambda: os.mkfifo(target),
            "directory": lambda: os.mkdir(target),
            "hard link": lambda: os.link(victim, target),
            "regular file": lambda: write_file(target, b"old"),
        }
        # (plant, options, the kind named on standard error or None for a success, what the target
        # holds after (None: as planted), what the victim holds after, what the FIFO's reader got)
        chosen = ["-d", team]
        named = ["-f", target]
        cases = [
            ("link to a file", chosen, "a symbolic link", None, original, None),
            ("link to a directory", chosen, "a symbolic link", None, original, None),
            ("dangling link", chosen, "a symbolic link", None, original, None),
            ("FIFO", chosen, "a FIFO", None, original, b""),
            ("directory", chosen, "a directory", None, original, None),
            ("hard link", chosen, None, data, original, None),
            ("regular file", chosen, None, data, original, None),
            ("link to a file", named, None, None, data, None),
            ("FIFO", named, None, None, original, data),
            ("hard link", named, None, data, original, None),
            ("regular file", named, None, data, original, None),
        ]
        for plant, options, kind, after, victim_after, received in cases:
            with self.subTest(plant=plant, options=options[0]):
                shutil.rmtree(outside, True)
                shutil.rmtree(team, True)
                os.makedirs(os.path.join(outside, "dir"))
                os.mkdir(team)
                os.chmod(team, 0o2775)
                write_file(victim, original)
                plants[plant]()
                planted = entry(target)
                outside_before = tree(outside)
                reader = None
                if plant == "FIFO":
                    # A reader waits at the FIFO: it must receive nothing unless the user named it.
                    # What a writer sends (less than the pipe holds) stays there until it is read.
                    reader = os.open(target, os.O_RDONLY | os.O_NONBLOCK)
                result = self.download(*options, "file", "-name", "planted.bin")
                if reader is not None:
                    got = read_all(reader)
                    os.close(reader)
                    self.assertEqual(got, received)
                if kind is not None:
                    self.assertEqual(result.returncode, 1, result)
                    self.assertTrue(result.stdout.endswith(failed_with("0x100001e")), result.stdout)
                    self.assertEqual(result.stderr.decode(), "Not saving %s: it is %s, and a download replaces only "
                                                             "a regular file\n" % (target, kind))
                else:
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(result.stderr, b"")
                self.assertEqual(read_file(victim), victim_after)
                if victim_after == original:
                    self.assertEqual(tree(outside), outside_before)
                if after is None:
                    self.assertEqual(entry(target), planted)
                else:
                    self.assertEqual(entry(target)[:2], ("file", after))
                    self.assertNotEqual(entry(target)[2], os.stat(victim).st_ino)
                self.assertEqual(sorted(os.listdir(team)), ["planted.bin"])

    def test_failed_download_keeps_the_existing_file(self):
        os.mkdir(os.path.join(self.work, "dir"))
        cases = [
            ([], self.NAME),
            (["-d", "dir"], os.path.join("dir", self.NAME)),
            (["-f", "kept.bin"], "kept.bin"),
        ]
        for options, path in cases:
            with self.subTest(options=options):
                old = b"old content of " + path.encode()
                write_file(os.path.join(self.work, path), old)
                before = tree(self.work)
                self.sim.inject(match="/tovi/download/files/", drop_after=300000)
                result = self.download(*options, "file", "-name", self.NAME)
                self.assertFailedWith(result, "0x100000a")
                self.assertEqual(tree(self.work), before)
                self.assertNoTemporaryFiles(self.work, os.path.join(self.work, "dir"))

    def test_without_unnamed_files_a_named_temporary_file_serves(self):
        library = os.environ.get("RIDAVIZ_FAULT_LIBRARY")
        if not library:
            self.skipTest("RIDAVIZ_FAULT_LIBRARY must name the fault injection library")
        trace = os.path.join(self.temp, "trace.log")
        old = write_file(os.path.join(self.work, "kept.bin"), b"old")
        # The file system of the work directory refuses O_TMPFILE, as some do.
        # The sanitizer runtime asks to come first; here the fault library does.
        env = dict(self.env, LD_PRELOAD=os.path.abspath(library), RIDAVIZ_FAULT_ROOT=self.work, RIDAVIZ_TRACE=trace,
                   ASAN_OPTIONS=self.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        # The first open is that of the directory, the second that of the unnamed file.
        for fault in ("open:2:EOPNOTSUPP", "open:2+:EOPNOTSUPP"):
            with self.subTest(fault=fault):
                env["RIDAVIZ_FAULT"] = fault
                result = self.download("-f", "kept.bin", "file", "-name", self.NAME, env=env)
                if fault.endswith("+:EOPNOTSUPP"):
                    # Not even a named file: refused before a byte is written.
                    self.assertFailedWith(result, "0x100001e")
                    self.assertEqual(read_file(old), self.data)
                else:
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(read_file(old), self.data)
                    self.assertIn(b"a named temporary file takes its place", read_file(trace))
                self.assertEqual(os.listdir(self.work), ["kept.bin"])

    def test_array_errors_and_599(self):
        text = "Datentr\u00e4ger fehlt"
        cases = [
            ("/tovi/download/file", {"status": 299, "error_code": 12, "error_description": text},
             b"Operation failed. Error code: 0xc\n" + text.encode() + b"\n"),
            ("/tovi/download/files/", {"status": 299, "error_code": "0x1000005", "error_description": "range"},
             b"Operation failed. Error code: 0x1000005\nrange\n"),
            ("/tovi/download/files/", {"status": 299, "headers": []}, None),
            ("/tovi/download/file", {"status": 599}, failed_with("0x1000304")),
        ]
        for match, rule, output in cases:
            with self.subTest(match=match, rule=rule):
                self.sim.inject(dict(rule, match=match))
                result = self.download("file", "-name", self.NAME)
                self.assertEqual(result.returncode, 1, result)
                if output is None:
                    self.assertRegex(result.stdout, rb"Operation failed\. Error code: 0x[0-9a-f]+\n")
                else:
                    self.assertTrue(result.stdout.endswith(output), result.stdout)
                self.assertNotIn(SUCCESS, result.stdout)
                self.assertEqual(tree(self.work), {})
        # A server-side refusal of the name.
        result = self.download("file", "-name", ".hidden")
        self.assertFailedWith(result, "0x100001c")
        self.assertEqual(self.transfers("/tovi/download/")[-1]["status"], 299)

    def test_password_request_round_trip(self):
        self.sim.inject(match="/tovi/download/file", status=298, password_id="DownloadKey",
                        password_description="Schl\u00fcssel f\u00fcr den Download:")
        trace = os.path.join(self.temp, "trace.log")
        env = dict(self.env, RIDAVIZ_TRACE=trace)
        result = self.download("file", "-name", self.NAME, stdin=b"key-w0rd-7\n", env=env)
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.startswith("Schl\u00fcssel f\u00fcr den Download:\nPassword: ".encode()),
                        result.stdout)
        self.assertNotIn(b"key-w0rd-7", result.stdout + result.stderr)
        self.assertEqual(read_file(os.path.join(self.work, self.NAME)), self.data)
        asked, answered, sent = self.transfers("/tovi/download/")
        self.assertEqual((asked["status"], answered["status"], sent["status"]), (298, 302, 200))
        self.assertNotIn("SecPasswdDownloadKey", asked["params"])
        self.assertEqual(answered["params"]["SecPasswdDownloadKey"], "***")
        # The answer stays out of the redirected request.
        self.assertNotIn("Referer", sent["headers"])
        traced = read_file(trace)
        self.assertIn(b"SecPasswdDownloadKey=<masked>&action=download", traced)
        self.assertNotIn(b"key-w0rd-7", traced)
        self.assertNotIn(base64.b64encode(b"key-w0rd-7"), traced)


class ProgressTest(TransferCase):
    def check_lines(self, lines, pattern, total, final):
        """Every line fits `pattern` with `total`, the percentages never fall and fit the amounts,
        and the last line is the final one at 100 %."""
        self.assertGreaterEqual(len(lines), 2, lines)
        percents = []
        for line in lines:
            match = pattern.fullmatch(line)
            self.assertIsNotNone(match, line)
            done, shown_total, percent = match.groups()
            self.assertEqual(shown_total, total)
            percents.append(float(percent))
            self.assertAlmostEqual(float(percent), size_of(done) * 100 / size_of(total), delta=0.6)
        self.assertEqual(percents, sorted(percents))
        self.assertTrue(lines[-1].startswith(final), lines[-1])

    def test_slow_upload(self):
        path = write_file(os.path.join(self.work, self.unique("slow.bin")), random_bytes(10 * MIB, 6))
        # The server reads the body only after a pause: the client sends what the connection takes,
        # then waits.
        self.sim.inject(match="/tovi/upload/", delay=2.5)
        result = self.client("-upload", "-f", path, "file", timeout=120)
        self.assertEqual(result.returncode, 0, result)
        lines, rest = progress_lines(result.stdout)
        self.check_lines(lines, UPLOAD_LINE, b"10.00 MB", b"Uploaded 10.00 MB of 10.00 MB [ 100.0% ] ")
        self.assertEqual(rest, b"File %s stored (%d bytes).\n" % (os.path.basename(path).encode(), 10 * MIB) + SUCCESS)
        os.remove(self.sim.file(os.path.basename(path)))

    def test_slow_download(self):
        name = self.unique("slow.bin")
        data = random_bytes(3 * MIB, 7)
        self.store(name, data)
        self.sim.inject(match="/tovi/download/files/", pieces=256 * 1024, piece_delay=0.2)
        result = self.client("-download", "file", "-name", name, timeout=120)
        self.assertEqual(result.returncode, 0, result)
        lines, rest = progress_lines(result.stdout)
        self.check_lines(lines, DOWNLOAD_LINE, b"3.00 MB", b"Downloaded 3.00 MB of 3.00 MB [ 100.0% ] ")
        self.assertEqual(rest, SUCCESS)
        self.assertEqual(read_file(os.path.join(self.work, name)), data)

    def test_download_of_unknown_size(self):
        # A chunked answer announces no size (its Content-Length is overruled by the encoding).
        name = self.unique("chunked.bin")
        self.store(name, b"stored, not sent")
        data = random_bytes(400 * 1024, 8)
        encoded = b"".join(b"%x\r\n%s\r\n" % (len(data[i:i + 8192]), data[i:i + 8192])
                           for i in range(0, len(data), 8192)) + b"0\r\n\r\n"
        self.sim.inject(match="/tovi/download/files/", headers=[["Transfer-Encoding", "chunked"]],
                        body_hex=encoded.hex(), pieces=40 * 1024, piece_delay=0.25)
        result = self.client("-download", "file", "-name", name, timeout=120)
        self.assertEqual(result.returncode, 0, result)
        lines, rest = progress_lines(result.stdout)
        self.assertEqual(rest, SUCCESS)
        self.assertGreaterEqual(len(lines), 2, lines)
        for line in lines[:-1]:
            self.assertRegex(line, SHORT_DOWNLOAD_LINE.pattern + b"$")
            self.assertNotIn(b" of ", line)
        self.assertTrue(lines[-1].startswith(b"Downloaded 400.00 KB of 400.00 KB [ 100.0% ] "), lines[-1])
        self.assertEqual(read_file(os.path.join(self.work, name)), data)


class HelpTest(TransferCase):
    def served(self, path):
        """The text the simulator serves at `path`, fetched directly."""
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        request = urllib.request.Request(self.sim.url + path)
        credentials = base64.b64encode(("%s:%s" % (self.sim.user, self.sim.password)).encode()).decode()
        request.add_header("Authorization", "Basic " + credentials)
        with opener.open(request, timeout=30) as answer:
            return answer.read()

    def test_help_forms_print_the_server_text(self):
        cases = [
            (["-upload", "-h"], "/tovi/upload/internal_upload_help/"),
            (["-upload", "-?"], "/tovi/upload/internal_upload_help/"),
            (["-upload", "file", "-h"], "/tovi/upload/internal_upload_help/file"),
            (["-upload", "firmware", "--he"], "/tovi/upload/internal_upload_help/firmware"),
            (["-download", "-help"], "/tovi/download/internal_download_help/"),
            (["-download", "file", "--help"], "/tovi/download/internal_download_help/file"),
            (["-download", "log", "-hel"], "/tovi/download/internal_download_help/log"),
        ]
        for args, path in cases:
            with self.subTest(args=args):
                text = self.served(path)
                self.assertGreater(len(text), 40)
                self.sim.clear_requests()
                result = self.client(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, text, b""))
                (request,) = self.sim.requests()
                self.assertEqual((request["method"], request["path"], request["query"]), ("GET", path, ""))
        self.assertEqual(os.listdir(self.work), [])

    def test_help_of_an_unknown_target(self):
        result = self.client("-download", "nosuch", "-h")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(b"Operation failed. Error code: 0x1000300\n"), result.stdout)


class FaultTest(TransferCase):
    def test_server_that_stops_sending_meets_the_time_out(self):
        name = self.unique("stalled.bin")
        self.store(name, random_bytes(MIB, 9))
        upload = write_file(os.path.join(self.work, "up.bin"), random_bytes(MIB, 10))
        cases = [
            # (rule, switch)
            ({"match": "/tovi/download/file", "delay": 8}, ["-download", "file", "-name", name]),
            ({"match": "/tovi/download/files/", "pieces": 65536, "piece_delay": 8},
             ["-download", "file", "-name", name]),
            ({"match": "/tovi/upload/", "delay": 8}, ["-upload", "-f", upload, "file", "-filename", name + ".up"]),
        ]
        for rule, switch in cases:
            with self.subTest(rule=rule):
                self.sim.inject(rule)
                result = self.client("-t", "1", *switch, timeout=30)
                self.assertFailedWith(result, "0x3")
                self.assertEqual(sorted(os.listdir(self.work)), ["up.bin"])
        self.assertFalse(os.path.exists(self.sim.file(name + ".up")))

    def upload_while_changing(self, size, change):
        """Starts an upload of a sparse file of `size` bytes that the server reads only after a pause,
        calls `change(path)` once the client has the file open, and returns (the completed process,
        the upload's request log entry)."""
        name = self.unique("changing.bin")
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.truncate(size)
        self.sim.inject(match="/tovi/upload/", delay=2)
        process = subprocess.Popen([CLIENT, *self.sim.client_args(), "-noHeader", "-upload", "-f", path, "file"],
                                   env=self.env, cwd=self.work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            wait_for(lambda: holds_open(process.pid, path) or process.poll() is not None)
            change(path)
            out, err = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        result = subprocess.CompletedProcess(process.args, process.returncode, out, err)
        entry = wait_for(lambda: ([r for r in self.transfers("/tovi/upload/") if "status" in r] or [None])[-1])
        self.forget(name)
        return result, entry, name

    def test_file_that_shrinks_during_upload(self):
        def shrink(path):
            os.truncate(path, 32 * MIB)

        result, entry, name = self.upload_while_changing(64 * MIB, shrink)
        self.assertEqual(result.returncode, 1, result)
        self.assertRegex(result.stdout, rb"Operation failed\. Error code: 0x[0-9a-f]+\n")
        self.assertNotIn(SUCCESS, result.stdout)
        self.assertEqual(entry["headers"]["Content-Length"], str(64 * MIB))
        self.assertIsNone(entry["status"])
        self.assertLessEqual(entry["body_bytes"], 32 * MIB)
        self.assertFalse(os.path.exists(self.sim.file(name)))

    def test_file_that_grows_during_upload(self):
        def grow(path):
            with open(path, "ab") as f:
                f.write(b"\xff" * MIB)

        result, entry, name = self.upload_while_changing(4 * MIB, grow)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(entry["headers"]["Content-Length"], str(4 * MIB))
        self.assertEqual(entry["body_bytes"], 4 * MIB)
        self.assertEqual(read_file(self.sim.file(name)), bytes(4 * MIB))

    def test_full_disk(self):
        unshare = shutil.which("unshare")
        if os.geteuid() != 0 or not unshare:
            self.skipTest("mounting a small file system needs root and unshare")
        disk = os.path.join(self.temp, "disk")
        os.mkdir(disk)
        probe = subprocess.run([unshare, "-m", "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % probe.stderr.decode(errors="replace").strip())
        name = self.unique("big.bin")
        self.store(name, random_bytes(3 * MIB, 11))
        listing = os.path.join(self.temp, "listing")
        kept = os.path.join(self.temp, "kept")
        # The file system lives in a private mount namespace and goes with it; what is left on it is
        # recorded before the namespace ends.
        script = ('disk=$1 name=$2 listing=$3 kept=$4; shift 4; '
                  'mount -t tmpfs -o size=1m tmpfs "$disk" && printf old > "$disk/$name" || exit 99; '
                  '"$@"; status=$?; ls -A "$disk" > "$listing"; cat "$disk/$name" > "$kept"; exit $status')
        result = subprocess.run(
            [unshare, "-m", "sh", "-c", script, "sh", disk, name, listing, kept,
             CLIENT, *self.sim.client_args(), "-noHeader", "-download", "-d", disk, "file", "-name", name],
            env=self.env, cwd=self.work, capture_output=True, timeout=60)
        self.assertNotEqual(result.returncode, 99, result)
        self.assertFailedWith(result, "0x100000a")
        self.assertEqual(read_file(listing), name.encode() + b"\n")
        self.assertEqual(read_file(kept), b"old")
        # The same download where there is room.
        result = self.client("-download", "file", "-name", name)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(os.path.join(self.work, name)), read_file(self.sim.file(name)))


class HttpsTransferTest(TransferCase):
    https = True

    def test_upload_and_download_over_https(self):
        data = random_bytes(2 * MIB + 3, 12)
        name = self.unique("secure.bin")
        write_file(os.path.join(self.work, name), data)
        result = self.client("-sslPolicy", "accept", "-upload", "-f", name, "file")
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith(b"File %s stored (%d bytes).\n" % (name.encode(), len(data)) + SUCCESS))
        self.assertEqual(read_file(self.sim.file(name)), data)
        os.remove(os.path.join(self.work, name))
        result = self.client("-sslPolicy", "accept", "-download", "-d", ".", "file", "-name", name)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(os.path.join(self.work, name)), data)
        self.assertTrue(all(r["tls"] for r in self.sim.requests()))
        self.assertEqual([r["status"] for r in self.sim.requests()], [200, 302, 200])
        os.remove(self.sim.file(name))


if __name__ == "__main__":
    unittest.main()
