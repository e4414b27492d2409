#!/usr/bin/env python3
"""-certImport of a PKCS #7 bundle of many certificates (2000 by default) into an empty store,
then -certList: wall-clock and CPU time of each, side by side with `openssl pkcs7 -print_certs` reading
the same bundle, and a check that the import was one commit and that the listing shows them all.

    bench/pkcs7_bundle_import.py [path/to/ridaviz] [count]     (default: build/bin/ridaviz 2000)
"""

import os
import resource
import shutil
import ssl
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "bin", "ridaviz"))
os.environ["RIDAVIZ_BIN"] = binary
from test_certificates import CertificateFactory, pkcs7  # noqa: E402
from test_store_integrity import padded_certificate  # noqa: E402


def timed(command, env):
    """(wall seconds, CPU seconds, stdout) of one run of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, check=True)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), result.stdout


def main():
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    directory = tempfile.mkdtemp(prefix="ridaviz-bench-")
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update(HOME=directory, XDG_DATA_HOME=directory, RIDAVIZ_CONFIG_DIR=directory)
    env.pop("RIDAVIZ_TRACE", None)
    try:
        # One certificate made by openssl, the others it with other serials (the store does not check
        # signatures).
        base = CertificateFactory(os.path.join(directory, "ca")).make("bundle.test", "0100").der
        pems = []
        for serial in range(0x10000, 0x10000 + count):
            pems.append(ssl.DER_cert_to_PEM_cert(padded_certificate(base, serial, 0)).encode())
        bundle = os.path.join(directory, "bundle.p7b")
        with open(bundle, "wb") as f:
            f.write(pkcs7([type("Pem", (), {"pem": p})() for p in pems], "DER"))
        subprocess.run([binary, "-certList"], env=env, capture_output=True, check=True)  # an empty store
        store = os.path.join(directory, ".brenlo", "ridaviz", "cert")
        with open(os.path.join(store, "daxo.vbx"), "rb") as f:
            empty = f.read()
        import_wall, import_cpu, out = timed([binary, "-certImport", bundle], env)
        with open(os.path.join(store, "daxo.vbx.bak"), "rb") as f:
            one_commit = f.read() == empty
        list_wall, list_cpu, listing = timed([binary, "-certList"], env)
        openssl_wall, openssl_cpu, _ = timed(
            ["openssl", "pkcs7", "-inform", "DER", "-in", bundle, "-print_certs", "-noout"], env)
    finally:
        shutil.rmtree(directory, True)
    imported = out.count(b"from PKCS #7 message:\n")
    listed = listing.count(b"Id:")
    print("PKCS #7 bundle of %d certificates: -certImport %.2f s (CPU %.2f s), %d imported, %s; "
          "-certList %.2f s (CPU %.2f s), %d listed; openssl pkcs7 -print_certs %.2f s; "
          "import/openssl CPU ratio %.1f" %
          (count, import_wall, import_cpu, imported, "one commit" if one_commit else "MORE THAN ONE COMMIT",
           list_wall, list_cpu, listed, openssl_wall, import_cpu / max(openssl_cpu, 1e-3)))
    if imported != count or listed != count or not one_commit:
        sys.exit(1)


if __name__ == "__main__":
    main()
