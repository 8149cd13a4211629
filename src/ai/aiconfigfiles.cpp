/*
 * Turns the two configuration files into lists in two steps: the read functions find a file and
 * load its bytes, the parse functions work on those bytes alone and touch no disk. A file that
 * cannot be opened ends in an empty result before any parsing. Nothing is cached here, so each
 * read call opens its file again.
 */
#include "ai/aiconfigfiles.h"

#include "core/datafolders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

AiConfigFiles::Providers AiConfigFiles::parseProviders(
    const QByteArray &content, const QStringList &takenIds)
{
    Providers result;
    // Set before parsing, so that a refused file still differs from a missing one.
    result.found = true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        result.warnings.append(QStringLiteral("config/ai_providers.json: failed to parse"));
        return result;
    }
    // Starts with the caller's ids and grows with each accepted entry, so of two entries with the
    // same id the first in the file wins.
    QSet<QString> taken(takenIds.cbegin(), takenIds.cend());
    const QJsonArray entries = document.object().value(QLatin1String("providers")).toArray();
    for (const QJsonValue &value : entries) {
        // An element that is no object becomes an empty one, whose empty id gets it skipped below.
        const QJsonObject entry = value.toObject();
        ProviderConfig config;
        config.id = entry.value(QLatin1String("id")).toString();
        config.label = entry.value(QLatin1String("label")).toString();
        config.endpoint = entry.value(QLatin1String("endpoint")).toString();
        config.modelsEndpoint = entry.value(QLatin1String("modelsEndpoint")).toString();
        config.defaultModel = entry.value(QLatin1String("defaultModel")).toString();
        for (const QJsonValue &model : entry.value(QLatin1String("models")).toArray())
            config.models.append(model.toString());
        if (config.id.isEmpty() || config.endpoint.isEmpty()) {
            result.warnings.append(
                QStringLiteral("ai_providers.json: skipping entry with empty id/endpoint"));
            continue;
        }
        if (taken.contains(config.id)) {
            result.warnings.append(
                QStringLiteral("ai_providers.json: id collides with built-in, skipping: ")
                + config.id);
            continue;
        }
        // Only an accepted entry claims its id; one skipped for its empty endpoint leaves the id
        // free for a later entry.
        taken.insert(config.id);
        result.providers.append(config);
    }
    return result;
}

AiConfigFiles::Providers AiConfigFiles::readProviders(const QStringList &takenIds)
{
    QByteArray content;
    if (!readFile(readPath(QString::fromLatin1(ProvidersFile)), &content))
        return Providers();
    return parseProviders(content, takenIds);
}

QStringList AiConfigFiles::parseCloudModels(const QByteArray &content)
{
    QStringList models;
    for (const QString &line : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
        // Trimming also drops the "\r" of Windows line ends and lets an indented "#" line count as
        // a comment; a "#" after a name stays part of it.
        const QString name = line.trimmed();
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
            models.append(name);
    }
    return models;
}

QStringList AiConfigFiles::readCloudModels()
{
    QByteArray content;
    if (!readFile(readPath(QString::fromLatin1(CloudModelsFile)), &content))
        return QStringList();
    return parseCloudModels(content);
}

QString AiConfigFiles::readPath(const QString &relative)
{
    return DataFolders::find(relative);
}

bool AiConfigFiles::readFile(const QString &path, QByteArray *content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *content = file.readAll();
    return true;
}
