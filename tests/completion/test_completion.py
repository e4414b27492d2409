#!/usr/bin/env python3
"""The bash completion as bash itself runs it: `complete -p` names its function, and the function,
given the words of a command line, offers what the program accepts at that place."""

import os
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "RIDAVIZ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
COMPLETIONS = os.path.join(SOURCE_DIR, "scripts", "completion")

# Sets COMP_WORDS and COMP_CWORD from the arguments (the last one is being completed), calls the
# function that `complete -p PROGRAM` names, and prints the candidates one per line.
DRIVER = r"""
set -u
program=$1; source "$2"; shift 2
spec=$(complete -p "$program")
function=${spec#*-F }; function=${function%% *}
COMP_WORDS=("$program" "$@"); COMP_CWORD=$#
COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
"$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]+"${COMPREPLY[@]}"}"
"""


def complete(*words, cwd=None, program="ridaviz"):
    result = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", DRIVER, "driver", program, os.path.join(COMPLETIONS, program),
         *words],
        capture_output=True, text=True, cwd=cwd, timeout=30,
        env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"},
    )
    if result.returncode != 0 or result.stderr:
        raise AssertionError("completion of %r failed: %r" % (words, result))
    return sorted(line for line in result.stdout.split("\n") if line)


def registration(program):
    """What `complete -p PROGRAM` says once the program's completion file is sourced."""
    result = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", 'source "$1" && complete -p "$2"', "driver",
         os.path.join(COMPLETIONS, program), program],
        capture_output=True, text=True, timeout=30,
    )
    return result.returncode, result.stdout


class CompletionTest(unittest.TestCase):
    def test_registration(self):
        self.assertEqual(registration("ridaviz"), (0, "complete -F _ridaviz ridaviz\n"))

    def test_words(self):
        cases = [
            # option names, by prefix
            (["-sslP"], ["-sslPolicy"]),
            (["-cert"], ["-certClear", "-certDel", "-certImport", "-certList"]),
            (["--"], ["--getSecurityLevel", "--help", "--nocolor", "--securityLevel"]),
            (["-d", "10.0.0.5", "-port", "8443", "-no"], ["-noHeader"]),
            (["-up"], ["-upload"]),
            # values of options, after any spelling the program accepts
            (["-sslPolicy", ""], ["accept", "interactive", "reject", "store"]),
            (["-SSLPOL", "r"], ["reject"]),
            (["--securityLevel", ""], ["high", "low", "medium"]),
            (["--securitylev", "m"], ["medium"]),
            (["-gmtoff", ""], ["auto"]),
            (["-h", "-cert"], ["-certClear", "-certDel", "-certImport", "-certList"]),
            (["-help", "C"], ["CMD", "CMDHELP"]),
            (["--he", "-d"], ["-default", "-download"]),
            (["-?", "-v"], ["-version"]),
            # a value is never taken for an option, whatever it looks like
            (["-p", "-ssl"], []),
            (["-p", "-ssl", "-ssl"], ["-sslPolicy"]),
            (["-u", ""], []),
            (["-d", ""], []),
            # the command has started, or a word is no option: nothing more
            (["/net/if", "-"], []),
            (["/net/if", "show", "-sslPolicy", ""], []),
            (["-de", "-"], []),
            # the switches: their file options only right after the name
            (["-upload", ""], ["-f", "-help"]),
            (["-download", "-"], ["-d", "-f", "-help"]),
            (["-upload", "-f", "x", "file", "-"], []),
            (["-download", "log", "-"], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), expected)

    def test_file_and_directory_names(self):
        with tempfile.TemporaryDirectory() as temp:
            os.mkdir(os.path.join(temp, "archive"))
            for name in ("a.pem", "a b.der", "b.txt"):
                open(os.path.join(temp, name), "w").close()
            cases = [
                (["-certImport", "a"], ["a b.der", "a.pem", "archive"]),
                (["-certimp", "a."], ["a.pem"]),
                (["-upload", "-f", ""], ["a b.der", "a.pem", "archive", "b.txt"]),
                (["-download", "-f", "b"], ["b.txt"]),
                (["-download", "-d", ""], ["archive"]),
                (["-download", "-d", "a"], ["archive"]),
                (["-noHeader", "-download", "-d", "b"], []),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(complete(*words, cwd=temp), expected)


class BatchCompletionTest(unittest.TestCase):
    def complete(self, *words, cwd=None):
        return complete(*words, cwd=cwd, program="ridaviz-batch")

    def test_registration(self):
        self.assertEqual(registration("ridaviz-batch"), (0, "complete -F _ridaviz_batch ridaviz-batch\n"))

    def test_words_and_files(self):
        with tempfile.TemporaryDirectory() as temp:
            for name in ("nightly.txt", "notes"):
                open(os.path.join(temp, name), "w").close()
            cases = [
                # the batch's own options and the client options a batch accepts; no activity
                (["--"], ["--check", "--help", "--json", "--keep-going", "--nocolor", "--password-fd", "--pin-sha256", "--version"]),
                (["-sslP"], ["-sslPolicy"]),
                (["-cert"], []),
                (["-up"], []),
                (["-sav"], []),
                (["--json", "-no"], ["-noHeader"]),
                # values, after any spelling a run accepts; a value is never taken for an option
                (["-SSLPOL", "r"], ["reject"]),
                (["-gmtoff", ""], ["auto"]),
                (["-p", "-ssl"], []),
                (["--pin-sha256", "n"], []),
                (["--pin-sha256", "AB", "-no"], ["-noHeader"]),
                (["-u", "admin", "-ssl"], ["-sslPolicy"]),
                (["--password-fd", "3", "-ssl"], ["-sslPolicy"]),
                (["--password-fd", ""], []),
                # the command file, and nothing after it
                (["-noHeader", "n"], ["nightly.txt", "notes"]),
                (["--json", "--keep-going", "ni"], ["nightly.txt"]),
                (["nightly.txt", ""], []),
                (["nightly.txt", "-"], []),
                # the batch's own options are matched exactly: a prefix is a file name
                (["--js", "n"], []),
                (["--help", ""], []),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(self.complete(*words, cwd=temp), expected)


if __name__ == "__main__":
    unittest.main()
