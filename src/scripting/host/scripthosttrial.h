#pragma once
// The calls a test makes inside a real, locked-down script host to show what its confinement
// refuses, one family a name. Reached only through a "try" message, which the host serves only
// when it was started with TrialSwitch on its command line: the program never starts a host so,
// and a script can neither start a process nor send the program's messages (its host writes
// only its own frames, and nothing of the program starts a host with arguments a script gives).

#include <QString>

class ScriptHostTrial
{
public:
    static constexpr char TrialSwitch[] = "--trial";
    // With it, the host reads its set-up and never says it is ready.
    static constexpr char NeverReadySwitch[] = "--trial-never-ready";
    // With it (and TrialSwitch), a thread is started before the lock-down; the family "early
    // thread <family>" makes the calls of <family> on that thread.
    static constexpr char EarlyThreadSwitch[] = "--trial-early-thread";

    // Starts the early thread; it waits for the calls attempt hands it.
    static void startEarlyThread();

    // Makes the calls of family: "allowed" when they passed, else the error's name ("EPERM",
    // "ENOSYS", ...). A family that ends the host (spin: past its processor time) does not return.
    static QString attempt(const QString &family);
};
