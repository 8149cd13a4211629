#include "ediabas_setup/ediabaslibconfigfile.h"

#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabasloader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

const QRegularExpression &appSettingsStartTag()
{
    static const QRegularExpression pattern(
        QStringLiteral("<appSettings\\s*>"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Where a new element goes: right after the first <appSettings> start tag outside any comment;
// -1 without one. A tag inside a comment would take the element into the comment, where no
// reader sees it.
qsizetype liveAppSettingsEnd(const QString &text)
{
    QRegularExpressionMatchIterator it = appSettingsStartTag().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch tag = it.next();
        if (!EdiabasApiDetect::isInsideXmlComment(text, tag.capturedStart(0)))
            return tag.capturedEnd(0);
    }
    return -1;
}

} // namespace

bool readConfigText(
    const QString &path, QString *text, QString *error, ConfigTextFile::Encoding *encoding)
{
    ConfigTextFile::Content content;
    QString reason;
    switch (ConfigTextFile::read(path, &content, &reason)) {
    case ConfigTextFile::ReadResult::NotFound:
        setError(error, QStringLiteral("File not found: %1").arg(path));
        return false;
    case ConfigTextFile::ReadResult::CannotOpen:
        setError(error, QStringLiteral("Cannot read %1: %2").arg(path, reason));
        return false;
    case ConfigTextFile::ReadResult::Ok:
        break;
    }
    *text = content.text;
    if (encoding)
        *encoding = content.encoding;
    return true;
}

QString EdiabasLibConfigFile::configFilePath() const
{
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    if (!loaded.loaded)
        return QString();
    return QDir::fromNativeSeparators(QFileInfo(loaded.path).absolutePath())
        + QStringLiteral("/EdiabasLib.config");
}

bool EdiabasLibConfigFile::isAvailable() const
{
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    if (!loaded.loaded || loaded.implementation != EdiabasLoader::EdiabasLib)
        return false;
    return QFileInfo::exists(configFilePath());
}

QString EdiabasLibConfigFile::value(const QString &key) const
{
    const QString path = configFilePath();
    if (path.isEmpty())
        return QString();
    QString text;
    if (!readConfigText(path, &text))
        return QString();
    return findSetting(text, key);
}

QString EdiabasLibConfigFile::obdComPort() const
{
    return value(QStringLiteral("ObdComPort"));
}

QString EdiabasLibConfigFile::enetRemoteHost() const
{
    return value(QStringLiteral("EnetRemoteHost"));
}

EdiabasLibConfigFile::InterfaceType EdiabasLibConfigFile::interfaceType() const
{
    const QString setting = value(QStringLiteral("Interface"));
    if (setting.compare(QLatin1String(interfaceTypeName(StdObd)), Qt::CaseInsensitive) == 0)
        return StdObd;
    if (setting.compare(QLatin1String(interfaceTypeName(Enet)), Qt::CaseInsensitive) == 0)
        return Enet;
    return Unknown;
}

const char *EdiabasLibConfigFile::interfaceTypeName(int type)
{
    switch (type) {
    case StdObd:
        return "STD:OBD";
    case Enet:
        return "ENET";
    default:
        return nullptr;
    }
}

bool EdiabasLibConfigFile::setValue(const QString &key, const QString &value, QString *error) const
{
    return setValues({{key, value}}, error);
}

bool EdiabasLibConfigFile::setValues(
    const QList<QPair<QString, QString>> &settings, QString *error) const
{
    if (!isAvailable()) {
        setError(error,
            QStringLiteral("EdiabasLib is not the currently-loaded implementation, or its config "
                           "file is missing"));
        return false;
    }
    const QString path = configFilePath();
    QString text;
    ConfigTextFile::Encoding encoding = ConfigTextFile::Encoding::Utf8;
    if (!readConfigText(path, &text, error, &encoding))
        return false;
    for (const auto &setting : settings) {
        if (!applySetting(text, setting.first, setting.second, error))
            return false;
    }
    QString reason;
    if (!ConfigTextFile::write(path, text, encoding, &reason)) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

bool EdiabasLibConfigFile::setObdComPort(const QString &value, QString *error) const
{
    return setValue(QStringLiteral("ObdComPort"), value, error);
}

bool EdiabasLibConfigFile::setEnetRemoteHost(const QString &value, QString *error) const
{
    return setValue(QStringLiteral("EnetRemoteHost"), value, error);
}

bool EdiabasLibConfigFile::setInterfaceType(int type, QString *error) const
{
    const char *name = interfaceTypeName(type);
    if (!name) {
        setError(error, QStringLiteral("Unknown interface type"));
        return false;
    }
    return setValue(QStringLiteral("Interface"), QString::fromLatin1(name), error);
}

QString EdiabasLibConfigFile::findSetting(
    const QString &text, const QString &key, qsizetype *start, qsizetype *length)
{
    const QRegularExpression element(
        QStringLiteral(R"re(<add\s+key\s*=\s*"([^"]+)"\s+value\s*=\s*"([^"]*)"\s*/?>)re"),
        QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatchIterator it = element.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (EdiabasApiDetect::isInsideXmlComment(text, match.capturedStart(0)))
            continue;
        if (ConfigTextFile::unescapeXml(match.captured(1)).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        if (start)
            *start = match.capturedStart(0);
        if (length)
            *length = match.capturedLength(0);
        QString value = ConfigTextFile::unescapeXml(match.captured(2));
        if (value.isNull())
            value = QStringLiteral(""); // present but empty, not absent
        return value;
    }
    return QString();
}

bool EdiabasLibConfigFile::applySetting(
    QString &text, const QString &key, const QString &value, QString *error)
{
    qsizetype start = -1;
    qsizetype length = 0;
    findSetting(text, key, &start, &length);

    if (value.isNull()) {
        if (start < 0)
            return true;
        const qsizetype end = start + length;
        const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), start) + 1;
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), end);
        if (lineEnd < 0)
            lineEnd = text.size();
        const bool aloneOnLine
            = QStringView(text).mid(lineStart, start - lineStart).trimmed().isEmpty()
            && QStringView(text).mid(end, lineEnd - end).trimmed().isEmpty();
        if (aloneOnLine)
            text.remove(lineStart, (lineEnd < text.size() ? lineEnd + 1 : lineEnd) - lineStart);
        else
            text.remove(start, length);
        return true;
    }

    const QString newElement = QStringLiteral("<add key=\"%1\" value=\"%2\"/>")
                                   .arg(key.toHtmlEscaped(), value.toHtmlEscaped());
    if (start >= 0) {
        text.replace(start, length, newElement);
        return true;
    }
    const qsizetype insertAt = liveAppSettingsEnd(text);
    if (insertAt < 0) {
        setError(error, QStringLiteral("EdiabasLib.config has no <appSettings> element"));
        return false;
    }
    text.insert(insertAt, QStringLiteral("\n        ") + newElement);
    return true;
}
