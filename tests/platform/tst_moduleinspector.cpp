// The module inspector on this process and on real files: a library mapped under a file name in
// other letters is found with its own path, and the version resource is read from the EDIABAS
// stand-in's file without loading it. The look-ups in a version block are checked on texts.

#include "platform/dynamiclibrary.h"
#include "platform/moduleinspector.h"
#include "platform/versionresource.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

QString standInPath()
{
    return QDir(qEnvironmentVariable("MORVA_BIN_DIR"))
        .filePath(QStringLiteral("ediabaslib/libapi64.so"));
}

} // namespace

class TestModuleInspector : public QObject
{
    Q_OBJECT

private slots:
    void versionBlockOfTheStandIn()
    {
        QByteArray block;
        QVERIFY(platform::ModuleInspector::instance().readVersionBlock(standInPath(), &block));
        QString description;
        QVERIFY(platform::VersionResource::stringValue(
            block, "\\StringFileInfo\\040904b0\\FileDescription", &description));
        QVERIFY2(description.contains(QLatin1String("EdiabasLib")), qPrintable(description));
        quint32 high = 0;
        quint32 low = 0;
        QVERIFY(platform::VersionResource::fixedFileVersion(block, &high, &low));
        QCOMPARE(QStringLiteral("%1.%2.%3.%4")
                     .arg(high >> 16)
                     .arg(high & 0xFFFF)
                     .arg(low >> 16)
                     .arg(low & 0xFFFF),
            QStringLiteral(API64_EXPECTED_VERSION));
        // Reading the file did not map it.
        QVERIFY(!platform::ModuleInspector::instance()
                     .findMapped(QStringLiteral("libapi64.so"))
                     .mapped);
    }

    void filesWithoutVersionResource()
    {
        QTemporaryDir dir;
        QFile text(dir.filePath("notes.so"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not an ELF file");
        text.close();
        QFile truncated(dir.filePath("truncated.so"));
        QVERIFY(truncated.open(QIODevice::WriteOnly));
        QFile standIn(standInPath());
        QVERIFY(standIn.open(QIODevice::ReadOnly));
        truncated.write(standIn.read(200));
        truncated.close();

        const platform::ModuleInspector &inspector = platform::ModuleInspector::instance();
        QByteArray block("untouched");
        QVERIFY(!inspector.readVersionBlock(dir.filePath("notes.so"), &block));
        QVERIFY(!inspector.readVersionBlock(dir.filePath("truncated.so"), &block));
        QVERIFY(!inspector.readVersionBlock(dir.filePath("missing.so"), &block));
        // An ELF file without the section: this test program.
        QVERIFY(!inspector.readVersionBlock(QCoreApplication::applicationFilePath(), &block));
        QCOMPARE(block, QByteArray("untouched"));
    }

    void mappedLibraryFoundWithoutRegardToCase()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("libAPI64.so"));
        QVERIFY(QFile::copy(standInPath(), copy));
        const platform::ModuleInspector &inspector = platform::ModuleInspector::instance();
        QVERIFY(!inspector.findMapped(QStringLiteral("libapi64.so")).mapped);

        platform::DynamicLibrary library;
        QString error;
        QVERIFY2(library.load(copy, &error), qPrintable(error));
        const platform::ModuleInspector::MappedModule module
            = inspector.findMapped(QStringLiteral("libapi64.so"));
        QVERIFY(module.mapped);
        QCOMPARE(module.filePath, QDir::cleanPath(copy));
        QVERIFY(!inspector.findMapped(QStringLiteral("api64.so")).mapped);
    }

    void installedInspectorIsUsed()
    {
        struct Fixed : platform::ModuleInspector
        {
            MappedModule findMapped(const QString &) const override
            {
                return MappedModule{true, "/x/libapi64.so", 0};
            }
        } fixed;
        platform::ModuleInspector::install(&fixed);
        QCOMPARE(platform::ModuleInspector::instance().findMapped("anything").filePath,
            QStringLiteral("/x/libapi64.so"));
        platform::ModuleInspector::install(nullptr);
        QVERIFY(!platform::ModuleInspector::instance().findMapped("anything").mapped);
    }

    void translationTable_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QList<int>>("words");
        QTest::newRow("two pairs") << QByteArray("\\VarFileInfo\\Translation=0407 04E4 0409 04b0\n")
                                   << QList<int>{0x0407, 0x04E4, 0x0409, 0x04B0};
        QTest::newRow("one word") << QByteArray("\\VarFileInfo\\Translation=0409")
                                  << QList<int>{0x0409};
        QTest::newRow("stops at a bad word")
            << QByteArray("\\VarFileInfo\\Translation=0409 4b0 0409") << QList<int>{0x0409};
        QTest::newRow("absent") << QByteArray("\\=1.0.0.0\n") << QList<int>{};
    }

    void translationTable()
    {
        QFETCH(QByteArray, block);
        QFETCH(QList<int>, words);
        const QByteArray table = platform::VersionResource::translationTable(block);
        QCOMPARE(table.size(), words.size() * 2);
        for (int i = 0; i < words.size(); ++i) {
            quint16 word = 0;
            std::memcpy(&word, table.constData() + 2 * i, 2);
            QCOMPARE(int(word), words.at(i));
        }
    }

    void stringValues()
    {
        const QByteArray block("\\StringFileInfo\\040904b0\\ProductName=  A = B  \r\n"
                               "\\StringFileInfo\\040904B0\\CompanyName=\n");
        QString value;
        QVERIFY(platform::VersionResource::stringValue(
            block, "\\stringfileinfo\\040904B0\\productname", &value));
        QCOMPARE(value, QStringLiteral("  A = B  "));
        QVERIFY(platform::VersionResource::stringValue(
            block, "\\StringFileInfo\\040904b0\\CompanyName", &value));
        QVERIFY(value.isEmpty());
        QVERIFY(!platform::VersionResource::stringValue(
            block, "\\StringFileInfo\\040904b0\\LegalCopyright", &value));
    }
};

QTEST_GUILESS_MAIN(TestModuleInspector)
#include "tst_moduleinspector.moc"
