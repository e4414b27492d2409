"""Self-signed server certificates made with the openssl command line, valid for a loopback
address. Dates can be chosen, so tests can serve an expired certificate or swap in a new one."""

import datetime
import os
import subprocess
import tempfile

_CA_CONFIG = """\
[ca]
default_ca = simulator
[simulator]
database = index.txt
new_certs_dir = .
rand_serial = yes
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
"""


def _openssl(arguments, cwd=None):
    result = subprocess.run(["openssl", *arguments], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (arguments[0], result.stderr.strip()))


def _stamp(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%d%H%M%SZ")


def make_certificate(directory, name="server", address="127.0.0.1", not_before=None, not_after=None):
    """Writes <name>.crt and <name>.key (mode 0600) into `directory` and returns both paths. The
    certificate names `address` as common name and as IP subject alternative name; by default it is
    valid from a day ago for a year."""
    now = datetime.datetime.now(datetime.timezone.utc)
    not_before = not_before or now - datetime.timedelta(days=1)
    not_after = not_after or now + datetime.timedelta(days=365)
    certificate = os.path.join(directory, name + ".crt")
    key = os.path.join(directory, name + ".key")
    with tempfile.TemporaryDirectory(prefix="certificate-", dir=directory) as work:
        with open(os.path.join(work, "ca.cnf"), "w") as f:
            f.write(_CA_CONFIG)
        open(os.path.join(work, "index.txt"), "w").close()
        old_mask = os.umask(0o077)
        try:
            _openssl(
                [
                    "req",
                    "-new",
                    "-newkey",
                    "rsa:2048",
                    "-nodes",
                    "-keyout",
                    key,
                    "-out",
                    "request.csr",
                    "-subj",
                    "/O=Simulated Storage/CN=" + address,
                    "-addext",
                    "subjectAltName=IP:%s,DNS:localhost" % address,
                ],
                cwd=work,
            )
        finally:
            os.umask(old_mask)
        _openssl(
            [
                "ca",
                "-batch",
                "-config",
                "ca.cnf",
                "-selfsign",
                "-keyfile",
                key,
                "-in",
                "request.csr",
                "-out",
                certificate,
                "-notext",
                "-startdate",
                _stamp(not_before),
                "-enddate",
                _stamp(not_after),
            ],
            cwd=work,
        )
    return certificate, key
