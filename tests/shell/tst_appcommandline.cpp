// The program's command line as read before the application starts: which action each command
// line asks for, the modes and options it sets, and the help that lists every option.

#include "core/buildinfo.h"
#include "shell/appcommandline.h"

#include <QtTest>

using Action = AppCommandLine::Action;
// QTest columns and QFETCH pass values through the meta-type system, which has to know the enum.
// The macro specialises a template and so stands outside the class, at global scope.
Q_DECLARE_METATYPE(AppCommandLine::Action)

class TestAppCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // The modes and the log level are compared only in rows that ask for Run. In the Help, Version
    // and Error rows those columns are mere fillers, while action and error are compared in each
    // row.
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after the program
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("simulation");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<bool>("portable");
        QTest::addColumn<QString>("logLevel");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << Action::Run << false << false << false << ""
                                 << "";
        QTest::newRow("--help") << QStringList{"--help"} << Action::Help << false << false << false
                                << ""
                                << "";
        // An option before -h does not keep the help from being the answer.
        QTest::newRow("-h among others")
            << QStringList{"--portable", "-h"} << Action::Help << false << false << false << ""
            << "";
        QTest::newRow("--version")
            << QStringList{"--version"} << Action::Version << false << false << false << ""
            << "";
        QTest::newRow("-v") << QStringList{"-v"} << Action::Version << false << false << false << ""
                            << "";
        QTest::newRow("bare simulation")
            << QStringList{"simulation"} << Action::Run << true << false << false << ""
            << "";
        QTest::newRow("--simulation")
            << QStringList{"--simulation"} << Action::Run << true << false << false << ""
            << "";
        QTest::newRow("bare translate")
            << QStringList{"translate"} << Action::Run << false << true << false << ""
            << "";
        // A bare word and an option can be mixed, and the two modes do not exclude each other.
        QTest::newRow("--translate with simulation") << QStringList{"simulation", "--translate"}
                                                     << Action::Run << true << true << false << ""
                                                     << "";
        QTest::newRow("--portable")
            << QStringList{"--portable"} << Action::Run << false << false << true << ""
            << "";
        QTest::newRow("--log-level debug") << QStringList{"--log-level", "debug"} << Action::Run
                                           << false << false << false << "debug"
                                           << "";
        // The value may also follow an equals sign, and it is turned to lower case: INFO is
        // returned as info.
        QTest::newRow("--log-level=INFO")
            << QStringList{"--log-level=INFO"} << Action::Run << false << false << false << "info"
            << "";
        // The message names an unknown option without its dashes, while the one for a missing
        // value keeps them.
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << Action::Error << false << false << false << ""
            << "Unknown option 'bogus'.";
        QTest::newRow("unknown word")
            << QStringList{"simulate"} << Action::Error << false << false << false << ""
            << "Unknown argument 'simulate'.";
        QTest::newRow("translate is case sensitive")
            << QStringList{"Translate"} << Action::Error << false << false << false << ""
            << "Unknown argument 'Translate'.";
        QTest::newRow("log level missing")
            << QStringList{"--log-level"} << Action::Error << false << false << false << ""
            << "Missing value after '--log-level'.";
        // The value counts as given, so the message differs from the one for a missing value and
        // lists the levels that are accepted.
        QTest::newRow("log level unknown")
            << QStringList{"--log-level", "loud"} << Action::Error << false << false << false
            << "loud"
            << "Unknown log level 'loud' (one of trace, debug, info, warn, error, off).";
    }

    // Calls the parser with a plain list of strings, so no application object has to be made for
    // each command line.
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        QFETCH(bool, simulation);
        QFETCH(bool, translate);
        QFETCH(bool, portable);
        QFETCH(QString, logLevel);
        QFETCH(QString, error);
        // The program's name goes first, as in a real argument list; the parser must not take it
        // for a mode or an unknown word.
        const AppCommandLine::Request request
            = AppCommandLine::parse(QStringList{QStringLiteral("morva")} + arguments);
        QCOMPARE(request.action, action);
        QCOMPARE(request.error, error);
        // A wrong command line ends with status 2, which a script can tell from the 0 checked
        // below for a normal run.
        if (action == Action::Error)
            QCOMPARE(AppCommandLine::exitCode(action), 2);
        // What the other fields hold is left open for an action that does not start the program.
        if (action != Action::Run)
            return;
        QCOMPARE(request.simulation, simulation);
        QCOMPARE(request.translate, translate);
        QCOMPARE(request.portable, portable);
        QCOMPARE(request.logLevel, logLevel);
        QCOMPARE(AppCommandLine::exitCode(action), 0);
    }

    // Only the last part of the path appears in the usage line: /usr/bin/morva becomes morva.
    void helpNamesEveryOption()
    {
        // Started by its full path, the program still names itself as it is typed.
        const QString help = AppCommandLine::helpText(QStringLiteral("/usr/bin/morva"));
        QVERIFY2(help.startsWith(QStringLiteral("Usage: morva [options] [mode]")),
            qPrintable(help));
        // A new option has to be added to this list by hand. The option is passed as the failure
        // message too, so a failing run names the one that is absent from the help.
        for (const char *option : {"--help", "--version", "--log-level <level>", "--portable",
                 "--simulation", "--translate", "\"simulation\" or \"translate\""})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    // MORVA_VERSION_TEXT is a string literal that the compiler joins to the text before it, so
    // both functions are held to the one build constant.
    void oneVersion()
    {
        QCOMPARE(AppCommandLine::version(), QStringLiteral(MORVA_VERSION_TEXT));
        QCOMPARE(AppCommandLine::versionText(), QStringLiteral("Morva 2.0 " MORVA_VERSION_TEXT));
    }
};

// Nothing here needs a window or a display, so a core application is enough.
QTEST_GUILESS_MAIN(TestAppCommandLine)
#include "tst_appcommandline.moc"
