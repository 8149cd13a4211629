#pragma once
// The API key of each chat provider, kept in the secret store under "ai/<id>ApiKey" and never in
// morva.ini or the log. A key still found in morva.ini (where older versions kept it) is moved into
// the store when it is first read. Any thread (the store serialises its calls).

#include <QString>

class AiApiKeys
{
public:
    // The stored key of the provider; empty when none is stored or the store failed (error says
    // why, without the key).
    static QString read(const QString &providerId, QString *error = nullptr);
    // Stores the key; an empty key removes the stored one. False with a reason when the store
    // refused.
    static bool save(const QString &providerId, const QString &key, QString *error = nullptr);
};
