// The program's batch "translate" mode, run as a copy of the real executable in a temporary working folder:
// the txt -> po stage alone, every line on standard output, exit code 0 or 1, no .qm file.

#include "testfolder.h"
#include "waitbound.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Outcome
{
    int exitCode = -1;
    QStringList lines;
    QStringList programLogLines;
    QByteArray errors;
};

Outcome runTranslate(const QString &workingDir, const QStringList &extraArguments = {})
{
    // A copy of the executable in a folder of its own: the program keeps its settings and its log
    // beside itself, and the build's program folder must not start with the test's.
    QTemporaryDir install;
    const QString program = install.filePath(QStringLiteral("morva"));
    Outcome out;
    if (!QFile::copy(morvatest::binDir() + QStringLiteral("/morva"), program))
        return out;
    QProcess morva;
    morva.setWorkingDirectory(workingDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display and no platform chosen: the mode must not need one.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
        env.insert(QLatin1String(variable), install.filePath(QLatin1String(variable)));
    morva.setProcessEnvironment(env);
    // Portable: its settings and log beside the copy.
    morva.start(program,
        QStringList{QStringLiteral("--portable")} + extraArguments
            + QStringList{QStringLiteral("translate")});
    if (!morva.waitForFinished(morvatest::waitBound(120000))) {
        morva.kill();
        morva.waitForFinished();
        return out;
    }
    out.exitCode = morva.exitStatus() == QProcess::NormalExit ? morva.exitCode() : -2;
    // In this mode the program log goes to its file only: a line that looks like one of its lines
    // (time stamp first) on standard output is a fault.
    static const QRegularExpression programLog(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\["));
    const QStringList all = QString::fromLocal8Bit(morva.readAllStandardOutput())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : all)
        (programLog.match(line).hasMatch() ? out.programLogLines : out.lines) << line;
    out.errors = morva.readAllStandardError();
    return out;
}

} // namespace

class TstTranslateMode : public QObject
{
    Q_OBJECT

private slots:
    void convertsAndExitsZero();
    void failures_data();
    void failures();
};

void TstTranslateMode::convertsAndExitsZero()
{
    TestFolder folder;
    QVERIFY(folder.write(
        QStringLiteral("translations/jobs_all_de_DE.txt"), "STAT_A\tRES_L\tDrehzahl\n"));
    QVERIFY(folder.write(
        QStringLiteral("translations/custom_jobs_de_DE.txt"), "JOB_X\tJOB_S\tJob X\n"));

    const Outcome out = runTranslate(folder.path());
    QVERIFY2(out.exitCode == 0, out.errors.constData());
    QVERIFY2(
        out.programLogLines.isEmpty(), qPrintable(out.programLogLines.join(QLatin1Char('\n'))));
    QCOMPARE(out.lines,
        (QStringList{
            "=== txt -> po conversion ===", "custom_jobs_de_DE.txt -> custom_jobs_de_DE.po",
            "jobs_all_de_DE.txt -> jobs_all_de_DE.po", "txt -> po done (2 files)"}));
    QVERIFY(
        folder.read(QStringLiteral("translations/jobs_all_de_DE.po")).contains("msgid \"STAT_A\""));
    QVERIFY(folder.read(QStringLiteral("translations/custom_jobs_de_DE.po"))
                .contains("msgstr \"Job X\""));
    QVERIFY(QDir(folder.filePath(QStringLiteral("translations")))
                .entryList({QStringLiteral("*.qm")})
                .isEmpty());
}

void TstTranslateMode::failures_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("lastLine");
    // A working folder without translations/ uses the sample sources beside the program; the
    // install without any is tst_startup's.
    QTest::newRow("no sources") << QStringLiteral("empty")
                                << QStringLiteral("No source .txt files found in %1");
    QTest::newRow("unwritable .po")
        << QStringLiteral("blocked") << QStringLiteral("txt -> po failed for 1 of 1 files");
}

void TstTranslateMode::failures()
{
    QFETCH(QString, setUp);
    QFETCH(QString, lastLine);
    TestFolder folder;
    const QString dir = QDir(folder.path()).absoluteFilePath(QStringLiteral("translations"));
    if (!setUp.isEmpty())
        QVERIFY(QDir().mkpath(dir));
    if (setUp == QStringLiteral("blocked")) {
        QVERIFY(folder.write(
            QStringLiteral("translations/jobs_all_de_DE.txt"), "STAT_A\tRES_L\tDrehzahl\n"));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/jobs_all_de_DE.po")));
    }

    const Outcome out
        = runTranslate(folder.path(), {QStringLiteral("--log-level"), QStringLiteral("info")});
    QCOMPARE(out.exitCode, 1);
    QVERIFY2(!out.lines.isEmpty(), out.errors.constData());
    QCOMPARE(out.lines.first(), QStringLiteral("=== txt -> po conversion ==="));
    QCOMPARE(
        out.lines.last(), lastLine.contains(QLatin1String("%1")) ? lastLine.arg(dir) : lastLine);
}

QTEST_GUILESS_MAIN(TstTranslateMode)
#include "tst_translatemode.moc"
