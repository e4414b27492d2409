#!/usr/bin/env python3
"""The simulator's chunk stream writer and reader against the byte format the client writes and
reads: the worked examples byte for byte, and each rejection made by damaging a good stream."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import SOURCE_DIR, chunk_stream, error_codes  # noqa: E402

ChunkStreamError = chunk_stream.ChunkStreamError

WORKED_REQUEST = (
    b"COMMAND_LINE 42\r\nCMD=/net/if show\r\nSYNTAX=Keld\r\nSYNTAXVER=1\r\n"
    b"EXTRA_IN 17\r\nProtocolVersion=2\r\n"
)
WORKED_RESPONSE = (
    b"DATA 8\r\nSuccess\n\r\nRESULT 53\r\nCode=0\r\nDescription=Operation completed successfully.\r\n"
)


class WriterTest(unittest.TestCase):
    def test_worked_request_is_written_byte_for_byte(self):
        stream = chunk_stream.write_parameter_chunk(
            "COMMAND_LINE", {"SYNTAXVER": "1", "CMD": "/net/if show", "SYNTAX": "Keld"}
        ) + chunk_stream.write_parameter_chunk("EXTRA_IN", {"ProtocolVersion": "2"})
        self.assertEqual(stream, WORKED_REQUEST)
        self.assertEqual(len(stream), 93)

    def test_worked_response_is_written_byte_for_byte(self):
        stream = chunk_stream.write_chunk("DATA", "Success\n") + chunk_stream.write_parameter_chunk(
            "RESULT", {"Description": "Operation completed successfully.", "Code": "0"}
        )
        self.assertEqual(stream, WORKED_RESPONSE)

    def test_parameter_lists(self):
        cases = [
            ({}, b""),
            ({"a": ""}, b"a="),
            # byte-wise order: upper-case initials first, "-" before letters
            ({"b": "1", "B": "2", "-GMTOFF": "3"}, b"-GMTOFF=3\r\nB=2\r\nb=1"),
            # names escape "=" and backslash; values stay raw
            ({"a=b\\c": "x=y\\z"}, b"a\\=b\\\\c=x=y\\z"),
            ({"name": "caf\u00e9"}, b"name=caf\xc3\xa9"),
        ]
        for parameters, data in cases:
            with self.subTest(parameters=parameters):
                self.assertEqual(chunk_stream.parameter_list(parameters), data)

    def test_refuses_what_cannot_be_read_back(self):
        for parameters in ({"": "x"}, {"a\r\nb": "x"}, {"a": "x\r\ny"}):
            with self.subTest(parameters=parameters):
                self.assertRaises(ValueError, chunk_stream.parameter_list, parameters)
        for name in ("", "DATA1", "A B", "X-Y"):
            with self.subTest(name=name):
                self.assertRaises(ValueError, chunk_stream.write_chunk, name, b"")

    def test_empty_chunk_has_no_data_part(self):
        self.assertEqual(chunk_stream.write_chunk("DATA", b""), b"DATA 0\r\n\r\n")


class ReaderTest(unittest.TestCase):
    def test_worked_streams(self):
        self.assertEqual(
            chunk_stream.read_chunks(WORKED_REQUEST),
            [
                ("COMMAND_LINE", b"CMD=/net/if show\r\nSYNTAX=Keld\r\nSYNTAXVER=1"),
                ("EXTRA_IN", b"ProtocolVersion=2"),
            ],
        )
        self.assertEqual(chunk_stream.read_chunks(WORKED_RESPONSE)[0], ("DATA", b"Success\n"))

    def test_accepted_variants(self):
        cases = [
            (b"", []),
            (b"RESULT  6\r\nCode=0\r\n", [("RESULT", b"Code=0")]),
            (b"x.y_Z 0\r\n\r\n", [("x.y_Z", b"")]),
            (b"XYZ 3\r\n\r\n\x00\r\n", [("XYZ", b"\r\n\x00")]),
        ]
        for stream, chunks in cases:
            with self.subTest(stream=stream):
                self.assertEqual(chunk_stream.read_chunks(stream), chunks)

    def test_damaged_streams_are_rejected(self):
        good = b"RESULT 6\r\nCode=0\r\n"
        damaged = {
            "blank before CR": b"RESULT 6 \r\nCode=0\r\n",
            "no space": b"RESULT6\r\nCode=0\r\n",
            "digit starts the name": b"1RESULT 6\r\nCode=0\r\n",
            "leading space": b" RESULT 6\r\nCode=0\r\n",
            "minus before the length": b"RESULT -6\r\nCode=0\r\n",
            "CR without LF": b"RESULT 6\rXCode=0\r\n",
            "trailer not CR LF": b"RESULT 6\r\nCode=0\n\r",
            "length beyond int": b"RESULT 2147483648\r\n",
            "ends in the header": good + b"DATA 1",
            "ends in the data": good + b"DATA 5\r\nab",
            "ends in the trailer": good + b"DATA 1\r\na\r",
            "header beyond its window": b"A" * 3000 + b" 0\r\n\r\n",
        }
        chunk_stream.read_chunks(good)
        for case, stream in damaged.items():
            with self.subTest(case=case):
                self.assertRaises(ChunkStreamError, chunk_stream.read_chunks, stream)

    def test_every_cut_inside_a_chunk_is_rejected(self):
        boundary = len(b"DATA 8\r\nSuccess\n\r\n")
        self.assertEqual(len(chunk_stream.read_chunks(WORKED_RESPONSE[:boundary])), 1)
        for cut in set(range(1, len(WORKED_RESPONSE))) - {boundary}:
            with self.subTest(cut=cut):
                self.assertRaises(ChunkStreamError, chunk_stream.read_chunks, WORKED_RESPONSE[:cut])

    def test_later_chunk_wins_and_empty_chunk_counts_as_absent(self):
        chunks = [
            ("RESULT", b"Code=1"),
            ("RESULT", b"Code=2"),
            ("CONFIRM", b"Description=x"),
            ("CONFIRM", b""),
        ]
        self.assertEqual(chunk_stream.last_chunks(chunks), {"RESULT": b"Code=2"})


class ParameterParserTest(unittest.TestCase):
    def test_lists(self):
        cases = [
            (b"a=1", {b"a": b"1"}),
            (b"a=1\r\n", {b"a": b"1"}),
            (b"a=1\r\nb=x=y", {b"a": b"1", b"b": b"x=y"}),
            (b"a=1\r\na=2", {b"a": b"2"}),
            (b"a\\=b\\\\c=v", {b"a=b\\c": b"v"}),
            (b"\\q=v", {b"q": b"v"}),
            (b"a=", {b"a": b""}),
        ]
        for data, parameters in cases:
            with self.subTest(data=data):
                self.assertEqual(chunk_stream.parse_parameters(data), parameters)

    def test_bad_lists(self):
        for data in (b"", b"=v", b"novalue", b"a=1\r\n\r\nb=2", b"a\\=b", b"a\\", b"a=1\r\n\r\n"):
            with self.subTest(data=data):
                self.assertRaises(ChunkStreamError, chunk_stream.parse_parameters, data)

    def test_round_trip(self):
        parameters = {"x=\\y": "=\\", "SecPasswdId": "p=ss\\", "Z": ""}
        parsed = chunk_stream.parse_parameters(chunk_stream.parameter_list(parameters))
        self.assertEqual({k.decode(): v.decode() for k, v in parsed.items()}, parameters)


class ErrorTextTest(unittest.TestCase):
    def test_texts_equal_the_client_table(self):
        with open(os.path.join(SOURCE_DIR, "src", "00-base", "ErrorMessages.cpp"), encoding="utf-8") as f:
            table = {
                int(code, 16): text for code, text in re.findall(r'\{0x([0-9a-fA-F]+), "(.*)"\},', f.read())
            }
        for code, text in error_codes.MESSAGES.items():
            with self.subTest(code=hex(code)):
                self.assertEqual(text.replace('"', '\\"'), table[code])


if __name__ == "__main__":
    unittest.main()
