#include "remote/mcpcatalog.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

namespace {

template <typename Item, typename Key> QJsonArray sortedJson(QList<Item> items, Key key)
{
    std::sort(items.begin(), items.end(),
        [&key](const Item &a, const Item &b) { return key(a) < key(b); });
    QJsonArray list;
    for (const Item &item : items)
        list.append(item.toJson());
    return list;
}

void putText(QJsonObject &object, const char *key, const QString &text)
{
    if (!text.isEmpty())
        object.insert(QLatin1String(key), text);
}

} // namespace

QJsonObject McpPrompt::toJson() const
{
    QJsonArray list;
    for (const McpPromptArgument &argument : arguments) {
        QJsonObject item{{QStringLiteral("name"), argument.name},
            {QStringLiteral("required"), argument.required}};
        putText(item, "description", argument.description);
        list.append(item);
    }
    QJsonObject object{{QStringLiteral("name"), name}, {QStringLiteral("arguments"), list}};
    putText(object, "description", description);
    return object;
}

QJsonObject McpResource::toJson() const
{
    QJsonObject object{{QStringLiteral("uri"), uri}, {QStringLiteral("name"), name}};
    putText(object, "description", description);
    putText(object, "mimeType", mimeType);
    return object;
}

QJsonObject McpResourceTemplate::toJson() const
{
    QJsonObject object{
        {QStringLiteral("uriTemplate"), uriTemplate}, {QStringLiteral("name"), name}};
    putText(object, "description", description);
    putText(object, "mimeType", mimeType);
    return object;
}

std::optional<QHash<QString, QString>> McpResourceTemplate::match(const QString &uri) const
{
    // The template's literal text must match exactly; a part takes what lies up to the next
    // literal text, never a "/".
    static const QRegularExpression partPattern(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString pattern = QStringLiteral("^");
    QStringList names;
    qsizetype at = 0;
    for (auto it = partPattern.globalMatch(uriTemplate); it.hasNext();) {
        const QRegularExpressionMatch part = it.next();
        pattern += QRegularExpression::escape(uriTemplate.mid(at, part.capturedStart() - at));
        pattern += QStringLiteral("([^/]+)");
        names << part.captured(1);
        at = part.capturedEnd();
    }
    pattern += QRegularExpression::escape(uriTemplate.mid(at)) + QLatin1Char('$');
    const QRegularExpressionMatch found = QRegularExpression(pattern).match(uri);
    if (!found.hasMatch())
        return std::nullopt;
    QHash<QString, QString> parts;
    for (int i = 0; i < names.size(); ++i)
        parts.insert(names.at(i), found.captured(i + 1));
    return parts;
}

void McpCatalog::addPrompt(McpPrompt prompt)
{
    if (prompt.name.isEmpty() || !prompt.getter) {
        qWarning() << "[McpCatalog] refused a prompt without a name or a getter:" << prompt.name;
        return;
    }
    if (m_prompts.contains(prompt.name))
        qWarning() << "[McpCatalog] replacing the prompt" << prompt.name;
    m_prompts.insert(prompt.name, std::move(prompt));
}

void McpCatalog::addResource(McpResource resource)
{
    if (resource.uri.isEmpty() || !resource.reader) {
        qWarning() << "[McpCatalog] refused a resource without a URI or a reader:" << resource.uri;
        return;
    }
    if (m_resources.contains(resource.uri))
        qWarning() << "[McpCatalog] replacing the resource" << resource.uri;
    m_resources.insert(resource.uri, std::move(resource));
}

void McpCatalog::addResourceTemplate(McpResourceTemplate resourceTemplate)
{
    if (resourceTemplate.uriTemplate.isEmpty() || !resourceTemplate.reader) {
        qWarning() << "[McpCatalog] refused a resource template without a template or a reader:"
                   << resourceTemplate.uriTemplate;
        return;
    }
    const auto same = [&resourceTemplate](const McpResourceTemplate &other) {
        return other.uriTemplate == resourceTemplate.uriTemplate;
    };
    const auto old = std::find_if(m_templates.begin(), m_templates.end(), same);
    if (old != m_templates.end()) {
        qWarning() << "[McpCatalog] replacing the resource template"
                   << resourceTemplate.uriTemplate;
        *old = std::move(resourceTemplate);
        return;
    }
    m_templates.append(std::move(resourceTemplate));
}

const McpPrompt *McpCatalog::prompt(const QString &name) const
{
    const auto it = m_prompts.constFind(name);
    return it == m_prompts.cend() ? nullptr : &it.value();
}

const McpResource *McpCatalog::resource(const QString &uri) const
{
    const auto it = m_resources.constFind(uri);
    return it == m_resources.cend() ? nullptr : &it.value();
}

const McpResourceTemplate *McpCatalog::resourceTemplate(const QString &uriTemplate) const
{
    for (const McpResourceTemplate &item : m_templates) {
        if (item.uriTemplate == uriTemplate)
            return &item;
    }
    return nullptr;
}

const McpResourceTemplate *McpCatalog::templateFor(
    const QString &uri, QHash<QString, QString> *parts) const
{
    for (const McpResourceTemplate &item : m_templates) {
        if (auto found = item.match(uri)) {
            *parts = std::move(*found);
            return &item;
        }
    }
    return nullptr;
}

QJsonArray McpCatalog::promptList() const
{
    return sortedJson(m_prompts.values(), [](const McpPrompt &item) { return item.name; });
}

QJsonArray McpCatalog::resourceList() const
{
    return sortedJson(m_resources.values(), [](const McpResource &item) { return item.uri; });
}

QJsonArray McpCatalog::templateList() const
{
    return sortedJson(
        m_templates, [](const McpResourceTemplate &item) { return item.uriTemplate; });
}
