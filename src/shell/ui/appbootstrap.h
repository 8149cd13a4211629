#pragma once
// The start-up steps that act on the running application: the look from the ui settings, the
// binding of the EDIABAS implementation with its log report, and secrets moved out of the settings
// file. Called by the program's entry (and by the tools that start the program's window the same
// way), on the GUI thread, once the application object exists.

class AppBootstrap
{
public:
    // The "Fusion" style, the application's name, display name, version and window icon.
    static void applyIdentity();
    // Font, palette or colour theme, and the font style sheet from group ui.
    static void applyLook();
    // Binds the EDIABAS implementation the settings name and logs what was loaded; a missing
    // EdiabasLib warns (with a box only where somebody can click it).
    static void bindEdiabas();
    // Moves tokens and API keys that older versions left in morva.ini into the secret store (the
    // store is only asked when there is one); a failure is logged and the value stays.
    static void moveSecretsOutOfSettings();
};
