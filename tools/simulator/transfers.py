"""Upload and download targets of the simulated system: what a transfer request may ask, where its
file lives, and the help texts of /tovi/upload/internal_upload_help/ and
/tovi/download/internal_download_help/.

Every stored file lives directly in the files directory under a plain name; names from requests
never choose another place.
"""

import datetime
import hmac
import os

import error_codes as codes

FIRMWARE_PASSWORD_ID = "FirmwareAuth"


class TransferRefused(Exception):
    """An answer other than the transfer: an HTTP status, or with `code` an array error (299)."""

    def __init__(self, status, code=None, detail=None):
        super().__init__(detail or "HTTP %d" % status)
        self.status = status
        self.code = code
        self.detail = detail

    @classmethod
    def array_error(cls, code, detail=None):
        return cls(299, code, detail)


class PasswordNeeded(Exception):
    """The transfer needs a secure password first (answered with 298)."""

    def __init__(self, request_id, description, confirmation=False):
        super().__init__(description)
        self.request_id = request_id
        self.description = description
        self.confirmation = confirmation


def is_plain_name(name):
    return (
        bool(name)
        and len(name.encode("utf-8")) <= 255
        and not name.startswith(".")
        and not any(c in name for c in "/\\\0")
    )


class Upload:
    """A planned upload: the file the body becomes and the text answered once it is stored."""

    def __init__(self, path, reply):
        self.path = path
        self.reply = reply


UPLOAD_HELP = (
    "Upload targets:\n"
    "  file      Store a file in the system's file area.\n"
    "  firmware  Stage a firmware image for the next restart (asks for your password).\n"
    "\n"
    "For help on one target, enter: -upload <target> -help\n"
)

UPLOAD_TARGET_HELP = {
    "file": (
        "-upload -f <file_path> file [-overwrite {yes | no}] [upload]\n"
        "  Stores the file in the system's file area under its own name.\n"
        "  -overwrite  yes replaces a stored file of the same name; with no (the default) the\n"
        "              upload of an existing name is refused.\n"
    ),
    "firmware": (
        "-upload -f <file_path> firmware [upload]\n"
        "  Stages a firmware image; it is installed at the next restart.\n"
        "  You are asked for your password again before the image is accepted.\n"
    ),
}

DOWNLOAD_HELP = (
    "Download targets:\n"
    "  file  A file of the system's file area.\n"
    "  log   The event log as a text file, named by the time of the request.\n"
    "\n"
    "For help on one target, enter: -download <target> -help\n"
)

DOWNLOAD_TARGET_HELP = {
    "file": (
        "-download [{-d <directory> | -f <file_path>}] file -name <file_name> [download]\n"
        "  Sends a file of the system's file area.\n"
        "  -name  Name of the stored file.\n"
    ),
    "log": (
        "-download [{-d <directory> | -f <file_path>}] log [-lines <number>] [download]\n"
        "  Sends the latest events of the event log as system-log-<time>.txt.\n"
        "  -lines  Number of events (1 to 100000, default 1000).\n"
    ),
}


def _check_action(parameters, expected):
    action = parameters.get("action", expected)
    if action != expected:
        raise TransferRefused.array_error(codes.NOT_SUPPORTED, "action %s" % action)


def _plain_name(name):
    if name is None or name == "":
        raise TransferRefused.array_error(codes.PARAMETER_MISSING, "no file name")
    if not is_plain_name(name):
        raise TransferRefused.array_error(codes.FILENAME_INVALID, "file name %r" % name)
    return name


def plan_upload(files, target, parameters, password):
    """Checks an upload before its body is read. `password` is the authenticated user's."""
    if target not in UPLOAD_TARGET_HELP:
        raise TransferRefused(404, detail="no upload target %s" % target)
    _check_action(parameters, "upload")
    name = _plain_name(parameters.get("filename"))
    path = os.path.join(files, name)
    if target == "firmware":
        answer = parameters.get("SecPasswd" + FIRMWARE_PASSWORD_ID)
        if answer is None:
            raise PasswordNeeded(
                FIRMWARE_PASSWORD_ID, "Re-enter your password to stage firmware image %s." % name
            )
        if not hmac.compare_digest(answer.encode("utf-8"), password.encode("utf-8")):
            raise TransferRefused.array_error(codes.ACCESS_DENIED, "wrong password for firmware")
        return Upload(
            path,
            lambda size: "Firmware image %s (%d bytes) staged; it is installed at the next restart.\n"
            % (name, size),
        )
    if os.path.exists(path) and parameters.get("overwrite", "no").lower() != "yes":
        raise TransferRefused(599, detail="%s exists" % name)
    return Upload(path, lambda size: "File %s stored (%d bytes).\n" % (name, size))


def plan_download(files, target, parameters, event_log):
    """The plain name of the file that a download request is redirected to. `event_log(lines)` gives
    the text of the latest events for the log target."""
    if target not in DOWNLOAD_TARGET_HELP:
        raise TransferRefused(404, detail="no download target %s" % target)
    _check_action(parameters, "download")
    if target == "file":
        name = _plain_name(parameters.get("name"))
        if not os.path.isfile(os.path.join(files, name)):
            raise TransferRefused(404, detail="no file %s" % name)
        return name
    lines = parameters.get("lines", "1000")
    if not lines.isdigit() or not 1 <= int(lines) <= 100000:
        raise TransferRefused.array_error(codes.NUMBER_OUT_OF_RANGE, "lines %s" % lines)
    now = datetime.datetime.now(datetime.timezone.utc)
    name = "system-log-%s.txt" % now.strftime("%Y%m%dT%H%M%S")
    temporary = os.path.join(files, ".partial-" + name)
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(event_log(int(lines)))
    os.replace(temporary, os.path.join(files, name))
    return name


def help_text(kind, target):
    """The help of the transfer kind ("upload" or "download"), of one target when `target` is not
    empty; None for an unknown target."""
    overview, targets = (
        (UPLOAD_HELP, UPLOAD_TARGET_HELP) if kind == "upload" else (DOWNLOAD_HELP, DOWNLOAD_TARGET_HELP)
    )
    return overview if not target else targets.get(target)
