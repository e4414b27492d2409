# -*- coding: utf-8 -*-
# Copyright: the ridaviz developers
"""What the ridaviz.storage.command action runs on the controller: the argument vector of
ridaviz-batch, the pipe that carries the password to it, the run itself and the mapping of its
JSON records to the task's result.

The password never reaches the argument vector, the environment or a file: it is written into a
pipe whose read end the batch gets as --password-fd, and it is removed from every text of the
result.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re
import shutil
import subprocess
import threading

BATCH_PROGRAM = 'ridaviz-batch'

# The batch reads at most this much of its password descriptor.
PASSWORD_LIMIT = 64 * 1024

COMMAND_ARGUMENT_SPEC = dict(
    host=dict(type='str', required=True),
    port=dict(type='int'),
    http=dict(type='bool', default=False),
    user=dict(type='str'),
    password=dict(type='str', no_log=True),
    fingerprint=dict(type='str'),
    commands=dict(type='list', elements='str', required=True),
    confirm=dict(type='bool', default=False),
    keep_going=dict(type='bool', default=False),
    read_only=dict(type='bool', default=False),
    timeout=dict(type='int'),
    binary=dict(type='path'),
)

_HEX_PAIRS = re.compile(r'^[0-9A-Fa-f]{2}(:?[0-9A-Fa-f]{2}){31}$')
# A SHA-256 line as the batch writes it: 32 hex pairs separated by colons.
_SHA256_IN_TEXT = re.compile(r'\b[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){31}\b')
_CERTIFICATE_REFUSED = 0x1000100


class BatchError(Exception):
    """A task argument the batch cannot be given, or a batch that could not be run."""


def normalize_fingerprint(text):
    """The SHA-256 fingerprint `text` (32 hex pairs, with or without colons, any case) as
    colon-separated upper-case pairs; BatchError for anything else."""
    compact = (text or '').strip()
    if not _HEX_PAIRS.match(compact) or (':' in compact and compact.count(':') != 31):
        raise BatchError('fingerprint must be the SHA-256 of the certificate: 32 hex pairs, '
                         'with or without colons, not %r' % text)
    digits = compact.replace(':', '').upper()
    return ':'.join(digits[i:i + 2] for i in range(0, len(digits), 2))


def find_binary(binary, name=BATCH_PROGRAM, which=shutil.which):
    """The path of the program: `binary` when given, else `name` found on PATH."""
    if binary:
        if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
            raise BatchError('%s is no executable file' % binary)
        return binary
    found = which(name)
    if not found:
        raise BatchError('%s was not found on the PATH of the controller; set the option binary' % name)
    return found


def batch_arguments(params, binary, password_fd=None, check=False):
    """The argument vector of ridaviz-batch for the task's `params` (the validated options):
    JSON records, the target, the user, the password descriptor, the pin or -sslPolicy reject
    (a run never asks), -silent for `confirm`, --keep-going, -t, and --check for a run that only
    checks the lines. Reads no commands: they go to the batch's standard input."""
    argv = [binary, '--json']
    if check:
        argv.append('--check')
    argv += ['-d', params['host']]
    if params.get('port') is not None:
        if not 1 <= params['port'] <= 65535:
            raise BatchError('port must be 1 to 65535, not %d' % params['port'])
        argv += ['-port', str(params['port'])]
    if params.get('http'):
        argv.append('-http')
    if params.get('user'):
        argv += ['-u', params['user']]
    if password_fd is not None:
        argv += ['--password-fd', str(password_fd)]
    if params.get('fingerprint'):
        argv += ['--pin-sha256', normalize_fingerprint(params['fingerprint'])]
    # Without a pin the controller user's trusted store decides; an unknown certificate is
    # refused, never asked about.
    argv += ['-sslPolicy', 'reject']
    if params.get('confirm'):
        argv.append('-silent')
    if params.get('keep_going'):
        argv.append('--keep-going')
    if params.get('timeout') is not None:
        if not 1 <= params['timeout'] <= 2147483647:
            raise BatchError('timeout must be 1 to 2147483647 seconds, not %d' % params['timeout'])
        argv += ['-t', str(params['timeout'])]
    return argv


def command_input(commands):
    """The batch's standard input: each command on its own line, each line ended."""
    if not commands:
        raise BatchError('commands must hold at least one line')
    lines = []
    for number, command in enumerate(commands, 1):
        if not isinstance(command, str):
            raise BatchError('command %d is no text' % number)
        if '\n' in command or '\r' in command:
            raise BatchError('command %d holds a line break; give each command as one item' % number)
        lines.append(command + '\n')
    return ''.join(lines).encode('utf-8')


def check_password(password):
    """The password as the bytes the batch reads from its descriptor; BatchError when the batch
    could not read it whole (a line break ends it, and it reads at most 64 KiB)."""
    data = password.encode('utf-8')
    if b'\n' in data or b'\r' in data:
        raise BatchError('the password holds a line break, which would end it early')
    if not data:
        raise BatchError('the password is empty')
    if len(data) > PASSWORD_LIMIT:
        raise BatchError('the password is longer than 64 KiB')
    return data


class PasswordPipe(object):
    """A pipe that carries the password to the child: `fd` is the read end, passed to the child
    (pass_fds) and closed here once it started; `feed()` writes the password and its line end
    into the write end from a thread, so a password as large as the pipe's buffer cannot block
    the parent, and closes it; `close()` waits for that and closes whatever is still open.
    Neither end is inherited by any other child."""

    def __init__(self, password):
        self._data = check_password(password) + b'\n'
        self.fd, self._write_fd = os.pipe()
        self._thread = None

    def child_started(self):
        """Closes the read end in this process: only the child holds it now."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def feed(self):
        self._thread = threading.Thread(target=self._write)
        self._thread.daemon = True
        self._thread.start()

    def _write(self):
        try:
            view = memoryview(self._data)
            while view:
                written = os.write(self._write_fd, view)
                view = view[written:]
        except OSError:
            pass  # the child ended without reading it all: its status says why
        finally:
            os.close(self._write_fd)
            self._write_fd = None

    def close(self):
        if self._thread is not None:
            self._thread.join()
            self._thread = None
        self.child_started()
        if self._write_fd is not None:
            os.close(self._write_fd)
            self._write_fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_batch(argv, stdin_data, password_pipe=None, env=None, popen=subprocess.Popen):
    """Runs the batch with `stdin_data` as its standard input and the read end of
    `password_pipe` open in it; returns (status, stdout bytes, stderr bytes). The batch runs in
    a session of its own, without a controlling terminal, so it can never ask a question; it is
    killed when this process is interrupted while it runs."""
    pass_fds = () if password_pipe is None else (password_pipe.fd,)
    process = popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    pass_fds=pass_fds, start_new_session=True, env=env, close_fds=True)
    try:
        if password_pipe is not None:
            password_pipe.child_started()
            password_pipe.feed()
        stdout, stderr = process.communicate(stdin_data)
    except BaseException:
        process.kill()
        process.wait()
        raise
    finally:
        if password_pipe is not None:
            password_pipe.close()
    return process.returncode, stdout, stderr


def parse_records(stdout):
    """The batch's JSON records, one a line, in order; BatchError for a line that is none."""
    records = []
    for number, line in enumerate(stdout.decode('utf-8', 'replace').splitlines(), 1):
        if not line.strip():
            continue
        try:
            record = json.loads(line)
        except ValueError:
            raise BatchError('line %d of the batch output is no JSON record: %r' % (number, line[:200]))
        if not isinstance(record, dict):
            raise BatchError('line %d of the batch output is no JSON object' % number)
        records.append(record)
    return records


def _record_failed(record):
    return record.get('status', 0) != 0


def describe_record(record):
    """One sentence for a failed record: its line, command, result and detail."""
    text = 'line %s (%s): %s' % (record.get('line', '?'), record.get('command', ''),
                                 (record.get('result') or '').strip() or 'failed')
    if record.get('detail'):
        text += ' (%s)' % record['detail']
    return text


def certificate_advice(texts):
    """The way to pin the certificate whose SHA-256 one of `texts` names, or None."""
    for text in texts:
        found = _SHA256_IN_TEXT.search(text or '')
        if found:
            sha256 = found.group(0).upper()
            return ('the server presents the certificate with SHA-256 %s; after checking it with '
                    'the storage system\'s administrator, pin it with the option fingerprint: %s, '
                    'or trust it with ridaviz.storage.certificate' % (sha256, sha256))
    return None


def batch_result(status, records, stderr, read_only=False, check=False):
    """The task's result of a batch run: `results` (the records unchanged), `rc`,
    `stderr_lines`, `failed` with `msg` when a record failed or the batch failed itself, and
    `changed` (never for read-only commands, never in a check; else when one command
    succeeded). A check's records are verdicts: `changed` then says whether commands would run."""
    stderr_lines = stderr.decode('utf-8', 'replace').splitlines()
    failed_records = [r for r in records if _record_failed(r)]
    result = dict(results=records, rc=status, stderr_lines=stderr_lines)
    if check:
        would_run = any(r.get('verdict') == 'run' for r in records)
        result['changed'] = would_run and not read_only
    else:
        result['changed'] = not read_only and any(not _record_failed(r) for r in records)
    messages = [describe_record(r) for r in failed_records]
    if status != 0 and not failed_records:
        messages.append('ridaviz-batch ended with status %d: %s'
                        % (status, ' '.join(stderr_lines) or 'no reason given'))
    result['failed'] = bool(messages)
    if messages:
        if any(r.get('code') == _CERTIFICATE_REFUSED for r in failed_records):
            advice = certificate_advice([r.get('detail') for r in failed_records] + stderr_lines)
            if advice:
                messages.append(advice)
        result['msg'] = '; '.join(messages)
    elif check:
        result['msg'] = '%d line(s) checked, nothing sent' % len(records)
    else:
        result['msg'] = '%d command(s) run' % len(records)
    return result


def run_commands(params, check_mode=False, env=None, which=shutil.which, popen=subprocess.Popen):
    """Runs the task: the commands over one connection, or only their check in check mode
    unless they are read-only (then they run also in check mode). Returns the task's result."""
    binary = find_binary(params.get('binary'), which=which)
    data = command_input(params['commands'])
    check = check_mode and not params.get('read_only')
    if check:
        # A check connects nowhere: it needs no password.
        argv = batch_arguments(params, binary, check=True)
        status, stdout, stderr = run_batch(argv, data, env=env, popen=popen)
    elif params.get('password') is not None:
        with PasswordPipe(params['password']) as pipe:
            argv = batch_arguments(params, binary, password_fd=pipe.fd)
            status, stdout, stderr = run_batch(argv, data, pipe, env=env, popen=popen)
    else:
        argv = batch_arguments(params, binary)
        status, stdout, stderr = run_batch(argv, data, env=env, popen=popen)
    records = parse_records(stdout)
    return batch_result(status, records, stderr, read_only=params.get('read_only', False), check=check)
