// Text from outside as it goes into the program log: whatever it holds, it stays on its own line.
// A component's logger is linked to the loggers above it from the start, so that none of its links
// is rewritten later while another thread logs through it.

#include "core/morvalog.h"

#include <QtTest>

class tst_MorvaLog : public QObject
{
    Q_OBJECT

private slots:
    void escapeForLog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain name") << "MSD80"
                                    << "MSD80";
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("forged line") << "MSD80\nFORGED LOG LINE level=ERROR"
                                     << "MSD80\\nFORGED LOG LINE level=ERROR";
        QTest::newRow("carriage return and tab") << "a\r\nb\tc"
                                                 << "a\\r\\nb\\tc";
        QTest::newRow("other controls") << QString::fromLatin1("nul\0esc\x1b bel\x07 del\x7f", 18)
                                        << "nul\\x00esc\\x1b bel\\x07 del\\x7f";
        QTest::newRow("C1 next line") << QString(QChar(0x85)) + "x"
                                      << "\\x85x";
        QTest::newRow("Unicode separators")
            << QString(QChar(0x2028)) + QChar(0x2029) << "\\u2028\\u2029";
        QTest::newRow("backslash and path kept") << "C:\\scripts\\n.js"
                                                 << "C:\\scripts\\n.js";
        QTest::newRow("letters beyond ASCII kept")
            << QString::fromUtf8("Größe 名前 €") << QString::fromUtf8("Größe 名前 €");
    }
    void escapeForLog()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(morva::escapeForLog(text), logged);
    }

    void loggersAboveAreMadeFirst_data()
    {
        QTest::addColumn<bool>("byQString");
        QTest::newRow("name as text") << false;
        QTest::newRow("name as QString") << true;
    }
    // Nothing above the name exists yet: log4cplus alone would link the logger to the root and
    // rewrite that link when a logger above it is made.
    void loggersAboveAreMadeFirst()
    {
        QFETCH(bool, byQString);
        const std::string top = byQString ? "aboveq" : "abovec";
        const std::string name = top + ".middle.leaf";
        QVERIFY(!log4cplus::Logger::exists(top));
        const log4cplus::Logger made
            = byQString ? morva::logger(QString::fromStdString(name)) : morva::logger(name.c_str());
        QCOMPARE(made.getName(), name);
        const log4cplus::Logger parent = made.getParent();
        QCOMPARE(parent.getName(), top + ".middle");
        QCOMPARE(parent.getParent().getName(), top);
        // Asking for a logger above again changes no link.
        morva::logger(top.c_str());
        QCOMPARE(made.getParent().getName(), top + ".middle");
    }
};

QTEST_GUILESS_MAIN(tst_MorvaLog)
#include "tst_morvalog.moc"
