#!/usr/bin/env python3
"""Simulator of the storage system's management service, for tests, benchmarks and demonstrations.

    python3 tools/simulator/simulator.py --dir DIR [--port N] [--https] [--cert FILE --key FILE]
        [--user NAME --password PASS]... [--inject JSON]... [--host 127.x.x.x] [--verbose]

Listens on a loopback address only. Prints, flushed, with --https first "certificate PATH", then
"listening URL" once it accepts connections. Stops on SIGTERM or SIGINT. See README.md.
"""

import argparse
import glob
import ipaddress
import os
import signal
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import certificates  # noqa: E402
import http_handler  # noqa: E402
import injection  # noqa: E402
import storage_system  # noqa: E402

DEFAULT_USER = ("admin", "Password123!")


def _loopback(text):
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%s is no IP address" % text)
    if not address.is_loopback:
        raise argparse.ArgumentTypeError("%s is not a loopback address" % text)
    return text


def _rules(text):
    try:
        return injection.parse_rules(text, None)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Simulated storage system management service.")
    parser.add_argument(
        "--dir", required=True, help="directory for state, files, certificate and request log"
    )
    parser.add_argument("--port", type=int, default=0, help="port; 0 or absent: an ephemeral port")
    parser.add_argument("--host", type=_loopback, default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--https", action="store_true", help="serve HTTPS")
    parser.add_argument("--cert", help="certificate file (PEM) for --https; made in DIR when absent")
    parser.add_argument("--key", help="private key file (PEM) of --cert")
    parser.add_argument("--user", action="append", default=[], help="user name (repeatable, with --password)")
    parser.add_argument(
        "--password", action="append", default=[], help="password of the --user in the same place"
    )
    parser.add_argument(
        "--inject",
        type=_rules,
        action="append",
        default=[],
        help="fault injection rule(s) as JSON, for the whole run",
    )
    parser.add_argument(
        "--alpn",
        help="comma-separated ALPN protocols offered by --https, most preferred first (e.g. h2,http/1.1)",
    )
    parser.add_argument(
        "--no-resumption",
        action="store_true",
        help="issue no TLS session tickets: every connection of --https makes a full handshake",
    )
    parser.add_argument(
        "--later-cert",
        nargs=3,
        metavar=("N", "CERT", "KEY"),
        help="with --https, connections after the first N completed handshakes get this certificate",
    )
    parser.add_argument("--verbose", action="store_true", help="one line per request on standard error")
    args = parser.parse_args(argv)
    if len(args.user) != len(args.password):
        parser.error("give one --password for each --user")
    if args.later_cert and not (args.https and args.later_cert[0].isdigit()):
        parser.error("--later-cert needs --https and a number of handshakes")
    if (args.cert is None) != (args.key is None):
        parser.error("give --cert and --key together")
    if args.cert and not args.https:
        parser.error("--cert and --key need --https")
    if not 0 <= args.port <= 65535:
        parser.error("--port must be 0 to 65535")
    return args


def _tls_context(args, directory):
    certificate, key = args.cert, args.key
    if certificate is None:
        certificate, key = os.path.join(directory, "server.crt"), os.path.join(directory, "server.key")
        if not (os.path.exists(certificate) and os.path.exists(key)):
            certificates.make_certificate(directory, "server", args.host)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate, key)
    if args.alpn:
        context.set_alpn_protocols(args.alpn.split(","))
    _no_resumption(context, args)
    return context, os.path.abspath(certificate)


def _no_resumption(context, args):
    if args.no_resumption:
        context.options |= ssl.OP_NO_TICKET
        context.num_tickets = 0


def _later_context(args):
    """(handshakes, context) of --later-cert, or None."""
    if not args.later_cert:
        return None
    after, certificate, key = args.later_cert
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate, key)
    _no_resumption(context, args)
    return int(after), context


def _start(args):
    """Prepares DIR and binds the server; fails with OSError, ssl.SSLError or RuntimeError."""
    directory = os.path.abspath(args.dir)
    files = os.path.join(directory, http_handler.FILES)
    os.makedirs(files, exist_ok=True)
    for stale in glob.glob(os.path.join(files, ".partial-*")):
        os.remove(stale)
    users = dict(zip(args.user, args.password)) or dict([DEFAULT_USER])
    context, certificate = _tls_context(args, directory) if args.https else (None, None)
    rules = [rule for group in args.inject for rule in group]
    server = http_handler.SimulatorServer(
        (args.host, args.port),
        directory,
        users,
        storage_system.StorageSystem(directory),
        injection.Injections(rules),
        context,
        args.verbose,
    )
    server.later_context = _later_context(args)
    return server, certificate


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    try:
        server, certificate = _start(args)
    except (OSError, ssl.SSLError, RuntimeError, ValueError) as error:
        print("simulator: %s" % error, file=sys.stderr, flush=True)
        return 1
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    serving.start()
    if certificate:
        print("certificate", certificate, flush=True)
    print("listening", server.base_url, flush=True)
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
