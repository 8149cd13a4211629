#pragma once
// The program's command line: what the user asked for (--help, --version, the log level, the
// portable mode and the two modes "simulation" and "translate", as options or as the bare words
// older versions took), read before the application object exists so that --help and --version
// never open a window. Pure functions; any thread.

#include <QString>
#include <QStringList>

class AppCommandLine
{
public:
    enum class Action {
        Run, // start the program (or the translation batch)
        Help, // print the help and leave with 0
        Version, // print the version and leave with 0
        Error // print the error and the help to standard error and leave with 2
    };

    struct Request
    {
        Action action = Action::Run;
        // Error: what was wrong.
        QString error;
        bool simulation = false;
        bool translate = false;
        bool portable = false;
        // The --log-level value, lower case; empty when not given.
        QString logLevel;
    };

    // arguments as the process got them, the program first.
    static Request parse(const QStringList &arguments);

    // The help text, with the usage line for program.
    static QString helpText(const QString &program);
    // One option as the help states it, for the manual page and the shell completion, which are
    // written from the same options as the help.
    struct OptionText
    {
        QStringList names; // without dashes, as the help lists them
        QString valueName; // empty for an option that takes no value
        QStringList values; // the values it takes, when they are few and fixed
        QString description;
    };
    static QList<OptionText> optionTexts();
    // The sentence the help begins with.
    static QString descriptionText();
    // The bare words taken for the modes of the same name.
    static QStringList modeWords();

    // "Morva 2.0 <version>".
    static QString versionText();
    // The version CMake states for the project.
    static QString version();

    // The log4cplus level of a --log-level value (trace, debug, info, warn, error, off), or -1.
    static int logLevelValue(const QString &name);
    static QStringList logLevelNames();

    // The exit code of the actions that end at once (Help, Version: 0; Error: 2).
    static int exitCode(Action action);
};
