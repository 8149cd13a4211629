// A unit on every value whose unit is known: each result of the sample ECUs that its description
// gives a unit gets that unit after the runner's post-processing (from its "_EINH" sibling or, with
// none, from the description file), and every device channel names its unit. None may show its
// data type ("real") or nothing where the unit is known.

#include "catalog/prgresultunits.h"
#include "catalog/prgutils.h"
#include "core/cjob.h"
#include "core/resultunitsource.h"
#include "core/unitsystem.h"
#include "execution/resultpostprocessor.h"
#include "sources/aemdatahandler.h"
#include "sources/canadapter.h"
#include "sources/plxframedecoder.h"
#include "sources/plxsensorconfigmanager.h"
#include "testfolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

class TstResultUnits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unitOfComment_data();
    void unitOfComment();
    void ecuResults_data();
    void ecuResults();
    void unknownJobKeepsItsUnits();
    void plxChannels();
    void canChannels();
    void aemAirFuelRatio();
};

namespace {

// Fails for an empty unit or a data type standing in for one.
bool isUnit(const std::string &unit)
{
    static const char *const types[] = {"real", "char", "byte", "int", "word", "long", "dword",
        "string", "text", "binary", "unsigned int", "unsigned long"};
    if (unit.empty())
        return false;
    for (const char *type : types) {
        if (unit == type)
            return false;
    }
    return true;
}

} // namespace

void TstResultUnits::initTestCase()
{
    const QString ecuDir = morvatest::binDir() + QStringLiteral("/ecu");
    QVERIFY2(QDir(ecuDir).exists(), qPrintable(ecuDir));
    PRGUtils::instance()->setEcuPath(ecuDir);
    ResultUnitSource::install(std::make_shared<PrgResultUnits>());
}

void TstResultUnits::cleanupTestCase()
{
    ResultUnitSource::install(nullptr);
}

void TstResultUnits::unitOfComment_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("unit");
    QTest::newRow("own line") << QStringLiteral("Boost pressure\nUnit: hPa")
                              << QStringLiteral("hPa");
    QTest::newRow("German") << QStringLiteral("Ladedruck\nEinheit: hPa") << QStringLiteral("hPa");
    QTest::newRow("spaces and case") << QStringLiteral("  unit:   °C  ") << QStringLiteral("°C");
    QTest::newRow("none") << QStringLiteral("Boost pressure") << QString();
    QTest::newRow("word inside a line") << QStringLiteral("the unit: see table") << QString();
}

void TstResultUnits::unitOfComment()
{
    QFETCH(QString, comment);
    QFETCH(QString, unit);
    QCOMPARE(PrgResultUnits::unitOfComment(comment), unit);
}

void TstResultUnits::ecuResults_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QJsonArray>("results");
    const QDir sources(morvatest::sourceDir() + QStringLiteral("/resources/ecu"));
    const QStringList files = sources.entryList({QStringLiteral("*.json")}, QDir::Files);
    QVERIFY(files.size() >= 3);
    int withUnits = 0;
    for (const QString &file : files) {
        QFile source(sources.filePath(file));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QJsonObject ecu = QJsonDocument::fromJson(source.readAll()).object();
        const QString ecuName = ecu.value(QStringLiteral("name")).toString();
        for (const QJsonValue &jobValue : ecu.value(QStringLiteral("jobs")).toArray()) {
            const QJsonObject job = jobValue.toObject();
            const QJsonArray results = job.value(QStringLiteral("results")).toArray();
            bool hasUnit = false;
            for (const QJsonValue &result : results)
                hasUnit = hasUnit || result.toObject().contains(QStringLiteral("unit"));
            if (!hasUnit)
                continue;
            ++withUnits;
            const QString name = job.value(QStringLiteral("name")).toString();
            QTest::addRow("%s %s", qPrintable(ecuName), qPrintable(name))
                << ecuName << name << results;
        }
    }
    QVERIFY(withUnits > 10);
}

void TstResultUnits::ecuResults()
{
    QFETCH(QString, ecu);
    QFETCH(QString, job);
    QFETCH(QJsonArray, results);

    // The job as a run delivers it: values as reals, texts (the "_EINH" units among them) as text.
    CJob run;
    run.ecuName = ecu.toStdString();
    run.jobName = job.toStdString();
    for (const QJsonValue &value : results) {
        const QJsonObject declared = value.toObject();
        CJobResult result;
        result.name = declared.value(QStringLiteral("name")).toString().toStdString();
        const QString type = declared.value(QStringLiteral("type")).toString();
        const bool text = type == QLatin1String("string");
        result.format = text ? CJobResult::FormatText : CJobResult::FormatReal;
        result.typeText = CJobResult::typeTextForFormat(result.format);
        result.text = declared.value(QStringLiteral("sim"))
                          .toObject()
                          .value(QStringLiteral("value"))
                          .toVariant()
                          .toString();
        run.results.push_back(result);
    }
    ResultPostProcessor post;
    post.applyUnits(run, true);

    for (int i = 0; i < results.size(); ++i) {
        const QJsonObject declared = results.at(i).toObject();
        const QString unit = declared.value(QStringLiteral("unit")).toString();
        if (unit.isEmpty())
            continue;
        const CJobResult &result = run.resultAt(i);
        QVERIFY2(isUnit(result.unit),
            qPrintable(QStringLiteral("%1 has unit '%2', its description says %3")
                           .arg(QString::fromStdString(result.name),
                               QString::fromStdString(result.unit), unit)));
        QCOMPARE(QString::fromStdString(result.unit), unit);
    }
}

void TstResultUnits::unknownJobKeepsItsUnits()
{
    CJob run;
    run.ecuName = "NO_SUCH_ECU";
    run.jobName = "STATUS_X";
    CJobResult value;
    value.name = "STAT_X_WERT";
    value.format = CJobResult::FormatReal;
    run.results.push_back(value);
    ResultPostProcessor post;
    post.applyUnits(run, true);
    QCOMPARE(run.resultAt(0).unit, std::string());
}

// Every sensor kind of the shipped definitions file, unconfigured, names the unit it is read in:
// as the unit system spells it where that converts it, else as the definitions file names it.
void TstResultUnits::plxChannels()
{
    QFile shipped(morvatest::sourceDir() + QStringLiteral("/resources/config/PLXSensors.xml"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), shipped.readAll()));
    PLXSensorConfigManager manager;
    manager.reload();
    QVERIFY(manager.definitions().size() > 10);
    PLXFrameDecoder decoder(&manager);
    for (auto it = manager.definitions().constBegin(); it != manager.definitions().constEnd();
         ++it) {
        if (it.value()->units.isEmpty())
            continue;
        const int address = it.key();
        const char frame[] = {char(0x80), char(address >> 6), char(address & 63), 0, 1, 0x38, 0x40};
        CJob job;
        QCOMPARE(decoder.decodeFrame(QByteArray(frame, sizeof frame), job, nullptr), 1);
        QVERIFY2(isUnit(job.resultAt(0).unit), qPrintable(it.value()->name));
        const QString unit = QString::fromStdString(job.resultAt(0).unit);
        bool converts = false;
        for (const UnitSystem::System system :
            {UnitSystem::System::Metric, UnitSystem::System::Imperial}) {
            for (const UnitSystem::Mixture mixture :
                {UnitSystem::Mixture::Lambda, UnitSystem::Mixture::AirFuelRatio}) {
                UnitSystem::Choice choice;
                choice.system = system;
                choice.mixture = mixture;
                converts = converts || UnitSystem::convert(1.0, unit, choice).converted;
            }
        }
        QVERIFY2(converts || unit == it.value()->units.first().first,
            qPrintable(it.value()->name + QStringLiteral(": ") + unit));
    }
}

void TstResultUnits::canChannels()
{
    for (const CANAdapter::Channel &channel : CANAdapter::channels())
        QVERIFY2(isUnit(channel.unit), channel.name);
}

void TstResultUnits::aemAirFuelRatio()
{
    AEMDataHandler handler;
    handler.setAirFuelRatio();
    CJob job;
    bool valid = false;
    QByteArray line("14.7");
    handler.onDataReceived(line, job, valid);
    QVERIFY(valid);
    QCOMPARE(job.resultAt(0).unit, std::string("AFR"));
}

QTEST_GUILESS_MAIN(TstResultUnits)
#include "tst_resultunits.moc"
