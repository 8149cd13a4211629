#!/usr/bin/env python3
"""The wait check's own cases: each snippet of a test file, refused or passed, as a table.

  python3 tests/tools/waitcheck_selftest.py [path of scripts/waitcheck.py]
"""

import importlib.util
import pathlib
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parents[2] / "scripts" / "waitcheck.py")
spec = importlib.util.spec_from_file_location("waitcheck", CHECKER)
waitcheck = importlib.util.module_from_spec(spec)
spec.loader.exec_module(waitcheck)

MARK = "// literal wait: the span whose processor time is measured\n"

# (name, snippet, what the check says of it: None when it passes)
REFUSED_SLEEPS = [
    ("QThread::msleep", "QThread::msleep(300);"),
    ("QThread::usleep", "QThread::usleep(300);"),
    ("QThread::sleep", "QThread::sleep(1);"),
    ("QThread::sleep of a chrono span", "QThread::sleep(std::chrono::milliseconds(300));"),
    ("QTest::qSleep", "QTest::qSleep(300);"),
    ("std::this_thread::sleep_for", "std::this_thread::sleep_for(std::chrono::milliseconds(300));"),
    ("std::this_thread::sleep_until", "std::this_thread::sleep_until(begin + 300ms);"),
    ("this_thread after using std", "this_thread::sleep_for(300ms);"),
    ("::usleep", "::usleep(300000);"),
    ("usleep", "usleep(300000);"),
    ("nanosleep", "timespec t{0, 300000000}; nanosleep(&t, nullptr);"),
    ("clock_nanosleep", "clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);"),
    ("sleep", "sleep(1);"),
    ("::sleep", "::sleep(1);"),
    ("a sleep through the factor is still a sleep",
     "QThread::msleep(morvatest::waitBound(300));"),
    ("a sleep on a line of its own after the call's name",
     "std::this_thread::sleep_for(\n    std::chrono::milliseconds(5));"),
]

REFUSED_BOUNDS = [
    ("qWait with a number", "QTest::qWait(500);"),
    ("qWait with an expression", "QTest::qWait(5 * 100);"),
    ("qWait with a chrono span", "QTest::qWait(std::chrono::milliseconds(500));"),
    ("waitForFinished with a named constant",
     "constexpr int kWaitMs = 500;\nvoid f() { p.waitForFinished(kWaitMs); }"),
    ("a constant made of constants",
     "constexpr int kStepMs = 100;\nconstexpr int kWaitMs = 5 * kStepMs;\n"
     "void f() { QVERIFY(spy.wait(kWaitMs)); }"),
    ("a #define", "#define WAIT_MS 500\nvoid f() { QVERIFY(spy.wait(WAIT_MS)); }"),
    ("a variable set only from a number",
     "int boundMs = 500;\nQVERIFY(sem.tryAcquire(1, boundMs));"),
    ("a loop over numbers",
     "for (const int t : {300, 1200}) { QVERIFY(spy.wait(t)); }"),
    ("qWaitFor's bound, the last argument",
     "QTest::qWaitFor([&] { return done; }, 5 * 1000);"),
    ("a QDeadlineTimer", "QDeadlineTimer deadline(2000);"),
    ("a QDeadlineTimer's named bound", "constexpr int k = 2000;\nQDeadlineTimer deadline(k);"),
    ("an elapsed deadline", "while (clock.elapsed() < 500) {}"),
    ("an elapsed deadline by a name", "constexpr int kMs = 500;\nwhile (clock.elapsed() < kMs) {}"),
    ("hasExpired", "if (clock.hasExpired(500)) return;"),
    ("a product time-out set as a number",
     "AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, 500);"),
    ("a product time-out set by a named constant",
     "constexpr int kT = 500;\n"
     "AppSettings::instance().setValue(SettingsKeys::Point7ReadTimeout, kT);"),
    ("a mark with no reason", "// literal wait:\nQTest::qWait(500);"),
]

PASSED = [
    ("a bound through the factor", "QTest::qWait(morvatest::waitBound(500));"),
    ("a named constant through the factor",
     "constexpr int kWaitMs = 500;\nvoid f() { QVERIFY(spy.wait(morvatest::waitBound(kWaitMs))); }"),
    ("a variable set through the factor",
     "const int boundMs = morvatest::waitBound(500);\nQVERIFY(spy.wait(boundMs));"),
    ("a bound the test does not write down", "QVERIFY(spy.wait(timeoutMs()));"),
    ("a look without a wait", "p.waitForFinished(0);"),
    ("a wait without end", "QVERIFY(sem.tryAcquire(1));"),
    ("a QTRY_ bound, stretched by the macro", "QTRY_VERIFY_WITH_TIMEOUT(done, 30000);"),
    ("a product time-out of none", "setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, 0);"),
    ("a product time-out through the factor",
     "setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, morvatest::waitBound(500));"),
    ("a marked sleep", MARK + "QThread::msleep(300);"),
    ("a marked sleep, the mark on its line",
     "QThread::msleep(300); // literal wait: the pace of the fake device"),
    ("a marked sleep under a comment of two lines",
     "// literal wait: a head start for the reader, which a slower machine\n"
     "// gives less of, never fails\nstd::this_thread::sleep_for(50ms);"),
    ("a marked wait", MARK + "QTest::qWait(300);"),
    ("a member function named sleep", "QVERIFY(ring.sleep(cursor));\nring->sleep(cursor);"),
    ("another class's sleep", "JobResultRing::sleep(cursor);"),
    ("sleep inside a script's text", 'runScript(QStringLiteral("sleep(200); 1"));'),
    ("sleep inside a raw string", 'runScript(R"(sleep(200);\nusleep(3);)");'),
    ("sleep in a comment", "// QThread::msleep(300) would do here\nint x = 0;"),
    ("a wait on a ring of ours", "QVERIFY(ring.waitFor(job, 1, HangMs()));"),
]

TWICE = ("a QTRY_ bound stretched twice",
         "QTRY_VERIFY_WITH_TIMEOUT(done, morvatest::waitBound(30000));")


def said(snippet):
    """What the check says of a test file that holds snippet (the names of its offences)."""
    with tempfile.TemporaryDirectory() as root:
        path = pathlib.Path(root) / "tests" / "tst_snippet.cpp"
        path.parent.mkdir()
        path.write_text("void TstSnippet::run()\n{\n" + snippet + "\n}\n", encoding="utf-8")
        return [what for _, _, _, what in waitcheck.check([path], pathlib.Path(root))]


def show(verdict, name, snippet):
    print(f"  {verdict:8} {name}: {' '.join(snippet.split())}")


class WaitCheckTable(unittest.TestCase):
    def test_every_sleep_is_refused(self):
        for name, snippet in REFUSED_SLEEPS:
            with self.subTest(name):
                self.assertEqual(said(snippet), ["a sleep"], snippet)
                show("refused", name, snippet)

    def test_every_literal_bound_is_refused(self):
        for name, snippet in REFUSED_BOUNDS:
            with self.subTest(name):
                offences = said(snippet)
                self.assertEqual(len(offences), 1, snippet)
                self.assertTrue(offences[0].startswith("a literal"), offences)
                show("refused", name, snippet)

    def test_bounds_through_the_factor_and_marked_waits_pass(self):
        for name, snippet in PASSED:
            with self.subTest(name):
                self.assertEqual(said(snippet), [], snippet)
                show("passed", name, snippet)

    def test_a_qtry_bound_stretched_twice_is_refused(self):
        self.assertEqual(said(TWICE[1]), ["a QTRY_ bound stretched twice"])

    def test_the_tree_is_checked_with_exit_status(self):
        # The script's own command line: a tree with one offence fails, one without passes.
        with tempfile.TemporaryDirectory() as root:
            tests = pathlib.Path(root) / "tests"
            tests.mkdir()
            (tests / "tst_a.cpp").write_text("void f() { QThread::msleep(3); }\n")
            self.assertEqual(waitcheck.main(["waitcheck.py", root]), 1)
            (tests / "tst_a.cpp").write_text(MARK + "void f() { QThread::msleep(3); }\n")
            self.assertEqual(waitcheck.main(["waitcheck.py", root]), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
