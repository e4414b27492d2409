#!/usr/bin/env python3
"""The certificate commands (-certImport, -certList, -certDel, -certClear) on the trusted store of the
per-user secure storage, with certificates made at test time by the openssl command line, and the
trust of a stored certificate in later runs."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import BINARY, fresh_environment, run_client  # noqa: E402

VALIDATOR = os.environ.get("RIDAVIZ_VALIDATE_BIN", "ridaviz_validate_certificate")

READ_FAILURE = (
    b"Operation failed. Error code: 0x1000201\n"
    b"The system could not read certificate data. (Error Code:0x1000201)\n"
)
EXPIRED_FAILURE = (
    b"Operation failed. Error code: 0x1000204\n"
    b"The certificate has expired and cannot be saved on this client. (Error Code:0x1000204)\n"
)
UNEXPECTED_FAILURE = (
    b"Operation failed. Error code: 0x1000002\n"
    b"The system encountered an unexpected error. Record the error code and go to the Brenlo Online "
    b"Support website for all your support options. (Error Code:0x1000002)\n"
)

CA_CONFIG = """[ ca ]
default_ca = test_ca
[ test_ca ]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
[ policy_any ]
organizationName = optional
commonName = supplied
"""


def openssl(*args, stdin=None):
    return subprocess.run(
        ["openssl", *args], input=stdin, capture_output=True, check=True, timeout=60
    ).stdout


def sha256_fingerprint(pem):
    """The fingerprint as `openssl x509 -fingerprint -sha256` prints it: "AB:01:..."."""
    line = openssl("x509", "-noout", "-fingerprint", "-sha256", stdin=pem).decode().strip()
    return line.split("=", 1)[1]


class Certificate:
    """One certificate made by `openssl ca`, with the texts the store shows for it."""

    def __init__(self, pem, start, end):
        self.pem = pem
        self.der = openssl("x509", "-outform", "DER", stdin=pem)
        fields = openssl(
            "x509", "-noout", "-subject", "-issuer", "-serial", "-nameopt", "RFC2253", stdin=pem
        ).decode()
        values = dict(line.split("=", 1) for line in fields.splitlines())
        self.subject = values["subject"]
        self.issuer = values["issuer"]
        self.serial = values["serial"]
        self.not_before = start
        self.not_after = end
        raw = self.issuer + self.subject + start + end + self.serial
        self.id = "%010d" % zlib.crc32(raw.encode())
        self.sha256 = sha256_fingerprint(pem)

    def lines(self):
        """The seven lines of the certificate's block: label, text."""

        def readable(t):
            return "%s-%s-%s %s:%s:%s Z" % (t[0:4], t[4:6], t[6:8], t[8:10], t[10:12], t[12:14])

        return [
            ("Issuer:     ", self.issuer),
            ("Subject:    ", self.subject),
            ("Valid from: ", readable(self.not_before)),
            ("Valid to:   ", readable(self.not_after)),
            ("Serial:     ", self.serial),
            ("Id:         ", self.id),
            ("SHA-256:    ", self.sha256),
        ]

    def plain_block(self):
        return "".join(label + text + "\n" for label, text in self.lines()).encode()

    def numbered_block(self, number, width):
        lines = self.lines()
        prefix = ("%d: " % number).ljust(width)
        text = prefix + lines[0][0] + lines[0][1] + "\n"
        text += "".join(" " * width + label + value + "\n" for label, value in lines[1:])
        return (text + "\n").encode()


class CertificateFactory:
    """Self-signed certificates of one key with chosen names, serials and validity."""

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory)
        with open(os.path.join(directory, "ca.cnf"), "w") as f:
            f.write(CA_CONFIG.format(dir=directory))
        open(os.path.join(directory, "index.txt"), "w").close()
        self.key = os.path.join(directory, "key.pem")
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", self.key)

    def make(self, name, serial, start="20200101000000Z", end="20991231235959Z"):
        """Years before 2050 are encoded as UTCTime, later ones as GeneralizedTime."""
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write(serial + "\n")
        request = os.path.join(self.dir, "request.csr")
        out = os.path.join(self.dir, "cert.pem")
        openssl("req", "-new", "-key", self.key, "-subj", "/O=Ridaviz Test/CN=" + name, "-out", request)
        openssl(
            "ca", "-batch", "-config", os.path.join(self.dir, "ca.cnf"), "-selfsign", "-keyfile", self.key,
            "-in", request, "-out", out, "-startdate", start, "-enddate", end, "-notext",
        )
        with open(out, "rb") as f:
            return Certificate(f.read(), start, end)

    def make_many(self, name, first_serial, count):
        """`count` certificates of one name with consecutive serials, in one run of openssl; PEM."""
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write(first_serial + "\n")
        request = os.path.join(self.dir, "request.csr")
        openssl("req", "-new", "-key", self.key, "-subj", "/CN=" + name, "-out", request)
        issued = os.path.join(self.dir, "issued")
        os.mkdir(issued)
        openssl(
            "ca", "-batch", "-config", os.path.join(self.dir, "ca.cnf"), "-selfsign", "-keyfile", self.key,
            "-startdate", "20200101000000Z", "-enddate", "20991231235959Z", "-notext",
            "-outdir", issued, "-out", os.path.join(self.dir, "last.pem"), "-infiles", *[request] * count,
        )
        pems = []
        for name in sorted(os.listdir(issued), key=lambda n: int(n.split(".")[0], 16)):
            with open(os.path.join(issued, name), "rb") as f:
                text = f.read()
            pems.append(text[text.index(b"-----BEGIN CERTIFICATE-----"):])
        return pems


def pkcs7(certificates, outform):
    bundle = b"".join(c.pem for c in certificates)
    with tempfile.NamedTemporaryFile() as f:
        f.write(bundle)
        f.flush()
        return openssl("crl2pkcs7", "-nocrl", "-certfile", f.name, "-outform", outform)


class CertificateCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.factory_dir = tempfile.mkdtemp(prefix="ridaviz-certs-")
        factory = CertificateFactory(os.path.join(cls.factory_dir, "ca"))
        cls.alpha = factory.make("alpha.test", "0A1B")
        cls.beta = factory.make("beta.test", "01", "20230615120000Z", "20510101000000Z")
        cls.expired = factory.make("expired.test", "0E", "20200101000000Z", "20210101000000Z")
        cls.gamma = factory.make("gamma.test", "7F00")
        cls.ten = [factory.make("host%d.test" % i, "%04X" % (0x100 + i)) for i in range(10)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.factory_dir, True)

    def setUp(self):
        self.temp, self.env = fresh_environment(self)
        self.data_dir = self.env["XDG_DATA_HOME"]

    def write(self, name, data):
        path = os.path.join(self.temp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_ok(self, *args):
        result = run_client(self.env, *args)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
        return result.stdout

    def assert_fails(self, expected, *args):
        result = run_client(self.env, *args)
        self.assertEqual(result.stdout, expected, args)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 1)

    def import_certificate(self, certificate, form="PEM"):
        data = certificate.pem if form == "PEM" else certificate.der
        self.assertEqual(self.run_ok("-certImport", self.write("import." + form.lower(), data)), b"")

    def listing(self, certificates):
        width = len(str(len(certificates))) + 2
        return b"".join(c.numbered_block(n, width) for n, c in enumerate(certificates, 1))

    def assert_listed(self, certificates):
        self.assertEqual(self.run_ok("-certList"), self.listing(certificates))

    def store_file(self, name):
        for root, _dirs, files in os.walk(self.data_dir):
            if name in files and os.path.basename(root) != "Backup":
                return os.path.join(root, name)
        self.fail("no %s under %s" % (name, self.data_dir))

    def validate(self, certificate, level="high", decision=0):
        path = self.write("server.der", certificate.der)
        # The helper finds the lockbox library beside the program.
        env = dict(self.env, VBX_LIBRARY_PATH=os.path.dirname(os.path.abspath(BINARY)))
        result = subprocess.run(
            [VALIDATOR, path, level, str(decision)], env=env, capture_output=True, timeout=60
        )
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout.decode()

    def test_pem_and_der_import_then_list(self):
        self.assert_listed([])
        self.import_certificate(self.alpha, "PEM")
        self.import_certificate(self.beta, "DER")
        self.assert_listed([self.alpha, self.beta])
        listed = self.run_ok("-certList").decode()
        self.assertIn("1: Issuer:     ", listed)
        self.assertIn("\n   Valid to:   2051-01-01 00:00:00 Z\n", listed)  # GeneralizedTime
        self.assertIn("\n   Valid from: 2023-06-15 12:00:00 Z\n", listed)  # UTCTime
        self.assertRegex(listed, r"\n   Id:         \d{10}\n   SHA-256:    ([0-9A-F]{2}:){31}[0-9A-F]{2}\n\n2: ")
        # Seven lines and an empty one per entry.
        self.assertEqual(listed.count("\n"), 2 * 8)
        # Importing the same certificate again keeps one entry.
        self.import_certificate(self.alpha, "DER")
        self.assert_listed([self.alpha, self.beta])

    def test_a_forged_copy_shows_the_same_id_and_another_fingerprint(self):
        # The same issuer, subject, serial and validity on another key: all the Id is made of.
        key = os.path.join(self.temp, "forger.pem")
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
        forged = Certificate(openssl("x509", "-key", key, "-preserve_dates", stdin=self.alpha.pem),
                             self.alpha.not_before, self.alpha.not_after)
        self.assertNotEqual(forged.der, self.alpha.der)
        self.assertEqual((forged.issuer, forged.subject, forged.serial), (self.alpha.issuer, self.alpha.subject,
                                                                           self.alpha.serial))
        listings = []
        for certificate in (self.alpha, forged):
            self.setUp()
            self.import_certificate(certificate)
            listed = self.run_ok("-certList")
            self.assertEqual(listed, self.listing([certificate]))
            listings.append(listed.decode().splitlines())
        self.assertEqual(listings[0][:6], listings[1][:6])  # Id included
        self.assertEqual(listings[0][6], "   SHA-256:    " + self.alpha.sha256)
        self.assertEqual(listings[1][6], "   SHA-256:    " + forged.sha256)
        self.assertNotEqual(self.alpha.sha256, forged.sha256)

    def test_ten_entries_line_up(self):
        for certificate in self.ten[:9]:
            self.import_certificate(certificate)
        self.assert_listed(self.ten[:9])
        self.import_certificate(self.ten[9], "DER")
        listed = self.run_ok("-certList")
        self.assertEqual(listed, self.listing(self.ten))
        self.assertTrue(listed.startswith(b"1:  Issuer:     "))
        self.assertIn(b"\n\n10: Issuer:     ", listed)
        self.assertIn(b"\n    Subject:    ", listed)

    def test_pkcs7_with_an_expired_second_certificate(self):
        for outform in ("PEM", "DER"):
            with self.subTest(outform=outform):
                self.run_ok("-certClear")
                path = self.write("bundle.p7b", pkcs7([self.alpha, self.expired, self.gamma], outform))
                printed = self.run_ok("-certImport", path)
                self.assertEqual(
                    printed,
                    b"Imported certificate #0 from PKCS #7 message:\n"
                    + self.alpha.plain_block()
                    + b"\n"
                    + b"Failed to import certificate #1 from PKCS #7 message. Code: 0x1000204\n"
                    + b"Imported certificate #2 from PKCS #7 message:\n"
                    + self.gamma.plain_block()
                    + b"\n",
                )
                self.assert_listed([self.alpha, self.gamma])

    def test_expired_certificate_is_not_stored(self):
        self.import_certificate(self.alpha)
        for form, data in (("pem", self.expired.pem), ("der", self.expired.der)):
            with self.subTest(form=form):
                self.assert_fails(EXPIRED_FAILURE, "-certImport", self.write("expired." + form, data))
                self.assert_listed([self.alpha])

    def test_unreadable_files(self):
        self.import_certificate(self.alpha)
        directory = os.path.join(self.temp, "directory")
        os.mkdir(directory)
        fifo = os.path.join(self.temp, "fifo")
        os.mkfifo(fifo)
        huge = self.write("huge.pem", b"")
        os.truncate(huge, 16 * 1024 * 1024 + 1)
        cases = [
            directory,
            os.path.join(self.temp, "missing.pem"),
            fifo,
            "/dev/null",
            self.write("garbage.pem", b"this is not a certificate\n"),
            self.write("empty.pem", b""),
            self.write("truncated.der", self.alpha.der[: len(self.alpha.der) // 2]),
            self.write("truncated.pem", self.alpha.pem[: len(self.alpha.pem) // 2]),
            huge,
        ]
        if os.geteuid() != 0:  # permissions do not stop the super-user
            unreadable = self.write("unreadable.pem", self.gamma.pem)
            os.chmod(unreadable, 0)
            cases.append(unreadable)
        for path in cases:
            with self.subTest(path=os.path.basename(path)):
                self.assert_fails(READ_FAILURE, "-certImport", path)
        self.assert_listed([self.alpha])

    def test_refused_path_does_not_open_the_store(self):
        directory = os.path.join(self.temp, "directory")
        os.mkdir(directory)
        self.assert_fails(READ_FAILURE, "-certImport", directory)
        self.assert_fails(READ_FAILURE, "-certImport", os.path.join(self.temp, "missing.pem"))
        self.assertEqual(os.listdir(self.data_dir), [])

    def test_delete_by_id(self):
        certificates = [self.alpha, self.beta, self.gamma, self.ten[0]]
        for certificate in certificates:
            self.import_certificate(certificate)
        # Ids that match nothing and empty tokens are ignored.
        self.assertEqual(self.run_ok("-certDel", "0000000000,,"), b"")
        self.assert_listed(certificates)
        self.assertEqual(self.run_ok("-certDel", self.beta.id), b"")
        self.assert_listed([self.alpha, self.gamma, self.ten[0]])
        self.assertEqual(self.run_ok("-certDel", ",%s,%s" % (self.ten[0].id, self.alpha.id)), b"")
        self.assert_listed([self.gamma])
        # The same Id twice: deleted at the first match, and the second finds it no more.
        self.import_certificate(self.alpha)
        self.assert_fails(UNEXPECTED_FAILURE, "-certDel", "%s,%s" % (self.gamma.id, self.gamma.id))
        self.assert_listed([self.alpha])

    def test_clear(self):
        self.assertEqual(self.run_ok("-certClear"), b"")
        for certificate in self.ten[:4]:
            self.import_certificate(certificate)
        self.assertEqual(self.run_ok("-certClear"), b"")
        self.assert_listed([])
        self.import_certificate(self.gamma)
        self.assert_listed([self.gamma])

    def test_imported_certificate_is_trusted_in_later_runs(self):
        self.assertEqual(self.validate(self.alpha), "result=0x1000100\n")
        self.import_certificate(self.alpha)
        self.assertEqual(self.validate(self.alpha), "result=0x0\n")
        self.assertEqual(self.validate(self.alpha, "medium"), "result=0x0\n")
        self.assertEqual(self.validate(self.gamma, "medium", 1), "asked expired=0 id=%s\nresult=0x0\n" % self.gamma.id)
        self.assertEqual(self.validate(self.expired, "medium", 0), "asked expired=1 id=%s\nresult=0x1000100\n" % self.expired.id)
        self.assertEqual(self.validate(self.expired, "medium", 2), "asked expired=1 id=%s\nresult=0x1000204\n" % self.expired.id)
        self.assertEqual(self.validate(self.beta, "low"), "result=0x0\n")
        self.assert_listed([self.alpha])
        # Accepted and stored by the connection: trusted from then on.
        self.assertEqual(self.validate(self.gamma, "medium", 2), "asked expired=0 id=%s\nresult=0x0\n" % self.gamma.id)
        self.assertEqual(self.validate(self.gamma), "result=0x0\n")
        self.assert_listed([self.alpha, self.gamma])

        # A damaged store is restored from the backup of the last successful run, by the first run
        # that reads the damaged record (a trust check reads only the records of its certificate),
        # which says so on standard error.
        content = self.store_file("daxo.vbx")
        with open(content, "r+b") as f:
            f.seek(os.path.getsize(content) // 2)
            f.write(b"\xff" * 16)
        self.assertEqual(self.validate(self.alpha), "result=0x0\n")
        result = run_client(self.env, "-certList")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(result.stderr, (b"", b"The CLI client settings were restored from their backup; "
                                           b"changes made after that backup may be missing.\n"))
        self.assertEqual(result.stdout, self.listing([self.alpha, self.gamma]))

    def test_a_few_hundred_certificates(self):
        factory = CertificateFactory(os.path.join(self.temp, "many"))
        pems = factory.make_many("many.test", "1000", 300)
        self.assertEqual(len(pems), 300)
        bundle = self.write("many.pem", b"".join(pems))
        path = self.write("many.p7b", openssl("crl2pkcs7", "-nocrl", "-certfile", bundle))
        printed = self.run_ok("-certImport", path)
        self.assertEqual(printed.count(b"Imported certificate #"), 300)
        started = time.monotonic()
        listed = self.run_ok("-certList")
        elapsed = time.monotonic() - started
        print("\n-certList of 300 certificates: %.3f s" % elapsed, file=sys.stderr)
        self.assertEqual(listed.count(b"Subject:    CN=many.test\n"), 300)
        self.assertTrue(listed.startswith(b"1:   Issuer:     CN=many.test\n"))
        self.assertIn(b"\n     Serial:     1000\n", listed)
        self.assertIn(b"\n\n300: Issuer:     CN=many.test\n", listed)
        self.assertIn(b"\n     Serial:     112B\n", listed)

if __name__ == "__main__":
    unittest.main()
