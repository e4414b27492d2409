# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""The batch's argument vector, the password pipe and the mapping of records to a task result,
the pipe and the run against a stand-in batch program that reports what it received."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import stat
import sys
import textwrap

import pytest

from ansible_collections.ridaviz.storage.plugins.module_utils import batch
from ansible_collections.ridaviz.storage.plugins.module_utils.batch import BatchError

FINGERPRINT = ':'.join(['AB'] * 31 + ['0F'])
SECRET = 'Pa55 w\u00f6rd "$x"'


def params(**overrides):
    base = dict(host='10.0.0.5', port=None, http=False, user=None, password=None, fingerprint=None,
                commands=['/sys/general show'], confirm=False, keep_going=False, read_only=False,
                timeout=None, binary=None)
    base.update(overrides)
    return base


@pytest.mark.parametrize('text', [
    FINGERPRINT,
    FINGERPRINT.lower(),
    FINGERPRINT.replace(':', ''),
    FINGERPRINT.replace(':', '').lower(),
    '  %s\n' % FINGERPRINT,
])
def test_fingerprint_forms_normalize_to_colon_pairs(text):
    assert batch.normalize_fingerprint(text) == FINGERPRINT


@pytest.mark.parametrize('text', [
    '', None, FINGERPRINT[:-3], FINGERPRINT + ':00', FINGERPRINT.replace('AB', 'GB', 1),
    FINGERPRINT.replace(':', '', 1),            # colons in some places only
    FINGERPRINT.replace(':', '-'),
    'sha256 Fingerprint=' + FINGERPRINT,
])
def test_other_fingerprints_are_refused(text):
    with pytest.raises(BatchError, match='32 hex pairs'):
        batch.normalize_fingerprint(text)


@pytest.mark.parametrize('overrides, options', [
    ({}, ['-d', '10.0.0.5', '-sslPolicy', 'reject']),
    (dict(port=8443, http=True, user='admin'),
     ['-d', '10.0.0.5', '-port', '8443', '-http', '-u', 'admin', '-sslPolicy', 'reject']),
    (dict(fingerprint=FINGERPRINT.replace(':', '').lower()),
     ['-d', '10.0.0.5', '--pin-sha256', FINGERPRINT, '-sslPolicy', 'reject']),
    (dict(confirm=True, keep_going=True, timeout=30),
     ['-d', '10.0.0.5', '-sslPolicy', 'reject', '-silent', '--keep-going', '-t', '30']),
    # read_only changes nothing of the run itself
    (dict(read_only=True), ['-d', '10.0.0.5', '-sslPolicy', 'reject']),
])
def test_arguments(overrides, options):
    assert batch.batch_arguments(params(**overrides), '/b') == ['/b', '--json'] + options


def test_arguments_with_password_descriptor_and_check():
    argv = batch.batch_arguments(params(user='admin', password=SECRET), '/b', password_fd=7)
    assert argv[argv.index('--password-fd') + 1] == '7'
    assert SECRET not in ' '.join(argv)
    check = batch.batch_arguments(params(user='admin'), '/b', check=True)
    assert check[:3] == ['/b', '--json', '--check']
    assert '--password-fd' not in check


@pytest.mark.parametrize('overrides, message', [
    (dict(port=0), 'port must be 1 to 65535'),
    (dict(port=65536), 'port must be 1 to 65535'),
    (dict(timeout=0), 'timeout must be'),
    (dict(timeout=2147483648), 'timeout must be'),
    (dict(fingerprint='abc'), '32 hex pairs'),
])
def test_arguments_out_of_range(overrides, message):
    with pytest.raises(BatchError, match=message):
        batch.batch_arguments(params(**overrides), '/b')


def test_command_input_ends_every_line():
    assert batch.command_input(['/net/if show', '# note', '', '/sys/general set -name "a b"']) == (
        b'/net/if show\n# note\n\n/sys/general set -name "a b"\n')
    assert batch.command_input(['/sys/general set -name \u00e9']) == '/sys/general set -name \u00e9\n'.encode()


@pytest.mark.parametrize('commands, message', [
    ([], 'at least one line'),
    (['/net/if show', '/stor/pool delete -name p\n/stor/pool show'], 'command 2 holds a line break'),
    (['/net/if show\r'], 'command 1 holds a line break'),
    ([7], 'command 1 is no text'),
])
def test_command_input_refusals(commands, message):
    with pytest.raises(BatchError, match=message):
        batch.command_input(commands)


@pytest.mark.parametrize('password, message', [
    ('', 'empty'),
    ('one\ntwo', 'line break'),
    ('one\rtwo', 'line break'),
    ('x' * (64 * 1024 + 1), 'longer than 64 KiB'),
    ('\u00e9' * (32 * 1024 + 1), 'longer than 64 KiB'),   # the limit counts bytes
])
def test_passwords_the_batch_could_not_read_whole(password, message):
    with pytest.raises(BatchError, match=message):
        batch.check_password(password)


# A stand-in for ridaviz-batch: writes what it received (its arguments, environment, standard
# input, the content of its password descriptor, whether it leads its own session and which
# descriptors it holds) as JSON to the file REPORT, then prints the records given in RECORDS and
# the lines of STDERR, and exits with STATUS.
STAND_IN = textwrap.dedent('''\
    #!%s
    import json, os, sys
    argv = sys.argv[1:]
    password = None
    if '--password-fd' in argv:
        fd = int(argv[argv.index('--password-fd') + 1])
        with os.fdopen(fd, 'rb') as f:
            password = f.read().decode()
    report = dict(argv=argv, environ=dict(os.environ), stdin=sys.stdin.read(), password=password,
                  session_leader=os.getsid(0) == os.getpid(), fds=sorted(os.listdir('/proc/self/fd')))
    with open(os.environ['REPORT'], 'w') as f:
        json.dump(report, f)
    sys.stdout.write(os.environ.get('RECORDS', ''))
    sys.stderr.write(os.environ.get('STDERR', ''))
    sys.exit(int(os.environ.get('STATUS', '0')))
    ''' % sys.executable)


@pytest.fixture
def stand_in(tmp_path):
    program = tmp_path / 'ridaviz-batch'
    program.write_text(STAND_IN)
    program.chmod(stat.S_IRWXU)
    report = tmp_path / 'report.json'

    def run(task, check_mode=False, records=(), stderr='', status=0):
        env = dict(os.environ, REPORT=str(report), RECORDS=''.join(json.dumps(r) + '\n' for r in records),
                   STDERR=stderr, STATUS=str(status))
        result = batch.run_commands(dict(task, binary=str(program)), check_mode=check_mode, env=env)
        return result, json.loads(report.read_text())

    return run


SUCCESS = dict(line=1, command='/sys/general show', code=0, code_hex='0x0',
               result='Operation completed successfully.', data='Name: sys1\n', status=0)


def test_password_goes_through_the_pipe_only(stand_in):
    result, seen = stand_in(params(user='admin', password=SECRET), records=[SUCCESS])
    assert seen['password'] == SECRET + '\n'
    assert SECRET not in json.dumps(seen['argv']) and SECRET not in json.dumps(seen['environ'])
    assert seen['stdin'] == '/sys/general show\n'
    # Once it closed the password's read end, the batch holds its standard streams and nothing of
    # ours (the one more is the directory it lists).
    assert len(set(seen['fds']) - {'0', '1', '2'}) == 1
    assert seen['session_leader'], 'the batch must run without a controlling terminal'
    assert result['results'] == [SUCCESS] and not result['failed'] and result['changed']
    assert SECRET not in json.dumps(result)


def test_a_password_as_large_as_the_batch_reads_does_not_block(stand_in):
    big = 'p' * (64 * 1024)
    dummy, seen = stand_in(params(password=big))
    assert seen['password'] == big + '\n'


def test_a_batch_that_never_reads_its_password_is_no_error(tmp_path):
    program = tmp_path / 'quits'
    program.write_text('#!%s\nimport sys\nsys.exit(1)\n' % sys.executable)
    program.chmod(stat.S_IRWXU)
    result = batch.run_commands(params(password='p' * (64 * 1024), binary=str(program)))
    assert result['failed'] and result['rc'] == 1 and 'status 1' in result['msg']


def test_pipe_ends_are_closed_after_the_run(stand_in):
    before = set(os.listdir('/proc/self/fd'))
    stand_in(params(password=SECRET))
    assert set(os.listdir('/proc/self/fd')) <= before


def test_check_mode_checks_without_password_and_read_only_runs(stand_in):
    verdicts = [dict(line=1, command='/stor/pool delete -name p', verdict='run', status=0)]
    result, seen = stand_in(params(password=SECRET, commands=['/stor/pool delete -name p']),
                            check_mode=True, records=verdicts)
    assert '--check' in seen['argv'] and '--password-fd' not in seen['argv'] and seen['password'] is None
    assert result['results'] == verdicts and result['changed'] and not result['failed']
    result, seen = stand_in(params(password=SECRET, read_only=True), check_mode=True, records=[SUCCESS])
    assert '--check' not in seen['argv'] and seen['password'] == SECRET + '\n'
    assert not result['changed']


def test_a_missing_program_is_named():
    with pytest.raises(BatchError, match='not found on the PATH'):
        batch.run_commands(params(), which=lambda name: None)
    with pytest.raises(BatchError, match='no executable file'):
        batch.run_commands(params(binary='/nonexistent/ridaviz-batch'))


def test_records_parse_and_garbage_is_refused():
    assert batch.parse_records(b'{"line": 1}\n\n{"line": 2}\n') == [{'line': 1}, {'line': 2}]
    with pytest.raises(BatchError, match='line 2 of the batch output is no JSON record'):
        batch.parse_records(b'{"line": 1}\nOperation failed\n')
    with pytest.raises(BatchError, match='no JSON object'):
        batch.parse_records(b'[1]\n')


FAILED = dict(line=2, command='/stor/pool create -name p -disks 99', code=4, code_hex='0x4',
              result='The operation is not possible.', data='', status=1, detail='too few free disks')
REFUSED_CERTIFICATE = dict(line=1, command='/sys/general show', code=0x1000100, code_hex='0x1000100',
                           result='The certificate was rejected.', data='', status=1,
                           detail='the server\'s certificate was refused (SHA-256: %s); if it is the server\'s, '
                                  'pin it with --pin-sha256 or trust it with ridaviz -certImport' % FINGERPRINT)


@pytest.mark.parametrize('status, records, stderr, read_only, check, expected', [
    # every command succeeded
    (0, [SUCCESS], b'', False, False, dict(changed=True, failed=False)),
    # read-only commands never change anything
    (0, [SUCCESS], b'', True, False, dict(changed=False, failed=False)),
    # a failed command after one that succeeded: changed, and failed with its line and reason
    (1, [SUCCESS, FAILED], b'ridaviz-batch: line 2: too few free disks\n', False, False,
     dict(changed=True, failed=True,
          msg='line 2 (/stor/pool create -name p -disks 99): The operation is not possible. (too few free disks)')),
    # the batch failed before any record
    (1, [], b'ridaviz-batch: unknown option -json (did you mean --json?)\n', False, False,
     dict(changed=False, failed=True,
          msg='ridaviz-batch ended with status 1: ridaviz-batch: unknown option -json (did you mean --json?)')),
    # a check: verdicts, changed when a line would run
    (0, [dict(line=1, verdict='run', status=0), dict(line=2, verdict='skip', status=0)], b'', False, True,
     dict(changed=True, failed=False, msg='2 line(s) checked, nothing sent')),
    (0, [dict(line=1, verdict='skip', status=0)], b'', False, True, dict(changed=False, failed=False)),
    (1, [dict(line=1, verdict='refused', status=1, command='-saveUser', result='syntax error',
              detail='a line must begin with a command')], b'', False, True,
     dict(changed=False, failed=True, msg='line 1 (-saveUser): syntax error (a line must begin with a command)')),
])
def test_result_mapping(status, records, stderr, read_only, check, expected):
    result = batch.batch_result(status, records, stderr, read_only=read_only, check=check)
    assert result['results'] is records and result['rc'] == status
    assert result['stderr_lines'] == stderr.decode().splitlines()
    for key, value in expected.items():
        assert result[key] == value, key


def test_a_refused_certificate_names_its_fingerprint_and_the_way_to_pin_it():
    result = batch.batch_result(1, [REFUSED_CERTIFICATE], b'', False, False)
    assert result['failed'] and not result['changed']
    assert 'pin it with the option fingerprint: %s' % FINGERPRINT in result['msg']
    # The fingerprint may be only on standard error.
    record = dict(REFUSED_CERTIFICATE, detail=None)
    result = batch.batch_result(1, [record], ('SHA-256: %s\n' % FINGERPRINT).encode(), False, False)
    assert 'fingerprint: %s' % FINGERPRINT in result['msg']
