// The CSV exports of the GPU line windows on a real file system: the line strip's golden file of
// two strips with 3 and 2 points; the unified plot's golden file of lines that start at different
// times, end early and have a gap, paired by time; no file without lines, and failures that are reported as failures: a target that
// cannot be opened, and a disk that fills up mid-write (a file size limit), which leaves an
// earlier export in place untouched.

#include "gpu/stripcsvexport.h"

#include "testfolder.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

using Points = QList<QPair<float, float>>;

LineVertexStore strip(const QList<QPair<float, float>> &points)
{
    LineVertexStore out;
    for (const auto &p : points)
        out.push_back({p.first, p.second, 1.0f, 0.0f, 0.0f});
    return out;
}

// Caps the size of files this process writes, for the life of the object.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a write past the cap fails with EFBIG
        rlimit cap = m_saved;
        cap.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

class TstStripCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void twoStripsWithThreeAndTwoPoints()
    {
        TestFolder folder;
        const LineVertexStore a = strip({{0.0f, 800.0f}, {0.5f, 812.5f}, {1.25f, 1.0e7f}});
        const LineVertexStore b = strip({{0.0f, -3.0f}, {0.5f, 0.000123f}});
        const QString path = folder.filePath(QStringLiteral("run_linestrip.csv"));
        QString error;
        QVERIFY(StripCsvExport::write(path,
            {QStringLiteral("STAT_A_WERT"), QStringLiteral("STAT_B_WERT")}, {&a, &b}, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(folder.read(QStringLiteral("run_linestrip.csv")),
            QByteArray("time_s,STAT_A_WERT,STAT_B_WERT\n"
                       "0,800,-3\n"
                       "0.5,812.5,0.000123\n"
                       "1.25,1e+07,\n"));
    }

    void timesComeFromTheFirstStrip()
    {
        TestFolder folder;
        const LineVertexStore a = strip({{1.0f, 1.0f}});
        const LineVertexStore b = strip({{7.0f, 2.0f}, {8.0f, 3.0f}});
        QVERIFY(StripCsvExport::write(folder.filePath(QStringLiteral("x.csv")),
            {QStringLiteral("A"), QStringLiteral("B")}, {&a, &b}));
        QCOMPARE(folder.read(QStringLiteral("x.csv")), QByteArray("time_s,A,B\n1,1,2\n"));
    }

    // Three lines of a unified plot: RPM from the start with a gap at 1.5 s (the result was
    // missing from that job), LOAD starting later, TEMP ending early and sampled at a time of its
    // own. Paired by index, LOAD's first value would stand beside RPM's first time.
    void byTimeLinesStartingAtDifferentTimesAndAGap()
    {
        TestFolder folder;
        const LineVertexStore load = strip({{1.0f, 35.5f}, {1.5f, 36.0f}, {2.0f, 37.25f}});
        const LineVertexStore rpm
            = strip({{0.0f, 800.0f}, {0.5f, 820.0f}, {1.0f, 900.0f}, {2.0f, 1500.0f}});
        const LineVertexStore temp = strip({{0.0f, 87.0f}, {0.75f, 88.0f}});
        const QString path = folder.filePath(QStringLiteral("run_unified.csv"));
        QString error;
        QVERIFY(StripCsvExport::writeByTime(path,
            {QStringLiteral("LOAD"), QStringLiteral("RPM"), QStringLiteral("TEMP")},
            {&load, &rpm, &temp}, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(folder.read(QStringLiteral("run_unified.csv")),
            QByteArray("time_s,LOAD,RPM,TEMP\n"
                       "0,,800,87\n"
                       "0.5,,820,\n"
                       "0.75,,,88\n"
                       "1,35.5,900,\n"
                       "1.5,36,,\n"
                       "2,37.25,1500,\n"));
    }

    void byTimeEdgeCases_data()
    {
        QTest::addColumn<QList<Points>>("lines");
        QTest::addColumn<QByteArray>("csv");
        QTest::newRow("lines without vertices: the header only")
            << QList<Points>{{}, {}} << QByteArray("time_s,A,B\n");
        QTest::newRow("the first line empty, the times come from the others")
            << QList<Points>{{}, {{2.0f, 1.0f}}} << QByteArray("time_s,A,B\n2,,1\n");
        QTest::newRow("one line with two vertices at one time keeps both")
            << QList<Points>{{{1.0f, 1.0f}, {1.0f, 2.0f}}, {{1.0f, 9.0f}}}
            << QByteArray("time_s,A,B\n1,1,9\n1,2,\n");
        QTest::newRow("six significant digits") << QList<Points>{{{1234.567f, 0.00001f}},
            {{1234.567f, -7.5f}}} << QByteArray("time_s,A,B\n1234.57,1e-05,-7.5\n");
        QTest::newRow("times before the origin") << QList<Points>{{{-4.0f, 1.0f}, {0.0f, 2.0f}},
            {{-2.0f, 3.0f}}} << QByteArray("time_s,A,B\n-4,1,\n-2,,3\n0,2,\n");
    }

    void byTimeEdgeCases()
    {
        QFETCH(QList<Points>, lines);
        TestFolder folder;
        std::vector<LineVertexStore> data;
        for (const auto &points : lines)
            data.push_back(strip(points));
        QList<const LineVertexStore *> pointers;
        for (const auto &line : data)
            pointers.append(&line);
        QVERIFY(StripCsvExport::writeByTime(folder.filePath(QStringLiteral("e.csv")),
            {QStringLiteral("A"), QStringLiteral("B")}, pointers));
        QTEST(folder.read(QStringLiteral("e.csv")), "csv");
    }

    void withoutStripsNothingIsWritten()
    {
        TestFolder folder;
        const QString path = folder.filePath(QStringLiteral("none.csv"));
        QString error;
        QVERIFY(!StripCsvExport::write(path, {}, {}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(path));
        QVERIFY(!StripCsvExport::writeByTime(path, {}, {}, &error));
        QVERIFY(!QFile::exists(path));
    }

    void aTargetThatCannotBeOpenedFails()
    {
        TestFolder folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken.csv")));
        const LineVertexStore a = strip({{0.0f, 1.0f}});
        QString error;
        QVERIFY(!StripCsvExport::write(
            folder.filePath(QStringLiteral("taken.csv")), {QStringLiteral("A")}, {&a}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!StripCsvExport::write(
            folder.filePath(QStringLiteral("missing/dir/x.csv")), {QStringLiteral("A")}, {&a}));
    }

    void aFullDiskIsAFailureAndKeepsTheEarlierExport()
    {
        TestFolder folder;
        const QString path = folder.filePath(QStringLiteral("big.csv"));
        QVERIFY(folder.write(QStringLiteral("big.csv"), QByteArray("earlier export\n")));
        LineVertexStore many;
        for (int i = 0; i < 20000; ++i)
            many.push_back({float(i) * 0.01f, float(i), 0.0f, 0.0f, 0.0f});
        bool written = true;
        QString error;
        {
            FileSizeLimit limit(4096);
            if (!limit.isActive())
                QSKIP("the file size limit cannot be set here");
            written = StripCsvExport::write(path, {QStringLiteral("A")}, {&many}, &error);
        }
        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        QCOMPARE(folder.read(QStringLiteral("big.csv")), QByteArray("earlier export\n"));
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.csv")});
    }
};

QTEST_GUILESS_MAIN(TstStripCsvExport)
#include "tst_stripcsvexport.moc"
