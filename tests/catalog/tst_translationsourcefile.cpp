// The translation source file as the viewer reads and writes it: entries, the lines and fields it
// must keep untouched, line endings, and the texts that would break the line format.

#include "testfolder.h"
#include "catalog/translationsourcefile.h"

#include <QDir>
#include <QtTest>

// Qt Test calls each slot ending in _data first, then runs the slot of the same name once for
// every row it added.
class TstTranslationSourceFile : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void roundTripKeepsEverything_data();
    void roundTripKeepsEverything();
    void editChangesOnlyThatField();
    void rejectsFormatBreakingText_data();
    void rejectsFormatBreakingText();
    void unreadableAndUnwritable();
};

void TstTranslationSourceFile::entries_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("translations");

    QTest::newRow("three fields") << QByteArray("KEY1\tRES_L\tSpeed\n") << QStringList{"KEY1"}
                                  << QStringList{"Speed"};
    // The text ends at the third tab: "Speed\textra" is shown as "Speed".
    QTest::newRow("fourth field ignored for display")
        << QByteArray("KEY1\tRES_L\tSpeed\textra\n") << QStringList{"KEY1"} << QStringList{"Speed"};
    // Two tabs are enough for an entry, even with nothing after the second. The expected list
    // holds one empty string and is not itself empty.
    QTest::newRow("empty translation")
        << QByteArray("KEY2\tRES_L\t\n") << QStringList{"KEY2"} << QStringList{""};
    // "only\tone tab" has just two fields, so of the four lines only the one with key A becomes an
    // entry.
    QTest::newRow("remarks and empty lines skipped")
        << QByteArray("# remark\n\nA\tJOB_S\tx\nonly\tone tab\n") << QStringList{"A"}
        << QStringList{"x"};
    // The CR has to go with the line break, or the texts would read "One\r" and "Two\r".
    QTest::newRow("CR LF") << QByteArray("A\tRES_L\tOne\r\nB\tRES_L\tTwo\r\n")
                           << QStringList{"A", "B"} << QStringList{"One", "Two"};
    QTest::newRow("no final line break")
        << QByteArray("A\tRES_L\tOne") << QStringList{"A"} << QStringList{"One"};
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // and the key "A" would become part of it. A mark left in the text would end up at the front
    // of the first key.
    QTest::newRow("UTF-8 with byte-order mark")
        << QByteArray("\xEF\xBB\xBF"
                      "A\tRES_L\t\xC3\x96ltemperatur\n")
        << QStringList{"A"} << QStringList{QString::fromUtf8("\xC3\x96ltemperatur")};
}

void TstTranslationSourceFile::entries()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, translations);

    TranslationSourceFile file;
    // Parses from memory, so no folder is needed here.
    file.parse(content);
    QStringList readKeys, readTranslations;
    for (const TranslationSourceFile::Entry &e : file.entries()) {
        readKeys << e.key;
        readTranslations << e.translation;
    }
    // Compares whole lists, so order and number of entries count as well as their text.
    QCOMPARE(readKeys, keys);
    QCOMPARE(readTranslations, translations);
}

void TstTranslationSourceFile::roundTripKeepsEverything_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("written");

    // One line of each kind: a remark, an empty line, an entry with extra fields, lines with no
    // tab and with one tab, and an entry without text. Lines that are not entries must be written
    // back too.
    const QByteArray mixed = "# Translations of result names\n"
                             "\n"
                             "STAT_A\tRES_L\tEngine speed\tchecked 2024\tby JS\n"
                             "remark without tabs\n"
                             "one\ttab only\n"
                             "KEY2\tRES_L\t\n"
                             "IDENT\tJOB_S\tIdentification\n";
    QTest::newRow("remarks, extra fields, empty translation") << mixed << mixed;
    QTest::newRow("CR LF comes back as LF")
        << QByteArray("# r\r\nA\tRES_L\tOne\tx\r\n") << QByteArray("# r\nA\tRES_L\tOne\tx\n");
    QTest::newRow("final line break added")
        << QByteArray("A\tRES_L\tOne") << QByteArray("A\tRES_L\tOne\n");
    QTest::newRow("byte-order mark not written") << QByteArray("\xEF\xBB\xBF"
                                                               "A\tRES_L\tOne\n")
                                                 << QByteArray("A\tRES_L\tOne\n");
}

void TstTranslationSourceFile::roundTripKeepsEverything()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, written);

    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("jobs_all_en_EN.txt"), content));
    TranslationSourceFile file;
    QString error;
    QVERIFY2(file.read(folder.filePath(QStringLiteral("jobs_all_en_EN.txt")), &error),
        qPrintable(error));
    // Writes over the file just read, as a save does, so the comparison below sees what replaced
    // it.
    QVERIFY2(file.write(folder.filePath(QStringLiteral("jobs_all_en_EN.txt")), &error),
        qPrintable(error));
    QCOMPARE(folder.read(QStringLiteral("jobs_all_en_EN.txt")), written);
}

void TstTranslationSourceFile::editChangesOnlyThatField()
{
    TranslationSourceFile file;
    file.parse("# keep me\nA\tRES_L\tOne\tnote\nB\tRES_L\tTwo\textra1\textra2\n\n");
    // The index counts entries, not lines: the remark is skipped, so A is 0 and B, on the third
    // line, is 1.
    QVERIFY(file.setTranslation(1, QString::fromUtf8("Zw\xC3\xB6lf \"quoted\"")));
    // Quotes go out unescaped, and the empty line at the end stays.
    QCOMPARE(file.toText(),
        QByteArray("# keep me\nA\tRES_L\tOne\tnote\nB\tRES_L\tZw\xC3\xB6lf "
                   "\"quoted\"\textra1\textra2\n\n"));
    // With two entries only 0 and 1 are valid; any other index is refused with false.
    QVERIFY(!file.setTranslation(2, QStringLiteral("out of range")));
    QVERIFY(!file.setTranslation(-1, QStringLiteral("out of range")));
}

void TstTranslationSourceFile::rejectsFormatBreakingText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << QStringLiteral("Engine speed") << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("TAB") << QStringLiteral("Engine\tspeed") << false;
    QTest::newRow("LF") << QStringLiteral("Engine\nspeed") << false;
    QTest::newRow("CR") << QStringLiteral("Engine\rspeed") << false;
    // Line breaks at the end are refused, not trimmed off.
    QTest::newRow("CR LF at end") << QStringLiteral("Engine speed\r\n") << false;
    // U+2029 also separates lines of text, yet a check for TAB, LF and CR alone would let it
    // through.
    QTest::newRow("paragraph separator") << QString(QChar(0x2029)) << false;
}

void TstTranslationSourceFile::rejectsFormatBreakingText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(TranslationSourceFile::isValidField(text), valid);

    TranslationSourceFile file;
    file.parse("A\tRES_L\tOne\tx\n");
    // setTranslation() must accept exactly what isValidField() accepts.
    QCOMPARE(file.setTranslation(0, text), valid);
    const QByteArray written = file.toText();
    // Whatever text was tried, the file still has one line of four fields, which means one line
    // break and three tabs.
    QCOMPARE(written.count('\n'), 1);
    QCOMPARE(written.count('\t'), 3);
    if (!valid)
        QCOMPARE(written, QByteArray("A\tRES_L\tOne\tx\n"));
}

void TstTranslationSourceFile::unreadableAndUnwritable()
{
    TestFolder folder;
    TranslationSourceFile file;
    QString error;
    QVERIFY(!file.read(folder.filePath(QStringLiteral("missing.txt")), &error));
    QVERIFY(!error.isEmpty());
    // A failed read leaves no entries behind.
    QCOMPARE(file.entryCount(), 0);

    // A folder where the file should be cannot be replaced, whoever runs the test.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken.txt")));
    file.parse("A\tRES_L\tOne\n");
    // Still holds the message of the failed read, which would let the check after the write pass
    // without a new one.
    error.clear();
    QVERIFY(!file.write(folder.filePath(QStringLiteral("taken.txt")), &error));
    QVERIFY(!error.isEmpty());
    // The failed write must leave what stands at the target as it was.
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("taken.txt"))).isDir());
}

// Only file and text code runs here, so the test needs no GUI application and no display.
QTEST_GUILESS_MAIN(TstTranslationSourceFile)
#include "tst_translationsourcefile.moc"
