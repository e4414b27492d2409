#!/usr/bin/env python3
"""check_file_calls.py against libraries built here: one clean, one for each way a file operation
can slip past the file module. Needs RIDAVIZ_CXX, RIDAVIZ_AR and RIDAVIZ_SYSTEM_LIBRARY (the system
layer's library)."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_file_calls.py")
CXX = os.environ.get("RIDAVIZ_CXX", "c++")
AR = os.environ.get("RIDAVIZ_AR", "ar")
SYSTEM = os.environ.get("RIDAVIZ_SYSTEM_LIBRARY", "")


class CheckFileCalls(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="ridaviz-file-calls-")
        self.addCleanup(self.directory.cleanup)

    def archive(self, name, source, *flags):
        """A static library of one object made from `source`."""
        base = os.path.join(self.directory.name, name)
        with open(base + ".cpp", "w") as out:
            out.write(source)
        subprocess.run([CXX, "-std=c++17", "-O2", *flags, "-c", base + ".cpp", "-o", base + ".o"], check=True)
        subprocess.run([AR, "rc", base + ".a", base + ".o"], check=True)
        return base + ".a"

    def check(self, *archives):
        result = subprocess.run([sys.executable, CHECK, "--system", SYSTEM, *archives],
                                capture_output=True, text=True)
        return result.returncode, result.stdout

    def test_a_library_without_file_calls_passes(self):
        clean = self.archive("clean", "#include <cstring>\nint f(const char* s) { return (int)std::strlen(s); }\n")
        self.assertEqual((0, "1 libraries leave every file operation to the file module\n"), self.check(clean))

    def test_each_way_past_the_file_module_is_found(self):
        cases = [
            ("open", "#include <fcntl.h>\nint f(const char* p) { return open(p, O_RDONLY); }\n", (), "open"),
            ("fortified", "#include <unistd.h>\nint f(int fd, char* b) { return (int)read(fd, b, 4); }\n",
             ("-D_FORTIFY_SOURCE=2",), "read"),
            ("largefile", "#include <sys/stat.h>\nint f(const char* p) { struct stat s; return lstat(p, &s); }\n",
             ("-D_FILE_OFFSET_BITS=64",), "lstat"),
            ("rename", "#include <cstdio>\nint f(const char* a, const char* b) { return std::rename(a, b); }\n",
             (), "rename"),
            ("directory", "#include <dirent.h>\nvoid* f(const char* p) { return opendir(p); }\n", (), "opendir"),
            ("lock", "#include <sys/file.h>\nint f(int fd) { return flock(fd, LOCK_EX); }\n", (), "flock"),
            ("stream", "#include <fstream>\nbool f(const char* p) { std::ifstream in(p); return in.good(); }\n",
             (), "std::basic_ifstream"),
            ("output", "#include <fstream>\nbool f(const char* p) { std::ofstream out(p); return out.good(); }\n",
             (), "std::basic_ofstream"),
            ("filesystem", "#include <filesystem>\nbool f(const char* p) { return std::filesystem::exists(p); }\n",
             (), "std::filesystem"),
        ]
        for name, source, flags, expected in cases:
            with self.subTest(name):
                code, output = self.check(self.archive(name, source, *flags))
                self.assertEqual(1, code, output)
                self.assertIn(f"{name}.a({name}.o): ", output)
                self.assertIn(expected, output)

    def test_a_listing_that_shows_no_open_in_the_system_layer_proves_nothing(self):
        clean = self.archive("clean", "int f(int x) { return x + 1; }\n")
        result = subprocess.run([sys.executable, CHECK, "--system", clean, clean], capture_output=True, text=True)
        self.assertEqual(1, result.returncode)
        self.assertIn("listing is not understood", result.stdout)


if __name__ == "__main__":
    if not SYSTEM:
        print("RIDAVIZ_SYSTEM_LIBRARY is not set")
        sys.exit(1)
    unittest.main()
