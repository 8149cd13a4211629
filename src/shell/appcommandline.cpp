/*
 * Turns the argument list into a Request and produces the texts that describe the command line.
 * Parsing, the help, the option list and the description each build a fresh Options, so they work
 * from one set of definitions and share no changing state. The level table likewise feeds the
 * help, the check of a given level and the message for an unknown one. parse reports failure
 * through the request's action and text; it neither prints nor exits.
 */
#include "shell/appcommandline.h"

#include "core/runtimelogcontroller.h"
#include "core/buildinfo.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace {

struct LevelName
{
    const char *name;
    int level;
};

// The order here is the order users see in the help and the error text. Names must be lower case,
// because parse lowers the typed value before looking it up, and a negative level would read as
// unknown.
const LevelName kLevels[]
    = {{"trace", RuntimeLogController::Trace}, {"debug", RuntimeLogController::Debug},
        {"info", RuntimeLogController::Info}, {"warn", RuntimeLogController::Warn},
        {"error", RuntimeLogController::Error}, {"off", RuntimeLogController::Off}};

// Both the option name and the bare word come from this constant, so the two spellings cannot
// drift apart.
const char kSimulation[] = "simulation";
const char kTranslate[] = "translate";

// The parser with every option; the same one reads the arguments and writes the help.
struct Options
{
    QCommandLineParser parser;
    QCommandLineOption help{
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("Show the version and exit.")};
    // The last argument, the value name, is what makes this option take a value; without one the
    // parser itself reports an error.
    QCommandLineOption logLevel{QStringLiteral("log-level"),
        QStringLiteral("Write the program log from <level> up, for every component: %1 (the "
                       "default leaves most components at warn).")
            .arg(AppCommandLine::logLevelNames().join(QStringLiteral(", "))),
        QStringLiteral("level")};
    QCommandLineOption portable{QStringLiteral("portable"),
        QStringLiteral("Keep the settings, the program log and the day databases beside the "
                       "executable instead of the user's folders (as when a morva.ini lies "
                       "there). Refused with status 2 when that folder cannot be written to, "
                       "as an installed program's.")};
    QCommandLineOption simulation{QLatin1String(kSimulation),
        QStringLiteral("Run the queued jobs on simulated results instead of EDIABAS (also the "
                       "bare word \"simulation\").")};
    QCommandLineOption translate{QLatin1String(kTranslate),
        QStringLiteral("Convert the translation sources in translations/ to .po files, print the "
                       "progress and exit: 0 on success, 1 on failure; no window (also the bare "
                       "word \"translate\"). An installed program's shipped sources are "
                       "converted into translations/ of the user's data folder.")};

    // In the order the help, the manual page and the completion list them.
    const QList<const QCommandLineOption *> all{
        &help, &version, &logLevel, &portable, &simulation, &translate};

    Options()
    {
        parser.setApplicationDescription(
            QStringLiteral("Diagnoses BMW vehicles and logs their data through EDIABAS."));
        // Makes "-portable" mean "--portable" instead of a cluster of one-letter options. The
        // price is that "-hv" is an unknown option, not -h with -v.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const QCommandLineOption *option : all)
            parser.addOption(*option);
        // Affects the help text only; parse checks the words itself.
        parser.addPositionalArgument(QStringLiteral("mode"),
            QStringLiteral("\"simulation\" or \"translate\", as the options of the same name."),
            QStringLiteral("[mode]"));
    }
};

} // namespace

AppCommandLine::Request AppCommandLine::parse(const QStringList &arguments)
{
    Options options;
    Request request;
    // An unknown option fails here, before help is looked at, so "--help --bogus" is an Error.
    if (!options.parser.parse(arguments)) {
        request.action = Action::Error;
        request.error = options.parser.errorText();
        return request;
    }
    // Help wins over version, and both win over the checks below: "--help foo" shows the help
    // without complaining about foo.
    if (options.parser.isSet(options.help)) {
        request.action = Action::Help;
        return request;
    }
    if (options.parser.isSet(options.version)) {
        request.action = Action::Version;
        return request;
    }
    // The words do not exclude each other; giving both sets both flags.
    for (const QString &word : options.parser.positionalArguments()) {
        if (word == QLatin1String(kSimulation)) {
            request.simulation = true;
        } else if (word == QLatin1String(kTranslate)) {
            request.translate = true;
        } else {
            request.action = Action::Error;
            request.error = QStringLiteral("Unknown argument '%1'.").arg(word);
            return request;
        }
    }
    request.simulation = request.simulation || options.parser.isSet(options.simulation);
    request.translate = request.translate || options.parser.isSet(options.translate);
    request.portable = options.parser.isSet(options.portable);
    if (options.parser.isSet(options.logLevel)) {
        // " WARN " becomes "warn", and of repeated options the last counts. An empty value is
        // rejected below, so an empty logLevel in a Run request means the option was not given.
        request.logLevel = options.parser.value(options.logLevel).trimmed().toLower();
        if (logLevelValue(request.logLevel) < 0) {
            request.action = Action::Error;
            // Both texts go into one arg call, so a "%2" typed by the user is not itself replaced.
            request.error = QStringLiteral("Unknown log level '%1' (one of %2).")
                                .arg(request.logLevel, logLevelNames().join(QStringLiteral(", ")));
        }
    }
    return request;
}

QString AppCommandLine::helpText(const QString &program)
{
    Options options;
    QString text = options.parser.helpText();
    // The parser names the running process (or a placeholder before there is one); the usage line
    // names the command as it is typed, not the folder it was started from.
    const QString usage = QStringLiteral("Usage: ");
    // For "Usage: /opt/x/morva [options] [mode]" end is 19, so the 12 characters from position 7
    // are replaced, giving "Usage: morva [options] [mode]". Without this marker the text stays as
    // the parser wrote it.
    const qsizetype end = text.indexOf(QStringLiteral(" [options]"));
    const QString name = QFileInfo(program).fileName();
    if (text.startsWith(usage) && end > 0)
        text.replace(usage.size(), end - usage.size(), name.isEmpty() ? program : name);
    return text;
}

QList<AppCommandLine::OptionText> AppCommandLine::optionTexts()
{
    Options options;
    QList<OptionText> texts;
    for (const QCommandLineOption *option : options.all) {
        // Comparing addresses works because the list points at the members of this same Options.
        texts.append({option->names(), option->valueName(),
            option == &options.logLevel ? logLevelNames() : QStringList(), option->description()});
    }
    return texts;
}

QString AppCommandLine::descriptionText()
{
    return Options().parser.applicationDescription();
}

QStringList AppCommandLine::modeWords()
{
    return {QLatin1String(kSimulation), QLatin1String(kTranslate)};
}

QString AppCommandLine::versionText()
{
    return QStringLiteral("Morva 2.0 %1").arg(version());
}

QString AppCommandLine::version()
{
    return QStringLiteral(MORVA_VERSION_TEXT);
}

// The match is exact and case-sensitive, so "WARN" gives -1 unless the caller lowers it first.
int AppCommandLine::logLevelValue(const QString &name)
{
    for (const LevelName &level : kLevels) {
        if (name == QLatin1String(level.name))
            return level.level;
    }
    return -1;
}

QStringList AppCommandLine::logLevelNames()
{
    QStringList names;
    for (const LevelName &level : kLevels)
        names << QLatin1String(level.name);
    return names;
}

int AppCommandLine::exitCode(Action action)
{
    // Having no default lets a compiler warn when a new action is not handled; a value outside the
    // enum counts as an error.
    switch (action) {
    case Action::Run:
    case Action::Help:
    case Action::Version:
        return 0;
    case Action::Error:
        return 2;
    }
    return 2;
}
