#pragma once
// The manual page and the bash completion of the program, written from the options the command
// line parses and prints as its help (AppCommandLine), so that none of the three can name an
// option the others lack. Pure functions; any thread.

#include <QString>

class CommandLineManual
{
public:
    // The manual page morva(1) in roff, dated date (YYYY-MM-DD).
    static QString manPage(const QString &date);
    // A bash completion script for the options, their fixed values and the mode words.
    static QString bashCompletion();
};
