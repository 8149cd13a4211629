#include "ai/systemprompt.h"

#include "ai/aiconfigfiles.h"
#include "core/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

QList<SystemPrompt::Choice> SystemPrompt::choices()
{
    return {{QStringLiteral("Default"),
                QString::fromLatin1(SettingsKeys::AiSystemPromptFile.defaultValue)},
        {QStringLiteral("Compact (~2K)"), QStringLiteral("config/ai_system_prompt_compact.txt")},
        {QStringLiteral("Alternative"), QStringLiteral("config/ai_system_prompt_2.txt")},
        {QStringLiteral("Custom text"), QString::fromLatin1(CustomChoice)}};
}

QString SystemPrompt::fileOfChoice(const QString &data)
{
    return data == QLatin1String(CustomChoice)
        ? QString::fromLatin1(SettingsKeys::AiSystemPromptFileCustom)
        : data;
}

QString SystemPrompt::builtIn()
{
    return QStringLiteral("You are an automotive diagnostic AI assistant for Morva. Use the tools "
                          "to answer user questions "
                          "about ECU data. Be concise and technical.");
}

QString SystemPrompt::announce(QString prompt, int maxToolCalls)
{
    const QString count = QString::number(maxToolCalls);
    prompt.replace(QLatin1String("Maximum 4 tool calls"),
        QLatin1String("Maximum ") + count + QLatin1String(" tool calls"));
    prompt.replace(QLatin1String("Max 4 tool calls"),
        QLatin1String("Max ") + count + QLatin1String(" tool calls"));
    return prompt;
}

QString SystemPrompt::load()
{
    const AppSettings &settings = AppSettings::instance();
    QString prompt;
    if (!readFile(settings.get(SettingsKeys::AiSystemPromptFile), &prompt))
        prompt = builtIn();
    return announce(prompt, settings.get(SettingsKeys::AiMaxToolCalls))
        + unitsNote(UnitSystem::current());
}

QString SystemPrompt::unitsNote(const UnitSystem::Choice &choice)
{
    QStringList reads;
    if (choice.system == UnitSystem::System::Metric)
        reads << QStringLiteral("metric units (km/h, °C, bar, l)");
    else if (choice.system == UnitSystem::System::Imperial)
        reads << QStringLiteral("imperial units (mph, °F, psi, gal)");
    if (choice.mixture == UnitSystem::Mixture::Lambda)
        reads << QStringLiteral("mixture as lambda");
    else if (choice.mixture == UnitSystem::Mixture::AirFuelRatio)
        reads << QStringLiteral("mixture as air/fuel ratio (stoichiometric %1)")
                     .arg(choice.stoichRatio);
    if (reads.isEmpty())
        return QString();
    return QStringLiteral("\n\nThe user reads values in %1. Live values come in these units, each "
                          "with its unit: give every number with the unit it came with.")
        .arg(reads.join(QStringLiteral(" and ")));
}

bool SystemPrompt::readFile(const QString &relativePath, QString *text)
{
    QByteArray content;
    if (relativePath.isEmpty()
        || !AiConfigFiles::readFile(AiConfigFiles::readPath(relativePath), &content))
        return false;
    *text = QString::fromUtf8(content);
    return true;
}

QString SystemPrompt::writePath(const QString &relativePath)
{
    return QDir::current().absoluteFilePath(relativePath);
}

bool SystemPrompt::writeFile(const QString &relativePath, const QString &text, QString *error)
{
    const QString path = writePath(relativePath);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("The folder %1 cannot be created.")
                     .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1 cannot be written: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    file.write(text.toUtf8());
    if (!file.commit()) {
        *error = QStringLiteral("%1 cannot be written: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}
