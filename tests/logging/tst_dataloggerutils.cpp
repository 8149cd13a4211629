// The logger presets file "config/datalogger.json": what a hand-written or damaged file reads as,
// and what a save writes (sorted names, exactly three members a row, nothing written without the
// "config" folder).

#include "logging/dataloggerset.h"
#include "logging/dataloggerutils.h"
#include "logcapture.h"
#include "testfolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Checks DataLoggerUtils::load and save against real files on disk. Each test makes its own
// TestFolder before it calls either, so no preset file carries over from one test to the next.
// Input goes in as raw text through folder.write or as presets set on a DataLoggerSet. Results are
// judged from the loaded set, from the parsed JSON, or from the raw bytes where order and encoding
// matter, since a parsed object no longer shows them.
class TstDataLoggerUtils : public QObject
{
    Q_OBJECT

private slots:
    void missingFolderLoadsNothingAndSaveFails();
    void damagedFileReadsAsFewerPresets_data();
    void damagedFileReadsAsFewerPresets();
    void namesAreWrittenInCharacterCodeOrder();
    void roundTripKeepsRowOrderAndExactlyThreeMembers();
    void emptyPresetIsAnEmptyArray();
    void deletingTheOnlyPresetLeavesAnEmptyObject();
    void extraTopLevelMemberIsDroppedAtNextSave();
    void saveReplacesTheWholeFile();
};

namespace {

// Text that doesn't parse, or whose top level is no object, comes back as an empty object. Callers
// therefore check for a member or its kind, so a broken file can't pass for an empty one.
QJsonObject readJson(const TestFolder &folder)
{
    return QJsonDocument::fromJson(folder.read(DataLoggerUtils::filePath())).object();
}

// Each triple is ecu, job, result, in that order. The bytes are decoded as UTF-8, which keeps
// names such as "Ä-ECU" whole.
QVariantList rows(std::initializer_list<std::array<const char *, 3>> list)
{
    QVariantList out;
    for (const auto &r : list)
        out << DataLoggerSet::makeRow(
            QString::fromUtf8(r[0]), QString::fromUtf8(r[1]), QString::fromUtf8(r[2]));
    return out;
}

} // namespace

void TstDataLoggerUtils::missingFolderLoadsNothingAndSaveFails()
{
    TestFolder folder;
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    // A missing file is a normal start: load has to come back with the set still empty.
    QCOMPARE(set.presetCount(), 0);

    // Gives save something to write, so its failure comes from the folder and not from an empty
    // set.
    set.setPreset(QStringLiteral("p"), rows({{"DME", "STATUS", "RPM"}}));
    LogCapture log(QStringLiteral("logging"), log4cplus::TRACE_LOG_LEVEL);
    QVERIFY(!DataLoggerUtils::save(&set));
    QVERIFY(log.lines().contains(QStringLiteral("can't open file error: config/datalogger.json")));
    // A failed save must not have made the folder on its way.
    QVERIFY(!QDir(folder.path()).exists(QStringLiteral("config")));
}

void TstDataLoggerUtils::damagedFileReadsAsFewerPresets_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");
    // Left empty when the content yields no preset at all; the test then stops after comparing the
    // names.
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("firstRow"); // ecu, job, result; empty: the preset has no rows

    QTest::newRow("not json") << QByteArray("{ this is not json") << QStringList() << QString()
                              << QStringList();
    QTest::newRow("top level array")
        << QByteArray("[1,2]") << QStringList() << QString() << QStringList();
    QTest::newRow("loggingSets is an array") << QByteArray(R"({"loggingSets":[{"a":1}]})")
                                             << QStringList() << QString() << QStringList();
    // The name survives although its value is text: "p" is there, with no rows.
    QTest::newRow("preset is no array") << QByteArray(R"({"loggingSets":{"p":"text"}})")
                                        << QStringList{"p"} << "p" << QStringList();
    // An element that is no object still counts as a row, with three empty fields. That is why
    // three empty strings are expected here and not an empty list, which would mean no rows.
    QTest::newRow("row is no object") << QByteArray(R"({"loggingSets":{"p":[42]}})")
                                      << QStringList{"p"} << "p" << QStringList{"", "", ""};
    QTest::newRow("row without result")
        << QByteArray(R"({"loggingSets":{"p":[{"ecu":"DME","job":"STATUS"}]}})") << QStringList{"p"}
        << "p" << QStringList{"DME", "STATUS", ""};
    // The number 7 is not turned into the text "7"; the field reads as empty while its neighbours
    // keep their values.
    QTest::newRow("member of the wrong kind")
        << QByteArray(R"({"loggingSets":{"p":[{"ecu":"DME","job":7,"result":"RPM","extra":1}]}})")
        << QStringList{"p"} << "p" << QStringList{"DME", "", "RPM"};
}

void TstDataLoggerUtils::damagedFileReadsAsFewerPresets()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    QFETCH(QString, preset);
    QFETCH(QStringList, firstRow);

    TestFolder folder;
    QVERIFY(folder.write(DataLoggerUtils::filePath(), content));
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    QCOMPARE(set.loggingSets().keys(), names);
    if (preset.isEmpty())
        return;
    const QVariantList presetRows = set.preset(preset);
    // An empty list stands for a preset without rows, unlike a list of three empty strings, which
    // is one blank row.
    if (firstRow.isEmpty()) {
        QVERIFY(presetRows.isEmpty());
        return;
    }
    QCOMPARE(presetRows.size(), 1);
    QString ecu, job, result;
    DataLoggerSet::readRow(presetRows.first(), &ecu, &job, &result);
    QCOMPARE(QStringList({ecu, job, result}), firstRow);
}

void TstDataLoggerUtils::namesAreWrittenInCharacterCodeOrder()
{
    TestFolder folder;
    // Save doesn't make the folder, so a test that saves without first writing a file has to.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("config")));
    DataLoggerSet set;
    // Set in an order that differs from the expected one, with capitals, small letters and an
    // empty name. By character code "Z" (90) comes before "a" (97), so "Zed" belongs before
    // "alpha"; an order that ignores case would put it last.
    for (const char *name : {"beta", "Zed", "alpha", "Alpha", ""})
        set.setPreset(QString::fromUtf8(name), rows({{"DME", "STATUS", "RPM"}}));
    QVERIFY(DataLoggerUtils::save(&set));

    const QByteArray text = folder.read(DataLoggerUtils::filePath());
    // The quotes and the colon tie each match to a whole member name, and the search heeds case,
    // so "alpha" can't be found inside "Alpha".
    const QList<QByteArray> order{"\"\":", "\"Alpha\":", "\"Zed\":", "\"alpha\":", "\"beta\":"};
    // Starting at -1 also catches a missing name: indexOf then gives -1, which is not greater than
    // -1 or any later position.
    qsizetype last = -1;
    for (const QByteArray &key : order) {
        const qsizetype at = text.indexOf(key);
        QVERIFY2(at > last, key.constData());
        last = at;
    }

    DataLoggerSet loaded;
    DataLoggerUtils::load(&loaded);
    QCOMPARE(loaded.loggingSets().keys(), (QStringList{"", "Alpha", "Zed", "alpha", "beta"}));
}

void TstDataLoggerUtils::roundTripKeepsRowOrderAndExactlyThreeMembers()
{
    TestFolder folder;
    // The first row has its members in reverse order and one too many. "R2" stands before "R1", so
    // sorting the rows by result would show up below.
    QVERIFY(folder.write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"p":[{"result":"R2","job":"J","ecu":"E","comment":"x"},
                                                 {"ecu":"E","job":"J","result":"R1"}]}})"));
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    set.setPreset(QStringLiteral("q"), rows({{"Ä-ECU", "JOB", "ÜBER"}}));
    QVERIFY(DataLoggerUtils::save(&set));

    const QByteArray text = folder.read(DataLoggerUtils::filePath());
    QVERIFY(!text.contains("comment"));
    // Members of a row come out sorted: ecu, job, result.
    QVERIFY(text.indexOf("\"ecu\"") < text.indexOf("\"job\""));
    QVERIFY(text.indexOf("\"job\"") < text.indexOf("\"result\""));
    QVERIFY(text.contains("Ä-ECU")); // UTF-8, not escaped

    const QJsonObject top = readJson(folder);
    QCOMPARE(top.keys(), QStringList{"loggingSets"});
    const QJsonArray p = top.value("loggingSets").toObject().value("p").toArray();
    QCOMPARE(p.size(), 2);
    QCOMPARE(p.at(0).toObject().keys(), (QStringList{"ecu", "job", "result"}));
    QCOMPARE(p.at(0).toObject().value("result").toString(), QStringLiteral("R2"));
    QCOMPARE(p.at(1).toObject().value("result").toString(), QStringLiteral("R1"));
    QCOMPARE(top.value("loggingSets")
                 .toObject()
                 .value("q")
                 .toArray()
                 .at(0)
                 .toObject()
                 .value("result")
                 .toString(),
        QStringLiteral("ÜBER"));
}

void TstDataLoggerUtils::emptyPresetIsAnEmptyArray()
{
    TestFolder folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("config")));
    DataLoggerSet set;
    set.setPreset(QStringLiteral("none"), {});
    QVERIFY(DataLoggerUtils::save(&set));
    const QJsonValue value = readJson(folder).value("loggingSets").toObject().value("none");
    // Also fails if the member is missing, since an undefined value is no array.
    QVERIFY(value.isArray());
    QCOMPARE(value.toArray().size(), 0);

    DataLoggerSet loaded;
    DataLoggerUtils::load(&loaded);
    QVERIFY(loaded.hasPreset(QStringLiteral("none")));
    QVERIFY(loaded.preset(QStringLiteral("none")).isEmpty());
}

void TstDataLoggerUtils::deletingTheOnlyPresetLeavesAnEmptyObject()
{
    TestFolder folder;
    QVERIFY(folder.write(DataLoggerUtils::filePath(), R"({"loggingSets":{"only":[]}})"));
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    QVERIFY(set.removePreset(QStringLiteral("only")));
    // The name is gone after the first call, so the second has nothing to remove and must say so.
    QVERIFY(!set.removePreset(QStringLiteral("only")));
    QVERIFY(DataLoggerUtils::save(&set));
    const QJsonObject top = readJson(folder);
    // Tells an empty object from a missing "loggingSets", which toObject() would turn into an
    // empty object too.
    QVERIFY(top.value("loggingSets").isObject());
    QVERIFY(top.value("loggingSets").toObject().isEmpty());
}

void TstDataLoggerUtils::extraTopLevelMemberIsDroppedAtNextSave()
{
    TestFolder folder;
    QVERIFY(folder.write(DataLoggerUtils::filePath(),
        R"({"version":3,"objectName":"x","loggingSets":{"p":[{"ecu":"E","job":"J","result":"R"}]}})"));
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    QCOMPARE(set.presetCount(), 1);
    // "objectName" is also a property of every QObject. Copying the file's members onto the set as
    // properties would name it "x".
    QVERIFY(set.objectName().isEmpty());
    QVERIFY(DataLoggerUtils::save(&set));
    QCOMPARE(readJson(folder).keys(), QStringList{"loggingSets"});
}

void TstDataLoggerUtils::saveReplacesTheWholeFile()
{
    TestFolder folder;
    QByteArray big = R"({"loggingSets":{"long":[)";
    // Builds 200 rows with a comma before each but the first; i = 1 adds
    // ,{"ecu":"E","job":"J","result":"R1"}.
    for (int i = 0; i < 200; ++i)
        big += QByteArray(i ? "," : "") + R"({"ecu":"E","job":"J","result":"R)"
            + QByteArray::number(i) + "\"}";
    big += "]}}";
    QVERIFY(folder.write(DataLoggerUtils::filePath(), big));

    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    QCOMPARE(set.preset(QStringLiteral("long")).size(), 200);
    // Clears the 200 rows, so the next text is far shorter than the one on disk.
    set.setLoggingSets({});
    set.setPreset(QStringLiteral("short"), {});
    QVERIFY(DataLoggerUtils::save(&set));

    const QByteArray text = folder.read(DataLoggerUtils::filePath());
    QVERIFY(!text.contains("long"));
    // Writing over the start of the old file without cutting it would leave old rows behind the
    // new text. Those needn't contain "long", but the whole would no longer parse.
    QVERIFY(!QJsonDocument::fromJson(text).isNull());
}

QTEST_GUILESS_MAIN(TstDataLoggerUtils)
#include "tst_dataloggerutils.moc"
