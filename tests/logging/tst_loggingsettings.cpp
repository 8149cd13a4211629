// The logging settings record: defaults, load/save through the settings file, the default folder
// and the separator/decimal pair that reaches the log.

#include "core/appsettings.h"
#include "logging/loggingsettings.h"
#include "testfolder.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TstLoggingSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noDesktopUsesHome();
    void desktopFolderIsUsed();
    void defaultsWithoutGroup();
    void missingFolderFallsBack();
    void saveLoadRoundTrip();
    void emptyPathUsesAppSettingsFile();
    void separatorChar_data();
    void separatorChar();

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QByteArray m_oldXdg;
};

void TstLoggingSettings::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_oldHome = qgetenv("HOME");
    m_oldXdg = qgetenv("XDG_CONFIG_HOME");
    // A home of our own without a desktop folder, so nothing lands in the user's real one.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", QDir(m_home.path()).filePath("config").toLocal8Bit());
}

void TstLoggingSettings::cleanupTestCase()
{
    qputenv("HOME", m_oldHome);
    qputenv("XDG_CONFIG_HOME", m_oldXdg);
}

void TstLoggingSettings::noDesktopUsesHome()
{
    const QString expected = QDir::toNativeSeparators(QDir(m_home.path()).filePath("Morva_Logs"));
    QVERIFY(!QDir(expected).exists());
    QCOMPARE(LoggingSettings::defaultLogFolder(), expected);
    QVERIFY(QDir(expected).exists());
    QCOMPARE(LoggingSettings().logfilepath, expected);
}

void TstLoggingSettings::desktopFolderIsUsed()
{
    QVERIFY(QDir(m_home.path()).mkpath("Desktop"));
    const QString expected
        = QDir::toNativeSeparators(QDir(m_home.path()).filePath("Desktop/Morva_Logs"));
    QCOMPARE(LoggingSettings::defaultLogFolder(), expected);
    QVERIFY(QDir(expected).exists());
}

void TstLoggingSettings::defaultsWithoutGroup()
{
    TestFolder folder;
    QVERIFY(folder.write("morva.ini", "[ui]\nfontSize=11\n"));
    LoggingSettings s;
    s.timeformat = 3;
    s.CSVSeparator = 2;
    s.fillAllColumns = false;
    s.enableMarkers = true;
    s.preset = "x";
    s.load(folder.filePath("morva.ini"));
    QCOMPARE(s.timeformat, 1);
    QCOMPARE(s.CSVSeparator, 1);
    QCOMPARE(s.separatorChar(), QChar(','));
    QCOMPARE(s.resultFormat, 0);
    QCOMPARE(s.logfilepath, LoggingSettings::defaultLogFolder());
    QVERIFY(s.logfileprefix.isEmpty());
    QVERIFY(s.preset.isEmpty());
    QVERIFY(s.fillAllColumns);
    QVERIFY(!s.enableMarkers);
    QVERIFY(!s.colUnits);
    QVERIFY(!s.commaAsDecimalSeparator);
    QVERIFY(!s.startImmediately);
    QVERIFY(!s.userUnits);
    QVERIFY(s == LoggingSettings());
}

void TstLoggingSettings::missingFolderFallsBack()
{
    TestFolder folder;
    const QString gone = folder.filePath("gone/away");
    {
        QSettings ini(folder.filePath("morva.ini"), QSettings::IniFormat);
        ini.setValue("logging/logfilepath", gone);
        ini.setValue("logging/timeformat", 0);
    }
    QDir(LoggingSettings::defaultLogFolder()).removeRecursively();
    LoggingSettings s;
    s.load(folder.filePath("morva.ini"));
    QCOMPARE(s.timeformat, 0);
    QCOMPARE(s.logfilepath, LoggingSettings::defaultLogFolder());
    QVERIFY(QDir(s.logfilepath).exists());
    // The stored key is left as it was.
    QSettings ini(folder.filePath("morva.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value("logging/logfilepath").toString(), gone);
}

void TstLoggingSettings::saveLoadRoundTrip()
{
    TestFolder folder;
    QVERIFY(QDir(folder.path()).mkpath("logs"));
    LoggingSettings s;
    s.commaAsDecimalSeparator = true;
    s.fillAllColumns = false;
    s.enableMarkers = true;
    s.colUnits = true;
    s.startImmediately = true;
    s.userUnits = true;
    s.timeformat = 2;
    s.CSVSeparator = 0;
    s.resultFormat = 1;
    s.logfilepath = folder.filePath("logs");
    s.logfileprefix = "run_,test_";
    s.preset = "Boost";
    s.save(folder.filePath("morva.ini"));

    QSettings ini(folder.filePath("morva.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value("logging/CSVSeparator").toInt(), 0);
    QCOMPARE(ini.value("logging/preset").toString(), QString("Boost"));

    LoggingSettings loaded;
    loaded.load(folder.filePath("morva.ini"));
    QVERIFY(loaded == s);
}

void TstLoggingSettings::emptyPathUsesAppSettingsFile()
{
    TestFolder folder;
    const QString ini = folder.filePath("morva.ini");
    AppSettings::setFilePathForTesting(ini);
    LoggingSettings s;
    s.timeformat = 0;
    s.logfileprefix = "p_";
    s.save();
    QCOMPARE(AppSettings::instance().value("logging", "timeformat").toInt(), 0);
    QCOMPARE(AppSettings::instance().value("logging", "logfileprefix").toString(), QString("p_"));
    LoggingSettings loaded;
    loaded.load();
    QCOMPARE(loaded.timeformat, 0);
    QCOMPARE(loaded.logfileprefix, QString("p_"));
    AppSettings::setFilePathForTesting(QString());
}

void TstLoggingSettings::separatorChar_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("comma");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QChar>("decimal");
    QTest::newRow("0") << 0 << false << QChar(';') << QChar('.');
    QTest::newRow("1") << 1 << false << QChar(',') << QChar('.');
    QTest::newRow("2 tab") << 2 << false << QChar('\t') << QChar('.');
    QTest::newRow("7 other") << 7 << false << QChar(';') << QChar('.');
    QTest::newRow("-1 other") << -1 << false << QChar(';') << QChar('.');
    QTest::newRow("0 decimal comma") << 0 << true << QChar(';') << QChar(',');
    QTest::newRow("2 decimal comma") << 2 << true << QChar('\t') << QChar(',');
    // A comma separator with a decimal comma would split every number in two.
    QTest::newRow("1 decimal comma refused") << 1 << true << QChar(';') << QChar(',');
}

void TstLoggingSettings::separatorChar()
{
    QFETCH(int, code);
    QFETCH(bool, comma);
    QFETCH(QChar, separator);
    QFETCH(QChar, decimal);
    LoggingSettings s;
    s.CSVSeparator = code;
    s.commaAsDecimalSeparator = comma;
    QCOMPARE(s.separatorChar(), separator);
    QCOMPARE(s.decimalChar(), decimal);
}

QTEST_GUILESS_MAIN(TstLoggingSettings)
#include "tst_loggingsettings.moc"
