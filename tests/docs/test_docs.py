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
MAN_PAGE = os.path.join(SOURCE_DIR, "docs", "ridaviz.1")
COMPLETION = os.path.join(SOURCE_DIR, "scripts", "completion", "ridaviz")


def read(*path):
    with open(os.path.join(SOURCE_DIR, *path), encoding="utf-8") as f:
        return f.read()


def program_option_names():
    """Every spelling of every client option and switch, as the command line model builds them."""
    names = set()
    for line in read("src", "08-commandline", "CLICommandLine.cpp").split("\n"):
        if re.match(r"\s*(add\(|_optionSet\.emplace\()", line):
            names.update(re.findall(r'"(-[^"]+)"', line))
    help_option = re.search(r"Option::Option\(\)\s*:(.*)\{\}", read("src", "08-commandline", "Option.cpp"))
    names.update(re.findall(r'"(-[^"]+)"', help_option.group(1)))
    for switch in ("UploadSwitch.cpp", "DownloadSwitch.cpp"):
        names.update(re.findall(r'FileServeOption\("(-[^"]+)"', read("src", "08-commandline", switch)))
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


if __name__ == "__main__":
    if not BINARY:
        raise SystemExit("RIDAVIZ_BIN must name the ridaviz binary under test")
    unittest.main()
