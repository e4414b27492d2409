"""How one command is measured: CPU time, wall time and peak resident set of its own process (from
wait4), user-space instructions (callgrind) and system calls (strace -c -f).

A process's peak resident set (ru_maxrss) covers its memory from before its exec too; a process
spawned from this interpreter would start with the interpreter's tens of MiB. So a small shell
starts each measured command in the background and exits, and this process, a child subreaper,
inherits the command and reaps it: wait4 then gives the command's own figures. The command waits
for a line on descriptor 3 before it starts, so the shell cannot reap it first, and the wall clock
starts when that line is written.
"""

import ctypes
import os
import re
import subprocess
import time

PR_SET_CHILD_SUBREAPER = 36
LAUNCH = '{ read go <&3 && exec 3<&- "$@"; } & echo $! >"$0.pid"'


class Failed(RuntimeError):
    """A measured command that did not end with status 0."""


class Figures:
    """One finished run: CPU seconds (user+sys), wall seconds and peak resident set in KiB."""

    def __init__(self, cpu, wall, rss):
        self.cpu = cpu
        self.wall = wall
        self.rss = rss

    def __add__(self, other):
        return Figures(self.cpu + other.cpu, self.wall + other.wall, max(self.rss, other.rss))


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def _outputs(directory):
    base = os.path.join(directory, "run")
    return base, base + ".out", base + ".err"


def _check(command, code, out, err):
    with open(out, "rb") as f:
        stdout = f.read()
    if code != 0:
        with open(err, "rb") as f:
            stderr = f.read()
        raise Failed("%s failed (status %d): %r %r" % (
            os.path.basename(command[0]), code, stdout[-500:], stderr[-500:]))
    return stdout


def timed(command, env, directory, stdin=os.devnull):
    """Runs `command`; returns its Figures and its standard output."""
    base, out, err = _outputs(directory)
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
        (os.POSIX_SPAWN_OPEN, 2, err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
    ]
    start, go = os.pipe()
    try:
        actions.append((os.POSIX_SPAWN_DUP2, start, 3))
        shell = os.posix_spawn("/bin/sh", ["/bin/sh", "-c", LAUNCH, base, *command], env, file_actions=actions)
        os.close(start)
        start = None
        _, status = os.waitpid(shell, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise Failed("the launching shell failed (status %d)" % os.waitstatus_to_exitcode(status))
        with open(base + ".pid") as f:
            pid = int(f.read())
        began = time.monotonic()
        os.write(go, b"\n")
    finally:
        for fd in (start, go):
            if fd is not None:
                os.close(fd)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - began
    stdout = _check(command, os.waitstatus_to_exitcode(status), out, err)
    return Figures(usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss), stdout


def _run(wrapper, command, env, directory, stdin):
    base, out, err = _outputs(directory)
    with open(stdin, "rb") as i, open(out, "wb") as o, open(err, "wb") as e:
        status = subprocess.run([*wrapper, *command], env=env, stdin=i, stdout=o, stderr=e).returncode
    return _check(command, status, out, err)


def instructions(command, env, directory, stdin=os.devnull):
    """User-space instructions of `command`'s process, loader included, as callgrind counts them."""
    counts = os.path.join(directory, "callgrind.out")
    _run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + counts], command, env, directory, stdin)
    with open(counts) as f:
        match = re.search(r"^summary: (\d+)", f.read(), re.M)
    os.remove(counts)
    return int(match.group(1))


def system_calls(command, env, directory, stdin=os.devnull):
    """System calls of `command` and any process it starts, as strace -c counts them (failed calls
    included)."""
    counts = os.path.join(directory, "strace.out")
    _run(["strace", "-f", "-c", "-o", counts], command, env, directory, stdin)
    with open(counts) as f:
        text = f.read()
    os.remove(counts)
    for line in text.splitlines():
        fields = line.split()
        if fields and fields[-1] == "total":
            return int(fields[3])
    raise Failed("no total in strace's count: %r" % text[-500:])
