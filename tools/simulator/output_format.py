"""Text forms of the simulated system's show output: aligned tables, CSV, name/value lists."""

import csv
import io

TB = 10**12


def table(columns, rows, output="table"):
    """Rows of strings under the column titles; `output` is "table" or "csv"."""
    if output == "csv":
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(columns)
        writer.writerows(rows)
        return text.getvalue()
    widths = [max(len(str(cell)) for cell in column) for column in zip(columns, *rows)]
    lines = [columns, ["-" * width for width in widths], *rows]
    return "".join(
        "  ".join(str(cell).ljust(width) for cell, width in zip(line, widths)).rstrip() + "\n"
        for line in lines
    )


def fields(pairs):
    """Name/value lines with the values in one column."""
    width = max(len(name) for name, _ in pairs) + 2
    return "".join((name + ":").ljust(width) + str(value) + "\n" for name, value in pairs)


def size(value):
    return "%.2f TB" % (value / TB)
