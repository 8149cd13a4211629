// The custom-jobs file: reading by position, where new jobs go, update and delete by identity, the
// log texts, and that a failed or refused write never damages the file that was there.

#include "catalog/customjobseditor.h"
#include "logcapture.h"
#include "testfolder.h"

#include <QDomDocument>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// A relative path, resolved against the working directory. The expected log texts below contain
// the same spelling, so changing it here means changing them too.
const QString kPath = QStringLiteral("config/customjobs.xml");

// The arguments must not be null, since they are assigned to std::string. The result renames and
// the display name keep their defaults.
CJob makeJob(const char *ecu, const char *jobName, const char *virtualName,
    const char *comment = "", const char *argument = "")
{
    CJob job;
    job.ecuName = ecu;
    job.jobName = jobName;
    job.virtualName = virtualName;
    job.comment = comment;
    job.argument = argument;
    return job;
}

// "ECU/job/virtual/comment/argument" per job, for readable comparisons.
QStringList describe(const QList<CJob> &jobs)
{
    QStringList out;
    for (const CJob &job : jobs) {
        // An empty field shows as two slashes in a row: "A//J/V/C" is a job of ECU A without a job
        // name. The result renames and the display name are left out, so tests that care compare
        // them separately.
        out << QString::fromStdString(job.ecuName + "/" + job.jobName + "/" + job.virtualName + "/"
            + job.comment + "/" + job.argument);
    }
    return out;
}

// The body goes in unescaped and without line breaks or indentation. The editor indents what it
// saves, so a file that was written again can be told from this input by its bytes.
QByteArray wrap(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customjobs>" + body + "</customjobs>\n";
}

// Four child elements in the order the editor reads them, with nothing in between. The values are
// not escaped and must already be valid XML. The defaults explain the "/c/a" at the end of several
// expected descriptions.
QByteArray element(const QByteArray &ecu, const QByteArray &job, const QByteArray &virtualName,
    const QByteArray &comment = "c", const QByteArray &argument = "a")
{
    return "<customjob ecu=\"" + ecu + "\"><jobname>" + job + "</jobname><virtualname>"
        + virtualName + "</virtualname><comment>" + comment + "</comment><argument>" + argument
        + "</argument></customjob>";
}

} // namespace

// Each test gets a new folder, while one log capture serves them all. QtTest calls init() and
// cleanup() around every test function, and around every row of the data-driven ones.
class TstCustomJobsEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void missingFile();
    void insertOrder_data();
    void insertOrder();
    void commentBeforeTargetStaysInFront();
    void ecuMatchIsCaseSensitive();
    void fifthChild();
    void updateKeepsResultRenames();
    void doubleAddThenDelete();
    void updateChangesCommentAndArgument();
    void updateOfAbsentJobReindents();
    void fieldsGoByPosition();
    void emptyArgumentRoundTrip();
    void utf8Texts();
    void nestedJobsReadButNotChanged();
    void malformedFileIsNeverOverwritten_data();
    void malformedFileIsNeverOverwritten();
    void failedWriteKeepsPreviousFile();
    void logTexts();

private:
    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<LogCapture> m_log;
};

void TstCustomJobsEditor::initTestCase()
{
    LogCapture::Options options;
    // The lowest level is needed because logTexts() expects a TRACE line. With the level in front
    // of each text, tests can tell an INFO from an ERROR that is otherwise worded the same.
    options.level = log4cplus::TRACE_LOG_LEVEL;
    options.withLevel = true;
    m_log = std::make_unique<LogCapture>(QStringLiteral("customjobseditor"), options);
}

void TstCustomJobsEditor::cleanupTestCase()
{
    m_log.reset();
}

void TstCustomJobsEditor::init()
{
    m_folder = std::make_unique<TestFolder>();
    // take() hands over what was logged since the last call and starts afresh, so texts from an
    // earlier test cannot slip into this one's comparisons.
    m_log->take();
}

void TstCustomJobsEditor::cleanup()
{
    // QtTest also calls this after a failed check has left the test early, so the folder goes in
    // that case as well.
    m_folder.reset();
}

void TstCustomJobsEditor::missingFile()
{
    CustomJobsEditor editor;
    QVERIFY(editor.getCustomJobs(QStringLiteral("MSV70")).isEmpty());
    QVERIFY(editor.getCustomJobs().isEmpty());
    // No custom jobs yet is routine when reading: not an error.
    const QStringList read = m_log->take();
    QVERIFY(
        read.contains(QStringLiteral("INFO customjobs config:config/customjobs.xml not found!")));
    QVERIFY(read.filter(QStringLiteral("ERROR")).isEmpty());

    // A change that cannot be saved is.
    QVERIFY(!editor.addJobAndSave(makeJob("MSV70", "STATUS_BLOCK_LESEN", "SET_1")));
    QVERIFY(m_log->take().contains(
        QStringLiteral("ERROR customjobfile:config/customjobs.xml not found!")));
    QVERIFY(!editor.lastError().isEmpty());
    // The refused save creates neither the file nor its folder.
    QVERIFY(!QFile::exists(kPath));
    QVERIFY(!QDir(QStringLiteral("config")).exists());

    // A file that is there but cannot be read is an error also when reading.
    QVERIFY(QDir().mkpath(kPath));
    QVERIFY(editor.getCustomJobs(QStringLiteral("MSV70")).isEmpty());
    QVERIFY(m_log->take().contains(
        QStringLiteral("ERROR customjobs config:config/customjobs.xml not found!")));
}

void TstCustomJobsEditor::insertOrder_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("addEcuVirtual"); // "ECU:VIRTUAL" in the order added
    QTest::addColumn<QStringList>("fileOrder"); // "ECU:VIRTUAL" of getCustomJobs()

    QTest::newRow("empty root, one job")
        << QByteArray() << QStringList{"MSV70:SET_1"} << QStringList{"MSV70:SET_1"};
    // SET_2 is placed in front of the first job of its ECU, which is SET_1, so an ECU's jobs stand
    // newest first.
    QTest::newRow("second job of an ECU comes first")
        << QByteArray() << QStringList{"MSV70:SET_1", "MSV70:SET_2"}
        << QStringList{"MSV70:SET_2", "MSV70:SET_1"};
    // No job has the new ECU, so there is no group to join and the job goes to the front of the
    // list.
    QTest::newRow("new ECU goes before all")
        << element("MSV70", "J", "OLD_1") + element("MSV70", "J", "OLD_2")
        << QStringList{"D50M57A0:SET_1"}
        << QStringList{"D50M57A0:SET_1", "MSV70:OLD_1", "MSV70:OLD_2"};
    // B:NEW goes in before B:B1, the first match, which leaves A:A1 ahead of it and keeps the jobs
    // of one ECU together.
    QTest::newRow("known ECU goes before its first job")
        << element("A", "J", "A1") + element("B", "J", "B1") + element("B", "J", "B2")
            + element("C", "J", "C1")
        << QStringList{"B:NEW"} << QStringList{"A:A1", "B:NEW", "B:B1", "B:B2", "C:C1"};
    // If case were ignored, NEW would land behind A:A1, next to the msv70 job. It comes first
    // because MSV70 counts as an unknown ECU.
    QTest::newRow("ECU compared case-sensitively when placing")
        << element("A", "J", "A1") + element("msv70", "J", "M1") << QStringList{"MSV70:NEW"}
        << QStringList{"MSV70:NEW", "A:A1", "msv70:M1"};
    // Without any customjob element there is nothing to insert before, so the new job takes the
    // front of the root, ahead of the note and the other element.
    QTest::newRow("only other children in root")
        << QByteArray("<!-- note --><other/>") << QStringList{"X:X1"} << QStringList{"X:X1"};
}

void TstCustomJobsEditor::insertOrder()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, addEcuVirtual);
    QFETCH(QStringList, fileOrder);

    QVERIFY(m_folder->write(kPath, wrap(body)));
    for (const QString &entry : addEcuVirtual) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        // A new editor for each job means that the order can come only from the file, not from
        // something remembered between calls.
        CustomJobsEditor editor;
        QVERIFY(editor.addJobAndSave(makeJob(qPrintable(parts.at(0)), "STATUS_BLOCK_LESEN",
            qPrintable(parts.at(1)), "comment", "3;JA;ID")));
        QVERIFY(editor.lastError().isEmpty());
    }
    QStringList order;
    for (const CJob &job : CustomJobsEditor().getCustomJobs())
        order << QString::fromStdString(job.ecuName + ":" + job.virtualName);
    QCOMPARE(order, fileOrder);

    // A new first job of the file becomes the root's first child, in front of anything else.
    QDomDocument document;
    QVERIFY(document.setContent(m_folder->read(kPath)));
    if (body.isEmpty() || body.startsWith("<!--")) {
        // Were the first child still the comment, toElement() would give a null element with an
        // empty tag name and the comparison would fail.
        const QDomElement first = document.documentElement().firstChild().toElement();
        QCOMPARE(first.tagName(), QStringLiteral("customjob"));
    }
}

void TstCustomJobsEditor::commentBeforeTargetStaysInFront()
{
    // Here a job exists already, so the new one goes directly before that job and not to the very
    // front of the root. The leading comment therefore stays first, unlike in a file that has no
    // job yet.
    QVERIFY(m_folder->write(kPath, wrap("<!-- engine -->" + element("MSV70", "J", "SET_1"))));
    QVERIFY(CustomJobsEditor().addJobAndSave(makeJob("D50M57A0", "STATUS_BLOCK_LESEN", "SET_9")));
    QDomDocument document;
    QVERIFY(document.setContent(m_folder->read(kPath)));
    const QDomNodeList children = document.documentElement().childNodes();
    // Indentation does not count as children, because QDomDocument drops text made of whitespace
    // alone when it parses.
    QCOMPARE(children.count(), 3);
    QVERIFY(children.at(0).isComment());
    QCOMPARE(children.at(1).toElement().attribute("ecu"), QStringLiteral("D50M57A0"));
    QCOMPARE(children.at(2).toElement().attribute("ecu"), QStringLiteral("MSV70"));
}

void TstCustomJobsEditor::ecuMatchIsCaseSensitive()
{
    QVERIFY(m_folder->write(kPath, wrap(element("MSV70", "J", "SET_1"))));
    CustomJobsEditor editor;
    QCOMPARE(editor.getCustomJobs(QStringLiteral("MSV70")).size(), 1);
    QVERIFY(editor.getCustomJobs(QStringLiteral("msv70")).isEmpty());

    // Update and delete match the ECU exactly as well.
    CJob lower = makeJob("msv70", "J", "SET_1");
    // True means that the file was saved, not that a job was found: nothing matches here and the
    // call still succeeds.
    QVERIFY(editor.delJobAndSave(lower));
    QCOMPARE(editor.getCustomJobs(QStringLiteral("MSV70")).size(), 1);
}

void TstCustomJobsEditor::fifthChild()
{
    QVERIFY(m_folder->write(kPath,
        wrap("<customjob ecu=\"MSV70\"><jobname>J</jobname><virtualname>V</virtualname>"
             "<comment>Shown</comment><argument>3</argument>"
             "<renames>STAT_A=Alpha</renames></customjob>")));
    CustomJobsEditor editor;
    const QList<CJob> forEcu = editor.getCustomJobs(QStringLiteral("MSV70"));
    QCOMPARE(forEcu.size(), 1);
    QCOMPARE(QString::fromStdString(forEcu.first().resultRenames), QStringLiteral("STAT_A=Alpha"));
    // Reading for one ECU also fills the display name, here from the comment. The call without an
    // ECU, checked below, leaves the display name and the renames empty.
    QCOMPARE(QString::fromStdString(forEcu.first().displayName), QStringLiteral("Shown"));

    const QList<CJob> all = editor.getCustomJobs();
    QCOMPARE(all.size(), 1);
    QVERIFY(all.first().resultRenames.empty());
    QVERIFY(all.first().displayName.empty());
    QCOMPARE(QString::fromStdString(all.first().comment), QStringLiteral("Shown"));

    // A sixth node means the renames are not read at all.
    QVERIFY(m_folder->write(kPath,
        wrap("<customjob ecu=\"MSV70\"><jobname>J</jobname><virtualname>V</virtualname>"
             "<comment>C</comment><argument>3</argument>"
             "<renames>R</renames><!-- x --></customjob>")));
    // The renames are taken only from a job with exactly five child nodes. The XML comment is a
    // node too and makes it six, so the renames element is passed over.
    QVERIFY(editor.getCustomJobs(QStringLiteral("MSV70")).first().resultRenames.empty());
}

void TstCustomJobsEditor::updateKeepsResultRenames()
{
    QVERIFY(m_folder->write(kPath,
        wrap("<customjob ecu=\"MSV70\"><jobname>J</jobname><virtualname>V</virtualname>"
             "<comment>old</comment><argument>3</argument>"
             "<renames>STAT_A=Alpha</renames></customjob>")));
    CustomJobsEditor editor;
    CJob job = editor.getCustomJobs(QStringLiteral("MSV70")).first();
    job.comment = "new";
    job.argument = "3;12";
    // Update writes the comment and the argument into the existing element; the fifth child has to
    // survive that, or the user's result names would be lost with every edit.
    QVERIFY(editor.updateJobAndSave(job));

    const CJob back = editor.getCustomJobs(QStringLiteral("MSV70")).first();
    QCOMPARE(QString::fromStdString(back.comment), QStringLiteral("new"));
    QCOMPARE(QString::fromStdString(back.argument), QStringLiteral("3;12"));
    QCOMPARE(QString::fromStdString(back.resultRenames), QStringLiteral("STAT_A=Alpha"));
}

void TstCustomJobsEditor::doubleAddThenDelete()
{
    QVERIFY(m_folder->write(kPath, wrap(element("OTHER", "J", "KEEP"))));
    const CJob job = makeJob("MSV70", "STATUS_BLOCK_LESEN", "SET_1", "c", "3;JA;ID");
    CustomJobsEditor editor;
    QVERIFY(editor.addJobAndSave(job));
    // Adding does not look for an equal job, so the same call twice gives two entries. Deleting
    // goes by identity and removes both in one call, while the job of the other ECU stays.
    QVERIFY(editor.addJobAndSave(job));
    QCOMPARE(editor.getCustomJobs(QStringLiteral("MSV70")).size(), 2);

    QVERIFY(editor.delJobAndSave(job));
    QVERIFY(editor.getCustomJobs(QStringLiteral("MSV70")).isEmpty());
    QCOMPARE(describe(editor.getCustomJobs()), QStringList{"OTHER/J/KEEP/c/a"});
}

void TstCustomJobsEditor::updateChangesCommentAndArgument()
{
    QVERIFY(m_folder->write(kPath,
        wrap(element("A", "J", "V1", "one", "1") + element("A", "J", "V2", "two", "2")
            + element("A", "J", "V1", "dup", "9"))));
    CustomJobsEditor editor;
    // The identity is ECU, job name and virtual name. The comment and argument passed in match
    // neither V1 entry, and both are changed; V2 between them keeps its values.
    QVERIFY(editor.updateJobAndSave(makeJob("A", "J", "V1", "changed", "7;8")));
    QCOMPARE(describe(editor.getCustomJobs()),
        (QStringList{"A/J/V1/changed/7;8", "A/J/V2/two/2", "A/J/V1/changed/7;8"}));
}

void TstCustomJobsEditor::updateOfAbsentJobReindents()
{
    const QByteArray original = wrap(element("A", "J", "V1"));
    QVERIFY(m_folder->write(kPath, original));
    CustomJobsEditor editor;
    // No job has this name, yet the call returns true and the file is written again. The content
    // stays the same and only the layout changes, with one space of indentation per level.
    QVERIFY(editor.updateJobAndSave(makeJob("A", "J", "NOPE")));
    const QByteArray written = m_folder->read(kPath);
    QVERIFY(written != original);
    // The declaration is kept (the serialiser writes it with single quotes).
    QVERIFY(written.startsWith("<?xml version='1.0' encoding='UTF-8'?>\n<customjobs>\n"));
    QVERIFY(written.contains("\n <customjob ecu=\"A\">\n  <jobname>J</jobname>"));
    QCOMPARE(describe(editor.getCustomJobs()), QStringList{"A/J/V1/c/a"});
}

void TstCustomJobsEditor::fieldsGoByPosition()
{
    QVERIFY(m_folder->write(kPath,
        wrap("<customjob ecu=\"A\"><!-- first --><jobname>J</jobname>"
             "<virtualname>V</virtualname><comment>C</comment>"
             "<argument>ARG</argument></customjob>")));
    CustomJobsEditor editor;
    const QList<CJob> jobs = editor.getCustomJobs(QStringLiteral("A"));
    QCOMPARE(jobs.size(), 1);
    // The comment node takes position 0 and has no element text, so the job name is empty and
    // every later value moves on by one: J becomes the virtual name, V the comment and C the
    // argument.
    QCOMPARE(describe(jobs), QStringList{"A//J/V/C"});
    // Four elements and a comment are five nodes: the argument element counts as the renames.
    QCOMPARE(QString::fromStdString(jobs.first().resultRenames), QStringLiteral("ARG"));

    const QByteArray before = m_folder->read(kPath);
    // Matching uses the same positions as reading. The entry counts as an empty job name with
    // virtual name J, so neither this delete nor the update below finds A, J, V, although both
    // report success.
    QVERIFY(editor.delJobAndSave(makeJob("A", "J", "V")));
    QVERIFY(editor.updateJobAndSave(makeJob("A", "J", "V", "X", "Y")));
    QCOMPARE(describe(editor.getCustomJobs()), QStringList{"A//J/V/C"});
    QVERIFY(m_folder->read(kPath).contains("<!-- first -->"));
    Q_UNUSED(before);
}

void TstCustomJobsEditor::emptyArgumentRoundTrip()
{
    QVERIFY(m_folder->write(kPath, wrap({})));
    CustomJobsEditor editor;
    QVERIFY(editor.addJobAndSave(makeJob("MSV70", "MESSWERTBLOCK_LESEN", "SET_1", "", "")));
    QDomDocument document;
    QVERIFY(document.setContent(m_folder->read(kPath)));
    const QDomElement job = document.documentElement().firstChildElement("customjob");
    // Empty texts are still written as elements. Leaving one out would move the later fields to a
    // wrong position when the job is read by node order.
    QCOMPARE(job.childNodes().count(), 4);
    QCOMPARE(job.childNodes().at(3).toElement().tagName(), QStringLiteral("argument"));
    QCOMPARE(describe(editor.getCustomJobs(QStringLiteral("MSV70"))),
        QStringList{"MSV70/MESSWERTBLOCK_LESEN/SET_1//"});
}

void TstCustomJobsEditor::utf8Texts()
{
    QVERIFY(m_folder->write(kPath, wrap({})));
    CustomJobsEditor editor;
    // The text holds characters that are markup in XML, so it must be escaped on writing and
    // restored on reading to come back unchanged.
    QVERIFY(
        editor.addJobAndSave(makeJob("MSV70", "J", "V", "Öltemperatur <°C> & \"mehr\"", "3;ä")));
    QCOMPARE(describe(editor.getCustomJobs(QStringLiteral("MSV70"))),
        QStringList{QString::fromUtf8("MSV70/J/V/Öltemperatur <°C> & \"mehr\"/3;ä")});
    // Compares raw bytes: the umlaut is stored as UTF-8 and not as a numeric character reference.
    QVERIFY(m_folder->read(kPath).contains("Öltemperatur"));
}

void TstCustomJobsEditor::nestedJobsReadButNotChanged()
{
    QVERIFY(m_folder->write(kPath, wrap("<group>" + element("A", "J", "DEEP") + "</group>")));
    CustomJobsEditor editor;
    // Reading finds jobs at any depth below the root, while changes look at the root's direct
    // children. The delete below thus returns true and leaves the nested job in place.
    QCOMPARE(describe(editor.getCustomJobs(QStringLiteral("A"))), QStringList{"A/J/DEEP/c/a"});
    QVERIFY(editor.delJobAndSave(makeJob("A", "J", "DEEP")));
    QCOMPARE(editor.getCustomJobs(QStringLiteral("A")).size(), 1);
}

void TstCustomJobsEditor::malformedFileIsNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("operation"); // 0 add, 1 update, 2 delete

    // The first job is complete and only the second is left open, so this also shows that nothing
    // is salvaged from a file that breaks off later.
    const QByteArray broken = "<customjobs>" + element("A", "J", "V") + "<customjob ecu=\"B\">";
    // Every content is tried with every operation, which makes nine rows.
    for (int operation = 0; operation < 3; ++operation) {
        QTest::addRow("unclosed, op %d", operation) << broken << operation;
        QTest::addRow("empty file, op %d", operation) << QByteArray() << operation;
        QTest::addRow("text only, op %d", operation) << QByteArray("not xml at all") << operation;
    }
}

void TstCustomJobsEditor::malformedFileIsNeverOverwritten()
{
    QFETCH(QByteArray, content);
    QFETCH(int, operation);

    QVERIFY(m_folder->write(kPath, content));
    CustomJobsEditor editor;
    QVERIFY(editor.getCustomJobs().isEmpty());
    // The same job stands in the unclosed content, so update and delete would have something to
    // change if they went by the readable part.
    const CJob job = makeJob("A", "J", "V");
    const bool written = operation == 0 ? editor.addJobAndSave(job)
        : operation == 1                ? editor.updateJobAndSave(job)
                                        : editor.delJobAndSave(job);
    QVERIFY(!written);
    QVERIFY(editor.lastError().contains(QStringLiteral("not well-formed")));
    QCOMPARE(m_folder->read(kPath), content);
    // Hidden files are listed too, since a leftover temporary file might have a name starting with
    // a dot.
    QVERIFY(QDir(QStringLiteral("config")).entryList(QDir::Files | QDir::Hidden)
        == QStringList{"customjobs.xml"});
}

void TstCustomJobsEditor::failedWriteKeepsPreviousFile()
{
    const QByteArray original
        = wrap(element("MSV70", "J", "SET_1", "a fairly long comment", "3;JA;ID;12;13"));
    QVERIFY(m_folder->write(kPath, original));

    // The file-size limit stops the new, longer content half-way through, as a full disk would.
    struct rlimit saved
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write call fails with an error instead and the editor can report it.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Half the original size is sure to be too small, because the new content holds the old job
    // and one more. The hard limit stays as it was, so an ordinary user may raise the soft one
    // again.
    limited.rlim_cur = rlim_t(original.size() / 2);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    CustomJobsEditor editor;
    // The result is kept and checked later: a failing QVERIFY here would leave the function with
    // the lowered limit still in force for the tests that follow.
    const bool written
        = editor.addJobAndSave(makeJob("MSV70", "J", "SET_2", "another long comment", "3;JA;ID"));

    // The limit and the signal handler apply to the whole process, so both are restored before the
    // results are checked.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    QCOMPARE(editor.lastError(), QStringLiteral("Can't save to customjobs.xml"));
    QVERIFY(m_log->take().contains(QStringLiteral("ERROR Can't save to customjobs.xml")));
    QCOMPARE(m_folder->read(kPath), original);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::Files | QDir::Hidden),
        QStringList{"customjobs.xml"});
    // The editor that failed is used again on purpose: a failed save must not affect its later
    // reads or, below, its later writes.
    QCOMPARE(describe(editor.getCustomJobs()),
        QStringList{"MSV70/J/SET_1/a fairly long comment/3;JA;ID;12;13"});

    // With room again the same write goes through.
    QVERIFY(editor.addJobAndSave(makeJob("MSV70", "J", "SET_2")));
    QCOMPARE(editor.getCustomJobs().size(), 2);
}

void TstCustomJobsEditor::logTexts()
{
    QVERIFY(m_folder->write(kPath, wrap(element("MSV70", "J", "SET_1"))));
    CustomJobsEditor editor;
    editor.getCustomJobs(QStringLiteral("MSV70"));
    // The whole list is compared, so an added, missing or reordered log line fails the test. The
    // four child nodes are the elements that element() writes.
    QCOMPARE(m_log->take(),
        (QStringList{"DEBUG getCustomJobs: MSV70", "DEBUG root: customjobs",
            "DEBUG customjob blocks found: 1", "TRACE ecu: MSV70,childnodes:4"}));
    editor.getCustomJobs();
    // Without an ECU there is no opening line and no line per job, and the count is worded
    // differently.
    QCOMPARE(m_log->take(),
        (QStringList{"DEBUG root: customjobs", "DEBUG Configuration blocks found: 1"}));

    QVERIFY(editor.addJobAndSave(makeJob("MSV70", "J", "SET_2")));
    // The count of 1 is taken before the insertion. The "adding" line names SET_1, the existing
    // job that the new one is placed in front of, and not SET_2, the job being added.
    QCOMPARE(m_log->take(),
        (QStringList{"DEBUG >addJobAndSave", "DEBUG root: customjobs",
            "DEBUG customjob blocks found: 1",
            "DEBUG adding job, ecu: MSV70, job: J, virtualjob: SET_1", "DEBUG <addJobAndSave"}));
    QVERIFY(editor.updateJobAndSave(makeJob("MSV70", "J", "SET_2", "x")));
    QVERIFY(m_log->take().contains("DEBUG updating, ecu: MSV70, job: J, virtualjob: SET_2"));
    QVERIFY(editor.delJobAndSave(makeJob("MSV70", "J", "SET_2")));
    const QStringList deleting = m_log->take();
    QVERIFY(deleting.contains("DEBUG removing, ecu: MSV70, job: J, virtualjob: SET_2"));
    // The closing line comes last, after the removal and the save have logged theirs.
    QCOMPARE(deleting.last(), QStringLiteral("DEBUG <delJobAndSave"));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TstCustomJobsEditor)
#include "tst_customjobseditor.moc"
