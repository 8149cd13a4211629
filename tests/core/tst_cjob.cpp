// CJob: naming, equality, copy/move rules and the ten-string stream form, also through QVariant
// and an INI settings file.

#include "core/cjob.h"
#include "core/jobmetatypes.h"
#include "testfolder.h"

#include <QBuffer>
#include <QSettings>
#include <QtTest>

namespace {

// Builds CJob objects by hand and drives them through naming, equality, copying, moving, result
// access and serialisation. The helpers split a job into two halves: streamedFields() lists the
// ten strings that travel through QDataStream, and compareUnstreamed() checks the fields that do
// not. Most copy, move and stream checks go through these two rather than through operator==,
// because the equality tests expect that operator to ignore much of a job's content. The
// serialisation tests write into a byte array or an INI file, read back, and compare both the data
// and the stream status.
CJob makeJob(const QString &jobName, const QString &ecuName, const QString &virtualName,
    const QString &argument)
{
    // The constructor takes the ECU name first and the job name second, the reverse of this
    // helper's parameters. Both are strings, so a swap would compile and show only in the tests.
    CJob job(ecuName.toStdString(), jobName.toStdString());
    job.virtualName = virtualName.toStdString();
    job.argument = argument.toStdString();
    return job;
}

// Every streamed field distinct, with non-ASCII text in several of them.
CJob fullJob()
{
    // Only the ten streamed strings are set. The results, times, display name and error text stay
    // at their defaults, and iniSettingsRoundTrip() relies on that when it expects no results.
    CJob job;
    job.jobName = "STATUS_MESSWERTBLOCK_LESEN";
    job.ecuName = "D50M57A0";
    job.telegram = "12 05 0B 03 1F";
    job.virtualName = u8"Öltemperatur °C";
    job.resultRenames = u8"STAT_A=Ansaugluft;STAT_B=Drücke";
    job.argument = "JA;IUBAT;ITKUM";
    job.ecuDescription = u8"Motorsteuerung DDE für M57 – 日本語";
    job.comment = u8"Kommentar mit Emoji 🚗";
    job.auxText = "aux";
    job.requestorId = "client-42";
    return job;
}

// The order of this list is the order of the strings in the stream, from jobName at index 0 to
// requestorId at index 9. streamFormIsTenStringsInOrder() compares it with the raw stream, so
// reordering entries here changes what that test demands. A new streamed field has to be added
// here too, and the count of ten in the tests adjusted.
QStringList streamedFields(const CJob &job)
{
    return {QString::fromStdString(job.jobName), QString::fromStdString(job.ecuName),
        QString::fromStdString(job.telegram), QString::fromStdString(job.virtualName),
        QString::fromStdString(job.resultRenames), QString::fromStdString(job.argument),
        QString::fromStdString(job.ecuDescription), QString::fromStdString(job.comment),
        QString::fromStdString(job.auxText), QString::fromStdString(job.requestorId)};
}

// A target whose unstreamed fields must survive a read.
CJob prefilledTarget()
{
    // The old names are there to be overwritten by a read, while the fields set below must come
    // through it unchanged.
    CJob target(std::string("OLD_ECU"), std::string("OLD_JOB"));
    target.displayName = "Anzeige";
    CJobResult result;
    result.name = "STAT_X";
    result.format = CJobResult::FormatReal;
    result.realValue = 1.5;
    target.addResult(result);
    target.lastExecTime = 1700000000123;
    target.runningTime = 77;
    target.responseTime = 12;
    target.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
    return target;
}

// Covers the half of a job that streamedFields() leaves out. A failing QCOMPARE returns from this
// helper only: the calling test is marked as failed but carries on with its next line.
void compareUnstreamed(const CJob &actual, const CJob &expected)
{
    QCOMPARE(actual.displayName, expected.displayName);
    // Must come before the loop, which runs to the count of actual and uses the same index on
    // expected. With unequal counts the test leaves here and never indexes past the shorter list.
    QCOMPARE(actual.getResultCount(), expected.getResultCount());
    for (int i = 0; i < actual.getResultCount(); ++i) {
        QCOMPARE(actual.resultAt(i).name, expected.resultAt(i).name);
        QCOMPARE(actual.resultAt(i).realValue, expected.resultAt(i).realValue);
    }
    QCOMPARE(actual.lastExecTime, expected.lastExecTime);
    QCOMPARE(actual.runningTime, expected.runningTime);
    QCOMPARE(actual.responseTime, expected.responseTime);
    QCOMPARE(actual.errorText, expected.errorText);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data, if there is one. Renaming a test therefore means renaming its data slot as well.
class TestCJob : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other tests. The lookups by type name in
    // metaTypesRegistered() depend on it.
    void initTestCase() { registerJobMetaTypes(); }

    void defaultJob()
    {
        // Being const, the job also shows that the getters used here can be called on a const
        // object.
        const CJob job;
        QVERIFY(job.ecuName.empty() && job.jobName.empty() && job.virtualName.empty());
        QCOMPARE(job.getResultCount(), 0);
        QCOMPARE(job.lastExecTime, int64_t(0));
        QCOMPARE(job.runningTime, uint64_t(0));
        QCOMPARE(job.responseTime, int64_t(0));
        QVERIFY(!job.hasTelegram());
        QVERIFY(job.getName().isEmpty());
    }

    // The virtual name takes precedence and the job name is the fallback. An empty virtual name
    // counts as none, so "STATUS" with "" gives "STATUS", while "STATUS" with "X" gives "X".
    void getName_data()
    {
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<QString>("virtualName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("virtual name wins") << "STATUS"
                                           << "X"
                                           << "X";
        QTest::newRow("job name without virtual") << "STATUS"
                                                  << ""
                                                  << "STATUS";
        QTest::newRow("non-ASCII virtual") << "STATUS" << u8"Drehzahl Ü" << u8"Drehzahl Ü";
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "";
    }
    void getName()
    {
        QFETCH(QString, jobName);
        QFETCH(QString, virtualName);
        QFETCH(QString, expected);
        QCOMPARE(makeJob(jobName, "ECU", virtualName, QString()).getName(), expected);
    }

    // The rows define equality as the same ECU plus the same name as getName() gives it, compared
    // case-sensitively. Arguments, results, error text and telegram play no part.
    void equality_data()
    {
        QTest::addColumn<CJob>("a");
        QTest::addColumn<CJob>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("different arguments") << makeJob("STATUS", "D50M57A0", "", "ARG1")
                                             << makeJob("STATUS", "D50M57A0", "", "ARG2") << true;
        QTest::newRow("different virtual names")
            << makeJob("STATUS", "D50M57A0", "V1", "") << makeJob("STATUS", "D50M57A0", "V2", "")
            << false;
        QTest::newRow("virtual vs none") << makeJob("STATUS", "D50M57A0", "V1", "")
                                         << makeJob("STATUS", "D50M57A0", "", "") << false;
        QTest::newRow("different ECU") << makeJob("STATUS", "D50M57A0", "", "")
                                       << makeJob("STATUS", "MS430DS0", "", "") << false;
        // The left job has no virtual name, so its name is its job name "X". The right one is
        // called "STATUS" but its virtual name "X" wins, so both are "X" on the same ECU and count
        // as equal.
        QTest::newRow("same name by different routes")
            << makeJob("X", "D50M57A0", "", "") << makeJob("STATUS", "D50M57A0", "X", "") << true;
        QTest::newRow("case matters") << makeJob("status", "D50M57A0", "", "")
                                      << makeJob("STATUS", "D50M57A0", "", "") << false;
        CJob withResults = makeJob("STATUS", "D50M57A0", "", "");
        withResults.addResult(CJobResult());
        withResults.errorText = "error";
        withResults.telegram = "12";
        QTest::newRow("results, error and telegram ignored")
            << withResults << makeJob("STATUS", "D50M57A0", "", "") << true;
    }
    void equality()
    {
        QFETCH(CJob, a);
        QFETCH(CJob, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Equality has to be symmetric, so each row is checked in both directions, and != has to
        // be its exact opposite.
        QCOMPARE(b == a, equal);
        QCOMPARE(a != b, !equal);
        const QList<CJob> list{a};
        // QList::contains() searches with operator==, so a list finds a job even when its
        // arguments or results differ from the one asked for.
        QCOMPARE(list.contains(b), equal);
    }

    // An empty error text in the source must replace the old one, or a job would keep showing an
    // error from an earlier run. The two jobs are equal under operator==, so an assignment that
    // skipped equal jobs would fail here as well.
    void copyAssignmentCopiesEmptyErrorText()
    {
        CJob target = makeJob("STATUS", "ECU", "", "");
        target.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
        const CJob source = makeJob("STATUS", "ECU", "", "");
        target = source;
        QVERIFY(target.errorText.empty());
    }

    void copyKeepsEveryField()
    {
        CJob source = fullJob();
        source.displayName = "Anzeige";
        source.errorText = "error";
        source.lastExecTime = 5;
        source.runningTime = 6;
        source.responseTime = 7;
        CJobResult result;
        result.name = "R";
        source.addResult(result);
        const CJob copy(source);
        // The two comparisons together cover both halves of the job. A plain == would pass even if
        // the copy had lost its telegram, results or error text.
        QCOMPARE(streamedFields(copy), streamedFields(source));
        compareUnstreamed(copy, source);
    }

    void moveLeavesSourceEmpty()
    {
        CJob source = prefilledTarget();
        source.telegram = "12 34";
        source.requestorId = "client";
        // A copy taken before the move, since the source can no longer serve as the reference
        // afterwards.
        const CJob expected = source;

        CJob moved(std::move(source));
        QCOMPARE(streamedFields(moved), streamedFields(expected));
        compareUnstreamed(moved, expected);
        // QString treats null and empty as equal, so ten default strings match ten emptied
        // std::string fields.
        QCOMPARE(streamedFields(source), QStringList(10, QString()));
        QVERIFY(source.displayName.empty() && source.errorText.empty());
        QCOMPARE(source.getResultCount(), 0);
        // Moving an integer member by default merely copies it and would leave 1700000000123
        // behind. The zero expected here and for the two other times requires the move to reset
        // them explicitly.
        QCOMPARE(source.lastExecTime, int64_t(0));
        QCOMPARE(source.runningTime, uint64_t(0));
        QCOMPARE(source.responseTime, int64_t(0));

        CJob assigned;
        // Move assignment has to follow the same rule as the move constructor: the target gets
        // everything and the source is left empty.
        assigned = std::move(moved);
        QCOMPARE(streamedFields(assigned), streamedFields(expected));
        compareUnstreamed(assigned, expected);
        QCOMPARE(moved.getResultCount(), 0);
        QVERIFY(moved.errorText.empty() && moved.ecuName.empty());
        QCOMPARE(moved.lastExecTime, int64_t(0));
    }

    void resultAccess()
    {
        CJob job;
        for (const char *name : {"A", "B", "C"}) {
            CJobResult r;
            r.name = name;
            job.addResult(r);
        }
        QCOMPARE(job.getResultCount(), 3);
        // Removing index 1 from A, B, C closes the gap, so C moves from index 2 to index 1.
        // Indices held from before a removal are no longer valid for later results.
        job.removeResult(1);
        QCOMPARE(job.getResultCount(), 2);
        QCOMPARE(job.getResult(1).name, std::string("C"));
        // resultAt() gives access to the stored result itself, so the change is visible through
        // getResult() on the next line.
        job.resultAt(0).name = "A2";
        QCOMPARE(job.getResult(0).name, std::string("A2"));
        CJobResult replacement;
        replacement.name = "Z";
        job.setResult(1, replacement);
        QCOMPARE(job.resultAt(1).name, std::string("Z"));
        job.clearResults();
        QCOMPARE(job.getResultCount(), 0);
    }

    void streamRoundTrip_data()
    {
        QTest::addColumn<CJob>("job");
        QTest::newRow("all fields, non-ASCII") << fullJob();
        QTest::newRow("only names") << makeJob("IDENT", "MS430DS0", "", "");
        CJob empty;
        QTest::newRow("all empty") << empty;
        CJob oneChar;
        // Nine empty strings come before the only filled one. If an empty string were skipped on
        // writing or reading, the text would land in another field or the read would run past the
        // end.
        oneChar.requestorId = u8"ß";
        QTest::newRow("last field only") << oneChar;
    }
    void streamRoundTrip()
    {
        QFETCH(CJob, job);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << job;
            QCOMPARE(out.status(), QDataStream::Ok);
        }
        // The target starts with old names, so the row with all fields empty also proves that
        // empty strings overwrite existing text.
        CJob target = prefilledTarget();
        const CJob before = target;
        QDataStream in(bytes);
        in >> target;
        QCOMPARE(in.status(), QDataStream::Ok);
        // The read must use up exactly what was written. Leftover bytes would shift whatever
        // follows a job in a longer stream, such as the next job of a list.
        QVERIFY(in.atEnd());
        QCOMPARE(streamedFields(target), streamedFields(job));
        // Reading replaces the streamed strings only; results, times, display name and error text
        // of the target stay as they were.
        compareUnstreamed(target, before);
    }

    // The stream form is exactly ten Qt strings in a fixed order; other programs read it.
    void streamFormIsTenStringsInOrder()
    {
        const CJob job = fullJob();
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << job;
        }
        QDataStream in(bytes);
        QStringList read;
        // Reads plain strings instead of a CJob. A round trip cannot notice the same mistake made
        // in both stream operators, for instance two fields swapped in each, but this loop does.
        for (int i = 0; i < 10; ++i) {
            QString s;
            in >> s;
            read << s;
        }
        QCOMPARE(in.status(), QDataStream::Ok);
        // Together with the status check this fixes the number: with nine strings the loop would
        // read past the end, with eleven some bytes would remain.
        QVERIFY(in.atEnd());
        QCOMPARE(read, streamedFields(job));
        // Two positions are checked against literals, so the test does not rest on
        // streamedFields() alone. Index 3 is the virtual name.
        QCOMPARE(read.at(0), QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"));
        QCOMPARE(read.at(3), QString::fromUtf8(u8"Öltemperatur °C"));
    }

    void truncatedStreamReportsError()
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << fullJob();
        }
        // A QString is streamed as a 4-byte length plus two bytes per UTF-16 unit, which makes 388
        // bytes for this job. Halving leaves 194, and the cut falls inside the fifth string, whose
        // bytes run from 142 to 208. The job name takes the first 56 and is intact.
        bytes.chop(bytes.size() / 2);
        CJob target;
        QDataStream in(bytes);
        in >> target;
        // The error is reported through the stream status, so a caller has to check it after
        // reading. The target is not reset: strings that arrived before the cut stay in it.
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        QCOMPARE(
            QString::fromStdString(target.jobName), QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"));
    }

    void metaTypesRegistered_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("type");
        QTest::newRow("CJob") << QByteArray("CJob") << qMetaTypeId<CJob>();
        QTest::newRow("CJob*") << QByteArray("CJob*") << qMetaTypeId<CJob *>();
        QTest::newRow("CJobResult") << QByteArray("CJobResult") << qMetaTypeId<CJobResult>();
        QTest::newRow("QList<CJob>") << QByteArray("QList<CJob>") << qMetaTypeId<QList<CJob>>();
        QTest::newRow("QSharedPointer<CJob>")
            << QByteArray("QSharedPointer<CJob>") << qMetaTypeId<JobPtr>();
        // JobPtr is a second name for the pointer type of the row above, and both names must lead
        // to the same type id.
        QTest::newRow("JobPtr") << QByteArray("JobPtr") << qMetaTypeId<JobPtr>();
    }
    void metaTypesRegistered()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, type);
        const QMetaType byName = QMetaType::fromName(name);
        // Checked before the id, so that an unregistered name fails with the name in the message.
        QVERIFY2(byName.isValid(), name.constData());
        QCOMPARE(byName.id(), type);
    }

    void variantStreamRoundTrip()
    {
        // QVariant can stream a custom type only through the stream operators known to its
        // metatype. The list needs them in its own right, not just its element type.
        QVERIFY(QMetaType::fromType<CJob>().hasRegisteredDataStreamOperators());
        QVERIFY(QMetaType::fromType<QList<CJob>>().hasRegisteredDataStreamOperators());
        const QList<CJob> jobs{fullJob(), makeJob("IDENT", "MS430DS0", "", "")};
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << QVariant::fromValue(fullJob()) << QVariant::fromValue(jobs);
        }
        QDataStream in(bytes);
        QVariant single;
        QVariant list;
        in >> single >> list;
        QCOMPARE(in.status(), QDataStream::Ok);
        // Comparing the type shows that the variant came back as a CJob and not as an empty or
        // different value.
        QCOMPARE(single.metaType(), QMetaType::fromType<CJob>());
        QCOMPARE(streamedFields(single.value<CJob>()), streamedFields(fullJob()));
        const QList<CJob> back = list.value<QList<CJob>>();
        QCOMPARE(back.size(), 2);
        QCOMPARE(streamedFields(back.at(0)), streamedFields(jobs.at(0)));
        QCOMPARE(streamedFields(back.at(1)), streamedFields(jobs.at(1)));
    }

    // A job list is Qt's sized container: the count first, then each job's ten strings.
    void listStreamForm()
    {
        const QList<CJob> jobs{fullJob(), makeJob("IDENT", "MS430DS0", "", "")};
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << jobs;
        }
        QDataStream in(bytes);
        // Qt writes the size of a short list as 32 bits, so the count has to be read into a
        // quint32; another width would misalign all the strings after it.
        quint32 count = 0;
        in >> count;
        QCOMPARE(count, quint32(2));
        CJob first;
        CJob second;
        in >> first >> second;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        // The second job can be right only if the first took exactly its own ten strings, with
        // nothing in between.
        QCOMPARE(streamedFields(second), streamedFields(jobs.at(1)));
    }

    void iniSettingsRoundTrip()
    {
        TestFolder folder;
        const QString file = folder.filePath(QStringLiteral("jobs.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("windows/lastJob"), QVariant::fromValue(fullJob()));
            // Forces the value out to the file, which is read as raw bytes below, and lets
            // status() report a write error.
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        // The INI format keeps types without a text form of their own as a serialised variant
        // behind this marker. The stored value thus depends on the same stream operators as the
        // tests above.
        QVERIFY(folder.read(QStringLiteral("jobs.ini")).contains("@Variant("));
        QSettings settings(file, QSettings::IniFormat);
        const QVariant value = settings.value(QStringLiteral("windows/lastJob"));
        QCOMPARE(value.metaType(), QMetaType::fromType<CJob>());
        const CJob back = value.value<CJob>();
        QCOMPARE(streamedFields(back), streamedFields(fullJob()));
        // Results are not part of the stream, so a job restored from settings starts without any.
        QCOMPARE(back.getResultCount(), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestCJob)
#include "tst_cjob.moc"
