# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""The controller user's trusted certificate store through ridaviz: its -certList parsed into
records, the SHA-256 fingerprints of a certificate file, and the import and delete that the
ridaviz.storage.certificate action runs only when they change something."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import base64
import binascii
import hashlib
import re
import shutil
import subprocess

from ansible_collections.ridaviz.storage.plugins.module_utils.batch import BatchError, find_binary

CLIENT_PROGRAM = 'ridaviz'

CERTIFICATE_ARGUMENT_SPEC = dict(
    state=dict(type='str', default='present', choices=['present', 'absent']),
    path=dict(type='path'),
    id=dict(type='str'),
    binary=dict(type='path'),
)
CERTIFICATE_REQUIRED_IF = [('state', 'present', ['path']), ('state', 'absent', ['id'])]

CERTIFICATE_INFO_ARGUMENT_SPEC = dict(
    binary=dict(type='path'),
)

# The seven lines of each stored certificate, as -certList labels them, and their keys.
LIST_FIELDS = (
    ('Issuer', 'issuer'),
    ('Subject', 'subject'),
    ('Valid from', 'valid_from'),
    ('Valid to', 'valid_to'),
    ('Serial', 'serial'),
    ('Id', 'id'),
    ('SHA-256', 'sha256'),
)
_LABELS = dict(LIST_FIELDS)
_LINE = re.compile(r'^(?:(\d+):)?\s*([A-Za-z0-9 -]+?):\s?(.*)$')
_PEM_BLOCK = re.compile(r'-----BEGIN ([A-Z0-9 ]+)-----(.*?)-----END \1-----', re.S)


def parse_certificate_list(text):
    """The records of -certList's output: a dict of the seven fields per certificate, in the
    order listed. Each certificate is seven lines, the first numbered, and an empty line."""
    records = []
    current = None
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        match = _LINE.match(line)
        if not match or match.group(2) not in _LABELS:
            raise BatchError('line %d of the certificate list is not understood: %r' % (number, line))
        index, label, value = match.groups()
        if index is not None:
            if current is not None:
                records.append(_complete(current, number))
            current = {}
        elif current is None:
            raise BatchError('line %d of the certificate list precedes its first certificate' % number)
        current[_LABELS[label]] = value.strip()
    if current is not None:
        records.append(_complete(current, None))
    return records


def _complete(record, number):
    missing = [key for _, key in LIST_FIELDS if key not in record]
    if missing:
        where = 'before line %d' % number if number else 'at its end'
        raise BatchError('a certificate of the list lacks %s %s' % (', '.join(missing), where))
    return record


def fingerprint(der):
    digits = hashlib.sha256(der).hexdigest().upper()
    return ':'.join(digits[i:i + 2] for i in range(0, len(digits), 2))


def _der_length(data):
    """The length of the DER element at the start of `data` (tag, length and content), or None
    when `data` does not begin with a well-formed definite-length element."""
    if len(data) < 2:
        return None
    first = data[1]
    if first < 0x80:
        header, length = 2, first
    else:
        count = first & 0x7F
        if count == 0 or count > 4 or len(data) < 2 + count:
            return None
        header, length = 2 + count, int.from_bytes(data[2:2 + count], 'big')
    return header + length if header + length <= len(data) else None


def _is_certificate(der):
    """Whether `der` is one SEQUENCE whose first element is a SEQUENCE (a certificate's
    to-be-signed part) rather than an object identifier (a PKCS #7 message)."""
    length = _der_length(der)
    if der[:1] != b'\x30' or length is None:
        return False
    inner = der[2:] if der[1] < 0x80 else der[2 + (der[1] & 0x7F):]
    return inner[:1] == b'\x30'


def file_fingerprints(data):
    """The SHA-256 fingerprints of the certificates of a file's bytes: PEM certificates or one
    DER certificate. None for a PKCS #7 message or anything else this cannot read (ridaviz
    itself then decides by importing it)."""
    if b'-----BEGIN' in data:
        blocks = _PEM_BLOCK.findall(data.decode('ascii', 'replace'))
        if not blocks or any(kind not in ('CERTIFICATE', 'X509 CERTIFICATE') for kind, _ in blocks):
            return None
        prints = []
        for _, body in blocks:
            try:
                der = base64.b64decode(''.join(body.split()), validate=True)
            except (binascii.Error, ValueError):
                return None
            prints.append(fingerprint(der))
        return prints
    length = _der_length(data)
    if length is None or not _is_certificate(data):
        return None
    return [fingerprint(data[:length])]


class Client(object):
    """Runs ridaviz on the controller for the store's commands."""

    def __init__(self, binary=None, env=None, which=shutil.which, run=subprocess.run):
        self.binary = find_binary(binary, CLIENT_PROGRAM, which=which)
        self._env = env
        self._run = run

    def __call__(self, *args):
        """Runs ridaviz with `args` (no terminal, nothing on standard input); returns its
        standard output as text, BatchError with its failure text when it fails."""
        process = self._run([self.binary, '-enableStdErr'] + list(args), stdin=subprocess.DEVNULL,
                            capture_output=True, env=self._env, start_new_session=True)
        stdout = process.stdout.decode('utf-8', 'replace')
        if process.returncode != 0:
            reason = ' '.join((process.stderr.decode('utf-8', 'replace') + stdout).split())
            raise BatchError('ridaviz %s ended with status %d: %s'
                             % (args[0], process.returncode, reason or 'no reason given'))
        return stdout

    def certificates(self):
        return parse_certificate_list(self('-certList'))


def import_certificate(client, path, check_mode=False):
    """Trusts the certificates of the file `path` unless all of them are trusted already.
    Returns (changed, the fingerprints of the file or those the import added)."""
    try:
        with open(path, 'rb') as f:
            data = f.read(16 * 1024 * 1024 + 1)
    except (IOError, OSError) as error:
        raise BatchError('cannot read %s: %s' % (path, error.strerror or error))
    wanted = file_fingerprints(data)
    before = set(c['sha256'] for c in client.certificates())
    if wanted is not None and before.issuperset(wanted):
        return False, wanted
    if check_mode:
        return True, wanted or []
    client('-certImport', path)
    after = [c['sha256'] for c in client.certificates()]
    added = [sha for sha in after if sha not in before]
    return bool(added), added if wanted is None else wanted


def delete_certificate(client, certificate_id, check_mode=False):
    """Deletes the stored certificate with this id when there is one; returns changed."""
    if not re.match(r'^\d+$', certificate_id or ''):
        raise BatchError('id must be the number -certList shows as Id, not %r' % certificate_id)
    if not any(c['id'] == certificate_id for c in client.certificates()):
        return False
    if not check_mode:
        client('-certDel', certificate_id)
    return True
