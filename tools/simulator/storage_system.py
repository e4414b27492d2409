"""The simulated storage system behind POST /tovi/cli: a few objects with show output, settings
that persist in the state directory, a pool deletion that asks a confirmation (and the pool's
passphrase when it is encrypted), and a pool creation that asks a new passphrase twice."""

import datetime
import hashlib
import hmac
import ipaddress
import json
import os
import re
import secrets
import threading
import time

import command_parser
import error_codes as codes
import output_format

DISK_SIZE = 3840 * 10**9
MIN_PASSPHRASE = 8
MAX_LOG_LINES = 100000
LOG_LINES_PER_CHUNK = 500
_POOL_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_-]{0,31}\Z")
_PBKDF2_ROUNDS = 100000


class Reply:
    """What one command answers: DATA texts, then EXTRA_OUT, then exactly one of a result, a
    confirmation question or a password request."""

    def __init__(self, data=(), code=codes.SUCCESS, description=None):
        self.data = list(data)
        self.code = code
        self.description = codes.message(code) if description is None else description
        self.confirm = None  # (description, valid input, context)
        self.password = None  # (request id, description, confirmation required)
        self.extra_out = {}

    @classmethod
    def confirmation(cls, description, valid_input, context, data=()):
        reply = cls(data)
        reply.confirm = (description, valid_input, context)
        return reply

    @classmethod
    def password_request(cls, request_id, description, confirmation, data=()):
        reply = cls(data)
        reply.password = (request_id, description, confirmation)
        return reply


class CommandError(Exception):
    def __init__(self, code, detail=None):
        super().__init__(detail)
        self.code = code
        self.detail = detail


class Qualifier:
    def __init__(self, name, help_text, kind="text", required=False, choices=(), limits=None):
        self.name = name
        self.help_text = help_text
        self.kind = kind  # "text", "int", "choice" or "flag"
        self.required = required
        self.choices = choices
        self.limits = limits

    def convert(self, value):
        if self.kind == "flag":
            if value is not None:
                raise CommandError(codes.SYNTAX_ERROR, "-%s takes no value." % self.name)
            return True
        if self.kind == "int":
            if not value:
                raise CommandError(codes.NUMBER_EMPTY, "-%s needs a number." % self.name)
            if not re.fullmatch(r"-?\d+", value):
                raise CommandError(codes.NUMBER_INVALID, "-%s: %s is not a number." % (self.name, value))
            number = int(value)
            low, high = self.limits
            if not low <= number <= high:
                raise CommandError(
                    codes.NUMBER_OUT_OF_RANGE, "-%s must be between %d and %d." % (self.name, low, high)
                )
            return number
        if value is None or value == "":
            raise CommandError(codes.PARAMETER_MISSING, "-%s needs a value." % self.name)
        if self.kind == "choice" and value.lower() not in self.choices:
            if self.name == "output":
                raise CommandError(codes.OUTPUT_FORMAT, "Output formats: %s." % ", ".join(self.choices))
            raise CommandError(
                codes.INVALID_PARAMETERS, "-%s takes one of: %s." % (self.name, ", ".join(self.choices))
            )
        return value.lower() if self.kind == "choice" else value

    def syntax(self):
        if self.kind == "flag":
            text = "-" + self.name
        elif self.kind == "choice":
            text = "-%s {%s}" % (self.name, " | ".join(self.choices))
        else:
            text = "-%s <%s>" % (self.name, "number" if self.kind == "int" else "value")
        return text if self.required else "[" + text + "]"


OUTPUT = Qualifier("output", "Output format.", "choice", choices=("table", "csv"))


class Action:
    def __init__(self, name, help_text, run, qualifiers=()):
        self.name = name
        self.help_text = help_text
        self.run = run
        self.qualifiers = {q.name: q for q in qualifiers}


class ManagedObject:
    def __init__(self, path, description, actions):
        self.path = path
        self.description = description
        self.actions = {a.name: a for a in actions}


class Context:
    """The request parameters (EXTRA_IN) of one command, with the answers given so far."""

    def __init__(self, parameters):
        self.parameters = parameters

    def flag(self, name):
        return self.parameters.get(name, "").lower() == "true"

    def secure_password(self, request_id):
        return self.parameters.get("SecPasswd" + request_id)

    def confirmed(self, context):
        """True or False when the request answers the confirmation `context`, else None."""
        if self.parameters.get("ConfirmContext") != context:
            return None
        answer = self.parameters.get("ConfirmInput", "").lower()
        return {"yes": True, "no": False}.get(answer)

    def protocol_version(self):
        try:
            return int(self.parameters.get("ProtocolVersion", "1"))
        except ValueError:
            return 1

    def gmt_offset(self):
        try:
            return int(self.parameters.get("-GMTOFF", "0"))
        except ValueError:
            return 0


def _initial_state():
    disks = [
        {"slot": slot, "serial": "SIM%08X" % (0x5A17C0 + slot * 7919), "pool": "pool0" if slot < 8 else None}
        for slot in range(12)
    ]
    return {
        "general": {
            "name": "stor-sim-01",
            "model": "SIM-4200",
            "serial": "SIM4200-004217",
            "firmware": "4.2.1.1187",
            "location": "Lab 2, rack 7",
            "contact": "storage-admin@example.com",
        },
        "interfaces": [
            {
                "name": "eth0",
                "role": "mgmt",
                "link": "up",
                "speed": "1 Gb/s",
                "mtu": 1500,
                "address": "10.0.0.5",
                "netmask": "255.255.255.0",
            },
            {
                "name": "eth1",
                "role": "data",
                "link": "up",
                "speed": "25 Gb/s",
                "mtu": 9000,
                "address": "192.168.10.5",
                "netmask": "255.255.255.0",
            },
            {
                "name": "eth2",
                "role": "data",
                "link": "up",
                "speed": "25 Gb/s",
                "mtu": 9000,
                "address": "192.168.11.5",
                "netmask": "255.255.255.0",
            },
            {
                "name": "eth3",
                "role": "data",
                "link": "down",
                "speed": "-",
                "mtu": 1500,
                "address": "-",
                "netmask": "-",
            },
        ],
        "disks": disks,
        "pools": [
            {"name": "pool0", "raid": "raid6", "used": 8123 * 10**9, "status": "online", "key": None}
        ],
    }


_EVENTS = [
    ("info", "Pool {pool} scrub completed without errors."),
    ("info", "User {user} logged in from 10.0.0.17."),
    ("warning", "Disk slot {slot} reports {temp} C, above the advised 45 C."),
    ("info", "Snapshot schedule daily ran for pool {pool}."),
    ("error", "Interface eth3 link down."),
    ("info", "Configuration backup written."),
    ("warning", "Pool {pool} is 80% full."),
    ("info", "NTP time synchronised, offset 0.004 s."),
]


def _raid_capacity(raid, disk_count):
    data_disks = {"raid5": disk_count - 1, "raid6": disk_count - 2, "raid10": disk_count // 2}[raid]
    return data_disks * DISK_SIZE


def _hash_passphrase(passphrase, salt):
    return hashlib.pbkdf2_hmac("sha256", passphrase.encode("utf-8"), salt, _PBKDF2_ROUNDS).hex()


class StorageSystem:
    """Thread-safe: every command runs under one lock, and changes are saved to `state.json` in the
    state directory at once, so a restarted simulator keeps them."""

    def __init__(self, directory):
        self._path = os.path.join(directory, "state.json")
        self._lock = threading.Lock()
        try:
            with open(self._path, encoding="utf-8") as f:
                self._state = json.load(f)
        except FileNotFoundError:
            self._state = _initial_state()
        self._objects = {o.path: o for o in self._build_objects()}

    # -- entry point

    def execute(self, command_text, syntax, syntax_version, parameters):
        started = time.monotonic()
        context = Context(parameters)
        try:
            with self._lock:
                reply = self._execute(command_text, syntax, syntax_version, context)
        except CommandError as error:
            reply = Reply([error.detail + "\n"] if error.detail else [], error.code)
        if context.flag("CmdTime"):
            reply.extra_out["CmdTime"] = "%.3f" % (time.monotonic() - started)
        return reply

    def _execute(self, command_text, syntax, syntax_version, context):
        name, _, version = syntax.partition(":")
        if name.lower() != "keld" or version not in ("", "1") or syntax_version != "1":
            raise CommandError(codes.SYNTAX_NOT_SUPPORTED, "Supported syntax: Keld, version 1.")
        try:
            command = command_parser.parse(command_text)
        except command_parser.CommandSyntaxError as error:
            raise CommandError(codes.SYNTAX_ERROR, "Syntax error: %s." % error)
        if command.target.lower() in ("help", "?"):
            return Reply([self._objects_help()])
        managed = self._objects.get(command.target.lower().rstrip("/") or "/")
        if managed is None:
            raise CommandError(
                codes.OBJECT_NOT_FOUND, "No object %s. Enter help for the list of objects." % command.target
            )
        if command.help_requested and command.action is None:
            return Reply([self._action_help(managed, None)])
        action = managed.actions.get(command.action or "show")
        if action is None:
            raise CommandError(
                codes.NOT_SUPPORTED,
                "%s has no action %s. Actions: %s."
                % (managed.path, command.action, ", ".join(managed.actions)),
            )
        if command.help_requested:
            return Reply([self._action_help(managed, action)])
        values = self._qualifier_values(action, command.object_qualifiers + command.action_qualifiers)
        return action.run(values, context)

    @staticmethod
    def _qualifier_values(action, given):
        values = {}
        for name, value in given:
            qualifier = action.qualifiers.get(name)
            if qualifier is None:
                raise CommandError(codes.SYNTAX_ERROR, "Unknown qualifier -%s for %s." % (name, action.name))
            if name in values:
                raise CommandError(codes.PARAMETER_TWICE, "-%s is given twice." % name)
            values[name] = qualifier.convert(value)
        for qualifier in action.qualifiers.values():
            if qualifier.required and qualifier.name not in values:
                raise CommandError(codes.PARAMETER_MISSING, "-%s is required." % qualifier.name)
        return values

    # -- help

    def _objects_help(self):
        rows = [(o.path, o.description) for o in self._objects.values()]
        return (
            "Objects:\n"
            + "".join("  %-14s %s\n" % row for row in rows)
            + "\nEnter <object> -help for its actions, <object> <action> -help for its qualifiers.\n"
        )

    @staticmethod
    def _action_help(managed, action):
        if action is None:
            lines = ["%s: %s\n" % (managed.path, managed.description), "Actions:\n"]
            lines += ["  %-8s %s\n" % (a.name, a.help_text) for a in managed.actions.values()]
            return "".join(lines)
        syntax = " ".join([managed.path, action.name] + [q.syntax() for q in action.qualifiers.values()])
        lines = [syntax + "\n", "  " + action.help_text + "\n"]
        lines += ["  -%-10s %s\n" % (q.name, q.help_text) for q in action.qualifiers.values()]
        return "".join(lines)

    # -- objects

    def _build_objects(self):
        return [
            ManagedObject(
                "/sys/general",
                "System identity, firmware and health.",
                [
                    Action("show", "Show the system's identity and health.", self._general_show),
                    Action(
                        "set",
                        "Change the system's name, location or contact.",
                        self._general_set,
                        [
                            Qualifier("name", "System name."),
                            Qualifier("location", "Where the system stands."),
                            Qualifier("contact", "Who looks after it."),
                        ],
                    ),
                ],
            ),
            ManagedObject(
                "/sys/log",
                "The system's event log.",
                [
                    Action(
                        "show",
                        "Show the latest events, newest first.",
                        self._log_show,
                        [
                            Qualifier("lines", "Number of events.", "int", limits=(1, MAX_LOG_LINES)),
                            Qualifier(
                                "level",
                                "Only events of this level.",
                                "choice",
                                choices=("info", "warning", "error"),
                            ),
                        ],
                    ),
                ],
            ),
            ManagedObject(
                "/net/if",
                "Network interfaces.",
                [
                    Action(
                        "show",
                        "Show the interfaces.",
                        self._if_show,
                        [
                            Qualifier("name", "Only this interface."),
                            OUTPUT,
                        ],
                    ),
                    Action(
                        "set",
                        "Change an interface's MTU or address.",
                        self._if_set,
                        [
                            Qualifier("name", "Interface to change.", required=True),
                            Qualifier("mtu", "Maximum transmission unit.", "int", limits=(576, 9216)),
                            Qualifier("address", "IPv4 address."),
                            Qualifier("netmask", "IPv4 netmask."),
                        ],
                    ),
                ],
            ),
            ManagedObject(
                "/stor/disk",
                "Physical disks.",
                [
                    Action("show", "Show the disks and their pools.", self._disk_show, [OUTPUT]),
                ],
            ),
            ManagedObject(
                "/stor/pool",
                "Storage pools.",
                [
                    Action(
                        "show",
                        "Show the pools.",
                        self._pool_show,
                        [
                            Qualifier("name", "Only this pool."),
                            OUTPUT,
                        ],
                    ),
                    Action(
                        "create",
                        "Create a pool from free disks.",
                        self._pool_create,
                        [
                            Qualifier("name", "Name of the new pool.", required=True),
                            Qualifier("raid", "RAID level.", "choice", choices=("raid5", "raid6", "raid10")),
                            Qualifier(
                                "disks", "Number of free disks to use.", "int", required=True, limits=(3, 64)
                            ),
                            Qualifier(
                                "encrypt",
                                "Encrypt the pool (asks for a passphrase).",
                                "choice",
                                choices=("yes", "no"),
                            ),
                        ],
                    ),
                    Action(
                        "delete",
                        "Delete a pool and all data in it (asks for confirmation).",
                        self._pool_delete,
                        [Qualifier("name", "Pool to delete.", required=True)],
                    ),
                ],
            ),
        ]

    def _save(self):
        temporary = self._path + ".new"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(self._state, f, indent=1)
        os.replace(temporary, self._path)

    # /sys/general

    def _general_show(self, values, context):
        general = self._state["general"]
        pools = self._state["pools"]
        health = "OK" if all(p["status"] == "online" for p in pools) else "Degraded"
        now = datetime.datetime.now(datetime.timezone.utc)
        return Reply(
            [
                output_format.fields(
                    [
                        ("System Name", general["name"]),
                        ("Model", general["model"]),
                        ("Serial Number", general["serial"]),
                        ("Firmware Version", general["firmware"]),
                        ("Location", general["location"]),
                        ("Contact", general["contact"]),
                        ("System Time", now.strftime("%Y-%m-%d %H:%M:%S UTC")),
                        ("Pools", len(pools)),
                        ("Health", health),
                    ]
                )
            ]
        )

    def _general_set(self, values, context):
        if not values:
            raise CommandError(codes.PARAMETER_MISSING, "Give at least one of -name, -location, -contact.")
        self._state["general"].update(values)
        self._save()
        return Reply()

    # /sys/log

    def event_log(self, wanted, gmt_offset=0):
        """The text of the latest `wanted` events, as the log download target sends it."""
        with self._lock:
            return "".join(self._event_lines(wanted, gmt_offset, None))

    def _event_lines(self, wanted, gmt_offset, level):
        """The latest `wanted` events (of `level` only, when given), newest first, one per line,
        with times in the zone `gmt_offset` seconds east of GMT."""
        zone = datetime.timezone(datetime.timedelta(seconds=gmt_offset))
        sign = "-" if gmt_offset < 0 else "+"
        label = (
            "UTC"
            if gmt_offset == 0
            else "UTC%s%02d:%02d" % (sign, abs(gmt_offset) // 3600, abs(gmt_offset) % 3600 // 60)
        )
        now = int(time.time())
        pools = [p["name"] for p in self._state["pools"]] or ["pool0"]
        lines, index = [], 0
        while len(lines) < wanted:
            severity, template = _EVENTS[index % len(_EVENTS)]
            if level is None or level == severity:
                when = datetime.datetime.fromtimestamp(now - 60 - index * 2237, zone)
                text = template.format(
                    pool=pools[index % len(pools)], user="admin", slot=index % 12, temp=46 + index % 5
                )
                lines.append(
                    "%s %s  %-7s  %s\n" % (when.strftime("%Y-%m-%d %H:%M:%S"), label, severity.upper(), text)
                )
            index += 1
        return lines

    def _log_show(self, values, context):
        lines = self._event_lines(values.get("lines", 20), context.gmt_offset(), values.get("level"))
        return Reply(
            ["".join(lines[i : i + LOG_LINES_PER_CHUNK]) for i in range(0, len(lines), LOG_LINES_PER_CHUNK)]
        )

    # /net/if

    def _interface(self, name):
        for interface in self._state["interfaces"]:
            if interface["name"] == name:
                return interface
        raise CommandError(codes.OBJECT_NOT_FOUND, "No interface %s." % name)

    def _if_show(self, values, context):
        interfaces = self._state["interfaces"]
        if "name" in values:
            interfaces = [self._interface(values["name"])]
        columns = ["Name", "Role", "Link", "Speed", "MTU", "Address", "Netmask"]
        rows = [
            [i["name"], i["role"], i["link"], i["speed"], str(i["mtu"]), i["address"], i["netmask"]]
            for i in interfaces
        ]
        return Reply([output_format.table(columns, rows, values.get("output", "table"))])

    def _if_set(self, values, context):
        interface = self._interface(values["name"])
        changes = {k: v for k, v in values.items() if k != "name"}
        if not changes:
            raise CommandError(codes.PARAMETER_MISSING, "Give at least one of -mtu, -address, -netmask.")
        for key in ("address", "netmask"):
            if key in changes:
                try:
                    ipaddress.IPv4Address(changes[key])
                except ValueError:
                    raise CommandError(
                        codes.INVALID_PARAMETERS, "-%s: %s is no IPv4 address." % (key, changes[key])
                    )
        interface.update(changes)
        self._save()
        data = []
        if interface["role"] == "mgmt" and "address" in changes:
            data.append(
                "The management address of %s is now %s.\n" % (interface["name"], interface["address"])
            )
        return Reply(data)

    # /stor/disk

    def _disk_show(self, values, context):
        columns = ["Slot", "Serial", "Type", "Size", "Pool", "Status"]
        rows = [
            [
                str(d["slot"]),
                d["serial"],
                "SSD",
                output_format.size(DISK_SIZE),
                d["pool"] or "-",
                "in use" if d["pool"] else "free",
            ]
            for d in self._state["disks"]
        ]
        return Reply([output_format.table(columns, rows, values.get("output", "table"))])

    # /stor/pool

    def _pool(self, name):
        for pool in self._state["pools"]:
            if pool["name"] == name:
                return pool
        raise CommandError(codes.OBJECT_NOT_FOUND, "No pool %s." % name)

    def _pool_disks(self, name):
        return [d for d in self._state["disks"] if d["pool"] == name]

    def _pool_show(self, values, context):
        pools = self._state["pools"]
        if "name" in values:
            pools = [self._pool(values["name"])]
        columns = ["Name", "RAID", "Disks", "Size", "Used", "Free", "Encrypted", "Status"]
        rows = []
        for pool in pools:
            capacity = _raid_capacity(pool["raid"], len(self._pool_disks(pool["name"])))
            rows.append(
                [
                    pool["name"],
                    pool["raid"],
                    str(len(self._pool_disks(pool["name"]))),
                    output_format.size(capacity),
                    output_format.size(pool["used"]),
                    output_format.size(capacity - pool["used"]),
                    "yes" if pool["key"] else "no",
                    pool["status"],
                ]
            )
        return Reply([output_format.table(columns, rows, values.get("output", "table"))])

    def _pool_create(self, values, context):
        name, raid, count = values["name"], values.get("raid", "raid6"), values["disks"]
        if not _POOL_NAME.match(name):
            raise CommandError(
                codes.INVALID_PARAMETERS, "A pool name is a letter and up to 31 letters, digits, - or _."
            )
        if any(p["name"] == name for p in self._state["pools"]):
            raise CommandError(codes.NOT_COMPLETED, "Pool %s already exists." % name)
        minimum = {"raid5": 3, "raid6": 4, "raid10": 4}[raid]
        if count < minimum or (raid == "raid10" and count % 2):
            raise CommandError(
                codes.INVALID_PARAMETERS,
                "%s needs at least %d disks%s."
                % (raid, minimum, ", an even number" if raid == "raid10" else ""),
            )
        free = [d for d in self._state["disks"] if d["pool"] is None]
        if len(free) < count:
            raise CommandError(codes.NOT_COMPLETED, "Only %d free disks." % len(free))
        key = None
        if values.get("encrypt") == "yes":
            passphrase = context.secure_password("PoolPassphrase")
            if passphrase is None:
                if context.protocol_version() < 2:
                    raise CommandError(codes.PASSWORD_REQUIRED)
                return Reply.password_request(
                    "PoolPassphrase",
                    "Enter the passphrase that will protect the keys of pool %s (at least %d characters)."
                    % (name, MIN_PASSPHRASE),
                    True,
                )
            if len(passphrase) < MIN_PASSPHRASE:
                raise CommandError(
                    codes.INVALID_PARAMETERS, "The passphrase needs at least %d characters." % MIN_PASSPHRASE
                )
            salt = secrets.token_bytes(16)
            key = {"salt": salt.hex(), "hash": _hash_passphrase(passphrase, salt)}
        for disk in free[:count]:
            disk["pool"] = name
        self._state["pools"].append({"name": name, "raid": raid, "used": 0, "status": "online", "key": key})
        self._save()
        capacity = _raid_capacity(raid, count)
        return Reply(
            ["Pool %s created: %s, %d disks, %s.\n" % (name, raid, count, output_format.size(capacity))]
        )

    def _pool_delete(self, values, context):
        pool = self._pool(values["name"])
        question = (
            "Pool %s and all data in it will be deleted. Do you want to continue? (yes|no): " % pool["name"]
        )
        confirm_context = "pool-delete:" + pool["name"]
        if not context.flag("Silent"):
            answer = context.confirmed(confirm_context)
            if answer is None:
                return Reply.confirmation(question, "yes|no", confirm_context)
            if not answer:
                return Reply(["Pool %s was not deleted.\n" % pool["name"]], codes.INCOMPLETE)
        if pool["key"]:
            passphrase = context.secure_password("PoolPassphrase")
            if passphrase is None:
                if context.protocol_version() < 2:
                    raise CommandError(codes.PASSWORD_REQUIRED)
                return Reply.password_request(
                    "PoolPassphrase",
                    "Pool %s is encrypted. Enter its passphrase to erase its keys." % pool["name"],
                    False,
                )
            expected = pool["key"]["hash"]
            if not hmac.compare_digest(
                _hash_passphrase(passphrase, bytes.fromhex(pool["key"]["salt"])), expected
            ):
                raise CommandError(codes.ACCESS_DENIED, "Wrong passphrase for pool %s." % pool["name"])
        for disk in self._pool_disks(pool["name"]):
            disk["pool"] = None
        self._state["pools"].remove(pool)
        self._save()
        return Reply(["Pool %s deleted.\n" % pool["name"]])
