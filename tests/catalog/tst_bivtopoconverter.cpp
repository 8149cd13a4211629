// Translation texts to gettext .po: the exact file form, the lines that are skipped, escaping, and
// a round trip through Qt's lconvert into a catalogue that QTranslator reads back.

#include "core/appsettings.h"
#include "catalog/bivtopoconverter.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Every conversion result is compared byte for byte with this text, so a changed space or a lost
// final blank line fails all rows of convert(). The X-Qt-Contexts line makes lconvert read msgctxt
// as a Qt context and a comment separated by a bar. The language stays de_DE even where the test
// file is named en_EN.
const QByteArray Header = "msgid \"\"\n"
                          "msgstr \"\"\n"
                          "\"MIME-Version: 1.0\\n\"\n"
                          "\"Project-Id-Version: \\n\"\n"
                          "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                          "\"Content-Transfer-Encoding: 8bit\\n\"\n"
                          "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
                          "\"Language: de_DE\\n\"\n"
                          "\"X-Qt-Contexts: true\\n\"\n"
                          "\n";

// Inserts the three texts verbatim, so the caller passes them already escaped. The bar after the
// context leaves the part behind it empty, and the comment line keeps its trailing space.
QByteArray entry(const QByteArray &context, const QByteArray &key, const QByteArray &translation)
{
    return "# \nmsgctxt \"" + context + "|\"\nmsgid \"" + key + "\"\nmsgstr \"" + translation
        + "\"\n\n";
}

QString lconvertPath()
{
    const QString fromQt
        = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lconvert");
    // The path reported by Qt is taken only if an executable is there. The fallback is returned
    // unchecked, so the caller tests the result again.
    if (QFileInfo(fromQt).isExecutable())
        return fromQt;
    return QStringLiteral("/usr/lib/qt6/bin/lconvert");
}

} // namespace

// All tests share one converter, which has to give the same result whatever it converted before.
// Input and output files live in a folder that each test makes for itself.
class TstBivToPoConverter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void convert_data();
    void convert();
    void missingInputGivesHeaderOnly();
    void unwritableOutputIsLeftAlone();
    void headerAndEntryPieces();
    void roundTripThroughLconvert();

private:
    std::unique_ptr<TestFolder> m_settingsFolder;
    std::unique_ptr<BivToPoConverter> m_converter;
};

void TstBivToPoConverter::initTestCase()
{
    m_settingsFolder = std::make_unique<TestFolder>();
    // The settings path is redirected before the converter is built, so settings used from here on
    // belong to the temporary folder.
    AppSettings::setFilePathForTesting(m_settingsFolder->filePath(QStringLiteral("morva.ini")));
    m_converter = std::make_unique<BivToPoConverter>();
}

void TstBivToPoConverter::cleanupTestCase()
{
    // Taken down in reverse order: the converter goes first, then the redirected path, and the
    // folder it pointed into last.
    m_converter.reset();
    AppSettings::setFilePathForTesting(QString());
    m_settingsFolder.reset();
}

void TstBivToPoConverter::convert_data()
{
    QTest::addColumn<QByteArray>("input");
    // Holds only what must follow Header, so an empty value means that the output is the header
    // alone.
    QTest::addColumn<QByteArray>("entries");

    QTest::newRow("one job name") << QByteArray("STATUS_BLOCK_LESEN\tJOB_S\tBlock lesen\n")
                                  << entry("JOB_S", "STATUS_BLOCK_LESEN", "Block lesen");
    QTest::newRow("empty input") << QByteArray() << QByteArray();
    QTest::newRow("fields after the third ignored, no final line end")
        << QByteArray("RPM\tRES_L\tDrehzahl\textra\tmore") << entry("RES_L", "RPM", "Drehzahl");
    // The empty line and the line with two fields give nothing. Two TABs alone make three empty
    // fields, which is enough for an entry with empty context, key and text.
    QTest::newRow("blank and short lines skipped, two TABs kept")
        << QByteArray("\nONLY\tJOB_S\n\t\t\nK\tJOB_L\tlong text\n")
        << entry("", "", "") + entry("JOB_L", "K", "long text");
    QTest::newRow("quote in translation becomes single quote")
        << QByteArray("SAY\tJOB_S\tsay \"hi\"\n") << entry("JOB_S", "SAY", "say 'hi'");
    // Read without the C++ escapes, the key A"B\C must come out as A\"B\\C. Key and context keep
    // their double quotes behind a backslash, whereas the row above shows the translation losing
    // them to single quotes. Backslashes are doubled in the translation too.
    QTest::newRow("quotes and backslashes escaped in key and context") << QByteArray(
        "A\"B\\C\tRES_\"S\tpath C:\\x\n") << entry("RES_\\\"S", "A\\\"B\\\\C", "path C:\\\\x");
    // The CR must not end up in the translation. The bytes C3 96 are the UTF-8 form of Ö and pass
    // through unescaped.
    QTest::newRow("UTF-8 kept, CR LF line ends")
        << QByteArray("OEL_TEMP\tRES_L\t\xC3\x96ltemperatur\r\nX\tJOB_S\ty\r\n")
        << entry("RES_L", "OEL_TEMP", "\xC3\x96ltemperatur") + entry("JOB_S", "X", "y");
    // If the mark stayed, it would become part of the first key, and a lookup of K would miss.
    QTest::newRow("byte-order mark at the start dropped")
        << QByteArray("\xEF\xBB\xBFK\tJOB_S\tv\n") << entry("JOB_S", "K", "v");
}

void TstBivToPoConverter::convert()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, entries);

    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("translations/jobs_all_en_EN.txt"), input));
    // An earlier, longer output is replaced entirely.
    QVERIFY(folder.write(QStringLiteral("translations/jobs_all_en_EN.po"), QByteArray(5000, 'x')));
    m_converter->convert(folder.filePath(QStringLiteral("translations/jobs_all_en_EN.txt")),
        folder.filePath(QStringLiteral("translations/jobs_all_en_EN.po")));
    QCOMPARE(folder.read(QStringLiteral("translations/jobs_all_en_EN.po")), Header + entries);
}

void TstBivToPoConverter::missingInputGivesHeaderOnly()
{
    TestFolder folder;
    // An input that can't be opened still produces an output file, with no entries in it.
    m_converter->convert(
        folder.filePath(QStringLiteral("missing.txt")), folder.filePath(QStringLiteral("out.po")));
    QCOMPARE(folder.read(QStringLiteral("out.po")), Header);
}

void TstBivToPoConverter::unwritableOutputIsLeftAlone()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("in.txt"), "K\tJOB_S\tv\n"));
    // A directory at the output path can't be opened as a file for writing, which forces the
    // failure without relying on permissions.
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("adir"))));
    m_converter->convert(
        folder.filePath(QStringLiteral("in.txt")), folder.filePath(QStringLiteral("adir")));
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("adir"))).isDir());
    QCOMPARE(folder.read(QStringLiteral("in.txt")), QByteArray("K\tJOB_S\tv\n"));
}

void TstBivToPoConverter::headerAndEntryPieces()
{
    // With a null project name the Project-Id-Version line still appears, with nothing after its
    // space.
    QCOMPARE(m_converter->poHeader(QString()).toUtf8(), Header);
    QVERIFY(m_converter->poHeader(QStringLiteral("morva 2"))
                .contains(QStringLiteral("\"Project-Id-Version: morva 2\\n\"\n")));
    // The arguments are comment, context, key and translation. A line break inside the translation
    // must become a backslash and an n, since a quoted .po string can't run over a line end.
    QCOMPARE(m_converter
                 ->poEntry(QStringLiteral("note"), QStringLiteral("JOB_S"), QStringLiteral("K"),
                     QStringLiteral("line1\nline2"))
                 .toUtf8(),
        QByteArray("# note\nmsgctxt \"JOB_S|\"\nmsgid \"K\"\nmsgstr \"line1\\nline2\"\n\n"));
}

void TstBivToPoConverter::roundTripThroughLconvert()
{
    const QString lconvert = lconvertPath();
    // A missing tool fails the test instead of skipping it, so the round trip can't drop out
    // unnoticed.
    if (!QFileInfo(lconvert).isExecutable())
        QFAIL(qPrintable(QStringLiteral("lconvert not found at %1").arg(lconvert)));

    TestFolder folder;
    // The same key appears under JOB_S and JOB_L to prove that the context keeps them apart. The
    // last line yields an entry with an empty key, which lconvert has to accept beside the
    // header's own empty msgid.
    QVERIFY(folder.write(QStringLiteral("translations/jobs_all_de_DE.txt"),
        "STATUS_BLOCK_LESEN\tJOB_S\tBlock lesen\n"
        "STATUS_BLOCK_LESEN\tJOB_L\tMesswertblock lesen\n"
        "OEL_TEMP\tRES_L\t\xC3\x96ltemperatur\n"
        "SAY\"IT\\\tRES_L\tsay \"it\" C:\\dir\n"
        "EMPTY\tJOB_S\t-\n"
        "\t\t\n"));
    const QString po = folder.filePath(QStringLiteral("translations/jobs_all_de_DE.po"));
    const QString qm = folder.filePath(QStringLiteral("translations/jobs_all_de_DE.qm"));
    m_converter->convert(folder.filePath(QStringLiteral("translations/jobs_all_de_DE.txt")), po);

    QProcess process;
    process.start(lconvert,
        {QStringLiteral("-if"), QStringLiteral("po"), QStringLiteral("-of"), QStringLiteral("qm"),
            QStringLiteral("-i"), po, QStringLiteral("-o"), qm});
    // This is also false when lconvert could not be started, so the exit status is read only after
    // a real run.
    QVERIFY(process.waitForFinished(morvatest::waitBound(60000)));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        process.readAllStandardError().constData());
    const QByteArray diagnostics = process.readAllStandardError();
    QVERIFY2(diagnostics.trimmed().isEmpty(), diagnostics.constData());

    QTranslator translator;
    QVERIFY(translator.load(qm));
    // The lookup uses the bare context without the bar, which works only if lconvert has split
    // msgctxt.
    QCOMPARE(translator.translate("JOB_S", "STATUS_BLOCK_LESEN"), QStringLiteral("Block lesen"));
    QCOMPARE(
        translator.translate("JOB_L", "STATUS_BLOCK_LESEN"), QStringLiteral("Messwertblock lesen"));
    QCOMPARE(translator.translate("RES_L", "OEL_TEMP"), QStringLiteral("\u00D6ltemperatur"));
    // The key comes back with its double quote and backslash intact, while the quotes in the text
    // have become single ones for good.
    QCOMPARE(translator.translate("RES_L", "SAY\"IT\\"), QStringLiteral("say 'it' C:\\dir"));
    QCOMPARE(translator.translate("JOB_S", "EMPTY"), QStringLiteral("-"));
    // QTranslator answers an unknown key with a null string, not with the key itself.
    QCOMPARE(translator.translate("JOB_S", "UNKNOWN"), QString());
}

QTEST_GUILESS_MAIN(TstBivToPoConverter)
#include "tst_bivtopoconverter.moc"
