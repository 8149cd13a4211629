#pragma once
// The chat panel's configuration files below "config/": the OpenAI-compatible providers
// ("ai_providers.json") and the cloud models offered beside the local ones ("ai_cloud_models.txt").
// Each is found in the working folder, else beside the program (where the shipped defaults are).
// Parsing is pure and never fails: what cannot be used is skipped with a warning. Any thread.

#include "ai/providerconfig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class AiConfigFiles
{
public:
    static constexpr const char *ProvidersFile = "config/ai_providers.json";
    static constexpr const char *CloudModelsFile = "config/ai_cloud_models.txt";

    struct Providers
    {
        QList<ProviderConfig> providers; // in file order
        QStringList warnings; // one per entry skipped, or the file refused
        bool found = false; // the file could be opened
    };

    // The usable providers of a providers file's content. An entry without id or endpoint, or whose
    // id is taken (one of takenIds, or an earlier entry's), is skipped with a warning.
    static Providers parseProviders(const QByteArray &content, const QStringList &takenIds);
    // Reads the providers file (DataFolders::find) and parses it.
    static Providers readProviders(const QStringList &takenIds);

    // The model names of a cloud models file: one a line, trimmed, without empty lines and lines
    // that begin with "#".
    static QStringList parseCloudModels(const QByteArray &content);
    // Reads the cloud models file; an empty list when it is missing or unreadable.
    static QStringList readCloudModels();

    // The path under which a configuration file is read: in the working folder when it is there,
    // else beside the program when it is there, else in the working folder.
    static QString readPath(const QString &relative);
    // Reads a whole file; false when it cannot be opened.
    static bool readFile(const QString &path, QByteArray *content);
};
