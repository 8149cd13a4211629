// Which jobs only read: a table of names (every job of the sample ECU set among them), the names
// added through the setting, and the parsing of that setting.

#include "core/appsettings.h"
#include "execution/jobsafety.h"
#include "settingsfolder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Pins down which job names JobSafety classes as read-only, and that every name it does not
// recognise counts as one that may change the vehicle. The same expectations are put to the static
// rule, to an object built with extra names, and to an object built from the stored setting. The
// table-driven tests get their rows from the function of the same name ending in _data, while the
// sample ECU test takes its names from the JSON sources on disk, so a job added there is checked
// without a new row here.
class TstJobSafety : public QObject
{
    Q_OBJECT

private slots:
    void byRule_data();
    void byRule();
    void sampleEcuJobs();
    void extraNames_data();
    void extraNames();
    void fromSettings_data();
    void fromSettings();
};

void TstJobSafety::byRule_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("readOnly");

    // Reads.
    QTest::newRow("status value") << "STATUS_MOTORDREHZAHL" << true;
    // The bare word counts as well as the word followed by an underscore, so a match may end at
    // the end of the name.
    QTest::newRow("status alone") << "STATUS" << true;
    QTest::newRow("measurement block") << "STATUS_MESSWERTBLOCK_LESEN" << true;
    QTest::newRow("status block") << "STATUS_BLOCK_LESEN" << true;
    QTest::newRow("identification") << "IDENT" << true;
    QTest::newRow("identification part") << "IDENT_AIF" << true;
    QTest::newRow("fault memory") << "FS_LESEN" << true;
    QTest::newRow("fault memory detail") << "FS_LESEN_DETAIL" << true;
    QTest::newRow("information memory") << "IS_LESEN" << true;
    QTest::newRow("information memory detail") << "IS_LESEN_DETAIL" << true;
    QTest::newRow("history memory") << "HS_LESEN" << true;
    QTest::newRow("memory cells") << "SPEICHER_LESEN" << true;
    QTest::newRow("values by address") << "MW_SELECT_LESEN_NORM" << true;
    QTest::newRow("values by address 2") << "MW_SELECT_LESEN_NORM2" << true;
    QTest::newRow("values by id") << "MESSWERTBLOCK_LESEN" << true;
    QTest::newRow("initialisation") << "INITIALISIERUNG" << true;
    QTest::newRow("description info") << "INFO" << true;
    QTest::newRow("job list") << "_JOBS" << true;
    QTest::newRow("tables") << "_TABLES" << true;
    QTest::newRow("version info") << "_VERSIONINFO" << true;
    QTest::newRow("lower case, as EDIABAS accepts it") << "status_ubatt" << true;
    QTest::newRow("mixed case") << "Fs_Lesen" << true;

    // May change the vehicle.
    QTest::newRow("clear faults") << "FS_LOESCHEN" << false;
    QTest::newRow("clear information memory") << "IS_LOESCHEN" << false;
    QTest::newRow("actuator") << "STEUERN_LUEFTER" << false;
    QTest::newRow("actuator end") << "STEUERN_ENDE" << false;
    QTest::newRow("write memory") << "SPEICHER_SCHREIBEN" << false;
    QTest::newRow("coding") << "CODIERUNG_SCHREIBEN" << false;
    // Ending in LESEN is not enough: a name has to be recognised from its start, and this one is
    // expected to be refused even though it sounds like a read.
    QTest::newRow("coding read is not listed") << "CODIERDATEN_LESEN" << false;
    QTest::newRow("reset") << "STEUERGERAETE_RESET" << false;
    QTest::newRow("adaption reset") << "ADAPTIONEN_RUECKSETZEN" << false;
    QTest::newRow("diagnostic session") << "DIAGNOSE_MODE" << false;
    QTest::newRow("routine") << "START_SYSTEMCHECK" << false;
    QTest::newRow("flash") << "FLASH_PROGRAMMIEREN" << false;
    QTest::newRow("unknown") << "SOMETHING" << false;
    QTest::newRow("description job not listed") << "_SETUP" << false;

    // A read prefix that is not a whole word, or a changing word behind a read prefix.
    QTest::newRow("prefix without separator") << "STATUSX" << false;
    // IDENT is followed here by another letter instead of an underscore or the end, so IDENT_AIF
    // passes and this name does not.
    QTest::newRow("identification word run on") << "IDENTIFIKATION_SCHREIBEN" << false;
    QTest::newRow("status that sets") << "STATUS_LL_ABGLEICH_SETZEN" << false;
    QTest::newRow("status that presets") << "STATUS_DREHZAHL_VORGEBEN" << false;
    // Shares its start with FS_LESEN_DETAIL, which passes; the changing word further on has to
    // outweigh the read prefix.
    QTest::newRow("fault read that clears") << "FS_LESEN_LOESCHEN" << false;
    QTest::newRow("status that resets") << "STATUS_ADAPTION_RESET" << false;
    QTest::newRow("status that writes") << "STATUS_SCHREIBEN" << false;
    QTest::newRow("status with actuator") << "STATUS_STEUERN_LUEFTER" << false;
    QTest::newRow("english clear") << "STATUS_CLEAR" << false;
    // The word STEUERN sits inside ANSTEUERN, so comparing only whole parts between underscores
    // would miss it.
    QTest::newRow("changing word inside") << "STATUS_ANSTEUERN" << false;

    // Names EDIABAS would not run as written, or could read differently.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank before") << " STATUS_UBATT" << false;
    QTest::newRow("blank after") << "STATUS_UBATT " << false;
    QTest::newRow("blank inside") << "STATUS UBATT" << false;
    // Unicode upper-casing turns U+017F into a plain S, so a check that folds case before it looks
    // for non-ASCII characters would see STATUS_UBATT and accept the name.
    QTest::newRow("long s folds to S") << QString::fromUtf8("ſTATUS_UBATT") << false;
    // The same trap with U+0131, whose upper case is the ASCII letter I.
    QTest::newRow("dotless i") << QString::fromUtf8("ıDENT") << false;
    // Joined from pieces because a QString made from a plain char literal would end at the NUL.
    // Code reading the name as a C string would see only STATUS_UBATT, while the whole name also
    // carries FS_LOESCHEN.
    QTest::newRow("nul") << QStringLiteral("STATUS_UBATT") + QChar(0)
            + QStringLiteral("FS_LOESCHEN")
                         << false;
    QTest::newRow("line feed") << "STATUS_UBATT\nFS_LOESCHEN" << false;
}

void TstJobSafety::byRule()
{
    QFETCH(QString, job);
    QFETCH(bool, readOnly);
    QCOMPARE(JobSafety::isReadOnlyByRule(job), readOnly);
    // An object without extra names must agree with the static rule on every row.
    QCOMPARE(JobSafety().isReadOnly(job), readOnly);
}

// Every job the sample ECU set offers is classed as its JSON source's simulation kind says:
// values, blocks and fault reads only read; clearing the fault memory changes it.
void TstJobSafety::sampleEcuJobs()
{
    const QDir sources(morvatest::sourceDir() + QStringLiteral("/resources/ecu"));
    const QStringList files = sources.entryList({QStringLiteral("*.json")}, QDir::Files);
    // entryList returns an empty list for a missing folder, and the loop below would then pass
    // without checking anything.
    QVERIFY(files.size() >= 5);
    int checked = 0;
    for (const QString &file : files) {
        QFile source(sources.filePath(file));
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Text that does not parse gives a null document and so an empty job array, without an
        // error at this point; the total at the end guards against too few jobs being read.
        const QJsonArray jobs = QJsonDocument::fromJson(source.readAll())
                                    .object()
                                    .value(QStringLiteral("jobs"))
                                    .toArray();
        for (const QJsonValue &job : jobs) {
            const QString name = job.toObject().value(QStringLiteral("name")).toString();
            const QString kind = job.toObject()
                                     .value(QStringLiteral("sim"))
                                     .toObject()
                                     .value(QStringLiteral("kind"))
                                     .toString();
            // A job without a sim kind yields an empty string here and is therefore expected to be
            // read-only.
            const bool changes = kind == QLatin1String("faults_clear");
            QVERIFY2(JobSafety::isReadOnlyByRule(name) == !changes,
                qPrintable(file + QLatin1Char(':') + name));
            ++checked;
        }
    }
    // Proves that the loops really compared a good number of jobs, since empty arrays would leave
    // every check above unreached.
    QVERIFY(checked > 30);
}

void TstJobSafety::extraNames_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("added") << QStringList{"AIF_LESEN"} << "AIF_LESEN" << true;
    QTest::newRow("added, asked in lower case") << QStringList{"AIF_LESEN"} << "aif_lesen" << true;
    QTest::newRow("added in lower case") << QStringList{"aif_lesen"} << "AIF_LESEN" << true;
    QTest::newRow("added with blanks around") << QStringList{" AIF_LESEN "} << "AIF_LESEN" << true;
    // Extra names match as a whole, unlike the built-in STATUS or IDENT, which also cover longer
    // names after an underscore.
    QTest::newRow("exact, not a prefix") << QStringList{"AIF_LESEN"} << "AIF_LESEN_X" << false;
    // The extra list is stronger than the changing words: STEUERN_ names are refused by rule, yet
    // one listed here is accepted.
    QTest::newRow("the user's word holds") << QStringList{"STEUERN_TEST"} << "STEUERN_TEST" << true;
    QTest::newRow("others stay") << QStringList{"AIF_LESEN"} << "FS_LOESCHEN" << false;
    QTest::newRow("rules stay") << QStringList{"AIF_LESEN"} << "STATUS_UBATT" << true;
    // The list holds exactly the name asked for, and the answer is still no, so the ASCII
    // requirement also applies to extra names.
    QTest::newRow("not ASCII never matches")
        << QStringList{QString::fromUtf8("ſTATUS")} << QString::fromUtf8("ſTATUS") << false;
    // An empty entry equals an empty job name as a string, but must not make it read-only.
    QTest::newRow("empty never matches") << QStringList{QString()} << "" << false;
}

void TstJobSafety::extraNames()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, job);
    QFETCH(bool, readOnly);
    QCOMPARE(JobSafety(extra).isReadOnly(job), readOnly);
}

void TstJobSafety::fromSettings_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("names");
    // An invalid QVariant marks the row in which the test stores nothing at all.
    QTest::newRow("absent") << QVariant() << QStringList();
    QTest::newRow("one") << QVariant(QStringLiteral("AIF_LESEN")) << QStringList{"AIF_LESEN"};
    QTest::newRow("commas") << QVariant(QStringLiteral("aif_lesen, ZIF_LESEN"))
                            << QStringList{"AIF_LESEN", "ZIF_LESEN"};
    // Semicolons and blanks both separate, and empty pieces are dropped: the double blank between
    // B and C and the two closing semicolons add no names, which leaves A, B and C.
    QTest::newRow("semicolons and blanks")
        << QVariant(QStringLiteral(" A ;B  C;;")) << QStringList{"A", "B", "C"};
    QTest::newRow("list") << QVariant(QStringList{"X_LESEN", "Y_LESEN"})
                          << QStringList{"X_LESEN", "Y_LESEN"};
}

// Stores the row's value first and only then builds the object, because fromSettings has to find
// it there. The names are compared in order and in upper case, so aif_lesen comes back as
// AIF_LESEN.
void TstJobSafety::fromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(QStringList, names);
    SettingsFolder folder;
    if (stored.isValid())
        QVERIFY(AppSettings::instance().setValue(SettingsKeys::ServicesReadOnlyJobs, stored));
    const JobSafety safety = JobSafety::fromSettings();
    QCOMPARE(safety.extraReadOnlyJobs(), names);
    // Parsing alone is not enough: each name must also be accepted, including ones such as A that
    // no rule covers.
    for (const QString &name : names)
        QVERIFY(safety.isReadOnly(name));
    // Whatever the setting holds, a clearing job it does not name stays refused.
    QVERIFY(!safety.isReadOnly(QStringLiteral("FS_LOESCHEN")));
}

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstJobSafety)
#include "tst_jobsafety.moc"
