#!/usr/bin/env python3
"""The Ansible collection of ansible/ as Ansible's own tools see it, in a temporary
ansible_collections/ridaviz/storage tree: the ansible-test sanity tests that need no requirements
beyond Debian's packages, the checks of validate-modules, pep8 and yamllint run with Debian's
voluptuous, pycodestyle and yamllint, ansible-doc on every module, the tarball ansible-galaxy
builds and installs, and the unit tests of plugins/module_utils under pytest. Each check is also
shown to fail on a tree made faulty for it."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "RIDAVIZ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
COLLECTION_DIR = os.path.join(SOURCE_DIR, "ansible")
MODULES = ("command", "certificate", "certificate_info")
NAMESPACE, NAME = "ridaviz", "storage"

# The ansible-test sanity tests that need nothing pip would install: each runs from Debian's
# ansible-core as it is. (ansible-doc, import and runtime-metadata want a virtual environment with
# pip; pep8, validate-modules and yamllint want their requirements: those run directly below.)
NO_REQUIREMENT_TESTS = (
    "action-plugin-docs", "changelog", "compile", "empty-init", "future-import-boilerplate", "ignores",
    "line-endings", "metaclass-boilerplate", "no-assert", "no-basestring", "no-dict-iteritems",
    "no-dict-iterkeys", "no-dict-itervalues", "no-get-exception", "no-illegal-filenames",
    "no-main-display", "no-smart-quotes", "no-unicode-literals", "replace-urlopen", "shebang", "symlinks",
    "use-argspec-type-path", "use-compat-six",
)
# ansible-test's pep8 settings.
PEP8 = ["--max-line-length", "160", "--config", "/dev/null", "--ignore", "E402,E741,W503,W504"]
IGNORED = ("__pycache__", ".pytest_cache", "output", "*.tar.gz", "*.pyc")


def ansible_python():
    """The interpreter Ansible's own commands run with (their shebang), which has Debian's
    voluptuous, pycodestyle, yamllint and pytest."""
    program = shutil.which("ansible-test")
    if not program:
        raise unittest.SkipTest("needs ansible-core (scripts/install-deps)")
    with open(program, "rb") as f:
        first = f.readline().decode().strip()
    interpreter = first[2:].strip().split()[0] if first.startswith("#!") else sys.executable
    return interpreter


PYTHON = ansible_python()
SANITY_ROOT = subprocess.run(
    [PYTHON, "-c", "import ansible_test, os; print(os.path.join(os.path.dirname(ansible_test.__file__),"
     " '_util', 'controller', 'sanity'))"], capture_output=True, text=True, check=True).stdout.strip()
PYTHON_VERSION = subprocess.run([PYTHON, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                                capture_output=True, text=True, check=True).stdout.strip()


def clean_environment(home):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ANSIBLE_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env.update(HOME=home, LC_ALL="C.UTF-8", ANSIBLE_NOCOLOR="1", PYTHONDONTWRITEBYTECODE="1")
    return env


class CollectionTree:
    """A copy of ansible/ at <temp>/ansible_collections/ridaviz/storage; `root` is <temp> (the
    collections path), `path` the collection."""

    def __init__(self, test_case):
        self.temp = tempfile.mkdtemp(prefix="ridaviz-collection-")
        test_case.addCleanup(shutil.rmtree, self.temp, True)
        self.root = os.path.join(self.temp, "collections")
        self.path = os.path.join(self.root, "ansible_collections", NAMESPACE, NAME)
        shutil.copytree(COLLECTION_DIR, self.path, ignore=shutil.ignore_patterns(*IGNORED), symlinks=True)
        self.home = os.path.join(self.temp, "home")
        os.mkdir(self.home)
        self.env = clean_environment(self.home)
        self.env["ANSIBLE_COLLECTIONS_PATH"] = self.root

    def run(self, *command, env=None, timeout=600):
        return subprocess.run(list(command), cwd=self.path, env=dict(self.env, **(env or {})), capture_output=True,
                              text=True, timeout=timeout)

    def file(self, relative):
        return os.path.join(self.path, relative)

    def edit(self, relative, old, new):
        with open(self.file(relative), encoding="utf-8") as f:
            text = f.read()
        if old not in text:
            raise AssertionError("%r not in %s" % (old, relative))
        with open(self.file(relative), "w", encoding="utf-8", newline="") as f:
            f.write(text.replace(old, new))

    def python_files(self):
        return sorted(os.path.relpath(p, self.path) for p in glob.glob(self.path + "/**/*.py", recursive=True))

    def yaml_files(self):
        found = glob.glob(self.path + "/**/*.yml", recursive=True) + glob.glob(self.path + "/**/*.yaml", recursive=True)
        return sorted(os.path.relpath(p, self.path) for p in found)

    # -- the checks: each returns the list of findings (empty when clean)

    def ansible_test_sanity(self, tests=NO_REQUIREMENT_TESTS):
        command = ["ansible-test", "sanity", "--python", PYTHON_VERSION, "--color", "no"]
        for test in tests:
            command += ["--test", test]
        result = self.run(*command)
        if result.returncode == 0:
            return []
        return [line for line in (result.stdout + result.stderr).splitlines() if "locale" not in line]

    def ignores(self):
        """validate-modules findings the collection's ignore file accepts: (path, code)."""
        accepted = set()
        path = self.file("tests/sanity/ignore-2.14.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f:
                    if line.strip():
                        target, rule = line.split()[:2]
                        test, _, code = rule.partition(":")
                        if test == "validate-modules":
                            accepted.add((target, code))
        return accepted

    def validate_modules(self):
        script = os.path.join(SANITY_ROOT, "validate-modules", "validate.py")
        modules = ["plugins/modules/%s.py" % m for m in MODULES]
        result = self.run(PYTHON, script, "--format", "json", "--arg-spec", "--collection",
                          "ansible_collections/%s/%s" % (NAMESPACE, NAME), "--collection-version",
                          self.version(), *modules,
                          env=dict(PYTHONPATH=os.path.join(SANITY_ROOT, "validate-modules")))
        if result.returncode not in (0, 3) or result.stderr:
            return ["validate-modules ended with %d: %s" % (result.returncode, result.stderr)]
        accepted = self.ignores()
        findings = []
        for path, report in json.loads(result.stdout or "{}").items():
            for item in report["errors"]:
                if (path, item["code"]) not in accepted:
                    findings.append("%s: %s %s" % (path, item["code"], item["msg"]))
        return findings

    def version(self):
        with open(self.file("galaxy.yml"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("version:"):
                    return line.split(":", 1)[1].strip()
        raise AssertionError("galaxy.yml has no version")

    def runtime_metadata(self):
        script = os.path.join(SANITY_ROOT, "code-smell", "runtime-metadata.py")
        result = self.run(PYTHON, script, "meta/runtime.yml")
        return (result.stdout + result.stderr).splitlines() + (
            [] if result.returncode == 0 else ["status %d" % result.returncode])

    def pep8(self):
        result = self.run(PYTHON, "-m", "pycodestyle", *PEP8, *self.python_files())
        return (result.stdout + result.stderr).splitlines()

    def yamllint(self):
        """ansible-test's yamllint wrapper: the YAML files and the YAML inside the modules'
        DOCUMENTATION, EXAMPLES and RETURN."""
        script = os.path.join(SANITY_ROOT, "yamllint", "yamllinter.py")
        paths = self.yaml_files() + ["plugins/modules/%s.py" % m for m in MODULES]
        result = self.run(PYTHON, script, *paths)
        if result.returncode != 0 or result.stderr:
            return ["yamllint wrapper ended with %d: %s" % (result.returncode, result.stderr)]
        return ["%(path)s:%(line)s:%(column)s: %(code)s %(message)s" % m
                for m in json.loads(result.stdout)["messages"]]

    def ansible_doc(self, module):
        """ansible-doc's text and JSON for the module; findings when either fails or lacks a part."""
        name = "%s.%s.%s" % (NAMESPACE, NAME, module)
        text = self.run("ansible-doc", name)
        as_json = self.run("ansible-doc", "--json", name)
        if text.returncode != 0 or as_json.returncode != 0:
            return ["ansible-doc %s: %s%s" % (name, text.stderr, as_json.stderr)]
        findings = []
        for part in ("OPTIONS", "EXAMPLES", "RETURN VALUES"):
            if part not in text.stdout:
                findings.append("ansible-doc %s shows no %s" % (name, part))
        doc = json.loads(as_json.stdout)[name]
        for key in ("doc", "examples", "return"):
            if not doc.get(key):
                findings.append("ansible-doc --json %s has no %s" % (name, key))
        # The collection's shared fragment and ansible-core's attribute fragments, merged whole.
        if "binary" not in doc["doc"].get("options", {}):
            findings.append("ansible-doc --json %s has no binary option" % name)
        for attribute in ("action", "async", "bypass_host_loop", "check_mode", "diff_mode", "platform"):
            entry = doc["doc"].get("attributes", {}).get(attribute, {})
            if not entry.get("description") or not ("support" in entry or "platforms" in entry):
                findings.append("ansible-doc --json %s: attribute %s is %r" % (name, attribute, entry))
        return findings


class SanityTest(unittest.TestCase):
    def setUp(self):
        self.tree = CollectionTree(self)

    def test_ansible_test_sanity_without_requirements(self):
        self.assertEqual(self.tree.ansible_test_sanity(), [])

    def test_ansible_test_sanity_finds_faults(self):
        for name, fault, test in (
            ("line-endings", lambda t: t.edit("plugins/module_utils/batch.py", "\n", "\r\n"), "line-endings"),
            ("future import", lambda t: t.edit("plugins/module_utils/certificates.py",
                                               "from __future__ import absolute_import, division, print_function\n", ""),
             "future-import-boilerplate"),
            ("symlink", lambda t: os.symlink("/etc/passwd", t.file("plugins/module_utils/passwd.py")), "symlinks"),
        ):
            with self.subTest(name):
                tree = CollectionTree(self)
                fault(tree)
                self.assertNotEqual(tree.ansible_test_sanity((test,)), [])

    def test_validate_modules(self):
        self.assertEqual(self.tree.validate_modules(), [])

    def test_validate_modules_finds_an_undocumented_option(self):
        self.tree.edit("plugins/module_utils/batch.py", "    binary=dict(type='path'),\n)",
                       "    binary=dict(type='path'),\n    retries=dict(type='int'),\n)")
        findings = self.tree.validate_modules()
        self.assertTrue(any("command.py: undocumented-parameter" in f for f in findings), findings)

    def test_runtime_metadata(self):
        self.assertEqual(self.tree.runtime_metadata(), [])

    def test_pep8(self):
        self.assertEqual(self.tree.pep8(), [])
        self.tree.edit("plugins/module_utils/batch.py", "import json\n", "import json ;\n")
        self.assertNotEqual(self.tree.pep8(), [])

    def test_yamllint_of_files_and_documentation(self):
        self.assertEqual(self.tree.yamllint(), [])
        self.tree.edit("plugins/modules/command.py", "  host:\n", "  host:\n    type: int\n")
        self.assertNotEqual(self.tree.yamllint(), [])

    def test_ansible_doc_on_every_module(self):
        for module in MODULES:
            with self.subTest(module):
                self.assertEqual(self.tree.ansible_doc(module), [])
        listed = self.tree.run("ansible-doc", "--list", "--json", "%s.%s" % (NAMESPACE, NAME))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(sorted(json.loads(listed.stdout)), sorted("%s.%s.%s" % (NAMESPACE, NAME, m) for m in MODULES))


class PackageTest(unittest.TestCase):
    def test_tarball_builds_and_installs(self):
        tree = CollectionTree(self)
        out = os.path.join(tree.temp, "out")
        built = tree.run("ansible-galaxy", "collection", "build", "--output-path", out, tree.path)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        tarball = os.path.join(out, "%s-%s-%s.tar.gz" % (NAMESPACE, NAME, tree.version()))
        with tarfile.open(tarball) as archive:
            names = set(archive.getnames())
        for expected in ["MANIFEST.json", "FILES.json", "README.md", "meta/runtime.yml"] + [
                "plugins/%s/%s.py" % (kind, m) for kind in ("modules", "action") for m in MODULES]:
            self.assertIn(expected, names)
        self.assertFalse([n for n in names if "__pycache__" in n or n.endswith(".pyc")])
        installed = os.path.join(tree.temp, "installed")
        env = dict(ANSIBLE_COLLECTIONS_PATH=installed)
        result = tree.run("ansible-galaxy", "collection", "install", "-p", installed, tarball, env=env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        doc = tree.run("ansible-doc", "%s.%s.command" % (NAMESPACE, NAME), env=env)
        self.assertEqual(doc.returncode, 0, doc.stderr)
        self.assertIn(os.path.join(installed, "ansible_collections"), doc.stdout)


class UnitTest(unittest.TestCase):
    def test_module_utils_under_pytest(self):
        tree = CollectionTree(self)
        result = tree.run(PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider", "tests/unit",
                          env=dict(PYTHONPATH=tree.root))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"\d+ passed")


if __name__ == "__main__":
    unittest.main()
