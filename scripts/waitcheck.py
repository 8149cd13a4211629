#!/usr/bin/env python3
"""Refuses a literal wait, and every sleep, in the tests.

A test waits for an event, and the bound of every wait is stretched by the suite's wait factor
(tests/support/waitbound.h): a busy machine runs every test several times slower, and a bound
written as a number of milliseconds is the one that a loaded run then overshoots. This finds:

- the waits whose bound is a literal: Qt's blocking waits (waitForReadyRead ... waitForFinished,
  QThreadPool::waitForDone, QThread/QSignalSpy/QWaitCondition/QSemaphore waits, QTest::qWait and
  qWaitFor, a QDeadlineTimer), a deadline read from a QElapsedTimer, and a time-out setting the
  test gives the product (setValue of a key named ...Timeout...). A literal is a number, an
  expression of numbers (5 * 100, std::chrono::milliseconds(500)), or a name whose every
  definition in the file (or a header of the tests it includes) is one: a named constant
  (constexpr int kWaitMs = 500), a variable set only from literals, a loop over a list of them.
  A bound that goes through morvatest::waitBound, or reads a value the test does not write down,
  is not a literal.
- every sleep, whatever its argument: QThread::msleep/usleep/sleep, QTest::qSleep,
  std::this_thread::sleep_for/sleep_until, ::usleep, usleep, sleep, nanosleep, clock_nanosleep.
  A sleep waits for no event: a test waits for what it means, or says why a span is the point.
- a QTRY_ bound given through waitBound: tests/support/trytimeout.h, in every test's precompiled
  header, stretches the QTRY_ bounds itself, so that bound would be stretched twice. (A QTRY_
  bound is otherwise a plain number, and no offence.)

A literal that is the point (a span the test measures, a pace a fake device keeps, a wait that
must stay short) is marked on its line or the line before with a comment that says why:
  // literal wait: <why>
The why is not optional: a mark with no reason does not count.

  scripts/waitcheck.py [source root]   (default: the tree this script is in)
  scripts/waitcheck.py --files <file>...   checks the files named (the checker's own test)
Prints each offending line and exits 1 when there is one.
"""

import pathlib
import re
import sys

MARK = "// literal wait:"
# A reason of a few words after the mark.
MARK_WITH_REASON = re.compile(re.escape(MARK) + r"\s*\S.{8,}")

# The call, and which of its arguments is the bound: 0 the first, -1 the last.
CALLS = {
    "waitForReadyRead": 0,
    "waitForConnected": 0,
    "waitForBytesWritten": 0,
    "waitForStarted": 0,
    "waitForFinished": 0,
    "waitForDisconnected": 0,
    "waitForNewConnection": 0,
    "waitForDone": 0,
    "waitForEncrypted": 0,
    "qWait": 0,
    "qWaitFor": -1,
    "wait": -1,
    "tryAcquire": -1,
    "QDeadlineTimer": 0,
}
# A call, or a QDeadlineTimer variable made with its bound.
CALL = re.compile(r"\b(" + "|".join(CALLS) + r")(?:\s+[A-Za-z_]\w*)?\s*[({]")
# A product time-out the test sets: setValue(SettingsKeys::...Timeout..., bound).
TIMEOUT_SETTING = re.compile(r"\bsetValue\s*\(\s*(?:SettingsKeys::)?\w*Time[oO]ut\w*\s*,")
SLEEPS = ("msleep", "usleep", "sleep", "qSleep", "sleep_for", "sleep_until", "nanosleep",
          "clock_nanosleep")
SLEEP = re.compile(r"\b(" + "|".join(SLEEPS) + r")\s*\(")
# Qualifiers under which those names are the sleeps (none: the C library's or a using-declaration).
SLEEP_SCOPES = ("", "QThread", "QTest", "this_thread", "std::this_thread")
QTRY = re.compile(r"\bQTRY_\w*_WITH_TIMEOUT\s*\(")
TWICE = re.compile(r"^morvatest::waitBound\(.*\)$", re.S)
# A deadline read from a QElapsedTimer, with the bound it is compared with.
ELAPSED = re.compile(r"\b(?:elapsed|nsecsElapsed)\(\)\s*<=?\s*([^;&|?]+)|\bhasExpired\(([^)]*)\)")
COMMENT = re.compile(r"//.*$")

NUMBER = re.compile(r"^(?:0[xX][0-9a-fA-F']+|[0-9][0-9']*(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?)"
                    r"(?:ms|s|min|us|ns|h|[uUlLfF]*)$")
# Words that wrap a literal without making it anything else: casts and chrono spans.
WRAPPERS = {"int", "qint64", "quint64", "long", "unsigned", "ulong", "uint", "double", "float",
            "static_cast", "std", "chrono", "milliseconds", "seconds", "microseconds",
            "nanoseconds", "minutes", "const", "constexpr", "auto", "size_t", "qsizetype"}
TOKEN = re.compile(r"[A-Za-z_]\w*|0[xX][0-9a-fA-F']+|[0-9][0-9'.]*(?:[eE][+-]?[0-9]+)?[A-Za-z]*"
                   r"|::|\S")


def blank_strings(text):
    """The text with the insides of string and character literals blanked (same length)."""
    out = list(text)
    i = 0
    while i < len(text):
        c = text[i]
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1  # a digit separator (1'000)
                continue
            # A raw string literal: R"delim( ... )delim"
            if c == '"' and i > 0 and text[i - 1] == "R":
                m = re.match(r'"([^(\s]*)\(', text[i:])
                if m:
                    end = text.find(")" + m.group(1) + '"', i)
                    end = len(text) if end < 0 else end + len(m.group(1)) + 1
                    for k in range(i + 1, end):
                        if out[k] != "\n":
                            out[k] = " "
                    i = end + 1
                    continue
            j = i + 1
            while j < len(text) and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, min(j, len(text))):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def code_only(text):
    """The text with comments and the insides of strings blanked (kept the same length, so offsets
    still name lines)."""
    lines = []
    for line in blank_strings(text).split("\n"):
        m = COMMENT.search(line)
        lines.append(line[: m.start()] + " " * (len(line) - m.start()) if m else line)
    code = "\n".join(lines)
    # Block comments.
    return re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), code, flags=re.S)


def arguments(text, start):
    """The top-level arguments of the call whose opening bracket is at start, and where it ends."""
    depth, args, begin, i = 0, [], start + 1, start
    while i < len(text):
        c = text[i]
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
            if depth == 0:
                args.append(text[begin:i].strip())
                return args, i
        elif c == "," and depth == 1:
            args.append(text[begin:i].strip())
            begin = i + 1
        i += 1
    return args, len(text)


def definitions(code):
    """Every expression each name is given in code: name = expr, name{expr}, #define name expr,
    and each item of a range-for over a braced list (for (int name : {a, b, c}))."""
    found = {}
    for m in re.finditer(r"^\s*#\s*define\s+([A-Za-z_]\w*)[ \t]+(.+)$", code, re.M):
        found.setdefault(m.group(1), []).append(m.group(2).strip())
    for m in re.finditer(r"\b([A-Za-z_]\w*)\s*(=(?!=)|\{)", code):
        name = m.group(1)
        if m.group(2) == "{":
            # A braced initialiser of a declaration only: "int name{...}", not "if (x) {".
            before = code[: m.start()].rstrip()
            if not before or not re.search(r"[\w>&*]$", before) or name in ("else", "do", "try"):
                continue
            args, _ = arguments(code, m.end() - 1)
            expr = ",".join(args)
        else:
            end = m.end()
            depth = 0
            while end < len(code):
                c = code[end]
                if c in "([{":
                    depth += 1
                elif c in ")]}":
                    if depth == 0:
                        break
                    depth -= 1
                elif c in ";," and depth == 0:
                    break
                end += 1
            expr = code[m.end():end].strip()
        found.setdefault(name, []).append(expr)
    for m in re.finditer(r"\b([A-Za-z_]\w*)\s*:\s*\{", code):
        args, _ = arguments(code, m.end() - 1)
        found.setdefault(m.group(1), []).extend(args)
    return found


def is_literal(expr, defs, seen=()):
    """Whether expr is made of numbers alone: directly, through casts, chrono spans and arithmetic,
    or through names that only ever hold such numbers."""
    tokens = TOKEN.findall(expr)
    if not tokens:
        return False
    has_number = False
    for i, token in enumerate(tokens):
        if NUMBER.match(token):
            has_number = True
        elif token in WRAPPERS or token in "+-*/%()<>{}:" or token == "::":
            continue
        elif re.match(r"^[A-Za-z_]\w*$", token):
            if token in seen or token not in defs:
                return False
            # A member or call of the name (name.x, name(...)) is no longer the name's value.
            following = tokens[i + 1] if i + 1 < len(tokens) else ""
            if following in (".", "->", "["):
                return False
            if not all(is_literal(d, defs, seen + (token,)) for d in defs[token]):
                return False
            has_number = True
        else:
            return False
    return has_number


def marked(lines, first, last):
    """A mark with its reason on one of the call's lines, or on comment lines just before it."""
    n = first - 1
    while n >= 0 and lines[n].strip().startswith("//"):
        if MARK_WITH_REASON.search(lines[n]):
            return True
        n -= 1
    return any(MARK_WITH_REASON.search(lines[n]) for n in range(first, last + 1))


def included_definitions(path, text, root):
    """Definitions of the headers of the tests that text includes (its own folder, tests/support)."""
    defs = {}
    for m in re.finditer(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
        for folder in (path.parent, root / "tests" / "support"):
            header = folder / m.group(1)
            if header.is_file():
                for name, exprs in definitions(code_only(
                        header.read_text(encoding="utf-8", errors="replace"))).items():
                    defs.setdefault(name, []).extend(exprs)
                break
    return defs


def offences(path, text, extra_defs=None):
    lines = text.split("\n")
    code = code_only(text)
    defs = dict(extra_defs or {})
    for name, exprs in definitions(code).items():
        defs[name] = defs.get(name, []) + exprs
    found = []

    def line_of(offset):
        return code.count("\n", 0, offset)

    def refuse(first, last, what):
        if not marked(lines, first, last):
            found.append((first + 1, lines[first].strip(), what))

    for m in CALL.finditer(code):
        name = m.group(1)
        # A member function of our own of that name (a ring's wait) is no Qt wait: Qt's waits
        # are called on an object or through their class.
        args, end = arguments(code, m.end() - 1)
        if not args or args == [""]:
            continue
        if name in ("tryAcquire", "qWaitFor") and len(args) < 2:
            continue  # no bound: waits without end, or Qt's own default
        bound = args[CALLS[name]]
        if bound.strip() != "0" and is_literal(bound, defs):  # 0: a look, no wait
            refuse(line_of(m.start()), line_of(end), "a literal wait")
    for m in TIMEOUT_SETTING.finditer(code):
        args, end = arguments(code, code.index("(", m.start()))
        if len(args) >= 2 and is_literal(args[1], defs) and args[1].strip() != "0":
            refuse(line_of(m.start()), line_of(end), "a literal time-out given to the product")
    for m in SLEEP.finditer(code):
        before = code[: m.start()].rstrip()
        if before.endswith(".") or before.endswith("->"):
            continue  # a member function of that name
        scope = ""
        if before.endswith("::"):
            q = re.search(r"((?:[A-Za-z_]\w*\s*::\s*)*)$", before)
            scope = re.sub(r"\s+", "", q.group(1))[:-2] if q and q.group(1) else ""
            if scope.startswith("::"):
                scope = scope[2:]
        elif re.search(r"\b(?:void|int|bool|unsigned|auto|static)\s*$", before):
            continue  # a declaration of a function of that name
        if scope not in SLEEP_SCOPES:
            continue  # another class's function of that name
        _, end = arguments(code, m.end() - 1)
        refuse(line_of(m.start()), line_of(end), "a sleep")
    for m in ELAPSED.finditer(code):
        bound = (m.group(1) or m.group(2) or "").strip().rstrip(")").strip()
        if is_literal(bound, defs):
            refuse(line_of(m.start()), line_of(m.end()), "a literal wait")
    offending = [(path, n, line, what) for n, line, what in sorted(set(found))]
    for m in QTRY.finditer(code):
        args, _ = arguments(code, m.end() - 1)
        if args and TWICE.match(args[-1]):
            first = line_of(m.start())
            offending.append((path, first + 1, lines[first].strip(), "a QTRY_ bound stretched twice"))
    return offending


HOW = {
    "a literal wait": f"bound it with morvatest::waitBound, or mark it '{MARK} <why>'",
    "a literal time-out given to the product":
        f"give it through morvatest::waitBound, or mark it '{MARK} <why>'",
    "a sleep": f"wait for the event instead, or mark it '{MARK} <why>'",
    "a QTRY_ bound stretched twice": "give QTRY_ the plain number: it stretches the bound itself",
}


def check(files, root):
    bad = []
    for path in files:
        text = path.read_text(encoding="utf-8", errors="replace")
        try:
            rel = path.relative_to(root).as_posix()
        except ValueError:
            rel = str(path)
        bad += offences(rel, text, included_definitions(path, text, root))
    return bad


def main(argv):
    if len(argv) > 1 and argv[1] == "--files":
        root = pathlib.Path(__file__).resolve().parent.parent
        files = [pathlib.Path(f) for f in argv[2:]]
    else:
        root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).parent.parent)
        files = [p for p in sorted((root / "tests").rglob("*")) if p.suffix in (".cpp", ".h")]
    bad = check(files, root)
    for rel, n, line, what in bad:
        print(f"{rel}:{n}: {what} ({HOW[what]}): {line}")
    if bad:
        print(f"waitcheck: {len(bad)} wait(s) in the tests to mend", file=sys.stderr)
        return 1
    print("waitcheck: no literal wait and no sleep in the tests")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
