#pragma once
// What the MCP server offers besides its tools: prompts (message templates a client fills in and
// hands to its model), resources (readable contents under a URI) and resource templates (URIs with
// "{name}" parts, read with the parts filled in). Filled while the server is built and only read
// afterwards, on the thread that owns the server; it has no lock. The server declares the prompts
// and resources capabilities only when the catalog holds some. Problems are written to the Qt
// warning channel.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct McpPromptArgument
{
    QString name;
    QString description;
    bool required = false;
    QStringList suggestions; // offered by completion/complete, filtered by what was typed
};

struct McpPrompt
{
    // The "messages" of prompts/get for the given argument values (every required one present).
    using Getter = std::function<QJsonArray(const QHash<QString, QString> &arguments)>;

    QString name;
    QString description;
    QList<McpPromptArgument> arguments;
    Getter getter; // a prompt without one is never stored

    // {"name", "description", "arguments": [{"name", "description", "required"}]}
    QJsonObject toJson() const;
};

struct McpResource
{
    // The "contents" of resources/read: each {"uri", "mimeType", "text"} or {..., "blob"}.
    using Reader = std::function<QJsonArray(const QString &uri)>;

    QString uri;
    QString name;
    QString description;
    QString mimeType;
    Reader reader; // a resource without one is never stored

    // {"uri", "name", "description", "mimeType"}
    QJsonObject toJson() const;
};

struct McpResourceTemplate
{
    // The contents for a URI that matched, with the value of each "{name}" part.
    using Reader
        = std::function<QJsonArray(const QString &uri, const QHash<QString, QString> &parts)>;

    QString
        uriTemplate; // "test://item/{id}/data": each part stands for one or more characters but "/"
    QString name;
    QString description;
    QString mimeType;
    Reader reader;
    QHash<QString, QStringList> suggestions; // per part, for completion/complete

    // {"uriTemplate", "name", "description", "mimeType"}
    QJsonObject toJson() const;
    // The parts of uri when it matches the template, nothing otherwise.
    std::optional<QHash<QString, QString>> match(const QString &uri) const;
};

class McpCatalog
{
public:
    // Each stores its item under its name (URI, template), replacing one of the same key with a
    // warning; an item without a key or without its function is refused with a warning.
    void addPrompt(McpPrompt prompt);
    void addResource(McpResource resource);
    void addResourceTemplate(McpResourceTemplate resourceTemplate);

    bool hasPrompts() const { return !m_prompts.isEmpty(); }
    bool hasResources() const { return !m_resources.isEmpty() || hasTemplates(); }
    bool hasTemplates() const { return !m_templates.isEmpty(); }

    // Null when there is none; valid until the next addition.
    const McpPrompt *prompt(const QString &name) const;
    const McpResource *resource(const QString &uri) const;
    const McpResourceTemplate *resourceTemplate(const QString &uriTemplate) const;
    // The first template (in the order added) that uri matches, with its parts.
    const McpResourceTemplate *templateFor(
        const QString &uri, QHash<QString, QString> *parts) const;

    // Ascending by name, URI and template.
    QJsonArray promptList() const;
    QJsonArray resourceList() const;
    QJsonArray templateList() const;

private:
    QHash<QString, McpPrompt> m_prompts;
    QHash<QString, McpResource> m_resources;
    QList<McpResourceTemplate> m_templates;
};
