#!/usr/bin/env python3
"""The layering as the compiler and the linker see it.

Probes: small sources compiled with the real flags of a library (from the build's compilation
database). An include of a header from a library that is not linked (a sibling or a higher layer)
and an include of another library's private header (one beside its sources, not in its include/)
must fail to build, because the header is not found; the owner's public header must build from the
same place.

Links: every library's declared LINKS (the ridaviz_library() calls of CMakeLists.txt) are exactly
the libraries and packages its sources include: a declared link that no source uses fails, and so
does an include of a library that is not declared. The wire protocol reaches neither the store nor
libsodium nor OpenSSL, in its declared links or in the symbols its archive needs.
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
    ("store's format header from the session", "11-session", "Format.h", "03-store", False),
    ("file layer's private header from the driver", "15-driver", "PosixFileSystem.h", "01-system", False),
    ("tracer's private header from the connection", "13-connection", "TraceRedactor.h", "02-trace", False),
    ("store's public header from the session", "11-session", "Store.h", "03-store", True),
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
        if not path.startswith(folder):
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
                    # The header exists where the probe says: a failure is the layering, not a
                    # misspelt name.
                    public = os.path.isfile(os.path.join(SRC, owner, "include", header))
                    self.assertTrue(public or os.path.isfile(os.path.join(SRC, owner, header)), header)
                    if builds:
                        self.assertTrue(public, header)
                    probe = os.path.join(scratch, "probe_%s_%s.cpp" % (library, header.replace(".", "_")))
                    with open(probe, "w", encoding="utf-8") as f:
                        f.write('#include "%s"\n\nint probe() { return 0; }\n' % header)
                    directory, flags = flags_of(library, entries)
                    result = subprocess.run(flags + ["-fsyntax-only", probe], cwd=directory,
                                            capture_output=True, text=True)
                    if builds:
                        self.assertEqual(result.returncode, 0, result.stderr)
                    else:
                        self.assertNotEqual(result.returncode, 0, "%s builds from %s" % (header, library))
                        self.assertRegex(result.stderr, r"%s.*(file not found|No such file)" % re.escape(header))


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)
# The packages a library links, by the system headers its sources include.
PACKAGES = [
    (re.compile(r"^openssl/(ssl|x509_vfy|x509v3)\.h$"), "OpenSSL::SSL"),
    (re.compile(r"^openssl/"), "OpenSSL::Crypto"),
    (re.compile(r"^sodium\.h$"), "PkgConfig::SODIUM"),
    (re.compile(r"^curl/"), "CURL::libcurl"),
    (re.compile(r"^boost/"), "Boost::headers"),
    (re.compile(r"^nlohmann/"), "nlohmann_json::nlohmann_json"),
    (re.compile(r"^dlfcn\.h$"), "${CMAKE_DL_LIBS}"),
]
LIBRARY_CALL = re.compile(r"^ridaviz_library\((\w+) src/([\w-]+)((?:[^)])*)\)", re.M)


def declared_links(cmake_text):
    """{library: (folder, [declared links])} of the ridaviz_library() calls."""
    libraries = {}
    for name, folder, rest in LIBRARY_CALL.findall(cmake_text):
        words = rest.split()
        links = words[words.index("LINKS") + 1:] if "LINKS" in words else []
        libraries[name] = (folder, links)
    return libraries


def used_links(folder, libraries):
    """The libraries and packages the sources of `folder` include."""
    owner = {}
    for name, (other, _) in libraries.items():
        include = os.path.join(SRC, other, "include")
        for header in os.listdir(include) if os.path.isdir(include) else []:
            owner[header] = name
    used = set()
    root = os.path.join(SRC, folder)
    for name in os.listdir(root):
        path = os.path.join(root, name)
        if not name.endswith((".h", ".cpp", ".c")) and name != "include":
            continue
        paths = [os.path.join(path, h) for h in os.listdir(path)] if name == "include" else [path]
        for path in paths:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            used.update(owner[h] for h in INCLUDE.findall(text) if h in owner)
            for header in SYSTEM_INCLUDE.findall(text):
                used.update(next(([package] for pattern, package in PACKAGES if pattern.search(header)), []))
    return used


def link_faults(libraries):
    """What is wrong with the declared links: a list of texts, empty when they are the true ones."""
    faults = []
    for name, (folder, links) in sorted(libraries.items()):
        used = used_links(folder, libraries) - {name}
        faults += ["%s declares %s and includes none of it" % (name, link) for link in links if link not in used]
        faults += ["%s includes %s and does not link it" % (name, link) for link in sorted(used - set(links))]
    return faults


def closure(name, libraries):
    seen, todo = set(), [name]
    while todo:
        for link in libraries.get(todo.pop(), (None, []))[1]:
            if link not in seen:
                seen.add(link)
                todo.append(link)
    return seen


class LinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
            cls.libraries = declared_links(f.read())

    def test_every_library_links_what_its_sources_include_and_no_more(self):
        self.assertGreater(len(self.libraries), 10)
        self.assertEqual(link_faults(self.libraries), [])

    def test_the_check_finds_an_unused_link_and_an_undeclared_one(self):
        folder, links = self.libraries["ridaviz_protocol"]
        extra = dict(self.libraries, ridaviz_protocol=(folder, links + ["ridaviz_store"]))
        self.assertEqual(link_faults(extra), ["ridaviz_protocol declares ridaviz_store and includes none of it"])
        missing = dict(self.libraries, ridaviz_protocol=(folder, [l for l in links if l != "ridaviz_trace"]))
        self.assertEqual(link_faults(missing), ["ridaviz_protocol includes ridaviz_trace and does not link it"])

    def test_the_protocol_reaches_neither_the_store_nor_its_crypto(self):
        reached = closure("ridaviz_protocol", self.libraries)
        for link in ("ridaviz_store", "ridaviz_facade", "PkgConfig::SODIUM", "OpenSSL::Crypto", "OpenSSL::SSL",
                     "CURL::libcurl"):
            self.assertNotIn(link, reached)
        archive = os.path.join(BUILD_DIR, "libridaviz_protocol.a")
        if not os.path.isfile(archive):
            self.skipTest("no %s" % archive)
        undefined = subprocess.run(["nm", "-u", "-C", archive], capture_output=True, text=True, check=True).stdout
        for symbol in undefined.split():
            self.assertNotRegex(symbol, r"^(Vexa::|Daxo::|sodium_|crypto_|randombytes|EVP_|OPENSSL_|SSL_|CRYPTO_|ERR_)")


class IncludeNamesTest(unittest.TestCase):
    def test_no_include_names_a_path(self):
        # A path ("../03-store/Format.h", "03-store/Format.h") would reach round the include
        # directories the compiler enforces; every header is named by its file name alone.
        for root, _, files in os.walk(SRC):
            for name in files:
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    for header in INCLUDE.findall(f.read()):
                        with self.subTest(file=os.path.relpath(path, SOURCE_DIR), include=header):
                            self.assertNotIn("/", header)


if __name__ == "__main__":
    unittest.main()
