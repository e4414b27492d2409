"""The command text of a management command, as the client sends it in CMD: the client's arguments
joined by single blanks, an argument holding white space (or an empty one) in double quotes.

    <object path> [-<qualifier> <value> ...] [<action> [-<qualifier> [<value>] ...]] [-help]

Object qualifiers always take a value. An action qualifier takes the next word as its value unless
that word is itself a qualifier; a qualifier without a value is a flag. `-help` (or `-?`, `-h`) may
stand anywhere after the object and asks for help instead of running the action.
"""

import re

_HELP = {"help", "?", "h"}
_NEGATIVE_NUMBER = re.compile(r"-\d")


class CommandSyntaxError(ValueError):
    pass


class Command:
    def __init__(self, target, object_qualifiers, action, action_qualifiers, help_requested):
        self.target = target
        self.object_qualifiers = object_qualifiers  # [(lowered name, value)] in command order
        self.action = action  # lowered, or None
        self.action_qualifiers = action_qualifiers  # [(lowered name, value or None)]
        self.help_requested = help_requested


def tokenize(text):
    """Splits at blanks; a word that begins with a double quote runs to the next double quote that
    ends the text or stands before a blank (quotes inside an argument are not escaped)."""
    words = []
    i = 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        if text[i] == '"':
            close = i + 1
            while True:
                close = text.find('"', close)
                if close < 0 or close + 1 == len(text) or text[close + 1] == " ":
                    break
                close += 1
            if close >= 0:
                words.append(text[i + 1 : close])
                i = close + 1
                continue
        end = text.find(" ", i)
        end = len(text) if end < 0 else end
        words.append(text[i:end])
        i = end
    return words


def _qualifier_name(word):
    """The lowered name of a word that is a qualifier, else None."""
    if len(word) > 1 and word[0] == "-" and not _NEGATIVE_NUMBER.match(word):
        return word[1:].lower()
    return None


def parse(text):
    words = tokenize(text)
    if not words:
        raise CommandSyntaxError("empty command")
    target, rest = words[0], words[1:]
    object_qualifiers, action, action_qualifiers, help_requested = [], None, [], False
    i = 0
    while i < len(rest):
        name = _qualifier_name(rest[i])
        if name is None:
            action = rest[i].lower()
            i += 1
            break
        i += 1
        if name in _HELP:
            help_requested = True
            continue
        if i == len(rest):
            raise CommandSyntaxError("qualifier -%s has no value" % name)
        object_qualifiers.append((name, rest[i]))
        i += 1
    while i < len(rest):
        name = _qualifier_name(rest[i])
        if name is None:
            raise CommandSyntaxError("unexpected word %r" % rest[i])
        i += 1
        if name in _HELP:
            help_requested = True
            continue
        value = None
        if i < len(rest) and _qualifier_name(rest[i]) is None:
            value = rest[i]
            i += 1
        action_qualifiers.append((name, value))
    return Command(target, object_qualifiers, action, action_qualifiers, help_requested)
