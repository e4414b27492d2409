#!/usr/bin/env python3
"""The layering as the compiler sees it: small probe sources compiled with the real flags of a
library (from the build's compilation database). An include of a header from a library that is not
linked (a sibling or a higher layer) and an include of another library's private header (from its
internal/ folder) must fail to build, because the header is not found; the owner's public header
must build from the same place. A static check keeps private headers private: "internal/X.h" is
named only inside its own library, and no include climbs out of its folder with "..".
"""

import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "RIDAVIZ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
BUILD_DIR = os.environ.get("RIDAVIZ_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
SRC = os.path.join(SOURCE_DIR, "src")

# (what the probe shows, the library it is compiled in, the header it includes, its owner's folder,
# whether it builds)
PROBES = [
    ("sibling include", "14-help", "CLICertificateStore.h", "12-certificates", False),
    ("upward include", "03-store", "Daxo.h", "04-facade", False),
    ("store's format header from the settings", "10-settings", "internal/Format.h", "03-store", False),
    ("file layer's internals from the driver", "15-driver", "internal/PosixFileSystem.h", "01-system", False),
    ("tracer's internals from the connection", "13-connection", "internal/TraceRedactor.h", "02-trace", False),
    ("store's public header from the settings", "10-settings", "Store.h", "03-store", True),
    ("file layer's public header from the driver", "15-driver", "PosixIO.h", "01-system", True),
    ("tracer's public header from the connection", "13-connection", "KeldTracer.h", "02-trace", True),
]

# Arguments of a compile command that name its output or dependency files, with their values.
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD"}


def compile_commands():
    with open(os.path.join(BUILD_DIR, "compile_commands.json"), encoding="utf-8") as f:
        return json.load(f)


def flags_of(library, entries):
    """The compiler and flags of one source file of `library` (a folder of src/), without its
    input and outputs."""
    folder = os.path.join(SRC, library) + os.sep
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(folder) or os.sep + "internal" + os.sep in path:
            continue
        words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        flags, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in DROPPED_WITH_VALUE:
                skip = True
            elif word not in DROPPED and os.path.realpath(os.path.join(entry["directory"], word)) != path:
                flags.append(word)
        return entry["directory"], flags
    raise AssertionError("no source of %s in the compilation database" % library)


class ProbeTest(unittest.TestCase):
    def test_each_probe_builds_only_when_the_header_is_public_to_it(self):
        entries = compile_commands()
        with tempfile.TemporaryDirectory() as scratch:
            for what, library, header, owner, builds in PROBES:
                with self.subTest(what):
                    # The header exists: a failure is the layering, not a misspelt name.
                    self.assertTrue(os.path.isfile(os.path.join(SRC, owner, header)), header)
                    name = os.path.basename(header)
                    probe = os.path.join(scratch, "probe_%s_%s.cpp" % (library, name.replace(".", "_")))
                    with open(probe, "w", encoding="utf-8") as f:
                        f.write('#include "%s"\n\nint probe() { return 0; }\n' % name)
                    directory, flags = flags_of(library, entries)
                    result = subprocess.run(flags + ["-fsyntax-only", probe], cwd=directory,
                                            capture_output=True, text=True)
                    if builds:
                        self.assertEqual(result.returncode, 0, result.stderr)
                    else:
                        self.assertNotEqual(result.returncode, 0, "%s builds from %s" % (header, library))
                        self.assertRegex(result.stderr, r"%s.*(file not found|No such file)" % re.escape(name))


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


class PrivateHeaderNamesTest(unittest.TestCase):
    def test_internal_headers_are_named_only_inside_their_library(self):
        for library in sorted(os.listdir(SRC)):
            for root, _, files in os.walk(os.path.join(SRC, library)):
                for name in files:
                    if not name.endswith((".h", ".cpp", ".c")):
                        continue
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8") as f:
                        included = INCLUDE.findall(f.read())
                    for header in included:
                        with self.subTest(file=os.path.relpath(path, SOURCE_DIR), include=header):
                            self.assertNotIn("..", header.split("/"))
                            if "/" in header:
                                # Only "internal/X.h", and only a header of the same library.
                                self.assertTrue(header.startswith("internal/"), header)
                                self.assertTrue(os.path.isfile(os.path.join(SRC, library, header)), header)


if __name__ == "__main__":
    unittest.main()
