#pragma once
// The start-up steps that act on the running application: the look from the ui settings, the
// binding of the EDIABAS implementation with its log report, and secrets moved out of the settings
// file. Called by the program's entry (and by the tools that start the program's window the same
// way), on the GUI thread, once the application object exists.

#include <QStringList>

class AppBootstrap
{
public:
    // The "Fusion" style, the application's name, display name, version, window icon and the
    // desktop entry that names it ("morva.desktop").
    static void applyIdentity();
    // Where the program keeps the files it writes (ProgramDataFolder): beside the executable when
    // portable (asked for, or a writable folder holding a morva.ini), else the user's folders,
    // which are made and, on the first start there, take over what an installed earlier version
    // kept beside the executable. Returns the lines for the program log (its file is not open yet).
    static QStringList chooseProgramDataFolders(bool portableAsked);
    // Why --portable cannot keep its files beside this executable (a folder the user may not
    // write to), or empty; asked before the application object exists, so that the refusal
    // needs no display.
    static QString portableRefusal(int &argc, char *argv[]);
    // Font, palette or colour theme, and the font style sheet from group ui.
    static void applyLook();
    // Binds the EDIABAS implementation the settings name and logs what was loaded; a missing
    // EdiabasLib warns (with a box only where somebody can click it).
    static void bindEdiabas();
    // Moves tokens and API keys that older versions left in morva.ini into the secret store (the
    // store is only asked when there is one); a failure is logged and the value stays.
    static void moveSecretsOutOfSettings();
};
