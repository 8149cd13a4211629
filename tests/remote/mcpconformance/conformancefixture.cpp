// The program the official MCP conformance suite tests: Morva's MCP server (the same HTTP layer,
// gate and token check as the product's) on 127.0.0.1 with a port the system chooses, holding the
// tools, prompts and resources the suite's server scenarios ask for by name. The token comes from
// the environment (MORVA_MCP_TOKEN); the server's address is the first line on stdout. Runs until
// stdin closes or SIGTERM.
//   MORVA_MCP_TOKEN=... mcp_conformance_fixture

#include "remote/mcpserver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Builds canned MCP answers as JSON, registers them as tools, resources and prompts, and serves
// them until told to quit. Small helpers make single content items, which content() and userSays()
// wrap into a tool result or a prompt message. Tools come in three kinds: a fixed answer, one
// given after timed reports, and one that waits for the client's reply to a question. main() fills
// the server before starting it, prints the address once the port is known, and then lets the
// event loop end on a signal or the end of stdin.
QJsonObject text(const QString &value)
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), value}};
}

// A 1x1 red PNG, base64.
QString redPixel()
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    // The image writer needs a device open for writing; the encoded bytes can then be read from
    // the buffer's own array without closing it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(buffer.data().toBase64());
}

// A tenth of a second of silence, 8 kHz mono 16-bit PCM, base64.
QString silentWav()
{
    // A tenth of the 8000 samples per second; at two bytes each this gives 1600 bytes of sound.
    const quint32 samples = 800;
    QByteArray wav;
    // WAV numbers are little-endian, so the bytes are put in that order whatever the host's own
    // is: 8000, or 0x1F40, becomes 40 1F 00 00.
    const auto put32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto put16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // The RIFF size counts everything after this field: 4 bytes for "WAVE", 24 for the format
    // chunk with its header, 8 for the data chunk's header and 1600 of samples, 1636 in all.
    // Change it together with the fields below.
    put32(36 + samples * 2);
    // The space belongs to the chunk's name, which must be four characters long.
    wav.append("WAVEfmt ");
    // Length of the six format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(8000);
    // Bytes per second: 8000 samples of two bytes on one channel. The next two fields are the
    // bytes per sample frame and the bits per sample, so all three change with the sample format.
    put32(8000 * 2);
    put16(2);
    put16(16);
    wav.append("data");
    put32(samples * 2);
    // Zero is silence in signed 16-bit samples. The array is built by length, because appending a
    // C string would stop at the first zero byte.
    wav.append(QByteArray(int(samples * 2), '\0'));
    return QString::fromLatin1(wav.toBase64());
}

QJsonObject image()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
        {QStringLiteral("data"), redPixel()},
        {QStringLiteral("mimeType"), QStringLiteral("image/png")}};
}

// The item has the type "resource" and holds the resource itself one level down. The content
// always goes in as text, so JSON passed here stays a string and is not nested as an object.
QJsonObject embedded(const QString &uri, const QString &mimeType, const QString &content)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("resource")},
        {QStringLiteral("resource"),
            QJsonObject{{QStringLiteral("uri"), uri}, {QStringLiteral("mimeType"), mimeType},
                {QStringLiteral("text"), content}}}};
}

// A failed tool still returns an ordinary result with its message in the content; only the isError
// flag marks it. The key is left out on success rather than set to false.
QJsonObject content(const QJsonArray &items, bool isError = false)
{
    QJsonObject result{{QStringLiteral("content"), items}};
    if (isError)
        result.insert(QStringLiteral("isError"), true);
    return result;
}

// The answer is copied into the handler, so every call returns the same object and the arguments
// are ignored. The default schema accepts any object. Tools that need to work first also start
// from here and then replace the handler.
McpTool contentTool(const QString &name, const QString &description, const QJsonObject &answer,
    const QJsonObject &inputSchema
    = QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}})
{
    McpTool tool;
    tool.name = name;
    tool.description = description;
    tool.inputSchema = inputSchema;
    tool.handler = McpTool::answeringNow([answer](const QJsonObject &) { return answer; });
    // Set for every tool here, since each one answers with an object already built by content().
    tool.answersContent = true;
    return tool;
}

// The names are what the suite calls the tools by, so they must not be changed. Fixed answers, the
// image and sound included, are built once here and not on each call.
McpToolRegistry fixtureTools()
{
    McpToolRegistry tools;
    tools.registerTool(
        contentTool(QStringLiteral("test_simple_text"), QStringLiteral("Answers a line of text"),
            content({text(QStringLiteral("This is a simple text response for testing."))})));
    tools.registerTool(contentTool(QStringLiteral("test_image_content"),
        QStringLiteral("Answers a 1x1 red PNG"), content({image()})));
    tools.registerTool(contentTool(QStringLiteral("test_audio_content"),
        QStringLiteral("Answers a tenth of a second of silence"),
        content({QJsonObject{{QStringLiteral("type"), QStringLiteral("audio")},
            {QStringLiteral("data"), silentWav()},
            {QStringLiteral("mimeType"), QStringLiteral("audio/wav")}}})));
    tools.registerTool(contentTool(QStringLiteral("test_embedded_resource"),
        QStringLiteral("Answers an embedded resource"),
        content({embedded(QStringLiteral("test://embedded-resource"), QStringLiteral("text/plain"),
            QStringLiteral("This is an embedded resource content."))})));
    tools.registerTool(contentTool(QStringLiteral("test_multiple_content_types"),
        QStringLiteral("Answers text, an image and a resource"),
        content({text(QStringLiteral("Multiple content types test:")), image(),
            embedded(QStringLiteral("test://mixed-content-resource"),
                QStringLiteral("application/json"),
                QStringLiteral(R"({"test":"data","value":123})"))})));
    tools.registerTool(
        contentTool(QStringLiteral("test_error_handling"), QStringLiteral("Always fails"),
            content({text(QStringLiteral("This tool intentionally returns an error for testing"))},
                true)));
    // A parse error would not be reported: fromJson() would give a null document and the tool an
    // empty schema. The same holds for the other JSON literals below, so check them after an edit.
    const QJsonObject schema2020 = QJsonDocument::fromJson(R"({
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "type": "object",
        "$defs": {"address": {"type": "object",
                              "properties": {"street": {"type": "string"}, "city": {"type": "string"}}}},
        "properties": {"name": {"type": "string"}, "address": {"$ref": "#/$defs/address"}},
        "additionalProperties": false})")
                                       .object();
    tools.registerTool(contentTool(QStringLiteral("json_schema_2020_12_tool"),
        QStringLiteral("Tool with JSON Schema 2020-12 features"),
        content({text(QStringLiteral("Schema kept"))}), schema2020));
    // Two tools that report while they work, a step every 50 ms.
    const auto reporting = [](const QString &name, const QString &description,
                               std::function<void(const McpToolCall &, int step)> report) {
        McpTool tool
            = contentTool(name, description, content({text(name + QStringLiteral(" done"))}));
        // Replaces the fixed handler from contentTool(), which is used here for the other fields.
        // This form is handed the reply as a function, so it may return before the answer exists.
        tool.handler
            = [name, report](const QJsonObject &, const McpToolCall &call, McpTool::Reply reply) {
                  report(call, 0);
                  // A timer instead of a sleep keeps the event loop free to send each report as it
                  // is made. The captures are copies, the call included although it arrives by
                  // reference, because the handler has returned long before the timers fire.
                  QTimer::singleShot(50, [=] {
                      report(call, 1);
                      QTimer::singleShot(50, [=] {
                          report(call, 2);
                          // Replies only after the last report, about 100 ms after the call, so
                          // that all three reports are made before the answer.
                          reply(content({text(name + QStringLiteral(" done"))}));
                      });
                  });
              };
        return tool;
    };
    tools.registerTool(reporting(QStringLiteral("test_tool_with_logging"),
        QStringLiteral("Logs three messages while it works"),
        [](const McpToolCall &call, int step) {
            // Indexed by the step, which reporting() runs from 0 to 2; another step there needs
            // another text here.
            static const char *const said[]
                = {"Tool execution started", "Tool processing data", "Tool execution completed"};
            call.log(QStringLiteral("info"), QString::fromLatin1(said[step]));
        }));
    // The three steps report 0, 50 and 100 out of 100, so the values rise and the last one reaches
    // the total.
    tools.registerTool(reporting(QStringLiteral("test_tool_with_progress"),
        QStringLiteral("Reports its progress three times"),
        [](const McpToolCall &call, int step) { call.progress(step * 50, 100); }));
    // Tools that ask their client (sampling, elicitation) and answer with what it said.
    const auto asking = [](const QString &name, const QString &description, const QString &method,
                            std::function<QJsonObject(const QJsonObject &arguments)> question,
                            const QJsonObject &inputSchema) {
        McpTool tool = contentTool(name, description, content({text(name)}), inputSchema);
        tool.handler = [method, question](const QJsonObject &arguments, const McpToolCall &call,
                           McpTool::Reply reply) {
            // The handler returns at once and the tool's answer stays open until the client's
            // arrives. The callback therefore keeps its own copy of reply.
            call.ask(method, question(arguments), [reply](const QJsonObject &answer) {
                const QString said
                    = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
                // Only an answer with an "error" key makes the tool fail. A user who declines, as
                // in {"action":"decline"}, has answered, and that object is passed on as text
                // after "The client answered: ".
                if (answer.contains(QStringLiteral("error")))
                    reply(content(
                        {text(QStringLiteral("The client did not answer: ") + said)}, true));
                else
                    reply(content({text(QStringLiteral("The client answered: ") + said)}));
            });
        };
        return tool;
    };
    // Schema of an object with one required string: for "prompt" it is
    // {"type":"object","properties":{"prompt":{"type":"string"}},"required":["prompt"]}.
    const auto stringArgument = [](const QString &name) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
                QJsonObject{
                    {name, QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}}},
            {QStringLiteral("required"), QJsonArray{name}}};
    };
    // Parses the JSON once, at registration, and returns a function that holds the result and
    // gives the same question whatever the arguments.
    const auto fixed = [](const char *json) {
        const QJsonObject params = QJsonDocument::fromJson(json).object();
        return [params](const QJsonObject &) { return params; };
    };
    tools.registerTool(asking(
        QStringLiteral("test_sampling"), QStringLiteral("Asks the client's model"),
        QStringLiteral("sampling/createMessage"),
        [](const QJsonObject &arguments) {
            // A missing prompt becomes an empty text, since toString() on an absent value gives an
            // empty string.
            return QJsonObject{
                {QStringLiteral("messages"),
                    QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                        {QStringLiteral("content"),
                            text(arguments.value(QStringLiteral("prompt")).toString())}}}},
                {QStringLiteral("maxTokens"), 100}};
        },
        stringArgument(QStringLiteral("prompt"))));
    tools.registerTool(asking(
        QStringLiteral("test_elicitation"), QStringLiteral("Asks the client's user"),
        QStringLiteral("elicitation/create"),
        [](const QJsonObject &arguments) {
            QJsonObject params = QJsonDocument::fromJson(R"({"requestedSchema": {"type": "object",
                "properties": {"username": {"type": "string", "description": "User's response"},
                               "email": {"type": "string", "description": "User's email address"}},
                "required": ["username", "email"]}})")
                                     .object();
            // The message is the caller's; the schema of the form is fixed. If the argument were
            // missing, inserting the undefined value would leave the key out altogether, which is
            // why the input schema requires it.
            params.insert(QStringLiteral("message"), arguments.value(QStringLiteral("message")));
            return params;
        },
        stringArgument(QStringLiteral("message"))));
    const QJsonObject noArguments{{QStringLiteral("type"), QStringLiteral("object")}};
    // One property each for string, integer, number, enum and boolean, every one with a default.
    // Nothing is required, so a client may also leave fields out.
    tools.registerTool(asking(QStringLiteral("test_elicitation_sep1034_defaults"),
        QStringLiteral("Asks with a default for each kind of value"),
        QStringLiteral("elicitation/create"),
        fixed(R"({"message": "Please accept the defaults", "requestedSchema": {"type": "object",
            "properties": {
              "name": {"type": "string", "description": "User name", "default": "John Doe"},
              "age": {"type": "integer", "description": "User age", "default": 30},
              "score": {"type": "number", "description": "User score", "default": 95.5},
              "status": {"type": "string", "description": "User status",
                         "enum": ["active", "inactive", "pending"], "default": "active"},
              "verified": {"type": "boolean", "description": "Verification status", "default": true}},
            "required": []}})"),
        noArguments));
    // Five ways to write a choice: a plain enum, titled options through oneOf, the older enum with
    // enumNames, and two arrays for multiple choice. enumNames is matched by position, "opt1" with
    // "Option One", so both lists must keep the same length and order.
    tools.registerTool(asking(QStringLiteral("test_elicitation_sep1330_enums"),
        QStringLiteral("Asks with each kind of choice"), QStringLiteral("elicitation/create"),
        fixed(R"({"message": "Please choose", "requestedSchema": {"type": "object",
            "properties": {
              "untitledSingle": {"type": "string", "enum": ["option1", "option2", "option3"]},
              "titledSingle": {"type": "string", "oneOf": [{"const": "value1", "title": "First Option"},
                  {"const": "value2", "title": "Second Option"}, {"const": "value3", "title": "Third Option"}]},
              "legacyEnum": {"type": "string", "enum": ["opt1", "opt2", "opt3"],
                             "enumNames": ["Option One", "Option Two", "Option Three"]},
              "untitledMulti": {"type": "array", "items": {"type": "string", "enum": ["option1", "option2", "option3"]}},
              "titledMulti": {"type": "array", "items": {"anyOf": [{"const": "value1", "title": "First Choice"},
                  {"const": "value2", "title": "Second Choice"}, {"const": "value3", "title": "Third Choice"}]}}},
            "required": []}})"),
        noArguments));
    return tools;
}

// Returns an array although it holds a single message, because that is what a prompt's function
// must give back. The content is one item, not a list as in a tool's result.
QJsonArray userSays(const QJsonObject &item)
{
    return QJsonArray{QJsonObject{
        {QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), item}}};
}

void fillCatalog(McpCatalog &catalog)
{
    const auto textResource = [](const QString &mimeType, const QString &body) {
        // The inner function copies the type and the body, since it is called long after this
        // helper has returned. It puts the URI it was asked for into the answer.
        return [mimeType, body](const QString &uri) {
            return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
                {QStringLiteral("mimeType"), mimeType}, {QStringLiteral("text"), body}}};
        };
    };
    catalog.addResource(
        McpResource{QStringLiteral("test://static-text"), QStringLiteral("Static text"),
            QStringLiteral("A text that never changes"), QStringLiteral("text/plain"),
            textResource(QStringLiteral("text/plain"),
                QStringLiteral("This is the content of the static text resource."))});
    catalog.addResource(
        McpResource{QStringLiteral("test://static-binary"), QStringLiteral("Static binary"),
            QStringLiteral("A 1x1 red PNG"), QStringLiteral("image/png"), [](const QString &uri) {
                // Binary content goes under "blob" as base64, where a text resource has "text".
                return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
                    {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                    {QStringLiteral("blob"), redPixel()}}};
            }});
    catalog.addResource(McpResource{QStringLiteral("test://watched-resource"),
        QStringLiteral("Watched"), QStringLiteral("A resource clients subscribe to"),
        QStringLiteral("text/plain"),
        textResource(QStringLiteral("text/plain"), QStringLiteral("Watched resource content"))});
    McpResourceTemplate data;
    data.uriTemplate = QStringLiteral("test://template/{id}/data");
    data.name = QStringLiteral("Data by id");
    data.description = QStringLiteral("The data of one id");
    data.mimeType = QStringLiteral("application/json");
    // Suggestions only: the reader below answers for any id, not just these two.
    data.suggestions.insert(QStringLiteral("id"), {QStringLiteral("123"), QStringLiteral("124")});
    data.reader = [](const QString &uri, const QHash<QString, QString> &parts) {
        const QString id = parts.value(QStringLiteral("id"));
        const QJsonObject body{{QStringLiteral("id"), id}, {QStringLiteral("templateTest"), true},
            {QStringLiteral("data"), QStringLiteral("Data for ID: %1").arg(id)}};
        return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
            {QStringLiteral("mimeType"), QStringLiteral("application/json")},
            {QStringLiteral("text"),
                QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))}}};
    };
    catalog.addResourceTemplate(data);

    catalog.addPrompt(McpPrompt{QStringLiteral("test_simple_prompt"),
        QStringLiteral("A prompt without arguments"), {}, [](const QHash<QString, QString> &) {
            return userSays(text(QStringLiteral("This is a simple prompt for testing.")));
        }});
    catalog.addPrompt(McpPrompt{QStringLiteral("test_prompt_with_arguments"),
        QStringLiteral("A prompt with two arguments"),
        {McpPromptArgument{QStringLiteral("arg1"), QStringLiteral("First test argument"), true,
             {QStringLiteral("paris"), QStringLiteral("park"), QStringLiteral("party")}},
            McpPromptArgument{
                QStringLiteral("arg2"), QStringLiteral("Second test argument"), true, {}}},
        [](const QHash<QString, QString> &arguments) {
            // Both values go into one arg() call, which replaces the markers in a single pass.
            // With chained calls a "%2" inside the first argument would be replaced by the second.
            return userSays(text(QStringLiteral("Prompt with arguments: arg1='%1', arg2='%2'")
                                     .arg(arguments.value(QStringLiteral("arg1")),
                                         arguments.value(QStringLiteral("arg2")))));
        }});
    catalog.addPrompt(McpPrompt{QStringLiteral("test_prompt_with_embedded_resource"),
        QStringLiteral("A prompt with an embedded resource"),
        {McpPromptArgument{QStringLiteral("resourceUri"),
            QStringLiteral("URI of the resource to embed"), true, {}}},
        [](const QHash<QString, QString> &arguments) {
            // The URI is only repeated in the answer; nothing is looked up, so any value gets the
            // same text.
            QJsonArray messages = userSays(embedded(arguments.value(QStringLiteral("resourceUri")),
                QStringLiteral("text/plain"),
                QStringLiteral("Embedded resource content for testing.")));
            // userSays() returns an array, so first() takes the message out of it. Appending the
            // array itself would nest it instead of adding a second message.
            messages.append(
                userSays(text(QStringLiteral("Please process the embedded resource above.")))
                    .first());
            return messages;
        }});
    catalog.addPrompt(McpPrompt{QStringLiteral("test_prompt_with_image"),
        QStringLiteral("A prompt with an image"), {}, [](const QHash<QString, QString> &) {
            QJsonArray messages = userSays(image());
            messages.append(
                userSays(text(QStringLiteral("Please analyze the image above."))).first());
            return messages;
        }});
}

// Read end first, write end second. It is global because a signal handler gets nothing but the
// signal's number.
int quitPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions. write() is one and QCoreApplication::quit()
// is not, so the handler just wakes the event loop through the pipe. The byte's value does not
// matter.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString token = qEnvironmentVariable("MORVA_MCP_TOKEN");
    // An unset variable and an empty one are treated alike. Exit code 2 stands for this case
    // alone; a failure to start the server or to open the pipe gives 1.
    if (token.isEmpty()) {
        std::fprintf(stderr, "mcp_conformance_fixture: MORVA_MCP_TOKEN is not set\n");
        return 2;
    }
    McpServerConfig config;
    config.enabled = true;
    config.bindHost = QStringLiteral("127.0.0.1");
    // Port 0 lets the system pick a free one, so the address can be printed only after start() has
    // succeeded.
    config.port = 0;
    config.bearerToken = token;
    McpServer server(config, fixtureTools());
    // Filled before start(), so that the first request already finds every resource and prompt.
    fillCatalog(server.catalog());
    if (!server.start()) {
        std::fprintf(stderr, "mcp_conformance_fixture: the server did not start\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(server.url()));
    // Stdout is fully buffered when it goes to a pipe. Without the flush, the program that started
    // this one would wait for the address while it sat in the buffer.
    std::fflush(stdout);

    // The pipe must exist before the handlers are installed, as they write to it. Until then a
    // signal has its default effect and ends the process.
    if (::pipe(quitPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Turns the byte from the handler into an ordinary event, so quit() runs in the event loop.
    // The byte is not read back, as the program is ending anyway.
    QSocketNotifier quitting(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitting, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input] {
        char buffer[256];
        // Input is read only to be thrown away; what counts is the result, 0 at the end of stdin
        // or negative on an error, and both end the program. Whoever starts it must therefore keep
        // stdin open for as long as the server is needed.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            // A descriptor at its end stays readable, so the notifier would keep firing until the
            // loop has stopped.
            input.setEnabled(false);
            app.quit();
        }
    });
    return app.exec();
}
