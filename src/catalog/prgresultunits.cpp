#include "catalog/prgresultunits.h"

#include "catalog/prgutils.h"

#include <QStringView>

std::unordered_map<std::string, std::string> PrgResultUnits::unitsOf(
    const std::string &ecu, const std::string &job) const
{
    std::unordered_map<std::string, std::string> units;
    const QString ecuName = QString::fromStdString(ecu);
    if (ecuName.isEmpty() || !PRGUtils::isPlainFileName(ecuName))
        return units;
    const QHash<QString, PRGJobDescription> descriptions
        = PRGUtils::instance()->openImage(ecuName).jobDescriptions();
    const QString jobName = QString::fromStdString(job);
    auto found = descriptions.constFind(jobName);
    if (found == descriptions.constEnd()) {
        // Job names are not case-sensitive in EDIABAS.
        for (auto it = descriptions.constBegin(); it != descriptions.constEnd(); ++it) {
            if (it.key().compare(jobName, Qt::CaseInsensitive) == 0) {
                found = it;
                break;
            }
        }
    }
    if (found == descriptions.constEnd())
        return units;
    for (const PRGJobField &result : found->results) {
        const QString unit = unitOfComment(result.comment);
        if (!unit.isEmpty())
            units.emplace(result.name.toStdString(), unit.toStdString());
    }
    return units;
}

QString PrgResultUnits::unitOfComment(const QString &comment)
{
    static const QLatin1String prefixes[] = {QLatin1String("Unit:"), QLatin1String("Einheit:")};
    for (QStringView line : QStringView(comment).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        for (const QLatin1String prefix : prefixes) {
            if (line.startsWith(prefix, Qt::CaseInsensitive))
                return line.mid(prefix.size()).trimmed().toString();
        }
    }
    return QString();
}
