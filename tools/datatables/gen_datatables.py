#!/usr/bin/env python3
"""Generates the built-in serial ECU data table texts (src/execution/builtindatatabletexts.cpp)
from the readable catalogue next to this script.

    python3 tools/datatables/gen_datatables.py            # rewrite the C++ source
    python3 tools/datatables/gen_datatables.py --check    # fail when the source is out of date
    python3 tools/datatables/gen_datatables.py --dump NAME  # print one table text

The catalogue format is described at the top of catalogue.txt. Every table may carry an
"expect" line; the generator refuses to write anything when a table does not match it.
"""

import argparse
import os
import re
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_CATALOGUE = os.path.join(HERE, "catalogue.txt")
DEFAULT_OUTPUT = os.path.join(ROOT, "src", "execution", "builtindatatabletexts.cpp")

# Column order of a table line.
COLUMNS = ["NAME", "TELEGRAM", "POS_ADR", "LEN_ADR", "ADR", "BYTE", "DATA_TYPE", "COMPU_TYPE",
           "FACT_A", "FACT_B", "MASK", "VALUE", "ANZ", "MEAS", "RANGE", "JOBNAME", "LNAME"]
# Short keys usable in the catalogue.
KEYS = {"pos": "POS_ADR", "len": "LEN_ADR", "adr": "ADR", "byte": "BYTE", "type": "DATA_TYPE",
        "compu": "COMPU_TYPE", "a": "FACT_A", "b": "FACT_B", "mask": "MASK", "value": "VALUE",
        "anz": "ANZ", "meas": "MEAS", "range": "RANGE", "job": "JOBNAME", "lname": "LNAME"}
WIDE_TYPES = {"4", "5", "7"}


class CatalogueError(Exception):
    pass


class Row:
    def __init__(self, fields, disabled=False):
        self.fields = dict(fields)
        self.disabled = disabled

    def copy(self):
        return Row(self.fields, self.disabled)

    def line(self):
        text = "\t".join(self.fields[c] for c in COLUMNS)
        return ("!!!" + text) if self.disabled else text


class Table:
    def __init__(self, name):
        self.name = name
        self.rows = []
        self.expect = {}

    def text(self):
        return "".join(r.line() + "\n" for r in self.rows)

    def stats(self):
        enabled = [r for r in self.rows if not r.disabled]
        types = {}
        for r in enabled:
            types[r.fields["DATA_TYPE"]] = types.get(r.fields["DATA_TYPE"], 0) + 1
        return {
            "lines": len(self.rows),
            "rows": len(enabled),
            "disabled": len(self.rows) - len(enabled),
            "groups": len({r.fields["TELEGRAM"] for r in enabled}),
            "types": types,
        }


def unit_for(name):
    n = name.upper().lstrip("_").lstrip("X") if name[:1] in "x_" else name.upper()
    if re.search(r"(^|_)(N|N10|N40|NMOT_W|NSOL|RPM\d*|DREHZAHL)$", n) or "DREHZAHL" in n:
        return "1/min"
    if re.search(r"(^|_)(VS|VFZ|VFZG|SPEED|V|V_CAN)$", n):
        return "km/h"
    if re.search(r"(^|_)(UB|VB|BATT|UBATT|VB_IGK)$", n) or "VOLT" in n or n.startswith("ADC_") or n.startswith("U"):
        return "V"
    if re.search(r"^(MW_)?T(MOT|ANS|IA|KA|OEL|OIL|CO|UMG|ABG|AML|L)(_|$)", n):
        return "GradC"
    if n.startswith("LAM") or "LAMBDA" in n:
        return "-"
    if re.search(r"^(MW_)?TI\d|^TI_|^TE\d?$|^(MW_)?TZ", n):
        return "ms"
    return ""


def job_for(name):
    core = re.sub(r"[^A-Z0-9]+", "_", name.upper()).strip("_")
    return "STATUS_" + core if core else "STATUS"


class Group:
    """Fills the fields a catalogue row leaves out: consecutive positions in the reply (eight
    single-bit flags share one byte), factor 1, offset 0 and names derived from the row's name."""

    def __init__(self, telegram, opts):
        self.telegram = telegram
        self.type = opts.get("type", "2")
        self.next = int(opts.get("start", "3"))
        self.bit = 0
        self.seen = {}
        self.seen_names = []

    def make_row(self, name, given):
        f = {c: "" for c in COLUMNS}
        f.update({"NAME": name, "TELEGRAM": self.telegram, "POS_ADR": "0", "LEN_ADR": "0",
                  "ADR": "0", "COMPU_TYPE": "--", "FACT_A": "1", "FACT_B": "0", "MASK": "0",
                  "VALUE": "0", "RANGE": " "})
        dtype = given.get("DATA_TYPE", self.type)
        f["DATA_TYPE"] = dtype
        first = self.seen.get(name.strip())
        if "BYTE" in given:
            f["BYTE"] = given["BYTE"]
            if re.fullmatch(r"\d+", given["BYTE"]):
                self._after(int(given["BYTE"]), dtype)
        elif first is not None:
            # A repeated name reads the same bytes again under another result name.
            f["BYTE"] = first.fields["BYTE"]
            f["MASK"], f["VALUE"] = first.fields["MASK"], first.fields["VALUE"]
        elif dtype == "1":
            if self.bit == 0 and self.next < 3:
                self.next = 3
            f["BYTE"] = str(self.next)
            mask = "0x%02X" % (0x80 >> self.bit)
            f["MASK"] = f["VALUE"] = mask
            self.bit += 1
            if self.bit == 8:
                self.bit = 0
                self.next += 1
        else:
            if self.bit:
                self.bit = 0
                self.next += 1
            f["BYTE"] = str(self.next)
            self.next += 2 if dtype in WIDE_TYPES else 1
        f["ANZ"] = "1.0" if dtype == "1" else "5.2"
        f["MEAS"] = unit_for(name.strip())
        if f["MEAS"] == "GradC" and dtype == "2":
            f["FACT_B"] = "-48"
        f["JOBNAME"] = job_for(name.strip())
        if first is not None:
            f["JOBNAME"] += "_%d" % (self.seen_names.count(name.strip()) + 1)
        f["LNAME"] = name.strip()
        f.update(given)
        row = Row(f)
        self.seen.setdefault(name.strip(), row)
        self.seen_names.append(name.strip())
        return row

    def _after(self, byte, dtype):
        self.bit = 0
        self.next = byte + (2 if dtype in WIDE_TYPES else 1)


def parse_options(tokens):
    opts = {}
    for t in tokens:
        if "=" not in t:
            raise CatalogueError("expected key=value, got %r" % t)
        k, v = t.split("=", 1)
        opts[k] = v
    return opts


def parse_row_fields(tokens):
    given = {}
    for k, v in parse_options(tokens).items():
        if k not in KEYS:
            raise CatalogueError("unknown row field %r" % k)
        given[KEYS[k]] = v
    return given


def find_row(table, name, telegram=None):
    for r in table.rows:
        if r.fields["NAME"].strip() == name and (telegram is None or r.fields["TELEGRAM"] == telegram):
            return r
    raise CatalogueError("%s: no row %s%s" % (table.name, name, "" if telegram is None else "@" + telegram))


def split_ref(ref):
    if "@" in ref:
        name, tel = ref.split("@", 1)
        return name, tel
    return ref, None


def parse(path):
    tables = {}
    order = []
    table = None
    group = None
    insert_at = None  # index where new rows of a copied table go; None = at the end
    with open(path, encoding="utf-8") as fh:
        for lineno, raw in enumerate(fh, 1):
            line = raw.rstrip("\n")
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            try:
                tokens = shlex.split(line, posix=True)
                if line[0] in " \t":
                    if table is None or group is None:
                        raise CatalogueError("row outside a group")
                    disabled = tokens[0].startswith("!")
                    name = tokens[0][1:] if disabled else tokens[0]
                    row = group.make_row(name, parse_row_fields(tokens[1:]))
                    row.disabled = disabled
                    if insert_at is None:
                        table.rows.append(row)
                    else:
                        table.rows.insert(insert_at, row)
                        insert_at += 1
                    continue
                cmd, args = tokens[0], tokens[1:]
                if cmd == "order":
                    order.extend(args)
                elif cmd == "table":
                    table = Table(args[0])
                    if args[0] in tables:
                        raise CatalogueError("table %s defined twice" % args[0])
                    tables[args[0]] = table
                    group = None
                    insert_at = None
                    if len(args) == 3 and args[1] == "copy":
                        table.rows = [r.copy() for r in tables[args[2]].rows]
                    elif len(args) != 1:
                        raise CatalogueError("table NAME [copy OTHER]")
                elif cmd == "expect":
                    table.expect = parse_options(args)
                elif cmd == "header":
                    table.rows.append(Row({c: c for c in COLUMNS}))
                elif cmd == "raw":
                    fields = line.split(None, 1)[1].split("\\t")
                    if len(fields) != len(COLUMNS):
                        raise CatalogueError("raw line needs 17 fields separated by \\t")
                    table.rows.append(Row(dict(zip(COLUMNS, fields))))
                elif cmd == "group":
                    group = Group(args[0], parse_options(args[1:]))
                    insert_at = None
                elif cmd == "after":
                    # New rows of a copied table go after the last row of the given group.
                    group = Group(args[0], parse_options(args[1:]))
                    last = max(i for i, r in enumerate(table.rows) if r.fields["TELEGRAM"] == args[0])
                    insert_at = last + 1
                elif cmd == "retelegram":
                    name, tel = split_ref(args[0])
                    find_row(table, name, tel).fields["TELEGRAM"] = args[1]
                elif cmd == "rename":
                    name, tel = split_ref(args[0])
                    find_row(table, name, tel).fields["NAME"] = args[1]
                elif cmd == "disable":
                    for ref in args:
                        name, tel = split_ref(ref)
                        find_row(table, name, tel).disabled = True
                elif cmd == "prefix":
                    old, new = args
                    for r in table.rows:
                        if r.fields["TELEGRAM"].startswith(old):
                            r.fields["TELEGRAM"] = new + r.fields["TELEGRAM"][len(old):]
                else:
                    raise CatalogueError("unknown directive %r" % cmd)
            except (CatalogueError, ValueError, IndexError, KeyError) as exc:
                raise CatalogueError("%s:%d: %s" % (path, lineno, exc))
    if sorted(order) != sorted(tables):
        raise CatalogueError("the order line must name every table exactly once")
    return [tables[n] for n in order]


def check_expectations(tables):
    problems = []
    for t in tables:
        s = t.stats()
        for key, want in t.expect.items():
            if key == "types":
                for item in want.split(","):
                    code, count = item.split(":")
                    if s["types"].get(code, 0) != int(count):
                        problems.append("%s: %d rows of DATA_TYPE %s, expected %s"
                                        % (t.name, s["types"].get(code, 0), code, count))
            elif s[key] != int(want):
                problems.append("%s: %s = %d, expected %s" % (t.name, key, s[key], want))
        for r in t.rows:
            text = r.line()
            if "\r" in text or "\n" in text or any(ord(ch) > 126 for ch in text):
                problems.append("%s: row %s holds a character that does not belong in a table"
                                % (t.name, r.fields["NAME"]))
            if not r.fields["NAME"]:
                problems.append("%s: row without a name" % t.name)
    return problems


def c_literal(text):
    out = []
    for ch in text:
        if ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch in "\\\"":
            out.append("\\" + ch)
        elif ch == "?":
            out.append("\\?")  # keeps trigraph-like sequences inert
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def render(tables):
    out = ["// Generated by tools/datatables/gen_datatables.py from tools/datatables/catalogue.txt.",
           "// Do not edit: change the catalogue and run the script again.",
           "// clang-format off",
           "",
           '#include "execution/builtindatatabletexts.h"',
           "",
           "namespace {"]
    for t in tables:
        ident = "k" + re.sub(r"\W", "_", t.name)
        out.append("")
        out.append("const char %s[] =" % ident)
        lines = [r.line() + "\n" for r in t.rows]
        for i, l in enumerate(lines):
            out.append("    " + c_literal(l) + (";" if i == len(lines) - 1 else ""))
        if not lines:
            out.append('    "";')
    out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("const QList<BuiltinDataTableText> &builtinDataTableTexts()")
    out.append("{")
    for i, t in enumerate(tables):
        ident = "k" + re.sub(r"\W", "_", t.name)
        out.append("    static const QString t%d = QString::fromLatin1(%s);" % (i, ident))
    out.append("    static const QList<BuiltinDataTableText> texts = {")
    for i, t in enumerate(tables):
        out.append('        {QStringLiteral("%s"), &t%d},' % (t.name, i))
    out.append("    };")
    out.append("    return texts;")
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--catalogue", default=DEFAULT_CATALOGUE)
    ap.add_argument("--output", default=DEFAULT_OUTPUT)
    ap.add_argument("--check", action="store_true", help="compare with the existing output instead of writing")
    ap.add_argument("--dump", metavar="NAME", help="print the text of one table")
    ap.add_argument("--summary", action="store_true", help="print the counts of every table")
    args = ap.parse_args()

    try:
        tables = parse(args.catalogue)
    except CatalogueError as exc:
        sys.exit("catalogue error: %s" % exc)
    problems = check_expectations(tables)
    if problems:
        sys.exit("\n".join(problems))

    if args.summary:
        for t in tables:
            s = t.stats()
            print("%-20s lines %4d rows %4d disabled %3d groups %3d types %s"
                  % (t.name, s["lines"], s["rows"], s["disabled"], s["groups"],
                     ",".join("%s:%d" % kv for kv in sorted(s["types"].items()))))
        return
    if args.dump:
        for t in tables:
            if t.name == args.dump:
                sys.stdout.write(t.text())
                return
        sys.exit("no table %s" % args.dump)

    source = render(tables)
    if args.check:
        with open(args.output, encoding="utf-8") as fh:
            if fh.read() != source:
                sys.exit("%s is out of date; run %s" % (args.output, os.path.relpath(__file__, ROOT)))
        return
    with open(args.output, "w", encoding="utf-8") as fh:
        fh.write(source)


if __name__ == "__main__":
    main()
