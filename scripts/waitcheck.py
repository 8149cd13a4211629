#!/usr/bin/env python3
"""Refuses a literal wait in the tests.

A test waits for an event, and the bound of every wait is stretched by the suite's wait factor
(tests/support/waitbound.h): a busy machine runs every test several times slower, and a bound
written as a bare number of milliseconds is the one that a loaded run then overshoots. This finds
the waits whose bound is a bare number: Qt's blocking waits (waitForReadyRead ... waitForFinished,
QThreadPool::waitForDone, QThread/QSignalSpy/QWaitCondition/QSemaphore waits, QTest::qWait and
qWaitFor, a QDeadlineTimer) and a deadline read from a QElapsedTimer. The QTRY_ macros are not
among them: tests/support/trytimeout.h, in every test's precompiled header, stretches their bounds
itself, so a QTRY_ bound given through waitBound is stretched twice, which this refuses too.

A literal that is the point (a span the test measures, a wait that must stay short) is marked on
its line or the line before with a comment that says why:  // literal wait: <why>

  scripts/waitcheck.py [source root]   (default: the tree this script is in)
Prints each offending line and exits 1 when there is one.
"""

import pathlib
import re
import sys

# Files that other work is changing now; each leaves this list once its waits go through the
# factor, until the list is empty.
NOT_YET_CHECKED = []

MARK = "// literal wait:"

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
# A bound that is only digits (and digit separators), with or without a chrono suffix.
LITERAL = re.compile(r"^[1-9][0-9']*(ms|s|min)?$")
QTRY = re.compile(r"\bQTRY_\w*_WITH_TIMEOUT\s*\(")
TWICE = re.compile(r"^morvatest::waitBound\(.*\)$", re.S)
ELAPSED = re.compile(r"\b(elapsed|nsecsElapsed)\(\)\s*<=?\s*[0-9]|\bhasExpired\(\s*[1-9]")
COMMENT = re.compile(r"//.*$")


def arguments(text, start):
    """The top-level arguments of the call whose opening bracket is at start, and where it ends."""
    close = {"(": ")", "{": "}"}[text[start]]
    depth, args, begin, i = 0, [], start + 1, start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            # Skip a string or character literal (a digit separator is not one: 1'000).
            if c == "'" and i > 0 and text[i - 1].isdigit():
                i += 1
                continue
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        elif c in "({[":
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


def code_only(text):
    """The text with comments blanked (kept the same length, so offsets still name lines)."""
    out = []
    for line in text.split("\n"):
        m = COMMENT.search(line)
        # A "//" inside a string literal is rare in the tests and only hides a wait from the check.
        out.append(line[: m.start()] + " " * (len(line) - m.start()) if m else line)
    return "\n".join(out)


def marked(lines, first, last):
    """A mark on one of the call's lines, or on a comment line of its own just before it."""
    if first > 0 and lines[first - 1].strip().startswith(MARK):
        return True
    return any(MARK in lines[n] for n in range(first, last + 1))


def offences(path, text):
    lines = text.split("\n")
    code = code_only(text)
    found = []
    for m in CALL.finditer(code):
        name = m.group(1)
        args, end = arguments(code, m.end() - 1)
        if not args or args == [""]:
            continue
        if name in ("tryAcquire", "qWaitFor") and len(args) < 2:
            continue  # no bound: waits without end, or Qt's own default
        bound = args[CALLS[name]]
        if not LITERAL.match(bound.replace(" ", "")):
            continue
        first = code.count("\n", 0, m.start())
        last = code.count("\n", 0, end)
        if not marked(lines, first, last):
            found.append((first + 1, lines[first].strip()))
    for n, line in enumerate(code.split("\n")):
        if ELAPSED.search(line) and not marked(lines, n, n):
            found.append((n + 1, lines[n].strip()))
    offending = [(path, n, line, "a literal wait") for n, line in sorted(set(found))]
    for m in QTRY.finditer(code):
        args, _ = arguments(code, m.end() - 1)
        if args and TWICE.match(args[-1]):
            first = code.count("\n", 0, m.start())
            offending.append((path, first + 1, lines[first].strip(), "a QTRY_ bound stretched twice"))
    return offending


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    skipped = set()
    for pattern in NOT_YET_CHECKED:
        skipped.update(root.glob(pattern))
    bad = []
    for path in sorted((root / "tests").rglob("*")):
        if path.suffix not in (".cpp", ".h") or path in skipped:
            continue
        rel = path.relative_to(root).as_posix()
        bad += offences(rel, path.read_text(encoding="utf-8", errors="replace"))
    for rel, n, line, what in bad:
        if what == "a literal wait":
            how = f"bound it with morvatest::waitBound, or mark it '{MARK} <why>'"
        else:
            how = "give QTRY_ the plain number: it stretches the bound itself"
        print(f"{rel}:{n}: {what} ({how}): {line}")
    if bad:
        print(f"waitcheck: {len(bad)} wait(s) in the tests to mend", file=sys.stderr)
        return 1
    print("waitcheck: no literal wait in the tests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
