"""What the machine can do at most, measured next to the clients: the ceilings of a transfer.

- memory copy: 512 KiB blocks copied within the process (what a user-space copy costs);
- loopback TCP: a file sent with sendfile to a reader that receives into a 512 KiB buffer;
- file writes: 512 KiB writes of a new file (page cache, no fsync), and reads of it;
- AES-256-GCM: what TLS's record cipher does per second (openssl speed).
A download over HTTP moves every byte through loopback TCP and a file write; over HTTPS also
through AES-GCM.
"""

import os
import re
import socket
import subprocess
import time

MIB = 1 << 20
BLOCK = 512 * 1024


def _rate(size, seconds):
    return "%.2f GiB/s" % (size / seconds / (1024 * MIB))


def memory_copy(size):
    source = bytearray(os.urandom(BLOCK))
    target = bytearray(BLOCK)
    view = memoryview(target)
    began = time.perf_counter()
    for _ in range(size // BLOCK):
        view[:] = source
    return time.perf_counter() - began


def file_write_read(directory, size):
    path = os.path.join(directory, "limits.bin")
    block = os.urandom(BLOCK)
    began = time.perf_counter()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for _ in range(size // BLOCK):
            os.write(fd, block)
    finally:
        os.close(fd)
    written = time.perf_counter() - began
    buffer = bytearray(BLOCK)
    began = time.perf_counter()
    with open(path, "rb", buffering=0) as f:
        while f.readinto(buffer):
            pass
    read = time.perf_counter() - began
    return path, written, read


def loopback(path, size):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    pid = os.fork()
    if pid == 0:
        try:
            with socket.create_connection(listener.getsockname()) as s, open(path, "rb") as f:
                s.sendfile(f)
        finally:
            os._exit(0)
    listener_socket, _ = listener.accept()
    listener.close()
    buffer = bytearray(BLOCK)
    got = 0
    began = time.perf_counter()
    with listener_socket:
        while True:
            n = listener_socket.recv_into(buffer)
            if not n:
                break
            got += n
    seconds = time.perf_counter() - began
    os.waitpid(pid, 0)
    if got != size:
        raise RuntimeError("loopback moved %d of %d bytes" % (got, size))
    return seconds


def aes_gcm():
    out = subprocess.run(["openssl", "speed", "-seconds", "1", "-bytes", "16384", "-evp", "aes-256-gcm"],
                         capture_output=True, text=True).stdout
    match = re.search(r"^AES-256-GCM\s+([\d.]+)k", out, re.M | re.I)
    return float(match.group(1)) * 1000 if match else None


def report(directory, size):
    copy = memory_copy(size)
    path, written, read = file_write_read(directory, size)
    try:
        tcp = loopback(path, size)
    finally:
        os.remove(path)
    lines = ["machine limits, %d MiB each:" % (size // MIB),
             "    memory copy        %s" % _rate(size, copy),
             "    loopback TCP       %s" % _rate(size, tcp),
             "    file write         %s" % _rate(size, written),
             "    file read          %s" % _rate(size, read)]
    gcm = aes_gcm()
    if gcm:
        lines.append("    AES-256-GCM        %s (openssl speed, 16 KiB records)" % _rate(gcm, 1))
    return "\n".join(lines)
