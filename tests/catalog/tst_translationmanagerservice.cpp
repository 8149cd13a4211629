// The translation build service against real files and the real lconvert: both stages, every way a
// stage can refuse or fail, the tool's exact command line (through a stand-in script that prints
// it), one tool at a time, cancel, and the file and locale listings.

#include "core/appsettings.h"
#include "testfolder.h"
#include "waitbound.h"
#include "catalog/translationmanagerservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

const QByteArray kSource = "# result names\n"
                           "STAT_DREHZAHL_WERT\tRES_L\tEngine speed\n"
                           "IDENT\tJOB_S\tIdentification \"ECU\"\n"
                           "remark line\n";

// Everything a run reported, in order.
struct Recorder
{
    // The spies connect here and see only what is sent later, so the recorder has to exist before
    // the run begins.
    explicit Recorder(TranslationManagerService *service)
        : lines(service, &TranslationManagerService::logLine)
        , started(service, &TranslationManagerService::started)
        , finished(service, &TranslationManagerService::finished)
        , progress(service, &TranslationManagerService::progressChanged)
    {
    }
    // Takes the text out of each logLine signal. The list is built anew on each call, so a copy
    // kept by a test does not grow.
    QStringList log() const
    {
        QStringList out;
        for (const QList<QVariant> &args : lines)
            out << args.at(0).toString();
        return out;
    }
    // A refused run sends finished before the call returns, and QSignalSpy::wait only notices
    // signals that arrive while it waits. Without the first test such a run would sit out the
    // whole time limit.
    bool waitFinished()
    {
        return !finished.isEmpty() || finished.wait(morvatest::waitBound(60000));
    }
    // Needs at least one finished signal, as last() must not be called on an empty list.
    bool lastOk() const { return finished.last().at(0).toBool(); }

    // Tests may clear this spy to look at the log of a second run alone. The other spies keep
    // counting, so their sizes add up over the runs of one test.
    QSignalSpy lines;
    QSignalSpy started;
    QSignalSpy finished;
    QSignalSpy progress;
};

// An executable stand-in named like the tool, made from a shell script body.
bool writeScript(const TestFolder &folder, const QString &dir, const QByteArray &body)
{
    const QString path = QDir(folder.filePath(dir))
                             .absoluteFilePath(TranslationManagerService::lconvertProgramName());
    if (!folder.write(dir + QLatin1Char('/') + TranslationManagerService::lconvertProgramName(),
            "#!/bin/sh\n" + body))
        return false;
    // The execute permission has to be set separately after writing. Without it the process would
    // not start, which is the case lconvertThatCannotStart sets up on purpose.
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

// Qt Test calls init and cleanup around each test function and, where there is a data table,
// around each of its rows, so no files or settings pass from one to the next.
class TstTranslationManagerService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void regenerateAllWithRealLconvert();
    void txtToPoAlone();
    void txtToPoRefusals_data();
    void txtToPoRefusals();
    void unreadableSourceAndUnwritablePo();
    void missingLconvert();
    void lconvertThatCannotStart();
    void failingFileDoesNotStopTheStage();
    void exactCommandLineWithoutShell();
    void busyAndCancel();
    void destroyWhileRunning();
    void locales_data();
    void locales();
    void settingsAndPaths();

private:
    // Held by pointer so that init can replace it and cleanup can end it at a definite moment,
    // while the test object itself lives on.
    std::unique_ptr<TestFolder> m_folder;
};

void TstTranslationManagerService::init()
{
    m_folder = std::make_unique<TestFolder>();
    // Moving the settings file moves the translations folder too, because the service looks for it
    // beside that file. This must happen before a service is used.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

// Runs after a failed test as well. The settings path is put back first, so it no longer points
// into the folder when that goes away.
void TstTranslationManagerService::cleanup()
{
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

void TstTranslationManagerService::regenerateAllWithRealLconvert()
{
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_de_DE.txt"), kSource));
    TranslationManagerService service;
    // This test needs the real tool where the default setting looks for it.
    QVERIFY2(service.lconvertExists(), qPrintable(service.lconvertPath()));
    Recorder rec(&service);

    service.regenerateAll();
    QVERIFY(rec.waitFinished());
    QVERIFY2(rec.lastOk(), qPrintable(rec.log().join('\n')));
    // Two stages ran, yet the whole request counts as one: a single started and a single finished.
    QCOMPARE(rec.started.size(), 1);
    QCOMPARE(rec.finished.size(), 1);
    QVERIFY(!service.isBusy());

    const QStringList log = rec.log();
    QCOMPARE(log.first(), QStringLiteral("=== txt -> po conversion ==="));
    QVERIFY(log.contains(QStringLiteral("jobs_all_de_DE.txt -> jobs_all_de_DE.po")));
    QVERIFY(log.contains(QStringLiteral("txt -> po done (1 files)")));
    QVERIFY(log.contains(QStringLiteral("=== po -> qm conversion (1 files) ===")));
    QVERIFY(log.contains(QStringLiteral("Using lconvert: ") + service.lconvertPath()));
    QVERIFY(log.contains(QStringLiteral("> lconvert jobs_all_de_DE.po -> jobs_all_de_DE.qm")));
    QCOMPARE(log.last(), QStringLiteral("po -> qm done"));

    QCOMPARE(service.qmFiles(), QStringList{QStringLiteral("jobs_all_de_DE.qm")});
    // Loading the result with QTranslator proves more than that the file exists: the second field
    // of a source line serves as the context and the first as the text to look up.
    QTranslator translator;
    QVERIFY(translator.load(m_folder->filePath(QStringLiteral("translations/jobs_all_de_DE.qm"))));
    QCOMPARE(translator.translate("RES_L", "STAT_DREHZAHL_WERT"), QStringLiteral("Engine speed"));
    // The source line has double quotes around ECU, and they come back as single quotes.
    QCOMPARE(translator.translate("JOB_S", "IDENT"), QStringLiteral("Identification 'ECU'"));
}

void TstTranslationManagerService::txtToPoAlone()
{
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_de_DE.txt"), kSource));
    QVERIFY(m_folder->write(QStringLiteral("translations/custom_jobs_pt_BR.txt"), kSource));
    // The base name ends at the first dot: this one writes jobs_all_de_DE.po too, after the first.
    QVERIFY(m_folder->write(
        QStringLiteral("translations/jobs_all_de_DE.old.txt"), "OLD\tRES_L\tOld\n"));
    TranslationManagerService service;
    Recorder rec(&service);

    // Works synchronously, which is why the signals can be counted right after the call without
    // waiting.
    service.runTxtToPo();
    QCOMPARE(rec.started.size(), 1);
    QCOMPARE(rec.finished.size(), 1);
    QVERIFY(rec.lastOk());
    // Sources are handled in name order. "jobs_all_de_DE.old.txt" comes before
    // "jobs_all_de_DE.txt" because "o" sorts before "t", so the second one has the last word on
    // the shared output.
    QCOMPARE(rec.log(),
        (QStringList{
            "=== txt -> po conversion ===", "custom_jobs_pt_BR.txt -> custom_jobs_pt_BR.po",
            "jobs_all_de_DE.old.txt -> jobs_all_de_DE.po",
            "jobs_all_de_DE.txt -> jobs_all_de_DE.po", "txt -> po done (3 files)"}));
    // Progress counts sources and not outputs: three steps here, although only two .po files
    // result.
    QCOMPARE(rec.progress.size(), 3);
    QCOMPARE(rec.progress.at(2), (QList<QVariant>{3, 3}));
    QCOMPARE(service.poFiles(), (QStringList{"custom_jobs_pt_BR.po", "jobs_all_de_DE.po"}));
    // This entry is in the .txt source alone, so finding it shows that the later file replaced the
    // output of the .old one.
    QVERIFY(m_folder->read(QStringLiteral("translations/jobs_all_de_DE.po"))
                .contains("STAT_DREHZAHL_WERT"));
    QVERIFY(service.qmFiles().isEmpty());
}

// The %1 in each line is filled with the translations folder once the test has a service to ask
// for it.
void TstTranslationManagerService::txtToPoRefusals_data()
{
    QTest::addColumn<bool>("makeFolder");
    QTest::addColumn<QString>("line");
    QTest::newRow("no folder") << false << QStringLiteral("ERROR: translations dir not found: %1");
    QTest::newRow("no sources") << true << QStringLiteral("No source .txt files found in %1");
}

// Tries each refusal twice: through the direct call, which reports by its return value, and
// through regenerateAll, which reports by signal.
void TstTranslationManagerService::txtToPoRefusals()
{
    QFETCH(bool, makeFolder);
    QFETCH(QString, line);
    if (makeFolder) {
        QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("translations")));
        // Folders and other names are not sources.
        QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("translations/jobs_all_xx_XX.txt")));
        QVERIFY(m_folder->write(QStringLiteral("translations/other_de_DE.txt"), kSource));
    }
    // Pointing at a missing tool proves that regenerate all stops before looking for it.
    AppSettings::instance().setValue(
        SettingsKeys::TranslationQtBinDir, m_folder->filePath(QStringLiteral("nobin")));
    TranslationManagerService service;
    Recorder rec(&service);

    // The direct call writes to the log but sends neither started nor finished, so a refusal shows
    // only in the result and the text.
    QVERIFY(!service.convertTxtToPo());
    const QStringList expected{"=== txt -> po conversion ===", line.arg(service.translationsDir())};
    QCOMPARE(rec.log(), expected);
    QVERIFY(rec.started.isEmpty());
    QVERIFY(rec.finished.isEmpty());

    rec.lines.clear();
    // The log has to be the same two lines as before, with nothing about lconvert after them. The
    // refusal still ends in one finished signal, so a listener is not left waiting.
    service.regenerateAll();
    QCOMPARE(rec.log(), expected);
    QCOMPARE(rec.finished.size(), 1);
    QVERIFY(!rec.lastOk());
    QVERIFY(!service.isBusy());
}

void TstTranslationManagerService::unreadableSourceAndUnwritablePo()
{
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_de_DE.txt"), kSource));
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_fr_FR.txt"), kSource));
    // A folder in the place of the .po file cannot be written, whoever runs the test.
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("translations/jobs_all_de_DE.po")));
    TranslationManagerService service;
    Recorder rec(&service);

    QVERIFY(!service.convertTxtToPo());
    const QStringList log = rec.log();
    // filter() keeps lines that contain the text, so the message may go on with a reason from the
    // system.
    QVERIFY2(log.filter(QStringLiteral("ERROR: cannot write jobs_all_de_DE.po")).size() == 1,
        qPrintable(log.join('\n')));
    QCOMPARE(log.last(), QStringLiteral("txt -> po failed for 1 of 2 files"));
    // The good source is still converted.
    QVERIFY(m_folder->read(QStringLiteral("translations/jobs_all_fr_FR.po"))
                .contains("STAT_DREHZAHL_WERT"));

    // A source that cannot be read when its turn comes (removed after the listing, while the
    // first one is converted) fails the stage and leaves no empty .po behind.
    QVERIFY(QFile::remove(m_folder->filePath(QStringLiteral("translations/jobs_all_de_DE.txt"))));
    // Works only because the folder is empty. With it and its source gone, the second run has
    // jobs_all_fr_FR.txt and the new jobs_all_zz_ZZ.txt to convert.
    QVERIFY(QDir(m_folder->filePath(QStringLiteral("translations")))
                .rmdir(QStringLiteral("jobs_all_de_DE.po")));
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_zz_ZZ.txt"), kSource));
    // The signal calls this lambda directly, inside runTxtToPo. The list of two sources is fixed
    // by then, so at step 1 the file of step 2 can be taken away while the total stays 2.
    const QMetaObject::Connection removeNext
        = connect(&service, &TranslationManagerService::progressChanged, this, [this](int current) {
              if (current == 1)
                  QFile::remove(
                      m_folder->filePath(QStringLiteral("translations/jobs_all_zz_ZZ.txt")));
          });
    rec.lines.clear();
    // Used here instead of convertTxtToPo because lastOk needs a finished signal, which the direct
    // call does not send.
    service.runTxtToPo();
    disconnect(removeNext);
    QVERIFY(!rec.lastOk());
    QCOMPARE(rec.log().filter(QStringLiteral("ERROR: cannot read jobs_all_zz_ZZ.txt")).size(), 1);
    QCOMPARE(rec.log().last(), QStringLiteral("txt -> po failed for 1 of 2 files"));
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("translations/jobs_all_zz_ZZ.po"))));
    QVERIFY(!service.isBusy());
}

void TstTranslationManagerService::missingLconvert()
{
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_de_DE.txt"), kSource));
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("emptybin")));
    TranslationManagerService service;
    // The folder exists but has no tool in it, so the refusal is about the program and not about
    // the directory.
    service.setQtBinDir(m_folder->filePath(QStringLiteral("emptybin")));
    QVERIFY(!service.lconvertExists());
    Recorder rec(&service);

    service.runPoToQm();
    QCOMPARE(rec.log(),
        (QStringList{QStringLiteral("ERROR: lconvert not found at: ") + service.lconvertPath(),
            QStringLiteral("Set the Qt bin directory in the Translation Manager.")}));
    // A stage refused before it begins sends finished without a started before it, so listeners
    // cannot count on the two coming in pairs.
    QVERIFY(rec.started.isEmpty());
    QCOMPARE(rec.finished.size(), 1);
    QVERIFY(!rec.lastOk());
    QVERIFY(!service.isBusy());

    rec.lines.clear();
    service.regenerateAll();
    // Counts run on from the first request: this started belongs to the txt stage, which did
    // begin, and finished goes from 1 to 2. The second stage's refusal does not add another one.
    QCOMPARE(rec.started.size(), 1);
    QCOMPARE(rec.finished.size(), 2);
    QVERIFY(!rec.lastOk());
    QVERIFY(!service.isBusy());
    // Within regenerateAll the error is the last line. The hint about setting the directory, which
    // runPoToQm adds on its own, does not follow.
    QCOMPARE(rec.log().last(),
        QStringLiteral("ERROR: lconvert not found at: ") + service.lconvertPath());
    // The first stage's output stays.
    QVERIFY(QFile::exists(m_folder->filePath(QStringLiteral("translations/jobs_all_de_DE.po"))));

    // With the tool in place but no .po file at all, the stage refuses to begin.
    QFile::remove(m_folder->filePath(QStringLiteral("translations/jobs_all_de_DE.po")));
    service.setQtBinDir(TranslationManagerService::defaultQtBinDir());
    rec.lines.clear();
    service.runPoToQm();
    QCOMPARE(rec.log(),
        QStringList{QStringLiteral("No .po files found in ") + service.translationsDir()});
    // The third refusal adds one more finished, while started stays at the 1 from regenerateAll.
    QCOMPARE(rec.finished.size(), 3);
    QCOMPARE(rec.started.size(), 1);
    QVERIFY(!service.isBusy());
}

// A tool that cannot be started ends the whole stage at the first file, unlike one that starts and
// then fails, which costs only its own file.
void TstTranslationManagerService::lconvertThatCannotStart()
{
    QVERIFY(m_folder->write(QStringLiteral("translations/a.po"), "x"));
    // The second file is there to show that no further start is attempted.
    QVERIFY(m_folder->write(QStringLiteral("translations/b.po"), "x"));
    // Present but not executable: the start fails and no finished notification will ever come.
    QVERIFY(
        m_folder->write(QStringLiteral("bin/") + TranslationManagerService::lconvertProgramName(),
            "not a program"));
    TranslationManagerService service;
    service.setQtBinDir(m_folder->filePath(QStringLiteral("bin")));
    QVERIFY(service.lconvertExists());
    Recorder rec(&service);

    service.runPoToQm();
    QVERIFY(rec.waitFinished());
    QCOMPARE(rec.started.size(), 1);
    QCOMPARE(rec.finished.size(), 1);
    QVERIFY(!rec.lastOk());
    QVERIFY(!service.isBusy());
    // The stage closes with this error as its last line, without the "po -> qm done" that a stage
    // running through its files ends with.
    QVERIFY2(rec.log().last().startsWith(QStringLiteral("ERROR: lconvert could not be started")),
        qPrintable(rec.log().join('\n')));
    QVERIFY(rec.log().filter(QStringLiteral("> lconvert b.po")).isEmpty());

    // A tool that never started sends nothing more: no second finished, and not left busy.
    const auto *process = service.findChild<QProcess *>();
    // The process is a child object of the service, which lets the test reach it without an
    // accessor.
    QVERIFY(process);
    QCOMPARE(process->state(), QProcess::NotRunning);
    // Delivers notifications still waiting in the queue, so a late second finished would be
    // counted by the next check.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(rec.finished.size(), 1);
    // A service that was still busy would log the refusal tested for below, so this is a practical
    // proof that it accepts work again.
    service.runTxtToPo();
    QVERIFY(!rec.log().contains(QStringLiteral("Busy — request ignored")));
}

void TstTranslationManagerService::failingFileDoesNotStopTheStage()
{
    // A minimal valid catalogue: the header entry with its charset, then one message with a
    // context.
    const QByteArray good
        = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
          "msgctxt \"RES_L|\"\nmsgid \"A\"\nmsgstr \"B\"\n";
    QVERIFY(m_folder->write(QStringLiteral("translations/a.po"), good));
    QVERIFY(
        m_folder->write(QStringLiteral("translations/b.po"), "garbage \"unterminated\nmsgid\n"));
    QVERIFY(m_folder->write(QStringLiteral("translations/c.po"), good));
    // Unwritable output of a well-formed file: a folder stands where c.qm would go.
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("translations/c.qm")));
    TranslationManagerService service;
    Recorder rec(&service);

    service.runPoToQm();
    QVERIFY(rec.waitFinished());
    QVERIFY(!rec.lastOk());
    const QStringList log = rec.log();
    // All three files get their turn, a first, then b and c, even though the second fails.
    QCOMPARE(log.filter(QStringLiteral("> lconvert ")).size(), 3);
    // Two of the three runs log an exit code, the ones for b and c. The successful run for a adds
    // no such line.
    QCOMPARE(log.filter(QStringLiteral("lconvert exited with code ")).size(), 2);
    QVERIFY(log.contains(QStringLiteral("=== po -> qm conversion (3 files) ===")));
    // The closing line says only that the stage went through its files. Whether it succeeded is in
    // the finished signal, which is false here.
    QCOMPARE(log.last(), QStringLiteral("po -> qm done"));
    QVERIFY(QFileInfo(m_folder->filePath(QStringLiteral("translations/a.qm"))).isFile());
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("translations/b.qm"))));
}

void TstTranslationManagerService::exactCommandLineWithoutShell()
{
    // A name a shell would run a command from.
    const QString tricky = QStringLiteral("x $(touch pwned) ;y.po");
    QVERIFY(m_folder->write(QStringLiteral("translations/") + tricky, "x"));
    // The script prints its working folder, then each argument on a line of its own, so an
    // argument split at a space would show as two lines. It also writes to standard error and ends
    // with success.
    QVERIFY(writeScript(*m_folder, QStringLiteral("bin"),
        "pwd\nfor a in \"$@\"; do echo \"arg:$a\"; done\necho oops >&2\nexit 0\n"));
    TranslationManagerService service;
    service.setQtBinDir(m_folder->filePath(QStringLiteral("bin")));
    Recorder rec(&service);

    service.runPoToQm();
    QVERIFY(rec.waitFinished());
    QVERIFY2(rec.lastOk(), qPrintable(rec.log().join('\n')));
    const QString dir = service.translationsDir();
    const QStringList args = rec.log().filter(QStringLiteral("arg:"));
    // The order counts, and each path has to arrive as one argument in spite of its spaces, the
    // dollar sign and the semicolon.
    QCOMPARE(args,
        (QStringList{"arg:-verbose", "arg:-i", "arg:" + dir + "/" + tricky, "arg:-of", "arg:qm",
            "arg:-o", "arg:" + dir + "/x $(touch pwned) ;y.qm"}));
    // If the temporary folder is reached through a link, pwd may print either the resolved path or
    // the one given, so both are accepted.
    QVERIFY(rec.log().contains(QFileInfo(dir).canonicalFilePath()) || rec.log().contains(dir));
    // Written to standard error by the script, so that stream reaches the log as well.
    QVERIFY(rec.log().contains(QStringLiteral("oops")));
    QVERIFY(rec.log().contains(
        QStringLiteral("> lconvert x $(touch pwned) ;y.po -> x $(touch pwned) ;y.qm")));
    // Had a shell run the command in the name, its file would lie in the folder it ran in, so both
    // likely places are checked.
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("translations/pwned"))));
}

void TstTranslationManagerService::busyAndCancel()
{
    QVERIFY(m_folder->write(QStringLiteral("translations/a.po"), "x"));
    QVERIFY(m_folder->write(QStringLiteral("translations/b.po"), "x"));
    // Records how many copies run at once: a second one would find the marker.
    QVERIFY(writeScript(*m_folder, QStringLiteral("bin"),
        "if [ -e ../running ]; then echo overlap; fi\ntouch ../running\necho begun\nsleep 30\n"));
    TranslationManagerService service;
    service.setQtBinDir(m_folder->filePath(QStringLiteral("bin")));
    Recorder rec(&service);

    service.cancel(); // idle: nothing happens
    QVERIFY(rec.lines.isEmpty());
    QVERIFY(rec.finished.isEmpty());

    service.runPoToQm();
    // Busy from the moment the call returns, before the script has printed anything.
    QVERIFY(service.isBusy());
    // Waits until the script is really running, so that the cancel below meets a live process and
    // not one still starting.
    QTRY_VERIFY_WITH_TIMEOUT(rec.log().contains(QStringLiteral("begun")), 20000);
    service.runTxtToPo();
    service.runPoToQm();
    service.regenerateAll();
    // Each of the three entry points is refused with one line of its own, and none of them sends a
    // started signal or is kept for later.
    QCOMPARE(rec.log().filter(QStringLiteral("Busy — request ignored")).size(), 3);
    QCOMPARE(rec.started.size(), 1);

    service.cancel();
    QVERIFY(rec.waitFinished());
    QVERIFY(!rec.lastOk());
    // The cancelled run ends through the usual path: one finished signal, marked as not
    // successful.
    QCOMPARE(rec.finished.size(), 1);
    QVERIFY(!service.isBusy());
    const QStringList log = rec.log();
    QVERIFY(log.contains(QStringLiteral("Cancel requested")));
    // The stopped process is reported like one that failed by itself, with an exit code line.
    QCOMPARE(log.filter(QStringLiteral("lconvert exited with code ")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("> lconvert ")).size(), 1); // b.po was never started
    QCOMPARE(log.last(), QStringLiteral("po -> qm done"));
    // The script does not remove its marker, so a copy started even after the first had ended
    // would have printed this word.
    QVERIFY(!log.contains(QStringLiteral("overlap")));
}

void TstTranslationManagerService::destroyWhileRunning()
{
    QVERIFY(m_folder->write(QStringLiteral("translations/a.po"), "x"));
    QVERIFY(m_folder->write(QStringLiteral("translations/b.po"), "x"));
    // The sleep of 30 seconds is longer than the 20 second limits below, so an end seen within
    // them cannot be the script running out by itself.
    QVERIFY(writeScript(*m_folder, QStringLiteral("bin"), "echo begun\nsleep 30\n"));
    auto service = std::make_unique<TranslationManagerService>();
    service->setQtBinDir(m_folder->filePath(QStringLiteral("bin")));
    Recorder rec(service.get());
    service->runPoToQm();
    QTRY_VERIFY_WITH_TIMEOUT(rec.log().contains(QStringLiteral("begun")), 20000);
    const int linesBefore = int(rec.lines.size());
    // A QPointer turns null when its object is deleted, which makes the end of the process object
    // visible without touching freed memory.
    const QPointer<QProcess> tool = service->findChild<QProcess *>();
    QVERIFY(tool);

    // Kills the tool without waiting for it: its end has not been seen when the service is gone.
    service.reset();
    // The process object outlives its former parent, so the service must have let go of it before
    // being destroyed. Otherwise it would have been deleted along with its other children.
    QVERIFY(tool);
    QVERIFY(tool->state() != QProcess::NotRunning);
    // Its end, seen later by the loop, reports nothing and starts no further file.
    QTRY_VERIFY_WITH_TIMEOUT(!tool, 20000);
    // The spies remain valid after the sender is gone and keep what they recorded, so an unchanged
    // count means nothing was logged in between.
    QCOMPARE(int(rec.lines.size()), linesBefore);
    QVERIFY(rec.finished.isEmpty());
}

void TstTranslationManagerService::locales_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("locales");
    QTest::newRow("none") << QStringList{} << QStringList{};
    // de_DE comes from two files but is listed once.
    QTest::newRow("txt and qm name each locale once") << QStringList{"jobs_all_de_DE.txt",
        "jobs_all_de_DE.qm", "custom_jobs_pt_BR.txt"} << QStringList{"de_DE", "pt_BR"};
    QTest::newRow("region part needed") << QStringList{"jobs_all_de.qm"} << QStringList{};
    // The order is by character code and not by alphabet: "E" is 69 and "d" is 100, so EN_en
    // stands before de_DE.
    QTest::newRow("upper case sorts first") << QStringList{"jobs_all_de_DE.qm", "jobs_all_EN_en.qm",
        "jobs_all_zz_ZZ.txt"} << QStringList{"EN_en", "de_DE", "zz_ZZ"};
    // One name for each way to be passed over: a .po file, an unknown prefix, and an extra part
    // between locale and extension.
    QTest::newRow("other names ignored") << QStringList{"jobs_all_de_DE.po", "foo_de_DE.qm",
        "jobs_all_de_DE.old.txt"} << QStringList{};
}

void TstTranslationManagerService::locales()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, locales);
    // Created even for the row without files, so that an empty folder is tested there and not an
    // absent one.
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("translations")));
    // The content is a single letter, since the locales are taken from the file names alone.
    for (const QString &name : files)
        QVERIFY(m_folder->write(QStringLiteral("translations/") + name, "x"));
    TranslationManagerService service;
    QCOMPARE(service.availableLocales(), locales);
}

void TstTranslationManagerService::settingsAndPaths()
{
    TranslationManagerService service;
    QCOMPARE(service.translationsDir(),
        QDir(m_folder->path()).absoluteFilePath(QStringLiteral("translations")));
    QCOMPARE(service.iniFilePath(), AppSettings::instance().path());
    QCOMPARE(service.currentLocale(), QStringLiteral("en_EN"));

    // Out of the box the tool is found where this Qt keeps it.
    QCOMPARE(service.qtBinDir(), TranslationManagerService::defaultQtBinDir());
    QVERIFY2(service.lconvertExists(), qPrintable(service.lconvertPath()));
    QVERIFY(QFileInfo(service.lconvertPath()).isExecutable());

    // The choice is stored in the application settings and not just in this object, as the second
    // comparison shows by reading it from there.
    service.setLocale(QStringLiteral("de_DE"));
    QCOMPARE(service.currentLocale(), QStringLiteral("de_DE"));
    QCOMPARE(AppSettings::instance().value(SettingsKeys::TranslationLocale).toString(),
        QStringLiteral("de_DE"));

    // A directory set to nothing stays that way and is not replaced by the default. The tool's
    // name then resolves beside the settings file, where this test has put no program.
    service.setQtBinDir(QString());
    QCOMPARE(service.qtBinDir(), QString());
    QCOMPARE(service.lconvertPath(),
        QDir(m_folder->path()).absoluteFilePath(TranslationManagerService::lconvertProgramName()));
    QVERIFY(!service.lconvertExists());
}

// The QCoreApplication made here supplies the event loop that the processes and the waiting spies
// depend on.
QTEST_GUILESS_MAIN(TstTranslationManagerService)
#include "tst_translationmanagerservice.moc"
