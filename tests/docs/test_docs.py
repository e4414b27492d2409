#!/usr/bin/env python3
"""The user's documents against the program: the man page formats without a warning, and the man
page and the bash completion know every option, switch and help topic the program knows."""

import os
import re
import shutil
import subprocess
import unittest

SOURCE_DIR = os.environ.get(
    "RIDAVIZ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
BINARY = os.environ.get("RIDAVIZ_BIN", "")
BATCH_BINARY = os.environ.get("RIDAVIZ_BATCH_BIN", "")
MAN_PAGE = os.path.join(SOURCE_DIR, "docs", "ridaviz.1")
COMPLETION = os.path.join(SOURCE_DIR, "scripts", "completion", "ridaviz")


def read(*path):
    with open(os.path.join(SOURCE_DIR, *path), encoding="utf-8") as f:
        return f.read()


def program_option_names():
    """Every spelling of every client option and switch, as the command line model builds them."""
    names = set()
    for line in read("src", "07-commandline", "CLICommandLine.cpp").split("\n"):
        if re.match(r"\s*(add\(|_optionSet\.emplace\()", line):
            names.update(re.findall(r'"(-[^"]+)"', line))
    help_option = re.search(r"Option::Option\(\)\s*:(.*)\{\}", read("src", "07-commandline", "Option.cpp"))
    names.update(re.findall(r'"(-[^"]+)"', help_option.group(1)))
    for switch in ("UploadSwitch.cpp", "DownloadSwitch.cpp"):
        names.update(re.findall(r'FileServeOption\("(-[^"]+)"', read("src", "07-commandline", switch)))
    return names


def program_help_topics():
    """The topics the overview of `-help` lists."""
    result = subprocess.run([BINARY, "--nocolor", "-help"], capture_output=True, text=True, timeout=60,
                            env={"PATH": os.environ.get("PATH", ""), "NO_COLOR": "1"})
    listing = re.search(r"ridaviz -help \{([^}]*)\}", result.stdout)
    return [topic.strip() for topic in listing.group(1).split("|")]


def roff(text):
    return text.replace("-", "\\-")


class ManPageTest(unittest.TestCase):
    def test_formats_without_warning(self):
        if shutil.which("groff") is None:
            self.fail("groff is missing: scripts/install-deps installs it")
        # As typeset, and as man shows it on a narrow terminal.
        for options in ([], ["-Tutf8", "-rLL=60n"]):
            result = subprocess.run(["groff", "-ww", "-z", "-man", *options, MAN_PAGE], capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""), options)

    def test_names_every_option_and_topic(self):
        page = read("docs", "ridaviz.1")
        names = program_option_names()
        self.assertGreater(len(names), 30)
        for name in sorted(names):
            self.assertRegex(page, re.escape(roff(name)) + r"(?![A-Za-z])", name)
        information = page[page.index(".SS Information"):page.index(".SS Hidden options")]
        for topic in program_help_topics():
            self.assertRegex(information, r"\.BR? " + re.escape(roff(topic)) + r"(?![A-Za-z])", topic)


class CompletionKnowsTheProgramTest(unittest.TestCase):
    def test_option_rows_and_topics(self):
        script = read("scripts", "completion", "ridaviz")
        rows = re.search(r"_ridaviz_options=\(\n(.*?)\n\)", script, re.S).group(1)
        spelled = set()
        for row in re.findall(r'"([^"]*)"', rows):
            spelled.update(word.lstrip("!") for word in row.split()[1:])
        self.assertEqual({name.lower() for name in spelled}, {name.lower() for name in program_option_names()})
        topics = re.search(r'_ridaviz_topics="([^"]*)"', script).group(1).split()
        self.assertEqual(topics, program_help_topics())


class BatchDocumentsTest(unittest.TestCase):
    """The batch program's man page and completion against the options its usage names."""

    def batch_option_names(self):
        if not BATCH_BINARY:
            self.skipTest("RIDAVIZ_BATCH_BIN must name the ridaviz-batch binary under test")
        usage = subprocess.run([BATCH_BINARY, "--help"], capture_output=True, text=True, timeout=60,
                               env={"PATH": os.environ.get("PATH", "")})
        self.assertEqual(usage.returncode, 0, usage)
        names = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", usage.stdout))
        self.assertTrue({"--json", "--keep-going", "-sslPolicy", "-enableStdErr"} <= names, names)
        return names

    def test_formats_without_warning(self):
        page = os.path.join(SOURCE_DIR, "docs", "ridaviz-batch.1")
        for options in ([], ["-Tutf8", "-rLL=60n"]):
            result = subprocess.run(["groff", "-ww", "-z", "-man", *options, page], capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""), options)

    def test_page_and_completion_name_every_option(self):
        names = self.batch_option_names()
        page = read("docs", "ridaviz-batch.1")
        for name in sorted(names):
            self.assertRegex(page, re.escape(roff(name)) + r"(?![A-Za-z])", name)
        script = read("scripts", "completion", "ridaviz-batch")
        offered = set(re.search(r'_ridaviz_batch_names="([^"]*)"', script).group(1).split())
        self.assertTrue(names <= offered, names - offered)


if __name__ == "__main__":
    if not BINARY:
        raise SystemExit("RIDAVIZ_BIN must name the ridaviz binary under test")
    unittest.main()
