#!/usr/bin/env python3
"""The simulator driven over HTTP(S) with http.client, raw sockets and the curl command line:
commands and their dialogues, authentication, uploads, downloads, help texts, the request log,
fault injection, HTTPS and the process's life."""

import base64
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402
from support import (  # noqa: E402
    Simulator,
    chunk_stream,
    code_text,
    command,
    connect,
    exchange,
    make_certificate,
    raw_exchange,
    request_stream,
    start_simulator,
)

import injection  # noqa: E402

OK = 0
OBJECT_NOT_FOUND = 0x1000300
INCOMPLETE = 0x13FFFFE


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def unb64(text):
    return base64.b64decode(text).decode("utf-8")


def upload(simulator, target, data, **parameters):
    query = "&".join(
        "%s=%s" % (k, v) for k, v in {"ProtocolVersion": "2", "action": "upload", **parameters}.items()
    )
    return exchange(simulator, "PUT", "/tovi/upload/%s?%s" % (target, query), data)


class CommandTest(unittest.TestCase):
    """Commands that change nothing, against one simulator."""

    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls)

    def test_show_answers_data_then_a_result(self):
        answer = command(self.sim, "/net/if show")
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.names(), ["DATA", "RESULT"])
        self.assertRegex(answer.data(), r"^Name +Role +Link +Speed +MTU +Address +Netmask\n-+ ")
        self.assertIn("eth0  mgmt", answer.data())
        self.assertEqual(answer.result(), {"Code": "0", "Description": "Operation completed successfully."})

    def test_every_object_shows(self):
        for path in ("/sys/general", "/sys/log", "/net/if", "/stor/disk", "/stor/pool"):
            with self.subTest(path=path):
                answer = command(self.sim, path + " show")
                self.assertEqual(answer.result()["Code"], "0")
                self.assertTrue(answer.data())
        self.assertRegex(command(self.sim, "/sys/general show").data(), r"(?m)^Firmware Version: +\d")
        self.assertIn("pool0  raid6", command(self.sim, "/stor/pool").data())

    def test_csv_output_and_help(self):
        self.assertTrue(
            command(self.sim, "/stor/disk show -output csv").data().startswith("Slot,Serial,Type,Size")
        )
        self.assertIn("/stor/pool", command(self.sim, "help").data())
        self.assertIn("delete", command(self.sim, "/stor/pool -help").data())
        self.assertIn("-disks <number>", command(self.sim, "/stor/pool create -help").data())

    def test_failures_answer_their_codes_and_texts(self):
        cases = [
            ("/nope show", OBJECT_NOT_FOUND),
            ("nope", OBJECT_NOT_FOUND),
            ("/net/if frob", 0x1),
            ("/net/if show -mtu 5", 0x1000017),
            ("/net/if -name", 0x1000017),
            ("/net/if show -name eth9", OBJECT_NOT_FOUND),
            ("/net/if set -name eth1 -address 1.2.3", 0x5),
            ("/stor/pool create -name p -disks x", 0x1000004),
            ("/stor/pool create -name p -disks 999", 0x1000005),
            ("/stor/pool create -name p -disks", 0x1000003),
            ("/stor/pool create -disks 4", 0x1000019),
            ("/stor/pool create -name pool0 -disks 4", 0x4),
            ("/stor/pool create -name p -disks 3 -raid raid6", 0x5),
            ("/stor/pool create -name p -disks 8", 0x4),
            ("/stor/pool show -output xml", 0x1000006),
            ("/sys/general set -name a -name b", 0x1000007),
            ("/sys/general set", 0x1000019),
        ]
        for text, code in cases:
            with self.subTest(command=text):
                answer = command(self.sim, text)
                self.assertEqual(answer.result(), {"Code": str(code), "Description": code_text(code)})

    def test_unsupported_syntax(self):
        for syntax in ("Other", "Keld:2"):
            with self.subTest(syntax=syntax):
                answer = support.exchange(
                    self.sim, "POST", "/tovi/cli", request_stream("/net/if show", syntax)
                )
                self.assertEqual(answer.result()["Code"], str(0x1000016))
        self.assertEqual(command(self.sim, "/net/if show", syntax="keld:1").result()["Code"], "0")

    def test_quoted_arguments(self):
        answer = command(self.sim, '/stor/pool create -name "a b" -disks 4')
        self.assertEqual(answer.result()["Code"], str(0x5))
        self.assertIn("A pool name is", answer.data())

    def test_command_time_only_when_asked(self):
        self.assertEqual(
            command(self.sim, "/net/if show", CmdTime="true").names(), ["DATA", "EXTRA_OUT", "RESULT"]
        )
        self.assertRegex(
            command(self.sim, "/net/if show", CmdTime="true").parameters("EXTRA_OUT")["CmdTime"],
            r"^\d+\.\d{3}$",
        )
        self.assertNotIn("EXTRA_OUT", command(self.sim, "/net/if show").names())

    def test_log_times_follow_the_client_offset(self):
        self.assertRegex(
            command(self.sim, "/sys/log show -lines 2").data(), r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC  "
        )
        data = command(self.sim, "/sys/log show -lines 2", **{"-GMTOFF": "-12600"}).data()
        self.assertRegex(data, r"^\S+ \S+ UTC-03:30  ")
        self.assertEqual(len(data.splitlines()), 2)

    def test_long_listing_arrives_in_several_data_chunks(self):
        answer = command(self.sim, "/sys/log show -lines 1200 -level warning")
        self.assertEqual(answer.names(), ["DATA", "DATA", "DATA", "RESULT"])
        lines = answer.data().splitlines()
        self.assertEqual(len(lines), 1200)
        self.assertTrue(all("WARNING" in line for line in lines))

    def test_bad_request_streams(self):
        for body in (
            b"",
            b"DATA 5\r\nhello\r\n",
            b"COMMAND_LINE 3\r\nCMD\r\n",
            chunk_stream.write_parameter_chunk("COMMAND_LINE", {"CMD": "/net/if show"}),
            b"garbage",
        ):
            with self.subTest(body=body):
                self.assertEqual(exchange(self.sim, "POST", "/tovi/cli", body).status, 400)

    def test_methods_and_paths(self):
        self.assertEqual(exchange(self.sim, "GET", "/tovi/cli").status, 405)
        self.assertEqual(exchange(self.sim, "GET", "/tovi/upload/file").status, 405)
        self.assertEqual(exchange(self.sim, "PUT", "/tovi/download/file", b"x").status, 405)
        self.assertEqual(exchange(self.sim, "GET", "/other").status, 404)

    def test_one_connection_carries_a_dialogue(self):
        connection = connect(self.sim)
        self.addCleanup(connection.close)
        command(self.sim, "/net/if show", connection=connection)
        first = self.sim.last_request()
        command(
            self.sim,
            "/stor/pool delete -name pool0",
            connection=connection,
            ConfirmInput="no",
            ConfirmContext="pool-delete:pool0",
        )
        second = self.sim.last_request()
        self.assertEqual(second["connection"], first["connection"])
        self.assertEqual(second["connection_request"], first["connection_request"] + 1)

    def test_request_log_records_what_arrived(self):
        self.sim.clear_requests()
        command(
            self.sim, "/net/if show", CmdTime="true", ClientTimeUtc="20240131T235959", **{"-GMTOFF": "19800"}
        )
        (entry,) = self.sim.requests()
        self.assertEqual(entry["method"], "POST")
        self.assertEqual(entry["path"], "/tovi/cli")
        self.assertEqual(entry["chunks"], ["COMMAND_LINE", "EXTRA_IN"])
        self.assertEqual(entry["command"], {"CMD": "/net/if show", "SYNTAX": "Keld", "SYNTAXVER": "1"})
        self.assertEqual(
            entry["extra_in"],
            {
                "CmdTime": "true",
                "ClientTimeUtc": "20240131T235959",
                "-GMTOFF": "19800",
                "ProtocolVersion": "2",
            },
        )
        self.assertTrue(entry["authorization"])
        self.assertEqual(entry["headers"]["Authorization"], "***")
        self.assertEqual((entry["user"], entry["authenticated"], entry["status"]), ("admin", True, 200))
        self.assertEqual(entry["reply"], {"kind": "result", "code": 0})


class AuthenticationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls, users=[("admin", "Password123!"), ("operator", "s3cret=:x")])

    def test_wrong_credentials_get_403(self):
        body = request_stream("/net/if show", ProtocolVersion="2")
        cases = [
            ("admin", "wrong", True),
            ("nobody", "Password123!", True),
            ("admin", "", True),
            (None, None, False),
        ]
        for user, password, sent in cases:
            with self.subTest(user=user, password=password):
                connection = connect(self.sim)
                headers = {"Authorization": support.authorization(user, password)} if sent else {}
                connection.request("POST", "/tovi/cli", body, headers)
                response = connection.getresponse()
                response.read()
                connection.close()
                self.assertEqual(response.status, 403)
                entry = self.sim.last_request()
                self.assertEqual(entry["authorization"], sent)
                self.assertFalse(entry.get("authenticated", False))

    def test_every_configured_user_logs_in(self):
        self.assertEqual(
            exchange(
                self.sim,
                "POST",
                "/tovi/cli",
                request_stream("/net/if show"),
                user="operator",
                password="s3cret=:x",
            ).status,
            200,
        )

    def test_transfers_and_help_need_credentials_too(self):
        for method, path in (
            ("PUT", "/tovi/upload/file?filename=x"),
            ("GET", "/tovi/download/log"),
            ("GET", "/tovi/download/internal_download_help/"),
            ("POST", "/simulator/inject"),
        ):
            with self.subTest(path=path):
                self.assertEqual(exchange(self.sim, method, path, b"{}", password="wrong").status, 403)


class DialogueTest(unittest.TestCase):
    """Commands that change the system: a fresh simulator each."""

    def setUp(self):
        self.sim = start_simulator(self)

    def pools(self):
        return command(self.sim, "/stor/pool show -output csv").data()

    def test_delete_asks_a_confirmation_first(self):
        answer = command(self.sim, "/stor/pool delete -name pool0")
        self.assertEqual(answer.names(), ["CONFIRM"])
        confirm = answer.parameters("CONFIRM")
        self.assertEqual(confirm["ValidInput"], "yes|no")
        self.assertEqual(confirm["Context"], "pool-delete:pool0")
        self.assertTrue(confirm["Description"].endswith("(yes|no): "))
        self.assertIn("pool0", self.pools())

        for wrong_context in ("pool-delete:other", ""):
            answer = command(
                self.sim, "/stor/pool delete -name pool0", ConfirmInput="yes", ConfirmContext=wrong_context
            )
            self.assertEqual(answer.names(), ["CONFIRM"])

        answer = command(
            self.sim, "/stor/pool delete -name pool0", ConfirmInput="No", ConfirmContext=confirm["Context"]
        )
        self.assertEqual(answer.result()["Code"], str(INCOMPLETE))
        self.assertIn("pool0", self.pools())

        answer = command(
            self.sim, "/stor/pool delete -name pool0", ConfirmInput="YES", ConfirmContext=confirm["Context"]
        )
        self.assertEqual(answer.result()["Code"], "0")
        self.assertNotIn("pool0", self.pools())

    def test_silent_forces_the_deletion(self):
        self.assertEqual(
            command(self.sim, "/stor/pool delete -name pool0", Silent="true").result()["Code"], "0"
        )
        self.assertNotIn("pool0", self.pools())

    def test_encrypted_pool_dialogues(self):
        create = "/stor/pool create -name vault -raid raid10 -disks 4 -encrypt yes"
        answer = command(self.sim, create)
        self.assertEqual(answer.names(), ["PASSWORD_REQUEST"])
        self.assertEqual(answer.parameters("PASSWORD_REQUEST")["SecurePasswordRequestId"], "PoolPassphrase")
        self.assertIn("SecurePasswordRequestConfirmation", answer.parameters("PASSWORD_REQUEST"))
        self.assertEqual(
            command(self.sim, create, SecPasswdPoolPassphrase="short").result()["Code"], str(0x5)
        )
        self.assertEqual(
            command(self.sim, create, SecPasswdPoolPassphrase="correct horse").result()["Code"], "0"
        )
        self.assertIn("vault,raid10,4,7.68 TB,0.00 TB,7.68 TB,yes,online", self.pools())
        with open(os.path.join(self.sim.directory, "state.json"), encoding="utf-8") as f:
            self.assertNotIn("correct horse", f.read())

        delete = "/stor/pool delete -name vault"
        confirmed = {"ConfirmInput": "yes", "ConfirmContext": "pool-delete:vault"}
        answer = command(self.sim, delete, **confirmed)
        self.assertEqual(answer.names(), ["PASSWORD_REQUEST"])
        self.assertNotIn("SecurePasswordRequestConfirmation", answer.parameters("PASSWORD_REQUEST"))
        answer = command(self.sim, delete, SecPasswdPoolPassphrase="wrong one", **confirmed)
        self.assertEqual(answer.result()["Code"], str(0x6000002))
        answer = command(self.sim, delete, SecPasswdPoolPassphrase="correct horse", **confirmed)
        self.assertEqual(answer.result()["Code"], "0")
        last = self.sim.last_request()["extra_in"]
        self.assertNotIn("vault", self.pools())
        self.assertEqual(
            last,
            {
                "ProtocolVersion": "2",
                "ConfirmInput": "yes",
                "ConfirmContext": "pool-delete:vault",
                "SecPasswdPoolPassphrase": "***",
            },
        )
        with open(self.sim.request_log, encoding="utf-8") as f:
            self.assertNotIn("correct horse", f.read())

    def test_old_protocol_cannot_be_asked_for_a_password(self):
        answer = command(self.sim, "/stor/pool create -name v -disks 4 -encrypt yes", ProtocolVersion="1")
        self.assertEqual(answer.result()["Code"], str(0x1000022))

    def test_settings_persist_across_a_restart(self):
        self.assertEqual(command(self.sim, '/sys/general set -location "Room 5"').result()["Code"], "0")
        self.assertEqual(command(self.sim, "/net/if set -name eth1 -mtu 1500").result()["Code"], "0")
        self.assertEqual(self.sim.stop(), 0)
        self.sim.start()
        self.assertRegex(command(self.sim, "/sys/general show").data(), r"(?m)^Location: +Room 5$")
        self.assertRegex(
            command(self.sim, "/net/if show -name eth1").data(), r"eth1 +data +up +25 Gb/s +1500 "
        )


class TransferTest(unittest.TestCase):
    def setUp(self):
        self.sim = start_simulator(self)

    def test_upload_is_stored_byte_identical(self):
        data = os.urandom(3 * 1024 * 1024 + 17)
        answer = upload(self.sim, "file", data, filename="disk.img", mode="full")
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.body, b"File disk.img stored (%d bytes).\n" % len(data))
        with open(self.sim.file("disk.img"), "rb") as f:
            self.assertEqual(f.read(), data)
        entry = self.sim.last_request()
        self.assertEqual(
            (entry["method"], entry["path"], entry["stored"], entry["body_bytes"]),
            ("PUT", "/tovi/upload/file", "disk.img", len(data)),
        )
        self.assertEqual(
            entry["params"],
            {"ProtocolVersion": "2", "action": "upload", "filename": "disk.img", "mode": "full"},
        )
        self.assertEqual(entry["query"], "ProtocolVersion=2&action=upload&filename=disk.img&mode=full")
        self.assertEqual(os.listdir(self.sim.files), ["disk.img"])

    def test_empty_upload_and_encoded_name(self):
        self.assertEqual(upload(self.sim, "file", b"", filename="report%20one.txt").status, 200)
        self.assertEqual(os.path.getsize(self.sim.file("report one.txt")), 0)

    def test_existing_file_needs_overwrite(self):
        self.assertEqual(upload(self.sim, "file", b"one", filename="a.txt").status, 200)
        self.assertEqual(upload(self.sim, "file", b"two", filename="a.txt").status, 599)
        self.assertEqual(upload(self.sim, "file", b"three", filename="a.txt", overwrite="yes").status, 200)
        with open(self.sim.file("a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"three")

    def test_refused_uploads(self):
        cases = [
            ("nope", {"filename": "a"}, 404, None),
            ("file", {"filename": "a", "action": "verify"}, 299, 0x1),
            ("file", {}, 299, 0x1000019),
            ("file", {"filename": "..%2Fescape"}, 299, 0x100001C),
            ("file", {"filename": ".hidden"}, 299, 0x100001C),
            ("file", {"filename": "a%5Cb"}, 299, 0x100001C),
        ]
        for target, parameters, status, code in cases:
            with self.subTest(target=target, parameters=parameters):
                answer = upload(self.sim, target, b"data", **parameters)
                self.assertEqual(answer.status, status)
                if code is not None:
                    self.assertEqual(answer.headers["ErrorCode"], str(code))
                    self.assertEqual(unb64(answer.headers["ErrorDescription"]), code_text(code))
        self.assertEqual(os.listdir(self.sim.files), [])
        self.assertFalse(os.path.exists(os.path.join(self.sim.directory, "escape")))

    def test_firmware_asks_for_the_password(self):
        answer = upload(self.sim, "firmware", b"image", filename="fw.bin")
        self.assertEqual(answer.status, 298)
        self.assertEqual(unb64(answer.headers["SecPasswd"]), "FirmwareAuth")
        self.assertEqual(
            unb64(answer.headers["SecPasswdDescription"]),
            "Re-enter your password to stage firmware image fw.bin.",
        )
        self.assertNotIn("SecPasswdRequestConfirmation", answer.headers)
        self.assertFalse(os.path.exists(self.sim.file("fw.bin")))

        answer = upload(
            self.sim, "firmware", b"image", filename="fw.bin", SecPasswdFirmwareAuth="Bad-Pass-77"
        )
        self.assertEqual((answer.status, answer.headers["ErrorCode"]), (299, str(0x6000002)))
        answer = upload(
            self.sim, "firmware", b"image", filename="fw.bin", SecPasswdFirmwareAuth="Password123%21"
        )
        self.assertEqual(answer.status, 200)
        self.assertIn(b"fw.bin (5 bytes) staged", answer.body)

        entry = self.sim.last_request()
        self.assertEqual(entry["params"]["SecPasswdFirmwareAuth"], "***")
        self.assertIn("SecPasswdFirmwareAuth=***", entry["query"])
        with open(self.sim.request_log, encoding="utf-8") as f:
            log = f.read()
        self.assertNotIn("Password123", log)
        self.assertNotIn("Bad-Pass-77", log)

    def test_download_through_the_redirect(self):
        data = os.urandom(2 * 1024 * 1024 + 3)
        upload(self.sim, "file", data, filename="report%20one.txt")
        answer = exchange(
            self.sim, "GET", "/tovi/download/file?ProtocolVersion=2&action=download&name=report%20one.txt"
        )
        self.assertEqual(answer.status, 302)
        location = answer.headers["Location"]
        self.assertEqual(location, self.sim.url + "/tovi/download/files/report%20one.txt")
        answer = exchange(self.sim, "GET", location[len(self.sim.url) :])
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.headers["Content-Length"], str(len(data)))
        self.assertEqual(answer.body, data)
        self.assertEqual(self.sim.last_request()["sent"], "report one.txt")

    def test_log_download_has_a_server_chosen_name(self):
        answer = exchange(self.sim, "GET", "/tovi/download/log?lines=5")
        self.assertEqual(answer.status, 302)
        name = answer.headers["Location"].rsplit("/", 1)[1]
        self.assertRegex(name, r"^system-log-\d{8}T\d{6}\.txt$")
        body = exchange(self.sim, "GET", "/tovi/download/files/" + name).body.decode()
        self.assertEqual(len(body.splitlines()), 5)

    def test_refused_downloads(self):
        upload(self.sim, "file", b"x", filename="a")
        cases = [
            ("/tovi/download/nope", 404, None),
            ("/tovi/download/file?name=missing", 404, None),
            ("/tovi/download/file", 299, 0x1000019),
            ("/tovi/download/file?name=a&action=delete", 299, 0x1),
            ("/tovi/download/file?name=..%2Fstate.json", 299, 0x100001C),
            ("/tovi/download/log?lines=0", 299, 0x1000005),
            ("/tovi/download/files/..%2Fstate.json", 404, None),
            ("/tovi/download/files/", 404, None),
            ("/tovi/download/files/missing", 404, None),
        ]
        for path, status, code in cases:
            with self.subTest(path=path):
                answer = exchange(self.sim, "GET", path)
                self.assertEqual(answer.status, status)
                if code is not None:
                    self.assertEqual(answer.headers["ErrorCode"], str(code))

    def test_help_texts(self):
        cases = [
            ("/tovi/upload/internal_upload_help/", "Upload targets:\n"),
            ("/tovi/upload/internal_upload_help/file", "-upload -f <file_path> file"),
            ("/tovi/upload/internal_upload_help/firmware", "-upload -f <file_path> firmware"),
            ("/tovi/download/internal_download_help/", "Download targets:\n"),
            (
                "/tovi/download/internal_download_help/log",
                "-download [{-d <directory> | -f <file_path>}] log",
            ),
        ]
        for path, start in cases:
            with self.subTest(path=path):
                answer = exchange(self.sim, "GET", path)
                self.assertEqual(
                    (answer.status, answer.headers["Content-Type"]), (200, "text/plain; charset=utf-8")
                )
                self.assertTrue(answer.body.decode().startswith(start), answer.body)
        self.assertEqual(exchange(self.sim, "GET", "/tovi/upload/internal_upload_help/nope").status, 404)

    def test_upload_without_length_is_refused(self):
        request = (
            b"PUT /tovi/upload/file?filename=a HTTP/1.1\r\nHost: x\r\nAuthorization: "
            + support.authorization("admin", "Password123!").encode()
            + b"\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
        )
        self.assertTrue(raw_exchange(self.sim, request).startswith(b"HTTP/1.1 411 "))

    def test_expect_continue_is_answered_only_when_the_body_is_wanted(self):
        def put(password, body):
            head = (
                "PUT /tovi/upload/file?filename=c.bin HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n"
                "Content-Length: %d\r\nExpect: 100-continue\r\n\r\n"
                % (support.authorization("admin", password), len(body))
            ).encode()
            with socket.create_connection((self.sim.host, self.sim.port), timeout=30) as sock:
                sock.sendall(head)
                first = sock.recv(65536)
                if first.startswith(b"HTTP/1.1 100 "):
                    sock.sendall(body)
                    first += sock.recv(65536)
                return first

        refused = put("wrong", b"x" * 5000)
        self.assertTrue(refused.startswith(b"HTTP/1.1 403 "), refused)
        self.assertIn(b"Connection: close", refused)
        stored = put("Password123!", b"y" * 5000)
        self.assertTrue(stored.startswith(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 "), stored)
        with open(self.sim.file("c.bin"), "rb") as f:
            self.assertEqual(f.read(), b"y" * 5000)

    def test_large_transfers_are_streamed(self):
        size = 256 * 1024 * 1024
        block = os.urandom(1024 * 1024)

        class Body:
            def __init__(self):
                self.left = size

            def read(self, count):
                piece = block[: min(count, len(block), self.left)]
                self.left -= len(piece)
                return piece

        connection = connect(self.sim)
        self.addCleanup(connection.close)
        connection.putrequest("PUT", "/tovi/upload/file?filename=big.bin")
        connection.putheader("Authorization", support.authorization("admin", "Password123!"))
        connection.putheader("Content-Length", str(size))
        connection.endheaders()
        body = Body()
        while piece := body.read(1024 * 1024):
            connection.send(piece)
        response = connection.getresponse()
        response.read()
        self.assertEqual(response.status, 200)
        self.assertEqual(os.path.getsize(self.sim.file("big.bin")), size)

        connection.request(
            "GET",
            "/tovi/download/files/big.bin",
            headers={"Authorization": support.authorization("admin", "Password123!")},
        )
        response = connection.getresponse()
        received = 0
        while piece := response.read(1024 * 1024):
            self.assertEqual(piece, block[: len(piece)]) if received == 0 else None
            received += len(piece)
        self.assertEqual(received, size)
        with open("/proc/%d/status" % self.sim.pid) as f:
            peak = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) * 1024
        self.assertLess(peak, size // 2, "the simulator held the transfer in memory")


class InjectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls)
        upload(cls.sim, "file", b"0123456789" * 10, filename="hundred.txt")

    def setUp(self):
        self.sim.clear_injections()

    def test_status_applies_once(self):
        self.assertEqual(self.sim.inject(status=503, match="/tovi/cli"), 1)
        self.assertEqual(command(self.sim, "/net/if show").status, 503)
        self.assertEqual(self.sim.last_request()["injected"], {"status": 503, "match": "/tovi/cli"})
        self.assertEqual(command(self.sim, "/net/if show").status, 200)

    def test_rejected_requests_leave_the_rules(self):
        self.sim.inject(status=503)
        self.assertEqual(exchange(self.sim, "GET", "/tovi/download/log", password="wrong").status, 403)
        self.assertEqual(command(self.sim, "/net/if show").status, 503)

    def test_times_skip_match_and_method(self):
        self.sim.inject(
            [
                {"status": 500, "skip": 1, "times": 2},
                {"status": 404, "match": "/tovi/upload/"},
                {"status": 405, "method": "PUT"},
            ]
        )
        statuses = [command(self.sim, "/net/if show").status for _ in range(4)]
        self.assertEqual(statuses, [200, 500, 500, 200])
        self.assertEqual(exchange(self.sim, "GET", "/tovi/download/internal_download_help/").status, 200)
        self.assertEqual(upload(self.sim, "file", b"x", filename="y").status, 404)
        self.assertEqual(upload(self.sim, "file", b"x", filename="y").status, 405)
        self.assertEqual(self.sim.clear_injections(), 0)

    def test_array_answers_carry_their_headers(self):
        self.sim.inject(
            status=298, password_id="Key7", password_description="Enter key 7:", password_confirmation=True
        )
        answer = exchange(self.sim, "GET", "/tovi/download/files/hundred.txt")
        self.assertEqual((answer.status, answer.body), (298, b""))
        self.assertEqual(unb64(answer.headers["SecPasswd"]), "Key7")
        self.assertEqual(unb64(answer.headers["SecPasswdDescription"]), "Enter key 7:")
        self.assertIn("SecPasswdRequestConfirmation", answer.headers)

        self.sim.inject(status=299, error_code=12, error_description="Disk full \u2013 retry")
        answer = exchange(self.sim, "GET", "/tovi/download/files/hundred.txt")
        self.assertEqual((answer.status, answer.headers["ErrorCode"]), (299, "12"))
        self.assertEqual(unb64(answer.headers["ErrorDescription"]), "Disk full \u2013 retry")

        self.sim.inject(status=299, error_code="0x1000300")
        self.assertEqual(exchange(self.sim, "GET", "/tovi/cli").headers["ErrorCode"], str(0x1000300))

    def test_raw_headers_replace_the_array_headers(self):
        self.sim.inject(status=299, headers=[["ErrorCode ", "12"], ["ErrorDescription", ""]])
        request = (
            b"GET /tovi/download/files/hundred.txt HTTP/1.1\r\nHost: x\r\nAuthorization: "
            + support.authorization("admin", "Password123!").encode()
            + b"\r\nConnection: close\r\n\r\n"
        )
        answer = raw_exchange(self.sim, request)
        self.assertTrue(answer.startswith(b"HTTP/1.1 299 Array Error\r\n"), answer)
        self.assertIn(b"\r\nErrorCode : 12\r\nErrorDescription: \r\n", answer)
        self.assertNotIn(b"\r\nErrorCode:", answer)

    def test_delay(self):
        import time

        self.sim.inject(delay=0.5)
        started = time.monotonic()
        self.assertEqual(command(self.sim, "/net/if show").status, 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.5)

    def test_tiny_pieces_keep_the_body(self):
        whole = command(self.sim, "/net/if show").body
        self.sim.inject(pieces=200, piece_delay=0.05, match="/tovi/cli")
        with socket.create_connection((self.sim.host, self.sim.port), timeout=30) as sock:
            body = request_stream("/net/if show", ProtocolVersion="2")
            sock.sendall(
                b"POST /tovi/cli HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n"
                b"Connection: close\r\n\r\n%s"
                % (support.authorization("admin", "Password123!").encode(), len(body), body)
            )
            reads = []
            while data := sock.recv(65536):
                reads.append(data)
        received = b"".join(reads)
        self.assertTrue(received.endswith(b"\r\n\r\n" + whole))
        self.assertGreater(len(reads), 2)

    def test_drop_mid_body(self):
        import http.client

        self.sim.inject(drop_after=40)
        with self.assertRaises(http.client.IncompleteRead) as raised:
            exchange(self.sim, "GET", "/tovi/download/files/hundred.txt")
        self.assertEqual(len(raised.exception.partial), 40)
        self.assertEqual(self.sim.last_request()["status"], 200)

    def test_drop_mid_upload(self):
        self.sim.inject(drop_after=1000, match="/tovi/upload/")
        with self.assertRaises(OSError):
            upload(self.sim, "file", b"z" * (8 * 1024 * 1024), filename="cut.bin")
        self.assertFalse(os.path.exists(self.sim.file("cut.bin")))
        self.assertEqual(self.sim.last_request()["body_bytes"], 1000)
        self.assertEqual([n for n in os.listdir(self.sim.files) if n.startswith(".")], [])

    def test_malformed_streams(self):
        for kind, body in injection.MALFORMED.items():
            with self.subTest(kind=kind):
                self.sim.inject(malformed=kind)
                answer = command(self.sim, "/net/if show")
                self.assertEqual((answer.status, answer.body), (200, body))
                if kind in ("no_result", "bad_code"):
                    chunks = chunk_stream.read_chunks(body)
                    self.assertFalse(
                        any(
                            name == "RESULT" and chunk_stream.parse_parameters(data)[b"Code"].isdigit()
                            for name, data in chunks
                        )
                    )
                else:
                    self.assertRaises(chunk_stream.ChunkStreamError, chunk_stream.read_chunks, body)

    def test_body_replacement(self):
        self.sim.inject(body_hex="00ff0d0a")
        self.assertEqual(command(self.sim, "/net/if show").body, b"\x00\xff\r\n")
        self.sim.inject(status=200, body="plain text")
        self.assertEqual(exchange(self.sim, "GET", "/anything").body, b"plain text")

    def test_no_answer(self):
        import http.client

        self.sim.inject(no_answer=True)
        with self.assertRaises(http.client.RemoteDisconnected):
            command(self.sim, "/net/if show")
        self.assertIsNone(self.sim.last_request()["status"])
        self.assertEqual(self.sim.last_request()["command"]["CMD"], "/net/if show")

    def test_redirect_to_a_second_simulator(self):
        try:
            socket.create_server(("127.0.0.2", 0)).close()
        except OSError:
            self.skipTest("127.0.0.2 is not available")
        second = start_simulator(self, host="127.0.0.2")
        self.sim.inject(redirect=second.url, redirect_status=301)
        answer = exchange(self.sim, "GET", "/tovi/download/files/hundred.txt?x=1")
        self.assertEqual(answer.status, 301)
        self.assertEqual(answer.headers["Location"], second.url + "/tovi/download/files/hundred.txt?x=1")
        self.assertEqual(command(second, "/net/if show").status, 200)
        self.assertEqual(second.last_request()["path"], "/tovi/cli")

    def test_request_header_applies_to_that_request(self):
        answer = exchange(
            self.sim,
            "GET",
            "/tovi/download/files/hundred.txt",
            headers={"X-Simulator-Inject": json.dumps({"status": 503})},
        )
        self.assertEqual(answer.status, 503)
        self.assertEqual(exchange(self.sim, "GET", "/tovi/download/files/hundred.txt").status, 200)
        answer = exchange(
            self.sim, "GET", "/tovi/download/files/hundred.txt", headers={"X-Simulator-Inject": "{"}
        )
        self.assertEqual(answer.status, 400)

    def test_bad_rules_are_refused(self):
        for rule in (
            {"colour": "red"},
            {"status": "500"},
            {"status": 5},
            {"redirect": "http://192.0.2.1:80"},
            {"redirect": "http://127.0.0.1:80/path"},
            {"malformed": "other"},
            {"times": 0},
            {"pieces": 0},
            {"headers": [["A"]]},
            {"delay": -1},
            {"no_answer": 1},
        ):
            with self.subTest(rule=rule):
                with self.assertRaisesRegex(RuntimeError, " 400 "):
                    self.sim.inject(rule)


class RunInjectionTest(unittest.TestCase):
    def test_rules_of_the_command_line(self):
        sim = start_simulator(
            self,
            inject=[
                {"match": "/tovi/download/", "status": 500, "times": 1},
                '[{"match": "/tovi/cli", "status": 503}]',
            ],
        )
        self.assertEqual(exchange(sim, "GET", "/tovi/download/log").status, 500)
        self.assertEqual(exchange(sim, "GET", "/tovi/download/log").status, 302)
        for _ in range(2):
            self.assertEqual(command(sim, "/net/if show").status, 503)
        sim.inject(status=504)
        self.assertEqual(command(sim, "/net/if show").status, 504)


class HttpsTest(unittest.TestCase):
    def test_made_certificate_serves_and_survives_a_restart(self):
        sim = start_simulator(self, https=True)
        self.assertEqual(sim.certificate, os.path.join(sim.directory, "server.crt"))
        self.assertTrue(sim.url.startswith("https://127.0.0.1:"))
        self.assertEqual(os.stat(os.path.join(sim.directory, "server.key")).st_mode & 0o077, 0)
        context = ssl.create_default_context(cafile=sim.certificate)
        connection = connect(sim, context)
        self.addCleanup(connection.close)
        for _ in range(2):
            self.assertEqual(command(sim, "/net/if show", connection=connection).result()["Code"], "0")
        self.assertEqual(sim.last_request()["connection_request"], 2)
        self.assertTrue(sim.last_request()["tls"])
        with open(sim.certificate, "rb") as f:
            first = f.read()
        sim.stop()
        sim.start()
        with open(sim.certificate, "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertEqual(sim.inject(status=500), 1)

    def test_given_certificate_even_expired(self):
        directory = tempfile.mkdtemp(prefix="ridaviz-certificates-")
        self.addCleanup(shutil.rmtree, directory, True)
        certificate, key = make_certificate(directory, "old", expired=True)
        sim = start_simulator(self, https=True, cert=certificate, key=key)
        self.assertEqual(sim.certificate, certificate)
        context = ssl.create_default_context(cafile=certificate)
        with self.assertRaisesRegex(ssl.SSLCertVerificationError, "expired"):
            command(sim, "/net/if show", connection=connect(sim, context))
        self.assertEqual(sim.inject(status=500), 1)
        self.assertFalse(os.path.exists(os.path.join(sim.directory, "server.crt")))

    def test_failed_handshake_leaves_the_server_running(self):
        sim = start_simulator(self, https=True)
        with self.assertRaises(ssl.SSLCertVerificationError):
            command(sim, "/net/if show", connection=connect(sim, ssl.create_default_context()))
        with socket.create_connection((sim.host, sim.port)) as sock:
            sock.sendall(b"GET / HTTP/1.1\r\n\r\n")
            try:
                sock.recv(100)
            except ConnectionResetError:
                pass
        self.assertEqual(sim.inject(status=500), 1)
        self.assertEqual(sim.requests(), [])


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class CurlTest(unittest.TestCase):
    """libcurl as the client uses it: Basic credentials on every request, uploads, redirects
    followed with the credentials, and one connection reused."""

    @classmethod
    def setUpClass(cls):
        cls.sim = start_simulator(cls, https=True)
        cls.work = tempfile.mkdtemp(prefix="ridaviz-curl-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)

    def curl(self, *args):
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        result = subprocess.run(
            [
                "curl",
                "-sS",
                "--fail",
                "--noproxy",
                "*",
                "--cacert",
                self.sim.certificate,
                "-u",
                "admin:Password123!",
                *args,
            ],
            capture_output=True,
            env=env,
            timeout=120,
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_command_upload_and_download(self):
        request = os.path.join(self.work, "request")
        with open(request, "wb") as f:
            f.write(request_stream("/stor/pool show", ProtocolVersion="2"))
        answer = support.Answer(
            200, {}, self.curl("--data-binary", "@" + request, self.sim.url + "/tovi/cli")
        )
        self.assertEqual(answer.result()["Code"], "0")

        source = os.path.join(self.work, "source.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(5 * 1024 * 1024))
        self.curl(
            "-T", source, self.sim.url + "/tovi/upload/file?ProtocolVersion=2&action=upload&filename=c.bin"
        )
        target = os.path.join(self.work, "target.bin")
        self.curl(
            "-L",
            "--location-trusted",
            "-o",
            target,
            self.sim.url + "/tovi/download/file?ProtocolVersion=2&action=download&name=c.bin",
        )
        with open(source, "rb") as a, open(target, "rb") as b:
            self.assertEqual(a.read(), b.read())
        redirected = self.sim.requests()[-1]
        self.assertEqual(
            (redirected["path"], redirected["authenticated"]), ("/tovi/download/files/c.bin", True)
        )

    def test_connection_is_reused(self):
        self.sim.clear_requests()
        self.curl(
            "-o",
            "/dev/null",
            self.sim.url + "/tovi/upload/internal_upload_help/",
            "-o",
            "/dev/null",
            self.sim.url + "/tovi/download/internal_download_help/",
        )
        first, second = self.sim.requests()
        self.assertEqual(first["connection"], second["connection"])
        self.assertEqual(second["connection_request"], 2)


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="ridaviz-simulator-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def test_listening_line_and_clean_stop(self):
        sim = Simulator(self.directory)
        sim.start()
        self.assertRegex(sim.url, r"^http://127\.0\.0\.1:\d+$")
        self.assertIsNone(sim.certificate)
        self.assertEqual(sim.stop(), 0)
        with self.assertRaises(OSError):
            socket.create_connection((sim.host, sim.port), timeout=5).close()

    def test_fixed_port(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with Simulator(self.directory, port=port) as sim:
            self.assertEqual(sim.url, "http://127.0.0.1:%d" % port)

    def test_bad_command_lines_are_refused(self):
        cases = [
            ["--port", "0"],
            ["--dir", self.directory, "--host", "192.0.2.1"],
            ["--dir", self.directory, "--user", "a"],
            ["--dir", self.directory, "--cert", "c.pem", "--key", "k.pem"],
            ["--dir", self.directory, "--https", "--cert", "c.pem"],
            ["--dir", self.directory, "--inject", '{"bad": 1}'],
            ["--dir", self.directory, "--port", "70000"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = subprocess.run(
                    [sys.executable, support.SIMULATOR_DIR + "/simulator.py", *args],
                    capture_output=True,
                    timeout=60,
                )
                self.assertEqual(result.returncode, 2, result.stderr)


if __name__ == "__main__":
    unittest.main()
