"""Chunk streams of the management protocol, byte for byte as the client writes and reads them.

A stream is a sequence of chunks `NAME SP LENGTH CR LF DATA CR LF` with nothing between them.
Most chunks carry a parameter list: `name=value` lines joined by CR LF, names escaped (`\\=` and
`\\\\`), values raw, sorted by the bytes of the unescaped names.
"""

import re

# A chunk header (name, blanks, digits, CR LF) ends within this many bytes or the stream is bad.
HEADER_WINDOW = 2048
_INT_MAX = 2**31 - 1
_NAME = re.compile(rb"[A-Za-z._]+\Z")
_CRLF = b"\r\n"


class ChunkStreamError(ValueError):
    """A stream or parameter list that the client's reader would reject."""


def _bytes(text):
    return text if isinstance(text, bytes) else str(text).encode("utf-8")


def write_chunk(name, data):
    """One chunk. The name must be one the reader accepts."""
    name = _bytes(name)
    if not _NAME.match(name):
        raise ValueError("chunk name %r cannot be read back" % name)
    data = _bytes(data)
    return b"%s %d\r\n%s\r\n" % (name, len(data), data)


def escape_name(name):
    return name.replace(b"\\", b"\\\\").replace(b"=", b"\\=")


def unescape_name(escaped):
    """Drops each backslash and keeps the byte after it, whatever it is."""
    name = bytearray()
    i = 0
    while i < len(escaped):
        if escaped[i] == 0x5C:
            i += 1
            if i == len(escaped):
                raise ChunkStreamError("parameter name ends in a lone backslash")
        name.append(escaped[i])
        i += 1
    return bytes(name)


def parameter_list(parameters):
    """The data of a parameter chunk. Names and values are text (UTF-8) or bytes; neither may hold
    CR LF, and a name may not be empty."""
    entries = sorted((_bytes(k), _bytes(v)) for k, v in parameters.items())
    lines = []
    for name, value in entries:
        if not name or _CRLF in name or _CRLF in value:
            raise ValueError("parameter %r cannot be written as one line" % name)
        lines.append(escape_name(name) + b"=" + value)
    return _CRLF.join(lines)


def write_parameter_chunk(name, parameters):
    return write_chunk(name, parameter_list(parameters))


def parse_parameters(data):
    """Parses a parameter list into a dict of bytes to bytes; a name given twice keeps the later
    value. One trailing CR LF is accepted. An empty list is rejected like any line without a name:
    callers treat a chunk without data as absent."""
    parameters = {}
    position = 0
    while True:
        line_end = data.find(_CRLF, position)
        end = len(data) if line_end < 0 else line_end
        equals = -1
        i = position
        while i < end:
            if data[i] == 0x5C:
                i += 2
                continue
            if data[i] == 0x3D:
                equals = i
                break
            i += 1
        if equals <= position:
            raise ChunkStreamError("parameter line at offset %d has no name" % position)
        parameters[unescape_name(data[position:equals])] = data[equals + 1 : end]
        if line_end < 0:
            return parameters
        position = line_end + 2
        if position == len(data):
            return parameters


def _scan_header(data, start):
    """Returns (name, length, offset after the header) for the header at `start`."""
    window = data[start : start + HEADER_WINDOW]
    i = 0
    while i < len(window) and (65 <= window[i] <= 90 or 97 <= window[i] <= 122 or window[i] in b"._"):
        i += 1
    if i == len(window):
        return _incomplete(window)
    if i == 0 or window[i] != 0x20:
        raise ChunkStreamError("byte %d in a chunk name at offset %d" % (window[i], start + i))
    name = window[:i].decode("ascii")
    while i < len(window) and window[i] == 0x20:
        i += 1
    digits = i
    while i < len(window) and 48 <= window[i] <= 57:
        i += 1
    if i == len(window):
        return _incomplete(window)
    if i == digits:
        raise ChunkStreamError("chunk length expected at offset %d" % (start + i))
    length = int(window[digits:i])
    if length > _INT_MAX:
        raise ChunkStreamError("chunk length too large")
    if window[i] != 0x0D:
        raise ChunkStreamError("byte %d in a chunk length at offset %d" % (window[i], start + i))
    if i + 1 == len(window):
        return _incomplete(window)
    if window[i + 1] != 0x0A:
        raise ChunkStreamError("chunk header CR without LF")
    return name, length, start + i + 2


def _incomplete(window):
    if len(window) >= HEADER_WINDOW:
        raise ChunkStreamError("chunk header longer than %d bytes" % HEADER_WINDOW)
    raise ChunkStreamError("stream ends inside a chunk header")


def read_chunks(data):
    """Splits a whole stream into a list of (name, data bytes) in stream order. Stricter than the
    client's incremental reader in one point only: a stream that ends inside a chunk's data is
    rejected here, since a request body always arrives whole."""
    chunks = []
    position = 0
    while position < len(data):
        name, length, position = _scan_header(data, position)
        if position + length > len(data):
            raise ChunkStreamError("stream ends inside the data of chunk %s" % name)
        chunks.append((name, data[position : position + length]))
        position += length
        trailer = data[position : position + 2]
        if trailer != _CRLF[: len(trailer)]:
            raise ChunkStreamError("chunk trailer is not CR LF")
        if len(trailer) < 2:
            raise ChunkStreamError("stream ends inside a chunk trailer")
        position += 2
    return chunks


def last_chunks(chunks):
    """The chunks by name, the later of two with the same name winning, those without data left
    out: the way the client's response reader keeps parameter chunks."""
    kept = {}
    for name, data in chunks:
        if data:
            kept[name] = data
        else:
            kept.pop(name, None)
    return kept
