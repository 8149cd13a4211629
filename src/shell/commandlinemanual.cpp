/*
 * Builds two texts from the option table of AppCommandLine: a manual page in roff and a completion
 * script for bash. Options, mode words and the main exit codes are asked from AppCommandLine while
 * the text is made, whereas the sections on files and environment variables are written out here.
 * The manual page is gathered line by line and joined at the end, since roff reads a request only
 * at the start of a line. Variable text is escaped first and wrapped in font marks such as \fB
 * afterwards; the other way round the marks themselves would be escaped and printed.
 */
#include "shell/commandlinemanual.h"

#include "shell/appcommandline.h"

#include <QStringList>

namespace {

// Text for roff: a backslash is printed by \e, a dash that belongs to an option by \-, and a line
// that begins with a control character by a leading zero-width \&.
QString roffText(QString text)
{
    // Backslashes have to go first: the next replacement adds backslashes of its own, which this
    // one would then turn into \e. In this order a\b-c becomes a\eb\-c.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // roff takes a line that starts with a dot or an apostrophe as a request and would not print
    // it. Only the start of the whole text is tested, so the guard covers one output line: ".ini
    // files" becomes "\&.ini files".
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QStringLiteral("\\&"));
    // The result is no longer plain text; passing it through here again would turn its new
    // backslashes into \e.
    return text;
}

// "-h" for a one-letter name, "--help" for a word, as the help writes them.
QString dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

// Sections appear on the page in the order in which they are appended here. Lines that begin with
// a dot are roff requests and must each stay a list entry of their own.
QString CommandLineManual::manPage(const QString &date)
{
    QStringList lines;
    // The title line: name, section 1, date, source and the name of the manual. The date goes in
    // unescaped between quotes, so it must hold no double quote. Both values are filled in by one
    // arg call, so a percent sign in the date cannot be taken for the second place marker.
    lines << QStringLiteral(".TH MORVA 1 \"%1\" \"%2\" \"User Commands\"")
                 .arg(date, roffText(AppCommandLine::versionText()));
    // Tools that index manual pages read this section and expect the name, an escaped dash and a
    // short description on one line. The text is already roff and so does not go through roffText.
    lines << QStringLiteral(".SH NAME")
          << QStringLiteral("morva \\- diagnose BMW vehicles and log their data through EDIABAS");
    // \fI switches to italics and \fR back to the upright font; a missing \fR would let the
    // italics run on into the following text.
    lines << QStringLiteral(".SH SYNOPSIS") << QStringLiteral(".B morva")
          << QStringLiteral("[\\fIoptions\\fR] [\\fImode\\fR]");
    // The .PP request separates the two texts; without it roff would fill them into one paragraph,
    // as it ignores single line ends.
    lines
        << QStringLiteral(".SH DESCRIPTION") << roffText(AppCommandLine::descriptionText())
        << QStringLiteral(".PP")
        << roffText(QStringLiteral(
               "A workbench that runs EDIABAS diagnostic jobs on a car's control units, plots and "
               "logs their results, and serves them to browser pages, scripts and AI assistants. "
               "Without the EDIABAS of the car's maker it runs its own stand-in over the sample "
               "control units it ships, so that every window can be tried without a car."));
    lines << QStringLiteral(".SH OPTIONS");
    // Each option becomes a .TP block: roff takes the one line after .TP as the hanging tag and
    // what follows as its indented description. The names and the value therefore have to be put
    // together into a single line first.
    for (const AppCommandLine::OptionText &option : AppCommandLine::optionTexts()) {
        QStringList names;
        // Escaping comes before the font marks: "help" gets its dashes, then turns into \-\-help,
        // and only then is set in bold as \fB\-\-help\fR.
        for (const QString &name : option.names)
            names << QStringLiteral("\\fB%1\\fR").arg(roffText(dashed(name)));
        QString head = names.join(QStringLiteral(", "));
        // A flag without a value has an empty value name and ends after its names. An option
        // log-level with the value name "level" reads \fB\-\-log\-level\fR \fIlevel\fR.
        if (!option.valueName.isEmpty())
            head += QStringLiteral(" \\fI%1\\fR").arg(roffText(option.valueName));
        lines << QStringLiteral(".TP") << head << roffText(option.description);
    }
    lines << QStringLiteral(".SH MODES");
    // A mode word is explained by the long option it stands for: a word "translate" gets the text
    // "As --translate.", with the option in bold.
    for (const QString &word : AppCommandLine::modeWords()) {
        lines << QStringLiteral(".TP") << QStringLiteral("\\fB%1\\fR").arg(roffText(word))
              << QStringLiteral("As \\fB%1\\fR.").arg(roffText(dashed(word)));
    }
    // The codes for help and for an unreadable command line come from exitCode, so the page
    // follows a change there. The 1 of the translate mode is plain text and has to be kept in step
    // by hand. The numbers are filled in before the text is escaped.
    lines << QStringLiteral(".SH EXIT STATUS")
          << roffText(QStringLiteral("%1 when the program ends normally or after the help or the "
                                     "version; %2 when the command line cannot be read, with the "
                                     "error and the help on standard error. The translate mode "
                                     "ends with 1 when a conversion fails.")
                          .arg(AppCommandLine::exitCode(AppCommandLine::Action::Help))
                          .arg(AppCommandLine::exitCode(AppCommandLine::Action::Error)));
    // Each entry: the path (bold for a file, italic parts for what varies) and what it holds.
    const auto entry = [&lines](const QString &path, const QString &text) {
        // The list is captured by reference, so each call appends to the page at once and the
        // order of the calls is the order on the page. Paths are escaped too: morva-outside
        // becomes morva\-outside.
        lines << QStringLiteral(".TP") << QStringLiteral("\\fI%1\\fR").arg(roffText(path))
              << roffText(text);
    };
    lines << QStringLiteral(".SH FILES");
    entry(QStringLiteral("$XDG_CONFIG_HOME/morva/morva.ini"),
        QStringLiteral("The settings (~/.config/morva/morva.ini when XDG_CONFIG_HOME is not set)."));
    entry(QStringLiteral("$XDG_CONFIG_HOME/morva/secrets.json"),
        QStringLiteral("Tokens, keys and passwords, readable only by the user, when no desktop "
                       "keyring answers; with a keyring they are kept there and never in a file."));
    entry(QStringLiteral("$XDG_CONFIG_HOME/morva/dashboards/"),
        QStringLiteral("One file of each dashboard, and which one was shown last."));
    entry(QStringLiteral("$XDG_STATE_HOME/morva/morva.log"),
        QStringLiteral("The program log (~/.local/state/morva/ when XDG_STATE_HOME is not set), with "
                       "the logs of the last nine starts beside it (morva-<start time>.log)."));
    entry(QStringLiteral("$XDG_STATE_HOME/morva/morva-outside-<door>.jsonl"),
        QStringLiteral("The record of what outside callers did, one file per door: mcp, ai, "
                       "websocket, script and console."));
    entry(QStringLiteral("$XDG_DATA_HOME/morva/yyyy_MM_dd.db"),
        QStringLiteral("The day databases of the jobs run (~/.local/share/morva/ when XDG_DATA_HOME "
                       "is not set)."));
    entry(QStringLiteral("$XDG_DATA_HOME/morva/logs/"),
        QStringLiteral("The CSV data logs, unless the logging settings name another folder."));
    entry(QStringLiteral("$XDG_DATA_HOME/morva/crashes/"), QStringLiteral("Crash dumps."));
    entry(QStringLiteral("$XDG_DATA_HOME/morva/translations/"),
        QStringLiteral("The translation files that the translate mode and the Translation Manager "
                       "write, read before the shipped ones."));
    entry(QStringLiteral("share/morva"),
        QStringLiteral("Under the installation prefix: the sample control units, job lists, "
                       "translation sources, themes and browser pages."));
    entry(QStringLiteral("lib/morva"),
        QStringLiteral("Under the installation prefix: the EDIABAS stand-in and the process that "
                       "scripts run in."));
    // .PP ends the indentation of the last .TP block; without it this paragraph would read as part
    // of the description of lib/morva instead of applying to the whole section.
    lines << QStringLiteral(".PP")
          << roffText(QStringLiteral("With --portable, or a morva.ini beside the executable in a "
                                     "folder the user can write to, the settings, logs, records "
                                     "and day databases are kept beside the executable instead."));
    lines << QStringLiteral(".SH ENVIRONMENT");
    // Unlike a path, the name is set without roffText, which holds for names made of capitals and
    // underscores. A name with a dash or a backslash would need the escaping.
    const auto variable = [&lines](const char *name, const QString &text) {
        lines << QStringLiteral(".TP") << QStringLiteral("\\fB%1\\fR").arg(QLatin1String(name))
              << roffText(text);
    };
    variable("XDG_CONFIG_HOME", QStringLiteral("Where the settings folder is (default ~/.config)."));
    variable("XDG_STATE_HOME", QStringLiteral("Where the log folder is (default ~/.local/state)."));
    variable("XDG_DATA_HOME",
        QStringLiteral("Where the day databases, CSV logs and crash dumps are (default "
                       "~/.local/share)."));
    variable("MORVA_DEV_LOGGING",
        QStringLiteral("A comma-separated list of loggers written from DEBUG up."));
    variable("QT_QPA_PLATFORM",
        QStringLiteral("Qt's display platform; offscreen runs the program without a display."));
    lines << QStringLiteral(".SH SEE ALSO")
          << roffText(QStringLiteral("The README in the package's documentation folder."));
    // join puts line ends only between the entries, so the last line gets its own here.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Collects the words to offer anywhere and one case branch for each option with fixed values, then
// sets both into the script. There, prev is the option before the word being typed. When prev is
// "=", the word before it is taken instead; when the cursor is on the "=" itself, cur is emptied
// so that all values match.
QString CommandLineManual::bashCompletion()
{
    // Starting with the mode words lets them be completed bare, beside the options added below.
    QStringList words = AppCommandLine::modeWords();
    QStringList valueCases;
    for (const AppCommandLine::OptionText &option : AppCommandLine::optionTexts()) {
        QStringList spellings;
        // Two lists grow here: words is what gets offered, spellings is what the script recognises
        // before a value. The names l and log-level give the words -l and --log-level, and
        // -log-level as a further spelling. A one-letter name already has its single dash and
        // needs no third form.
        for (const QString &name : option.names) {
            words << dashed(name);
            spellings << dashed(name);
            // A single-dash word reads as the long option; offered only in its help's spelling.
            if (name.size() > 1)
                spellings << QLatin1Char('-') + name;
        }
        // An option without fixed values gets no branch, and the general word list is offered
        // after it. The values are joined by spaces and compgen splits them there again, so a
        // value must not contain one. The return in the branch keeps the general list from
        // replacing the values.
        if (!option.values.isEmpty()) {
            valueCases << QStringLiteral("    %1)\n        COMPREPLY=($(compgen -W \"%2\" -- "
                                         "\"$cur\"))\n        return\n        ;;")
                              .arg(spellings.join(QLatin1Char('|')),
                                  option.values.join(QLatin1Char(' ')));
        }
    }
    // "--log-level=de" reaches the function as three words, "--log-level", "=" and "de".
    return QStringLiteral("# bash completion for morva, written from the options of its help\n"
                          "_morva()\n"
                          "{\n"
                          "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
                          "    local prev=\n"
                          "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                          "    if [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
                          "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
                          "    elif [[ $cur == = ]]; then\n"
                          "        prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                          "        cur=\n"
                          "    fi\n"
                          "    case $prev in\n"
                          "%1\n"
                          "    esac\n"
                          "    COMPREPLY=($(compgen -W \"%2\" -- \"$cur\"))\n"
                          "}\n"
                          "complete -F _morva morva\n")
        .arg(valueCases.join(QLatin1Char('\n')), words.join(QLatin1Char(' ')));
}
