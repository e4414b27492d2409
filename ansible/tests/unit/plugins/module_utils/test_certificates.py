# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""The certificate list parsed into records, the fingerprints of certificate files against
openssl's, and the import and delete that change the store only when needed."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import shutil
import subprocess

import pytest

from ansible_collections.ridaviz.storage.plugins.module_utils import certificates
from ansible_collections.ridaviz.storage.plugins.module_utils.batch import BatchError

LISTED = '''\
1: Issuer:     CN=127.0.0.1
   Subject:    CN=127.0.0.1
   Valid from: 2026-12-12 20:13:25 Z
   Valid to:   2027-12-13 20:13:25 Z
   Serial:     1F2FBB39623D5DC8348AAF89BF5A85F01586B3CF
   Id:         4279104166
   SHA-256:    AD:A0:42:2F:B3:FF:67:0E:EE:E0:14:46:3A:C1:C4:44:13:D6:88:F9:C9:89:E1:99:10:B6:33:F1:47:09:8B:86

2: Issuer:     CN=Example CA, O=Example: the second
   Subject:    CN=storage-2.example
   Valid from: 2026-01-01 00:00:00 Z
   Valid to:   2027-01-01 00:00:00 Z
   Serial:     01
   Id:         17
   SHA-256:    00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF

'''


def test_list_parses_into_seven_fields_per_certificate():
    records = certificates.parse_certificate_list(LISTED)
    assert [r['id'] for r in records] == ['4279104166', '17']
    assert records[1] == dict(
        issuer='CN=Example CA, O=Example: the second', subject='CN=storage-2.example',
        valid_from='2026-01-01 00:00:00 Z', valid_to='2027-01-01 00:00:00 Z', serial='01', id='17',
        sha256='00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF')
    assert certificates.parse_certificate_list('') == []


@pytest.mark.parametrize('text, message', [
    (LISTED.replace('   Serial:', '   Serial number:', 1), 'line 5 of the certificate list is not understood'),
    (LISTED.replace('   Id:         17\n', ''), 'lacks id at its end'),
    (LISTED.replace('   Id:         4279104166\n', ''), 'lacks id before line 8'),
    ('   Subject:    CN=x\n', 'precedes its first certificate'),
    ('Operation failed. Error code: 0x1000201\n', 'not understood'),
])
def test_list_that_is_not_understood_fails(text, message):
    with pytest.raises(BatchError, match=message):
        certificates.parse_certificate_list(text)


def openssl(tmp_path, *args):
    if not shutil.which('openssl'):
        pytest.skip('needs the openssl command')
    return subprocess.run(['openssl'] + list(args), cwd=str(tmp_path), check=True, capture_output=True).stdout


@pytest.fixture
def two_certificates(tmp_path):
    prints = []
    for name in ('one', 'two'):
        openssl(tmp_path, 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                '-subj', '/CN=%s' % name, '-days', '2', '-keyout', name + '.key', '-out', name + '.pem')
        line = openssl(tmp_path, 'x509', '-in', name + '.pem', '-noout', '-fingerprint', '-sha256').decode()
        prints.append(line.strip().split('=', 1)[1])
    return tmp_path, prints


def test_fingerprints_of_pem_and_der_equal_openssl_s(two_certificates):
    directory, prints = two_certificates
    one = (directory / 'one.pem').read_bytes()
    two = (directory / 'two.pem').read_bytes()
    assert certificates.file_fingerprints(one) == prints[:1]
    assert certificates.file_fingerprints(b'comment\n' + one + two) == prints
    der = openssl(directory, 'x509', '-in', 'one.pem', '-outform', 'DER')
    assert certificates.file_fingerprints(der) == prints[:1]


def test_files_left_to_ridaviz_to_read(two_certificates):
    directory, dummy = two_certificates
    pkcs7_pem = openssl(directory, 'crl2pkcs7', '-nocrl', '-certfile', 'one.pem', '-certfile', 'two.pem')
    pkcs7_der = openssl(directory, 'crl2pkcs7', '-nocrl', '-certfile', 'one.pem', '-outform', 'DER')
    key = (directory / 'one.key').read_bytes()
    for data in (pkcs7_pem, pkcs7_der, key, b'', b'\x30', b'\x30\x84\xff\xff\xff\xff', b'not a certificate',
                 b'-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n'):
        assert certificates.file_fingerprints(data) is None, data[:40]


class StoreStandIn(object):
    """The store's commands of ridaviz as a list of records, recording the commands that change it."""

    def __init__(self, stored, imports=()):
        self.stored = [dict(id=str(n), sha256=sha) for n, sha in enumerate(stored, 1)]
        self._imports = list(imports)
        self.changes = []

    def certificates(self):
        return list(self.stored)

    def __call__(self, *args):
        self.changes.append(args)
        if args[0] == '-certImport':
            self.stored += [dict(id=str(100 + n), sha256=sha) for n, sha in enumerate(self._imports)]
        elif args[0] == '-certDel':
            self.stored = [c for c in self.stored if c['id'] != args[1]]
        return ''


def test_import_only_what_is_not_trusted(two_certificates):
    directory, prints = two_certificates
    both = directory / 'both.pem'
    both.write_bytes((directory / 'one.pem').read_bytes() + (directory / 'two.pem').read_bytes())
    store = StoreStandIn(prints)
    assert certificates.import_certificate(store, str(both)) == (False, prints)
    assert store.changes == []
    store = StoreStandIn(prints[:1], imports=prints[1:])
    assert certificates.import_certificate(store, str(both), check_mode=True) == (True, prints)
    assert store.changes == []
    assert certificates.import_certificate(store, str(both)) == (True, prints)
    assert store.changes == [('-certImport', str(both))]


def test_import_of_a_file_only_ridaviz_reads_compares_the_store(two_certificates):
    directory, prints = two_certificates
    bundle = directory / 'bundle.p7b'
    bundle.write_bytes(openssl(directory, 'crl2pkcs7', '-nocrl', '-certfile', 'one.pem', '-certfile', 'two.pem'))
    store = StoreStandIn(prints[:1], imports=prints[1:])
    assert certificates.import_certificate(store, str(bundle)) == (True, prints[1:])
    store = StoreStandIn(prints, imports=[])
    assert certificates.import_certificate(store, str(bundle)) == (False, [])
    with pytest.raises(BatchError, match='cannot read'):
        certificates.import_certificate(store, str(directory / 'missing.pem'))


def test_delete_only_a_stored_id():
    store = StoreStandIn(['AA', 'BB'])
    assert certificates.delete_certificate(store, '3') is False
    assert certificates.delete_certificate(store, '2', check_mode=True) is True
    assert store.changes == []
    assert certificates.delete_certificate(store, '2') is True
    assert store.changes == [('-certDel', '2')] and [c['id'] for c in store.stored] == ['1']
    for bad in ('', '1,2', '-certClear', None):
        with pytest.raises(BatchError, match='id must be the number'):
            certificates.delete_certificate(store, bad)


def test_client_runs_ridaviz_and_reports_its_failure(tmp_path):
    program = tmp_path / 'ridaviz'
    program.write_text('#!/bin/sh\n'
                       'if [ "$2" = -certList ]; then printf "%s"; exit 0; fi\n'
                       'echo "Operation failed. Error code: 0x1000201" >&2; exit 1\n' % LISTED.replace('%', '%%'))
    program.chmod(0o700)
    client = certificates.Client(str(program))
    assert [c['id'] for c in client.certificates()] == ['4279104166', '17']
    with pytest.raises(BatchError, match='ridaviz -certImport ended with status 1: Operation failed. Error code: 0x1000201'):
        client('-certImport', 'x.pem')
