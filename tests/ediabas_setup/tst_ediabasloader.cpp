// The loaded-library report on a fake module inspector: what is reported when nothing or a
// nameless module is mapped, how the version resource is read (first translation only, trimmed
// texts, the four version numbers) and the order of the classification rules.

#include "ediabas_setup/ediabasloader.h"
#include "fakemoduleinspector.h"
#include "logcapture.h"

#include <QtTest>

namespace {

// The capital A differs from the name the loader asks for, libapi64.so, so a report that echoed
// the question instead of the mapped file's path would fail the comparison.
const QString LibraryPath = QStringLiteral("/opt/ediabas/bin/libApi64.so");

// Builds the fake's version resource: one path=value per line, with the path written as in a
// version query. The result is non-null even for an empty text, which matters because a null array
// stands for a file without a version resource.
QByteArray block(const char *text)
{
    return QByteArray(text);
}

} // namespace

class TestEdiabasLoader : public QObject
{
    Q_OBJECT

private slots:
    void nothingMapped()
    {
        // The loader takes no inspector as argument, so the fake works by being alive: it has to
        // be set up before currentlyLoaded() and outlive the call.
        FakeModuleInspector inspector;
        inspector.setNothingMapped();
        // Capturing from trace level up and comparing the whole list below means that one extra
        // line fails the test; the level prefix pins the severity too.
        LogCapture log(QStringLiteral("ediabas"), {log4cplus::TRACE_LOG_LEVEL, true, true});

        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(!info.loaded);
        QVERIFY(info.path.isEmpty());
        QVERIFY(
            info.fileVersion.isEmpty() && info.companyName.isEmpty() && info.productName.isEmpty());
        QCOMPARE(info.implementation, EdiabasLoader::Unknown);
        QCOMPARE(log.lines(),
            QStringList{"DEBUG currentlyLoaded: dl_iterate_phdr(libapi64.so) returned null"});
        // The library is looked up under the name the API client loads.
        QCOMPARE(inspector.askedNames(), QStringList{"libapi64.so"});
    }

    void fileNameNotObtained()
    {
        FakeModuleInspector inspector;
        // The 13 is just a value to follow: it has to come back as errno=13 in the warning. A
        // module whose path cannot be read is reported as not loaded, at WARN where the plain
        // absence of the library is DEBUG.
        inspector.setFileNameFailure(13);
        LogCapture log(QStringLiteral("ediabas"), {log4cplus::TRACE_LOG_LEVEL, true, true});

        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(!info.loaded);
        QVERIFY(info.path.isEmpty());
        QCOMPARE(log.lines(),
            QStringList{"WARN currentlyLoaded: dl_iterate_phdr path failed, errno=13"});
    }

    void reportOfMappedLibrary()
    {
        FakeModuleInspector inspector;
        inspector.setMapped(LibraryPath,
            block("\\=7.3.0.12\n\\VarFileInfo\\Translation=0409 04b0\n"
                  "\\StringFileInfo\\040904b0\\CompanyName=Softing AG\n"
                  "\\StringFileInfo\\040904b0\\FileDescription=EDIABAS API\n"
                  "\\StringFileInfo\\040904b0\\LegalCopyright=(c) BMW AG\n"
                  "\\StringFileInfo\\040904b0\\ProductName=EDIABAS\n"));
        LogCapture log(QStringLiteral("ediabas"), {log4cplus::TRACE_LOG_LEVEL, true, true});

        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(info.loaded);
        QCOMPARE(info.path, LibraryPath); // the capital letters of the file name are kept
        QCOMPARE(info.fileVersion, QStringLiteral("7.3.0.12"));
        QCOMPARE(info.companyName, QStringLiteral("Softing AG"));
        QCOMPARE(info.fileDescription, QStringLiteral("EDIABAS API"));
        QCOMPARE(info.legalCopyright, QStringLiteral("(c) BMW AG"));
        QCOMPARE(info.productName, QStringLiteral("EDIABAS"));
        QCOMPARE(info.implementation, EdiabasLoader::Bmw);
        QCOMPARE(log.lines(),
            (QStringList{"DEBUG currentlyLoaded: libapi64.so at " + LibraryPath,
                "DEBUG currentlyLoaded: version=7.3.0.12, product=EDIABAS, company=Softing AG, "
                "implementation=bmw"}));
    }

    void versionResource_data()
    {
        QTest::addColumn<QByteArray>("block"); // null: the file has no version resource
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QStringList>("texts"); // company, description, copyright, product

        const QStringList none{"", "", "", ""};
        QTest::newRow("no version resource") << QByteArray() << "" << none;
        QTest::newRow("fixed version only") << block("\\=7.3.0.12\n") << "7.3.0.12" << none;
        QTest::newRow("largest numbers")
            << block("\\=65535.0.1.65535\n") << "65535.0.1.65535" << none;
        // Three numbers instead of four give an empty version, yet the library still counts as
        // loaded.
        QTest::newRow("malformed fixed version") << block("\\=1.2.3\n") << "" << none;
        // One translation takes two 16-bit words, and 0409 is only the first. No key can be
        // formed, so the company X stays unread although its key exists; the fixed version does
        // not depend on the translation and is still reported.
        QTest::newRow("translation shorter than 4 bytes") << block(
            "\\=1.0.0.0\n\\VarFileInfo\\Translation=0409\n\\StringFileInfo\\040904b0\\CompanyName="
            "X\n") << "1.0.0.0" << none;
        // The first pair gives the key 040704e4 and so Erste. The product name exists just under
        // 040904b0 and stays empty: a missing text is not searched for under the next pair.
        QTest::newRow("first translation only")
            << block("\\VarFileInfo\\Translation=0407 04e4 0409 04b0\n"
                     "\\StringFileInfo\\040704e4\\CompanyName=Erste\n"
                     "\\StringFileInfo\\040904b0\\CompanyName=Second\n"
                     "\\StringFileInfo\\040904b0\\ProductName=only under the second pair\n")
            << "" << QStringList{"Erste", "", "", ""};
        QTest::newRow("texts trimmed, hex digits in either case")
            << block("\\VarFileInfo\\Translation=040C 04E4\n"
                     "\\StringFileInfo\\040c04e4\\CompanyName=  Acme  \n"
                     "\\StringFileInfo\\040C04E4\\FileDescription=\tAPI\t\n"
                     "\\StringFileInfo\\040c04e4\\LegalCopyright=   \n"
                     "\\StringFileInfo\\040c04e4\\ProductName= P = Q \n")
            << "" << QStringList{"Acme", "API", "", "P = Q"};
    }

    void versionResource()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, fileVersion);
        QFETCH(QStringList, texts);
        FakeModuleInspector inspector;
        inspector.setMapped(LibraryPath, block);

        const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
        QVERIFY(info.loaded);
        QCOMPARE(info.path, LibraryPath);
        QCOMPARE(info.fileVersion, fileVersion);
        QCOMPARE((QStringList{info.companyName, info.fileDescription, info.legalCopyright,
                     info.productName}),
            texts);
    }

    // readVersionInfo() fills a structure passed in by reference and leaves a field alone when the
    // resource has no such text. A caller reusing a structure would therefore keep texts of the
    // earlier library.
    void readVersionInfoKeepsWhatItDoesNotFind()
    {
        FakeModuleInspector inspector;
        inspector.setMapped(LibraryPath, block("\\=2.0.0.1\n"));
        EdiabasLoader::ModuleInfo info;
        info.companyName = QStringLiteral("kept");
        EdiabasLoader::readVersionInfo(LibraryPath, info);
        QCOMPARE(info.fileVersion, QStringLiteral("2.0.0.1"));
        QCOMPARE(info.companyName, QStringLiteral("kept"));
    }

    void classification_data()
    {
        QTest::addColumn<QString>("legalCopyright");
        QTest::addColumn<QString>("fileDescription");
        QTest::addColumn<QString>("companyName");
        QTest::addColumn<int>("expected");

        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << int(EdiabasLoader::Unknown);
        // The description is tested first, so ediabaslib there wins even with BMW in both other
        // texts.
        QTest::newRow("EdiabasLib description beats BMW copyright")
            << "Copyright BMW AG"
            << "ediabaslib api"
            << "BMW AG" << int(EdiabasLoader::EdiabasLib);
        QTest::newRow("BMW company in lower case") << ""
                                                   << ""
                                                   << "bmw group" << int(EdiabasLoader::Bmw);
        QTest::newRow("BMW in copyright") << "(C) BMW AG 2020"
                                          << "API"
                                          << "" << int(EdiabasLoader::Bmw);
        QTest::newRow("Softing in copyright alone") << "softing AG"
                                                    << ""
                                                    << "" << int(EdiabasLoader::Bmw);
        QTest::newRow("Softing in company only") << ""
                                                 << ""
                                                 << "Softing AG" << int(EdiabasLoader::Unknown);
        QTest::newRow("EdiabasLib elsewhere than the description")
            << "EdiabasLib authors"
            << "API"
            << "EdiabasLib" << int(EdiabasLoader::Unknown);
    }

    void classification()
    {
        QFETCH(QString, legalCopyright);
        QFETCH(QString, fileDescription);
        QFETCH(QString, companyName);
        QFETCH(int, expected);
        QCOMPARE(int(EdiabasLoader::classifyImplementation(
                     legalCopyright, fileDescription, companyName)),
            expected);
    }

    void implementationNames()
    {
        QCOMPARE(EdiabasLoader::implementationName(0), QStringLiteral("unknown"));
        QCOMPARE(EdiabasLoader::implementationName(1), QStringLiteral("bmw"));
        QCOMPARE(EdiabasLoader::implementationName(2), QStringLiteral("ediabaslib"));
        // 3 and -1 lie just outside the known numbers 0 to 2 and fall back to unknown, so a stray
        // value still yields a usable name.
        QCOMPARE(EdiabasLoader::implementationName(3), QStringLiteral("unknown"));
        QCOMPARE(EdiabasLoader::implementationName(-1), QStringLiteral("unknown"));
    }
};

QTEST_GUILESS_MAIN(TestEdiabasLoader)
#include "tst_ediabasloader.moc"
