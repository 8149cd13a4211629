#pragma once
// The secrets the program may hold in its secret store (the MCP and WebSocket tokens, the relay's
// secret, the MQTT broker's password, each chat provider's API key), read once at start-up so that
// the store notes their values and the logs mask them from the first line on, not only after the
// part that uses one first read it. A read only: nothing is created, migrated or stored, and
// nothing asks the user. Any thread; AppServices runs it off the GUI thread, as a keyring may be
// slow to answer.

#include <QStringList>

class StoredSecrets
{
public:
    // The names under which those secrets are stored.
    static QStringList names();
    // Reads each of names() once; a secret the store cannot give is left for its user to report.
    static void noteAll();
};
