// The line strip CSV export on a real file system: the golden file of two strips with 3 and 2
// points, no file without strips, and failures that are reported as failures: a target that
// cannot be opened, and a disk that fills up mid-write (a file size limit), which leaves an
// earlier export in place untouched.

#include "gpu/stripcsvexport.h"

#include "testfolder.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

std::vector<LineVertex> strip(const QList<QPair<float, float>> &points)
{
    std::vector<LineVertex> out;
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
        const std::vector<LineVertex> a = strip({{0.0f, 800.0f}, {0.5f, 812.5f}, {1.25f, 1.0e7f}});
        const std::vector<LineVertex> b = strip({{0.0f, -3.0f}, {0.5f, 0.000123f}});
        const QString path = folder.filePath(QStringLiteral("run_linestrip.csv"));
        QString error;
        QVERIFY(StripCsvExport::write(path, {QStringLiteral("STAT_A_WERT"), QStringLiteral("STAT_B_WERT")}, {&a, &b},
                                      &error));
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
        const std::vector<LineVertex> a = strip({{1.0f, 1.0f}});
        const std::vector<LineVertex> b = strip({{7.0f, 2.0f}, {8.0f, 3.0f}});
        QVERIFY(StripCsvExport::write(folder.filePath(QStringLiteral("x.csv")), {QStringLiteral("A"), QStringLiteral("B")},
                                      {&a, &b}));
        QCOMPARE(folder.read(QStringLiteral("x.csv")), QByteArray("time_s,A,B\n1,1,2\n"));
    }

    void withoutStripsNothingIsWritten()
    {
        TestFolder folder;
        const QString path = folder.filePath(QStringLiteral("none.csv"));
        QString error;
        QVERIFY(!StripCsvExport::write(path, {}, {}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    void aTargetThatCannotBeOpenedFails()
    {
        TestFolder folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken.csv")));
        const std::vector<LineVertex> a = strip({{0.0f, 1.0f}});
        QString error;
        QVERIFY(!StripCsvExport::write(folder.filePath(QStringLiteral("taken.csv")), {QStringLiteral("A")}, {&a}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!StripCsvExport::write(folder.filePath(QStringLiteral("missing/dir/x.csv")), {QStringLiteral("A")}, {&a}));
    }

    void aFullDiskIsAFailureAndKeepsTheEarlierExport()
    {
        TestFolder folder;
        const QString path = folder.filePath(QStringLiteral("big.csv"));
        QVERIFY(folder.write(QStringLiteral("big.csv"), QByteArray("earlier export\n")));
        std::vector<LineVertex> many;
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
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.csv")});
    }
};

QTEST_GUILESS_MAIN(TstStripCsvExport)
#include "tst_stripcsvexport.moc"
