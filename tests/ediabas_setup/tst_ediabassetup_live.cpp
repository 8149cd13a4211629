// With the EDIABAS stand-in really loaded from the install folder beside the program, as start-up
// loads it: the report names it, its version and its kind, the EdiabasLib.config shipped beside it
// is live, and the job catalog's ECU folder resolution sees the same through the installed source.

#include "catalog/ediabasinstallsource.h"
#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/ediabasloader.h"
#include "ediabas_setup/ediabassetupinstallsource.h"
#include "platform/dynamiclibrary.h"
#include "testfolder.h"

#include <QtTest>

class TestEdiabasSetupLive : public QObject
{
    Q_OBJECT

private:
    platform::DynamicLibrary m_library;
    QString m_libraryPath;

private slots:
    void initTestCase()
    {
        QVERIFY(!EdiabasLoader::currentlyLoaded().loaded);
        m_libraryPath
            = QDir(morvatest::binDir()).filePath(QStringLiteral("ediabaslib/libapi64.so"));
        QString error;
        QVERIFY2(m_library.load(m_libraryPath, &error), qPrintable(error));
    }

    void reportsTheLoadedStandIn()
    {
        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(info.loaded);
        QCOMPARE(
            QFileInfo(info.path).canonicalFilePath(), QFileInfo(m_libraryPath).canonicalFilePath());
        QCOMPARE(info.fileVersion, QStringLiteral(API64_EXPECTED_VERSION));
        QCOMPARE(info.implementation, EdiabasLoader::EdiabasLib);
        QCOMPARE(
            EdiabasLoader::implementationName(info.implementation), QStringLiteral("ediabaslib"));
        QVERIFY(!info.productName.isEmpty());
        QVERIFY(!info.companyName.isEmpty());
        QVERIFY(!info.legalCopyright.contains(QLatin1String("BMW"), Qt::CaseInsensitive));
    }

    void shippedConfigIsLive()
    {
        const EdiabasLibConfigFile config;
        QVERIFY(config.isAvailable());
        QCOMPARE(config.interfaceType(), EdiabasLibConfigFile::StdObd);
        // The shipped EcuPath is relative: it counts from the running program's folder.
        QCOMPARE(EdiabasApiDetect::readEcuPathForLoadedDll(),
            QDir::cleanPath(
                QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ecu"))));
    }

    void catalogSeesTheSameThroughItsSource()
    {
        EdiabasSetupInstallSource source;
        EdiabasInstallSource::install(&source);
        const EdiabasInstallSource::ModuleInfo info
            = EdiabasInstallSource::instance().currentlyLoaded();
        EdiabasInstallSource::install(nullptr);
        QVERIFY(info.loaded);
        QCOMPARE(info.implementation, EdiabasInstallSource::Implementation::EdiabasLib);
        QCOMPARE(info.fileVersion, QStringLiteral(API64_EXPECTED_VERSION));
        QCOMPARE(info.modulePath, EdiabasLoader::currentlyLoaded().path);
    }
};

QTEST_GUILESS_MAIN(TestEdiabasSetupLive)
#include "tst_ediabassetup_live.moc"
