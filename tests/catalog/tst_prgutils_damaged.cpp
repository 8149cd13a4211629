// Damaged ECU description files: cut short anywhere, or with counts, sizes and positions that do
// not fit the file. The reader must stop at the end of the file, never read outside what it read,
// and never allocate more than the file can justify. Built and run under ASan/UBSan as well.

#include "catalog/prgformat.h"
#include "catalog/prgutils.h"
#include "prgwriter.h"
#include "testfolder.h"

#include <QRandomGenerator>
#include <QtTest>

#include <climits>
#include <memory>

namespace {

PrgWriter sampleWriter()
{
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Damaged sample"));
    PrgWriterJob job;
    job.name = QStringLiteral("STATUS_X");
    job.comments = {QStringLiteral("reads x")};
    job.args = {{"MODE", "int", "mode"}};
    job.results = {{"STAT_X_WERT", "real", "x"}};
    writer.addJob(job);
    writer.addJob(QStringLiteral("IDENT"));
    writer.addJob(QStringLiteral("FS_LESEN"));
    writer.addTable(QStringLiteral("MESSWERTETAB"), {"ID", "RESULTNAME", "EINHEIT"},
        {{"0x01", "STAT_X_WERT", "rpm"}, {"0x02", "STAT_Y_WERT", "degC"}});
    writer.addTable(QStringLiteral("FORTTEXTE"), {"ORT", "ORTTEXT"}, {{"0x1234", "Sensor"}});
    return writer;
}

bool isPrefix(const QStringList &part, const QStringList &whole)
{
    return part.size() <= whole.size() && whole.mid(0, part.size()) == part;
}

} // namespace

class TstPrgUtilsDamaged : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void truncatedAnywhere();
    void outOfRange_data();
    void outOfRange();
    void randomDamage();

private:
    QString put(const QByteArray &bytes);
    // Every operation on the file; all results bounded by the file's size.
    void readAllBounded(const QString &name, qint64 size);

    std::unique_ptr<TestFolder> m_folder;
    QString m_ecuDir;
    PRGUtils *m_prg = nullptr;
};

void TstPrgUtilsDamaged::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    m_ecuDir = m_folder->filePath(QStringLiteral("ecu"));
    QVERIFY(QDir().mkpath(m_ecuDir));
    m_prg = PRGUtils::instance();
    m_prg->setEcuPath(m_ecuDir);
}

void TstPrgUtilsDamaged::cleanupTestCase()
{
    m_folder.reset();
}

QString TstPrgUtilsDamaged::put(const QByteArray &bytes)
{
    const QString name = QStringLiteral("DAMAGED.prg");
    QFile file(m_ecuDir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture");
    return name;
}

void TstPrgUtilsDamaged::readAllBounded(const QString &name, qint64 size)
{
    QVERIFY(m_prg->readJobDirectory(name).size() * qint64(PrgFormat::JobEntrySize) <= size);
    QVERIFY(m_prg->readJobNames(name).size() * qint64(PrgFormat::JobEntrySize) <= size);
    const QStringList tables = m_prg->readTableNames(name);
    QVERIFY(tables.size() * qint64(PrgFormat::TableEntrySize) <= size);
    QStringList distinct = tables;
    distinct.removeDuplicates();
    for (const QString &table : distinct.mid(0, 8)) {
        std::unique_ptr<PRGTable> read(m_prg->readTable(name, table));
        if (!table.isEmpty())
            QVERIFY(read);
        // Every line reads at least one byte of the file and adds one line feed.
        if (read)
            QVERIFY(read->getText().size() <= 2 * size + 1);
    }
    QVERIFY(m_prg->readInfoText(name).size() <= size);
    QVERIFY(m_prg->readInfoFirstLine(name).size() <= size);
    const QHash<QString, PRGJobDescription> descriptions = m_prg->parseJobDescriptions(name);

    // The whole file read once reads exactly as the single operations read it.
    const PrgImage image = m_prg->readImage(name);
    QCOMPARE(image.jobDirectory().size(), m_prg->readJobNames(name).size());
    QCOMPARE(image.tableNames(), tables);
    for (const QString &table : distinct.mid(0, 8)) {
        std::unique_ptr<PRGTable> single(m_prg->readTable(name, table));
        const std::optional<PRGTable> whole = image.table(table, name);
        QCOMPARE(bool(whole), bool(single));
        if (whole)
            QCOMPARE(whole->text, single->text);
    }
    QCOMPARE(image.infoText(), m_prg->readInfoText(name));
    QCOMPARE(image.infoFirstLine(), m_prg->readInfoFirstLine(name));
    QVERIFY(image.jobDescriptions() == descriptions);
}

void TstPrgUtilsDamaged::truncatedAnywhere()
{
    PrgWriter writer = sampleWriter();
    writer.setTrailer(PrgWriter::scrambled("x"));
    const QByteArray whole = writer.toBytes();
    const QString name = put(whole);
    const QStringList allJobs = m_prg->readJobNames(name);
    const QStringList allTables = m_prg->readTableNames(name);
    std::unique_ptr<PRGTable> wholeTable(m_prg->readTable(name, QStringLiteral("MESSWERTETAB")));
    const QString wholeInfo = m_prg->readInfoText(name);
    QCOMPARE(allJobs.size(), 3);
    QCOMPARE(allTables.size(), 2);
    QVERIFY(wholeTable);
    QVERIFY(!wholeInfo.isEmpty());

    for (qint64 cut = 0; cut < whole.size(); ++cut) {
        const QString file = put(whole.left(cut));
        readAllBounded(file, cut);
        // What a cut file gives is always the start of what the whole file gives.
        QVERIFY2(isPrefix(m_prg->readJobNames(file), allJobs), qPrintable(QString::number(cut)));
        QVERIFY2(
            isPrefix(m_prg->readTableNames(file), allTables), qPrintable(QString::number(cut)));
        std::unique_ptr<PRGTable> table(m_prg->readTable(file, QStringLiteral("MESSWERTETAB")));
        if (table) {
            QVERIFY2(wholeTable->getText().startsWith(table->getText()),
                qPrintable(QString::number(cut)));
            // A body cut short keeps only complete lines.
            QVERIFY(table->getText().isEmpty() || table->getText().endsWith(QLatin1Char('\n')));
        }
        QVERIFY2(wholeInfo.startsWith(m_prg->readInfoText(file)), qPrintable(QString::number(cut)));
    }
}

void TstPrgUtilsDamaged::outOfRange_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("jobs"); // -1: not checked
    QTest::addColumn<int>("tables"); // -1: not checked
    QTest::addColumn<QString>("tableText"); // text of MESSWERTETAB; null: not checked or no table
    QTest::addColumn<bool>("hasInfo");

    auto patched = [](qint64 offset, qint32 value) {
        QByteArray bytes = sampleWriter().toBytes();
        PrgWriter::patchInt32(bytes, offset, value);
        return bytes;
    };
    auto withTable = [](const std::function<void(PrgWriterTable &)> &change) {
        PrgWriter writer;
        writer.setEcuDescription(QStringLiteral("x"));
        PrgWriterTable table;
        table.name = QStringLiteral("MESSWERTETAB");
        table.header = {"ID", "NAME"};
        table.rows = {{"1", "A"}};
        change(table);
        writer.addTable(table);
        return writer.toBytes();
    };
    PrgWriterLayout layout;
    sampleWriter().toBytes(&layout);
    const QString full = QStringLiteral("ID\tNAME\n1\tA\n");

    QTest::newRow("header only, cut")
        << sampleWriter().toBytes().left(140) << 0 << 0 << QString() << false;
    QTest::newRow("job directory negative")
        << patched(PrgFormat::JobDirectoryOffset, -68) << 0 << 2 << QString() << true;
    QTest::newRow("job directory beyond file")
        << patched(PrgFormat::JobDirectoryOffset, 0x7fff0000) << 0 << 2 << QString() << true;
    QTest::newRow("table directory negative")
        << patched(PrgFormat::TableDirectoryOffset, INT_MIN) << 3 << 0 << QString() << true;
    QTest::newRow("info position negative")
        << patched(PrgFormat::InfoBlockOffset, -2) << 3 << 2 << QString() << false;
    QTest::newRow("info position beyond file")
        << patched(PrgFormat::InfoBlockOffset, INT_MAX) << 3 << 2 << QString() << false;
    QTest::newRow("info length huge")
        << patched(layout.infoBlock, INT_MAX) << 3 << 2 << QString() << true;
    QTest::newRow("info length negative")
        << patched(layout.infoBlock, -5) << 3 << 2 << QString() << false;
    {
        PrgWriter writer = sampleWriter();
        writer.setStoredJobCount(INT_MAX);
        QTest::newRow("job count huge") << writer.toBytes() << -1 << 2 << QString() << true;
    }
    {
        PrgWriter writer = sampleWriter();
        writer.setStoredTableCount(INT_MAX);
        QTest::newRow("table count huge") << writer.toBytes() << 3 << -1 << QString() << true;
    }
    QTest::newRow("rows huge") << withTable([](PrgWriterTable &t) { t.storedRows = INT_MAX; }) << 0
                               << 1 << full << true;
    QTest::newRow("rows INT_MIN") << withTable([](PrgWriterTable &t) { t.storedRows = INT_MIN; })
                                  << 0 << 1 << "" << true;
    QTest::newRow("rows huge, no columns") << withTable([](PrgWriterTable &t) {
        t.storedRows = INT_MAX;
        t.storedColumns = 0;
    }) << 0 << 1 << "\n" << true;
    QTest::newRow("columns huge") << withTable([](PrgWriterTable &t) { t.storedColumns = INT_MAX; })
                                  << 0 << 1 << "" << true;
    QTest::newRow("columns negative")
        << withTable([](PrgWriterTable &t) { t.storedColumns = -4; }) << 0 << 1 << "\n"
        << true;
    QTest::newRow("body position negative")
        << withTable([](PrgWriterTable &t) { t.bodyPosition = -100; }) << 0 << 1 << "" << true;
    QTest::newRow("body position beyond file")
        << withTable([](PrgWriterTable &t) { t.bodyPosition = INT_MAX; }) << 0 << 1 << "" << true;
}

void TstPrgUtilsDamaged::outOfRange()
{
    QFETCH(QByteArray, file);
    QFETCH(int, jobs);
    QFETCH(int, tables);
    QFETCH(QString, tableText);
    QFETCH(bool, hasInfo);

    const QString name = put(file);
    readAllBounded(name, file.size());
    if (jobs >= 0)
        QCOMPARE(m_prg->readJobNames(name).size(), jobs);
    else
        QVERIFY(m_prg->readJobNames(name).size() >= 3);
    if (tables >= 0)
        QCOMPARE(m_prg->readTableNames(name).size(), tables);
    if (!tableText.isNull()) {
        std::unique_ptr<PRGTable> table(m_prg->readTable(name, QStringLiteral("MESSWERTETAB")));
        QVERIFY(table);
        QCOMPARE(table->getText(), tableText);
    }
    QCOMPARE(!m_prg->readInfoText(name).isEmpty(), hasInfo);
}

void TstPrgUtilsDamaged::randomDamage()
{
    // Fixed seed: a failure names its round and repeats on every run.
    QRandomGenerator random(20261214);
    const QByteArray whole = sampleWriter().toBytes();
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = whole;
        const int changes = 1 + random.bounded(8);
        for (int i = 0; i < changes; ++i) {
            // Half of the changes hit the header and directories, where positions and counts live.
            const int limit = random.bounded(2) ? 400 : int(bytes.size());
            bytes[random.bounded(qMin(limit, int(bytes.size())))] = char(random.bounded(256));
        }
        const QString name = put(bytes);
        readAllBounded(name, bytes.size());
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

QTEST_GUILESS_MAIN(TstPrgUtilsDamaged)
#include "tst_prgutils_damaged.moc"
