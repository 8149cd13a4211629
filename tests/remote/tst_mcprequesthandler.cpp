// The MCP tool registry and the JSON-RPC request handler, driven in-process with small tools made
// for each case: registration rules and their warnings, the listing order, the JSON form of a tool,
// and the handler's reply to every kind of request (notifications, ids of each JSON type, unknown
// methods and tools, tool results with and without "ok", tools that throw or answer too much), and
// the catalog's prompts, resources and templates with completion and the logging level.

#include "remote/mcpcatalog.h"
#include "remote/mcpmessagebody.h"
#include "remote/mcpreply.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcptoolregistry.h"
#include "scripting/outsideactionlog.h"

#include "jsonfixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using jsonfixture::compact;
using jsonfixture::object;

// Builds a handler that ignores its arguments and gives the same object at every call. The answer
// is captured by value, so the handler stays valid after the caller's object is gone; the registry
// may keep it for a whole case.
McpTool::Handler answering(const QJsonObject &answer)
{
    return McpTool::answeringNow([answer](const QJsonObject &) { return answer; });
}

// A prompt with a required and an optional argument, a resource and a template with one part.
McpCatalog smallCatalog()
{
    McpCatalog catalog;
    // The arguments are listed in the order given here, name before mood, and
    // catalogReplies_data() compares that listing as text. The empty description of mood leaves
    // its "description" key out of the listing, and its empty suggestion list makes a completion
    // answer zero values rather than an error.
    catalog.addPrompt(McpPrompt{QStringLiteral("greet"), QStringLiteral("Greets someone"),
        {McpPromptArgument{QStringLiteral("name"), QStringLiteral("who"), true,
             {QStringLiteral("Anna"), QStringLiteral("Anton"), QStringLiteral("Bernd")}},
            McpPromptArgument{QStringLiteral("mood"), QString(), false, {}}},
        [](const QHash<QString, QString> &arguments) {
            // The default "none" takes effect only when the hash has no mood at all, so name=Anna
            // alone gives "Hello Anna (none)". Both texts go into one arg() call, which fills the
            // places in a single pass: a name that itself held "%2" would not be filled again.
            return QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                {QStringLiteral("content"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                        {QStringLiteral("text"),
                            QStringLiteral("Hello %1 (%2)")
                                .arg(arguments.value(QStringLiteral("name")),
                                    arguments.value(
                                        QStringLiteral("mood"), QStringLiteral("none")))}}}}};
        }});
    // The third field is left empty, and the listing then has no key for it: the expected text of
    // resources/list shows mimeType, name and uri alone. The reader puts the uri it was asked for
    // into its contents, so a reply shows which address reached it.
    catalog.addResource(McpResource{QStringLiteral("morva://notes"), QStringLiteral("Notes"),
        QString(), QStringLiteral("text/plain"), [](const QString &uri) {
            return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
                {QStringLiteral("mimeType"), QStringLiteral("text/plain")},
                {QStringLiteral("text"), QStringLiteral("n")}}};
        }});
    McpResourceTemplate jobs;
    jobs.uriTemplate = QStringLiteral("morva://ecu/{name}/jobs");
    jobs.name = QStringLiteral("Jobs");
    // Suggestions are keyed by the name of the part as it stands between the braces. Completing
    // "MSD" must give MSD80 and MSD81 and leave out DME, which is there so that a completion that
    // ignored the typed text would be noticed.
    jobs.suggestions.insert(QStringLiteral("name"),
        {QStringLiteral("MSD80"), QStringLiteral("MSD81"), QStringLiteral("DME")});
    jobs.reader = [](const QString &uri, const QHash<QString, QString> &parts) {
        return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
            {QStringLiteral("text"), parts.value(QStringLiteral("name"))}}};
    };
    catalog.addResourceTemplate(jobs);
    return catalog;
}

// The reply the server's road hands over; every tool of these cases that is not made to answer
// later answers within its own call. An object saying so when none came at once.
QJsonObject handled(const McpRequestHandler &handler, const QJsonObject &request)
{
    // The callback shares ownership of the slot. A tool that answers after this function has
    // returned then still writes into living memory, and its reply is simply not seen here.
    auto reply = std::make_shared<std::optional<QJsonObject>>();
    handler.handleLater(request, [reply](const QJsonObject &given) { *reply = given; });
    // An empty object and no call at all are different outcomes. A notification makes the handler
    // call back with an empty object, which replies() accepts as "no reply"; the "unanswered"
    // object is not empty and so fails that check.
    return reply->value_or(QJsonObject{{QStringLiteral("unanswered"), true}});
}

// The same for a POST body.
McpMessageBody::Answer answered(const McpRequestHandler &handler, const QByteArray &body)
{
    auto answer = std::make_shared<std::optional<McpMessageBody::Answer>>();
    McpMessageBody::answerLater(
        handler, body, [answer](const McpMessageBody::Answer &given) { *answer = given; });
    // Status 0 is none of the values the cases expect (200, 202, 400), so a body that was not
    // answered within the call fails on its status before its text is compared.
    return answer->value_or(McpMessageBody::Answer{0, QByteArray("unanswered")});
}

// The name decides the description too: "t" gives "does t", which toolJson() relies on. Without a
// handler given, the tool answers {"ok":true}, so cases that only care about names, order or
// safety need nothing more.
McpTool makeTool(const QString &name, McpToolSafety safety = McpToolSafety::Read,
    McpTool::Handler handler = answering(QJsonObject{{QStringLiteral("ok"), true}}))
{
    return McpTool{name, QStringLiteral("does ") + name,
        QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}, safety,
        std::move(handler)};
}

// A tool that answers at once what answer gives.
McpTool makeTool(const QString &name, McpToolSafety safety,
    std::function<QJsonObject(const QJsonObject &)> answer)
{
    // Wraps the plain function into a full handler and goes on to the overload above. A full
    // handler takes the arguments, the call and the reply callback, so a lambda with one parameter
    // fits only this overload and one made by answeringNow() goes to the other.
    return makeTool(name, safety, McpTool::answeringNow(std::move(answer)));
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls init() before each of
// them, and again before every data row. A slot whose name ends in _data fills the table for the
// slot of the same name without the ending, and QFETCH reads the current row by column name, so
// names and types must agree between the two.
class TstMcpRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void refusesToolsWithoutNameOrHandler_data();
    void refusesToolsWithoutNameOrHandler();
    void duplicateReplacesWithOneWarning();
    void listsByCodeUnitOrder();
    void findComparesWithCase();
    void toolJson_data();
    void toolJson();

    void replies_data();
    void replies();
    void initializeCarriesDevWithoutVersion();
    void unknownToolIsRecorded();
    void toolsListHoldsEveryToolInOrder();
    void toolCallPassesArguments_data();
    void toolCallPassesArguments();
    void throwingTools_data();
    void throwingTools();
    void oversizedAnswerIsAnInternalError();
    void bodies_data();
    void bodies();
    void laterToolsAnswerInOrder();
    void batchEndsWhenItsHandlerWent();
    void catalogReplies_data();
    void catalogReplies();
    void capabilitiesFollowTheCatalog_data();
    void capabilitiesFollowTheCatalog();
    void templateMatches_data();
    void templateMatches();
    void subscriptionsAndLevelAreKept();
    void reportingToolsTell_data();
    void reportingToolsTell();
    void toolsAskTheirClient_data();
    void toolsAskTheirClient();
    void waitingQuestionsAreBounded();
    void contentToolsAnswerTheirResult_data();
    void contentToolsAnswerTheirResult();
    void toolAnswersAreWrittenAsTheirDocument_data();
    void toolAnswersAreWrittenAsTheirDocument();

private:
    // Handlers are given the address of this member. init() assigns a new registry into it, so the
    // address stays the same while the content starts empty. The handlers are locals of the cases
    // and are gone before the next assignment.
    McpToolRegistry m_registry;
    // What a recording tool was last called with. init() does not clear it:
    // toolCallPassesArguments() sets a marker first, while laterToolsAnswerInOrder() expects it
    // empty at its start. That holds because the last row of toolCallPassesArguments_data() passes
    // {}; a row with arguments added behind it would break the later case.
    QJsonObject m_lastArguments;
};

void TstMcpRequestHandler::init()
{
    // Without a new registry, cases and rows that use the same names again, such as the tools of
    // replies(), would replace earlier ones and bring the overwriting warning with them.
    // listsByCodeUnitOrder() also starts by expecting an empty list.
    m_registry = McpToolRegistry();
    // The version belongs to the application object and outlives a case.
    // initializeCarriesDevWithoutVersion() empties it, so it is set back here before whatever runs
    // next.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1"));
}

// A call of a tool the server does not have is recorded as any call is, what it passed by name
// only: no row declares it, so it may be anything.
void TstMcpRequestHandler::unknownToolIsRecorded()
{
    OutsideActionLog *log = OutsideActionLog::instance();
    // Made-up names of earlier calls within the second would make this one a counted repeat.
    log->flushAll();
    const McpRequestHandler handler(&m_registry);
    // The reply is dropped on purpose of the case: only the entry the call leaves in the log
    // counts. The uploadKey argument has a name and a value that can each be searched for in the
    // written entry.
    handled(handler, object(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",
        "params":{"name":"morva_nothing_at_all","arguments":{"uploadKey":"sk-LEAK-1"}}})"));
    log->flush();
    const QList<QJsonObject> recent = log->recent();
    QVERIFY(!recent.isEmpty());
    // The log is one instance for the process and may hold entries of cases that ran before, so
    // the newest is looked at rather than the first or the count.
    const QJsonObject entry = recent.last();
    QCOMPARE(entry.value(QStringLiteral("caller")).toString(), QStringLiteral("mcp"));
    // Made-up names are one operation, the name beside it.
    QCOMPARE(
        entry.value(QStringLiteral("operation")).toString(), OutsideActionLog::unknownOperation());
    QCOMPARE(
        entry.value(QStringLiteral("name")).toString(), QStringLiteral("morva_nothing_at_all"));
    QCOMPARE(entry.value(QStringLiteral("outcome")).toString(), QStringLiteral("UNKNOWN_TOOL"));
    // Both checks search the whole written entry, not a single field, so the value would be found
    // wherever it had been put. The second one keeps the first from passing merely because the
    // arguments were not recorded at all.
    QVERIFY(!compact(entry).contains("sk-LEAK-1"));
    QVERIFY(compact(entry).contains("uploadKey"));
}

// Each of the two conditions is tried alone and then together, so that dropping either check in
// the registry fails a row.
void TstMcpRequestHandler::refusesToolsWithoutNameOrHandler_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withHandler");
    QTest::newRow("empty name") << QString() << true;
    QTest::newRow("no handler") << QStringLiteral("morva_x") << false;
    QTest::newRow("neither") << QString() << false;
}

void TstMcpRequestHandler::refusesToolsWithoutNameOrHandler()
{
    QFETCH(QString, name);
    QFETCH(bool, withHandler);
    McpTool tool = makeTool(name);
    if (!withHandler)
        tool.handler = nullptr;
    // The expectation has to stand before the call that warns, and a message that never comes
    // fails the case. The pattern is anchored at its start only, so text after "null handler" is
    // free to change.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^\\[McpToolRegistry\\] refusing to register tool with empty "
                           "name or null handler")));
    m_registry.registerTool(tool);
    QVERIFY(m_registry.list().isEmpty());
    // The rejected name is looked up as well as the list: for the row "no handler" this is
    // morva_x, for the others the empty string, which must not find anything either.
    QVERIFY(!m_registry.find(name));
}

void TstMcpRequestHandler::duplicateReplacesWithOneWarning()
{
    m_registry.registerTool(makeTool(QStringLiteral("twice"), McpToolSafety::Read));
    // Covers one occurrence and is set after the first registration, which must not warn. It has
    // to match the whole message here, as it is given as plain text and not as a pattern.
    QTest::ignoreMessage(QtWarningMsg, "[McpToolRegistry] overwriting existing tool: twice");
    m_registry.registerTool(makeTool(QStringLiteral("twice"), McpToolSafety::Dangerous));
    QCOMPARE(m_registry.list().size(), 1);
    // The two registrations differ only in their safety, so this value tells which of them is
    // held. Dangerous means the later one has taken the place of the first.
    QCOMPARE(m_registry.find(QStringLiteral("twice"))->safety, McpToolSafety::Dangerous);
}

void TstMcpRequestHandler::listsByCodeUnitOrder()
{
    QVERIFY(m_registry.list().isEmpty());
    // Registered in an order that is neither the expected one nor its reverse, so a list that kept
    // the order of registration would fail.
    for (const char *name : {"beta", "alpha_long", "Zulu", "alpha", "_under"})
        m_registry.registerTool(makeTool(QLatin1String(name)));
    QStringList names;
    for (const McpTool &tool : m_registry.list())
        names << tool.name;
    // Characters are compared by their code: Z is 0x5A, the underscore 0x5F and a is 0x61, hence
    // upper case, then underscore, then lower case. A comparison by locale or without case would
    // put Zulu last. "alpha" comes before "alpha_long" as a shorter text that the longer one
    // starts with.
    QCOMPARE(names, (QStringList{"Zulu", "_under", "alpha", "alpha_long", "beta"}));
}

// A lookup needs the exact name. The second name differs only in case, the third lacks the last
// letter, so neither folding case nor matching the start of a name would pass.
void TstMcpRequestHandler::findComparesWithCase()
{
    m_registry.registerTool(makeTool(QStringLiteral("morva_list_jobs")));
    QVERIFY(m_registry.find(QStringLiteral("morva_list_jobs")));
    QVERIFY(!m_registry.find(QStringLiteral("MORVA_LIST_JOBS")));
    QVERIFY(!m_registry.find(QStringLiteral("morva_list_job")));
}

// The level travels as an int, so that a row can hold a number the enumeration has no name for.
// The two hints are not opposites: only "read" is read-only and only "dangerous" is destructive,
// while write and vehicle are neither.
void TstMcpRequestHandler::toolJson_data()
{
    QTest::addColumn<int>("safety");
    QTest::addColumn<QByteArray>("annotations");
    QTest::newRow("read")
        << 0
        << QByteArray(R"({"destructiveHint":false,"morva":{"safety":"read"},"readOnlyHint":true})");
    QTest::newRow("write")
        << 1
        << QByteArray(
               R"({"destructiveHint":false,"morva":{"safety":"write"},"readOnlyHint":false})");
    QTest::newRow("vehicle")
        << 2
        << QByteArray(
               R"({"destructiveHint":false,"morva":{"safety":"vehicle"},"readOnlyHint":false})");
    QTest::newRow("dangerous")
        << 3
        << QByteArray(
               R"({"destructiveHint":true,"morva":{"safety":"dangerous"},"readOnlyHint":false})");
    // A number outside the four levels is named "unknown" and gets both hints false, so it is not
    // announced as read-only.
    QTest::newRow("out of range")
        << 7
        << QByteArray(
               R"({"destructiveHint":false,"morva":{"safety":"unknown"},"readOnlyHint":false})");
}

void TstMcpRequestHandler::toolJson()
{
    QFETCH(int, safety);
    QFETCH(QByteArray, annotations);
    const QJsonObject json
        = makeTool(QStringLiteral("t"), static_cast<McpToolSafety>(safety)).toJson();
    // The exact list of keys is compared, so a key added to a tool's JSON has to be added here.
    // QJsonObject gives its keys sorted, which is why annotations comes first.
    QCOMPARE(json.keys(), (QStringList{"annotations", "description", "inputSchema", "name"}));
    QCOMPARE(compact(json.value(QStringLiteral("annotations")).toObject()), annotations);
    QCOMPARE(json.value(QStringLiteral("name")).toString(), QStringLiteral("t"));
    QCOMPARE(json.value(QStringLiteral("description")).toString(), QStringLiteral("does t"));
    QCOMPARE(compact(json.value(QStringLiteral("inputSchema")).toObject()),
        QByteArray(R"({"type":"object"})"));
}

void TstMcpRequestHandler::replies_data()
{
    QTest::addColumn<QByteArray>("request");
    // Replies are compared as compact text. QJsonObject writes keys in sorted order, so an
    // expected text must name them as error, id, jsonrpc, result, whatever order the handler
    // inserts them in.
    QTest::addColumn<QByteArray>("reply"); // empty: no reply

    QTest::newRow("initialized notification")
        << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << QByteArray();
    QTest::newRow("ping without id")
        << QByteArray(R"({"jsonrpc":"2.0","method":"ping"})") << QByteArray();
    // A missing id alone makes a message a notification, whatever its method: even a tool call
    // then gets no reply.
    QTest::newRow("tool call without id")
        << QByteArray(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})")
        << QByteArray();
    // An id that is present but null still makes a request: it is answered, with the null given
    // back. Only an absent id silences the reply.
    QTest::newRow("ping, null id") << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"ping"})")
                                   << QByteArray(R"({"id":null,"jsonrpc":"2.0","result":{}})");
    QTest::newRow("ping, string id")
        << QByteArray(R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})")
        << QByteArray(R"({"id":"a-1","jsonrpc":"2.0","result":{}})");
    QTest::newRow("ping, numeric id") << QByteArray(R"({"jsonrpc":"2.0","id":42,"method":"ping"})")
                                      << QByteArray(R"({"id":42,"jsonrpc":"2.0","result":{}})");
    // The common start of every refusal; each row adds the id it expects. An id that is a string
    // or a number is given back, as in "id":1 or "id":"a", and any other is replaced by null.
    const QByteArray invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},)";
    QTest::newRow("ping, no jsonrpc member")
        << QByteArray(R"({"id":1,"method":"ping"})") << invalid + R"("id":1,"jsonrpc":"2.0"})";
    QTest::newRow("jsonrpc 1.0") << QByteArray(R"({"jsonrpc":"1.0","id":1,"method":"ping"})")
                                 << invalid + R"("id":1,"jsonrpc":"2.0"})";
    // The version must be the string "2.0". The number 2.0 is refused though it reads alike.
    QTest::newRow("jsonrpc a number") << QByteArray(R"({"jsonrpc":2.0,"id":"a","method":"ping"})")
                                      << invalid + R"("id":"a","jsonrpc":"2.0"})";
    // The version is checked before the absent id silences anything: this message without an id is
    // answered, with a null id, whereas the same call with a proper version gets no reply at all.
    QTest::newRow("notification without jsonrpc")
        << QByteArray(R"({"method":"tools/call","params":{"name":"echo"}})")
        << invalid + R"("id":null,"jsonrpc":"2.0"})";
    // An id of a type that cannot be used makes the request invalid, and the reply carries null
    // instead of echoing it. The object, the array and the boolean each have a row, as they are
    // distinct JSON types.
    QTest::newRow("object id") << QByteArray(R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})")
                               << invalid + R"("id":null,"jsonrpc":"2.0"})";
    QTest::newRow("array id") << QByteArray(R"({"jsonrpc":"2.0","id":[1],"method":"ping"})")
                              << invalid + R"("id":null,"jsonrpc":"2.0"})";
    QTest::newRow("boolean id") << QByteArray(
        R"({"jsonrpc":"2.0","id":true,"method":"tools/call","params":{"name":"echo"}})")
                                << invalid + R"("id":null,"jsonrpc":"2.0"})";
    // Without a catalog the two list methods answer an empty list, while resources/read,
    // prompts/get, completion/complete and resources/templates/list further down are unknown
    // methods. A client that merely asks what there is gets no error.
    QTest::newRow("resources/list")
        << QByteArray(R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})")
        << QByteArray(R"({"id":2,"jsonrpc":"2.0","result":{"resources":[]}})");
    QTest::newRow("prompts/list") << QByteArray(
        R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})")
                                  << QByteArray(
                                         R"({"id":3,"jsonrpc":"2.0","result":{"prompts":[]}})");
    QTest::newRow("resources/read")
        << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"x"}})")
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: resources/read"},"id":4,"jsonrpc":"2.0"})");
    QTest::newRow("prompts/get")
        << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"prompts/get"})")
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: prompts/get"},"id":5,"jsonrpc":"2.0"})");
    QTest::newRow("completion without anything to complete")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":17,"method":"completion/complete","params":{"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":"A"}}})")
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: completion/complete"},"id":17,"jsonrpc":"2.0"})");
    QTest::newRow("resource templates without resources")
        << QByteArray(R"({"jsonrpc":"2.0","id":18,"method":"resources/templates/list"})")
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: resources/templates/list"},"id":18,"jsonrpc":"2.0"})");
    // The logging level can be set without a catalog, in line with the "logging" capability that
    // is declared in every case.
    QTest::newRow("logging level") << QByteArray(
        R"({"jsonrpc":"2.0","id":19,"method":"logging/setLevel","params":{"level":"debug"}})")
                                   << QByteArray(R"({"id":19,"jsonrpc":"2.0","result":{}})");
    QTest::newRow("method in other case")
        << QByteArray(R"({"jsonrpc":"2.0","id":6,"method":"PING"})")
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: PING"},"id":6,"jsonrpc":"2.0"})");
    // An absent method is treated as an empty name, hence the message that ends after the colon
    // and a space. The next row shows the same for a method that is a number.
    QTest::newRow("no method")
        << QByteArray(R"({"jsonrpc":"2.0","id":7})")
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: "},"id":7,"jsonrpc":"2.0"})");
    QTest::newRow("method not a string")
        << QByteArray(R"({"jsonrpc":"2.0","id":8,"method":12})")
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: "},"id":8,"jsonrpc":"2.0"})");
    // An unknown tool is answered as a result with isError true, not as a JSON-RPC error as an
    // unknown method is. There is no structuredContent, since no tool gave an answer.
    QTest::newRow("unknown tool")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"morva_nothing"}})")
        << QByteArray(
               R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: morva_nothing","type":"text"}],"isError":true}})");
    QTest::newRow("unknown tool, name in other case")
        << QByteArray(R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"ECHO"}})")
        << QByteArray(
               R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ECHO","type":"text"}],"isError":true}})");
    // Params that are an array count as no params, so the tool's name is empty and the call ends
    // as that of an unknown tool.
    QTest::newRow("tool call, params not an object")
        << QByteArray(R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":[1]})")
        << QByteArray(
               R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})");
    // The tool's answer appears twice: written out as compact JSON in the text, with its quotes
    // escaped, and as an object in structuredContent. isError is the reverse of "ok".
    QTest::newRow("ok envelope")
        << QByteArray(R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"ok"}})")
        << QByteArray(
               R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true,\"result\":{}}","type":"text"}],"isError":false,"structuredContent":{"ok":true,"result":{}}}})");
    QTest::newRow("failed envelope")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"fails"}})")
        << QByteArray(
               R"({"id":13,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"X\",\"message\":\"m\"},\"ok\":false}","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"X","message":"m"},"ok":false}}})");
    // Only a boolean false in "ok" makes an answer an error. Here the key is absent, in the next
    // row it is the string "no", and both count as success.
    QTest::newRow("answer without ok")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"plain"}})")
        << QByteArray(
               R"({"id":14,"jsonrpc":"2.0","result":{"content":[{"text":"{\"value\":1}","type":"text"}],"isError":false,"structuredContent":{"value":1}}})");
    QTest::newRow("ok not a boolean")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"okText"}})")
        << QByteArray(
               R"({"id":15,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":\"no\"}","type":"text"}],"isError":false,"structuredContent":{"ok":"no"}}})");
    QTest::newRow("text with non-ASCII characters")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"umlaut"}})")
        << QByteArray(
               "{\"id\":16,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"{\\\"ok\\\":"
               "true,\\\"result\\\":\\\"Drehzahl \xc3\xbc "
               "\xe2\x80\x94\\\"}\",\"type\":\"text\"}],\"isError\":false,\"structuredContent\":{"
               "\"ok\":true,\"result\":\"Drehzahl \xc3\xbc \xe2\x80\x94\"}}}");
}

// Registers one tool for each shape of answer, then sends the row's request to a handler that has
// no catalog. The tools are the same for every row, so a row needs to name only the one it calls.
void TstMcpRequestHandler::replies()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    m_registry.registerTool(makeTool(QStringLiteral("echo")));
    m_registry.registerTool(makeTool(QStringLiteral("ok"), McpToolSafety::Read,
        answering(object(R"({"ok":true,"result":{}})"))));
    m_registry.registerTool(makeTool(QStringLiteral("fails"), McpToolSafety::Read,
        answering(object(R"({"ok":false,"error":{"code":"X","message":"m"}})"))));
    m_registry.registerTool(makeTool(
        QStringLiteral("plain"), McpToolSafety::Read, answering(object(R"({"value":1})"))));
    m_registry.registerTool(makeTool(
        QStringLiteral("okText"), McpToolSafety::Read, answering(object(R"({"ok":"no"})"))));
    m_registry.registerTool(makeTool(QStringLiteral("umlaut"), McpToolSafety::Read,
        answering(QJsonObject{{QStringLiteral("ok"), true},
            {QStringLiteral("result"), QStringLiteral("Drehzahl \u00fc \u2014")}})));
    const McpRequestHandler handler(&m_registry);
    const QJsonObject answer = handled(handler, object(request.constData()));
    // An empty column means the handler must call back with an empty object. On failure the object
    // that came instead is printed.
    if (reply.isEmpty())
        QVERIFY2(answer.isEmpty(), compact(answer).constData());
    else
        QCOMPARE(compact(answer), reply);
}

// The same handler is asked twice with only the application's version changed between, so the
// version must be read at each initialize and not kept from the first. An empty one is replaced by
// "dev".
void TstMcpRequestHandler::initializeCarriesDevWithoutVersion()
{
    const McpRequestHandler handler(&m_registry);
    const QByteArray request
        = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})";
    // The request asks for protocol 2024-11-05 and the reply names 2025-06-18, so the asked
    // version is not echoed. With no catalog set, the capabilities hold logging and tools alone.
    // The %1 stands for the version.
    const QByteArray expected = "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{"
                                "\"logging\":{},\"tools\":{\"listChanged\":false}},"
                                "\"instructions\":\"Morva is a BMW EDIABAS diagnostics "
                                "application. Tools let you list and execute ECU jobs, "
                                "read fault codes, query historical samples, and inspect the "
                                "loaded EDIABAS implementation. Tools with safety "
                                "annotations 'vehicle' or 'dangerous' communicate with or modify "
                                "the vehicle \xe2\x80\x94 confirm with the "
                                "user before "
                                "invoking.\",\"protocolVersion\":\"2025-06-18\",\"serverInfo\":{"
                                "\"name\":\"morva\",\"version\":\"%1\"}}}";
    // The replacement is made in a copy, since replace() changes the array it is called on and the
    // text with its %1 is needed again below.
    QCOMPARE(compact(handled(handler, object(request.constData()))),
        QByteArray(expected).replace("%1", "2.0.1"));
    QCoreApplication::setApplicationVersion(QString());
    QCOMPARE(compact(handled(handler, object(request.constData()))),
        QByteArray(expected).replace("%1", "dev"));
}

void TstMcpRequestHandler::toolsListHoldsEveryToolInOrder()
{
    // Registered in reverse of the expected order. The two safety levels differ, so the comparison
    // with toJson() below also shows that each tool kept its own annotations.
    m_registry.registerTool(makeTool(QStringLiteral("morva_b"), McpToolSafety::Vehicle));
    m_registry.registerTool(makeTool(QStringLiteral("morva_a"), McpToolSafety::Read));
    const McpRequestHandler handler(&m_registry);
    // A paging cursor changes nothing: every tool comes in the one reply.
    const QJsonObject reply = handled(handler,
        object(R"({"jsonrpc":"2.0","id":"l","method":"tools/list","params":{"cursor":"x"}})"));
    const QJsonArray tools
        = reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("tools")).toArray();
    QCOMPARE(tools.size(), 2);
    QCOMPARE(
        tools.at(0).toObject(), makeTool(QStringLiteral("morva_a"), McpToolSafety::Read).toJson());
    QCOMPARE(tools.at(1).toObject(),
        makeTool(QStringLiteral("morva_b"), McpToolSafety::Vehicle).toJson());
    // A nextCursor would tell the client to ask for a further page, so its absence is what marks
    // the list as complete.
    QVERIFY(
        !reply.value(QStringLiteral("result")).toObject().contains(QStringLiteral("nextCursor")));
}

void TstMcpRequestHandler::toolCallPassesArguments_data()
{
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<QByteArray>("arguments");
    QTest::newRow("object") << QByteArray(
        R"({"name":"args","arguments":{"ecu":"MSD80","n":[1,2]}})")
                            << QByteArray(R"({"ecu":"MSD80","n":[1,2]})");
    // A tool is always handed an object. When the arguments are absent, null or of another type
    // the call still runs, with {}; a string such as "ecu=MSD80" is not taken apart.
    QTest::newRow("absent") << QByteArray(R"({"name":"args"})") << QByteArray("{}");
    QTest::newRow("not an object")
        << QByteArray(R"({"name":"args","arguments":"ecu=MSD80"})") << QByteArray("{}");
    QTest::newRow("null") << QByteArray(R"({"name":"args","arguments":null})") << QByteArray("{}");
}

void TstMcpRequestHandler::toolCallPassesArguments()
{
    QFETCH(QByteArray, params);
    QFETCH(QByteArray, arguments);
    // A marker that is in no row. Three rows expect {}, and without the marker an empty member
    // could also mean that the tool was never called.
    m_lastArguments = object(R"({"untouched":true})");
    m_registry.registerTool(
        makeTool(QStringLiteral("args"), McpToolSafety::Read, [this](const QJsonObject &args) {
            m_lastArguments = args;
            return QJsonObject{{QStringLiteral("ok"), true}};
        }));
    const McpRequestHandler handler(&m_registry);
    QJsonObject request = object(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
    // The row's params are put in as a whole, so each row decides alone whether the arguments key
    // is there and of which type it is.
    request.insert(QStringLiteral("params"), object(params.constData()));
    const QJsonObject reply = handled(handler, request);
    QCOMPARE(reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")),
        QJsonValue(false));
    QCOMPARE(compact(m_lastArguments), arguments);
}

void TstMcpRequestHandler::throwingTools_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("runtime_error") << 0 << QStringLiteral("ECU \u00fc gone");
    // The text of bad_alloc is up to the standard library in use, so it is taken from there at run
    // time instead of being written down.
    QTest::newRow("bad_alloc") << 1 << QString::fromUtf8(std::bad_alloc().what());
    QTest::newRow("not a std::exception") << 2 << QStringLiteral("unknown exception");
}

void TstMcpRequestHandler::throwingTools()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    // The return type has to be spelled out: the lambda only throws, and without it the type would
    // be deduced as void, which does not fit a function that returns an object.
    m_registry.registerTool(makeTool(QStringLiteral("throws"), McpToolSafety::Read,
        McpTool::answeringNow([kind](const QJsonObject &) -> QJsonObject {
            // The message is given as UTF-8 bytes and expected back as the same character, so the
            // text of an exception must be read as UTF-8.
            if (kind == 0)
                throw std::runtime_error("ECU \xc3\xbc gone");
            if (kind == 1)
                throw std::bad_alloc();
            // An int has no what(), so the reply falls back to the fixed words "unknown
            // exception". It also shows that catching std::exception alone would not be enough.
            throw 42;
        })));
    const McpRequestHandler handler(&m_registry);
    const QJsonObject reply = handled(handler,
        object(R"({"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"throws"}})"));
    const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(true));
    // A throw ends as a failed envelope in an ordinary result: ok false, the code "exception" and
    // the message. The caller gets it as a tool's failure, not as a JSON-RPC error.
    const QJsonObject expected{{QStringLiteral("ok"), false},
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), QStringLiteral("exception")},
                {QStringLiteral("message"), message}}}};
    QCOMPARE(result.value(QStringLiteral("structuredContent")).toObject(), expected);
    QCOMPARE(result.value(QStringLiteral("content"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("text"))
                 .toString(),
        QString::fromUtf8(compact(expected)));
    // The handler is still there for the next request.
    QCOMPARE(compact(handled(handler, object(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"))),
        QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
}

void TstMcpRequestHandler::oversizedAnswerIsAnInternalError()
{
    // Just over the bound once written out: {"ok":true,"result":"xxx..."}.
    const qsizetype bound = 4096;
    // The frame {"ok":true,"result":""} has 23 characters and sizeof counts 24 with the closing
    // NUL, so the text gets 4096 - 24 + 2 = 4074 characters. Written out that is 23 + 4074 = 4097,
    // one byte over the bound.
    const qsizetype textSize = bound - qsizetype(sizeof(R"({"ok":true,"result":""})")) + 2;
    m_registry.registerTool(
        makeTool(QStringLiteral("huge"), McpToolSafety::Read, [=](const QJsonObject &) {
            return QJsonObject{{QStringLiteral("ok"), true},
                {QStringLiteral("result"), QString(textSize, QLatin1Char('x'))}};
        }));
    // One character less gives 23 + 4073 = 4096 bytes, exactly the bound, which must still pass.
    // Together the two tools pin the comparison to "greater than".
    m_registry.registerTool(
        makeTool(QStringLiteral("fits"), McpToolSafety::Read, [=](const QJsonObject &) {
            return QJsonObject{{QStringLiteral("ok"), true},
                {QStringLiteral("result"), QString(textSize - 1, QLatin1Char('x'))}};
        }));
    const McpRequestHandler handler(&m_registry, bound);
    // An answer that is too large turns into a JSON-RPC error under the id of the request, with no
    // result beside it. The tool itself has run by then; it is its answer that is held back.
    const QJsonObject refused = handled(handler,
        object(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"huge"}})"));
    QCOMPARE(refused.value(QStringLiteral("id")), QJsonValue(5));
    QVERIFY(!refused.contains(QStringLiteral("result")));
    const QJsonObject error = refused.value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")), QJsonValue(McpRpcError::InternalError));
    // Only the start of the message is compared, and the whole of it is printed when it differs.
    QVERIFY2(error.value(QStringLiteral("message"))
                 .toString()
                 .startsWith(QStringLiteral("Internal error: the tool's answer")),
        qPrintable(error.value(QStringLiteral("message")).toString()));

    const QJsonObject answered = handled(handler,
        object(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"fits"}})"));
    QCOMPARE(answered.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")),
        QJsonValue(false));
}

void TstMcpRequestHandler::bodies_data()
{
    // The status tells how the body fared as a whole: 200 with a reply, 202 with an empty body
    // when nothing is to be answered, 400 when it cannot be taken as JSON-RPC at all. Errors
    // inside a readable batch do not change the 200.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("json"); // a prefix when it ends in "..."

    QTest::newRow("request") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") << 200
                             << QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{}})");
    QTest::newRow("notification") << QByteArray(
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})")
                                  << 202 << QByteArray();
    // A message with a result and no method is taken as a reply to a question of the server, so it
    // is accepted with 202 rather than refused for the missing method.
    QTest::newRow("a response sent to the server")
        << QByteArray(R"({"jsonrpc":"2.0","result":{}})") << 202 << QByteArray();
    // The refusal of an empty batch is a single object, not an array with one element.
    QTest::newRow("empty batch")
        << QByteArray("[]") << 400
        << QByteArray(
               R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
    // When no element needs a reply the body stays empty. An empty array "[]" is not sent. The
    // unknown method "a" makes no difference, as a notification is not answered even then.
    QTest::newRow("batch of notifications") << QByteArray(
        R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"notifications/initialized"}])")
                                            << 202 << QByteArray();
    // One reply out of two elements still comes in an array, because the body was a batch.
    QTest::newRow("batch with a notification")
        << QByteArray(
               R"([{"jsonrpc":"2.0","id":"p","method":"ping"},{"jsonrpc":"2.0","method":"ping"}])")
        << 200 << QByteArray(R"([{"id":"p","jsonrpc":"2.0","result":{}}])");
    const QByteArray invalid
        = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
    // Six elements give six replies in the same places: 1, "x", null and the inner [] each become
    // an invalid request with a null id, between them stands the ping with id 2, and the unknown
    // method with id 1 comes last. An inner empty array is treated as a bad element, not as a
    // batch of its own.
    QTest::newRow("batch in order, elements that are no objects each an invalid request") << QByteArray(
        R"([1,{"jsonrpc":"2.0","id":2,"method":"ping"},"x",null,[],{"jsonrpc":"2.0","id":1,"method":"nope"}])")
                                                                                          << 200
                                                                                          << "["
            + invalid + R"(,{"id":2,"jsonrpc":"2.0","result":{}},)" + invalid + "," + invalid + ","
            + invalid + ","
            + R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":1,"jsonrpc":"2.0"}])";
    // Not one element is a request, yet the status is 200, since the array itself could be read.
    // Compare "[]", which is refused with 400.
    QTest::newRow("batch of numbers")
        << QByteArray("[1,2]") << 200 << "[" + invalid + "," + invalid + "]";
    // The dots stand for the parser's own words, which are left open so that the row does not
    // depend on how they are phrased.
    QTest::newRow("not JSON") << QByteArray(
        "ping") << 400 << QByteArray(R"({"error":{"code":-32700,"message":"Parse error: ...)");
    QTest::newRow("cut short") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":)") << 400
                               << QByteArray(
                                      R"({"error":{"code":-32700,"message":"Parse error: ...)");
    QTest::newRow("empty body") << QByteArray() << 400
                                << QByteArray(
                                       R"({"error":{"code":-32700,"message":"Parse error: ...)");
    // A number is valid JSON but neither an object nor an array, and it is answered like a body
    // that cannot be parsed.
    QTest::newRow("a bare number") << QByteArray(
        "5") << 400 << QByteArray(R"({"error":{"code":-32700,"message":"Parse error: ...)");
    QTest::newRow("object with trailing garbage")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)") << 400
        << QByteArray(R"({"error":{"code":-32700,"message":"Parse error: ...)");
}

void TstMcpRequestHandler::bodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, json);
    const McpRequestHandler handler(&m_registry);
    const McpMessageBody::Answer answer = answered(handler, body);
    QCOMPARE(answer.status, status);
    // Takes the three dots off and compares what is before them, then the fixed tail with its null
    // id. The words of the parser between the two are not looked at.
    if (json.endsWith("...")) {
        QVERIFY2(answer.json.startsWith(json.chopped(3)), answer.json.constData());
        QVERIFY2(answer.json.endsWith(R"("},"id":null,"jsonrpc":"2.0"})"), answer.json.constData());
    } else {
        QCOMPARE(answer.json, json);
    }
}

namespace {

// A tool that answers from the next pass of the event loop, with its "tag" argument.
McpTool laterTool(const QString &name)
{
    McpTool tool = makeTool(name);
    // The reply callback and the arguments come in by reference and are copied into the queued
    // function, since both may be gone when the event loop gets to it. The call returns with no
    // answer given, which is what makes this tool late.
    tool.handler = [](const QJsonObject &arguments, const McpToolCall &,
                       const McpTool::Reply &reply) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [arguments, reply] {
                reply(QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("result"), arguments.value(QStringLiteral("tag"))}});
            },
            Qt::QueuedConnection);
    };
    return tool;
}

// Writes one tools/call request as text. Tool and tag go in as they are, without escaping, so
// neither may hold a quote or a backslash. The three closing braces end the arguments, the params
// and the request.
QByteArray callOf(int id, const char *tool, const char *tag)
{
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id)
        + R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":{"tag":")" + tag
        + R"("}}})";
}

} // namespace

void TstMcpRequestHandler::laterToolsAnswerInOrder()
{
    // The tag travels from the request through the tool into its result, so the order of the
    // replies can be read off the tags. The "now" tool also records its arguments, which shows
    // whether it has run yet.
    m_registry.registerTool(laterTool(QStringLiteral("later")));
    m_registry.registerTool(
        makeTool(QStringLiteral("now"), McpToolSafety::Read, [this](const QJsonObject &arguments) {
            m_lastArguments = arguments;
            return QJsonObject{{QStringLiteral("ok"), true},
                {QStringLiteral("result"), arguments.value(QStringLiteral("tag"))}};
        }));
    const McpRequestHandler handler(&m_registry);
    const QByteArray body = "[" + callOf(1, "later", "a") + "," + callOf(2, "now", "b") + ","
        + R"({"jsonrpc":"2.0","method":"notifications/initialized"},)" + callOf(3, "later", "c")
        + "]";
    std::optional<McpMessageBody::Answer> answer;
    // The slot is captured by reference, which works because the function waits for the answer
    // below and does not return before it came.
    McpMessageBody::answerLater(
        handler, body, [&answer](const McpMessageBody::Answer &given) { answer = given; });
    // Nothing after the first element runs before that element's answer came.
    QVERIFY(!answer);
    // The second element would answer at once if it were reached. That nothing is recorded shows
    // that elements run one after the other, so a later one can rely on the effects of those
    // before it.
    QVERIFY(m_lastArguments.isEmpty());
    // Runs the event loop until the answer is there. The queued replies of both late tools are
    // delivered in it, and the elements between and behind them run from there.
    QTRY_VERIFY(answer);
    QCOMPARE(answer->status, 200);
    QStringList tags;
    for (const QJsonValue &reply : QJsonDocument::fromJson(answer->json).array())
        tags << reply.toObject()
                    .value(QStringLiteral("result"))
                    .toObject()
                    .value(QStringLiteral("structuredContent"))
                    .toObject()
                    .value(QStringLiteral("result"))
                    .toString();
    // Four elements went in and three tags come out: the notification in the third place leaves no
    // gap and no empty entry.
    QCOMPARE(tags, (QStringList{"a", "b", "c"}));
    // The later tool's answer is wrapped as the immediate road wraps it.
    QCOMPARE(QJsonDocument::fromJson(answer->json).array().at(0).toObject(),
        handled(handler, object(callOf(1, "now", "a").constData())));
}

void TstMcpRequestHandler::batchEndsWhenItsHandlerWent()
{
    m_registry.registerTool(laterTool(QStringLiteral("later")));
    auto handler = std::make_unique<McpRequestHandler>(&m_registry);
    std::optional<McpMessageBody::Answer> answer;
    McpMessageBody::answerLater(*handler,
        "[" + callOf(1, "later", "a") + "," + callOf(2, "later", "b") + "]",
        [&answer](const McpMessageBody::Answer &given) { answer = given; });
    // The handler goes before the event loop has run, so the first tool's queued reply finds it
    // gone. The second element could only be run by that handler.
    handler.reset();
    // The batch must still end with an answer instead of leaving its sender waiting, which would
    // let this line run into its time limit.
    QTRY_VERIFY(answer);
    // The answer that came is kept; the element behind it never reached a handler that is gone.
    QCOMPARE(QJsonDocument::fromJson(answer->json).array().size(), 1);
}

void TstMcpRequestHandler::catalogReplies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // Puts a request with id 1 together from the method and the raw text of its params, so the
    // expected replies all carry id 1. The raw strings need the delimiter j because some texts
    // hold a closing bracket followed by a quote, as in "Hello Anna (none)", which would end a
    // plain raw string.
    const auto row
        = [](const char *name, const char *method, const char *params, const char *reply) {
              QTest::newRow(name) << QByteArray(R"j({"jsonrpc":"2.0","id":1,"method":")j") + method
                      + R"j(","params":)j" + params
                      + "}" << QByteArray(reply);
          };
    row("prompts/list", "prompts/list", "{}",
        R"j({"id":1,"jsonrpc":"2.0","result":{"prompts":[{"arguments":[{"description":"who","name":"name","required":true},{"name":"mood","required":false}],"description":"Greets someone","name":"greet"}]}})j");
    row("prompt with its required argument", "prompts/get",
        R"j({"name":"greet","arguments":{"name":"Anna"}})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{"description":"Greets someone","messages":[{"content":{"text":"Hello Anna (none)","type":"text"},"role":"user"}]}})j");
    // An argument that the prompt does not declare, here "other", is passed over without an error.
    row("prompt with both arguments", "prompts/get",
        R"j({"name":"greet","arguments":{"name":"Anna","mood":"glad","other":"x"}})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{"description":"Greets someone","messages":[{"content":{"text":"Hello Anna (glad)","type":"text"},"role":"user"}]}})j");
    row("prompt without its required argument", "prompts/get",
        R"j({"name":"greet","arguments":{"mood":"glad"}})j",
        R"j({"error":{"code":-32602,"message":"The prompt greet needs the argument name (a string)"},"id":1,"jsonrpc":"2.0"})j");
    // A required argument of the wrong type gets the same message as an absent one; the 7 is not
    // turned into text.
    row("prompt argument not a string", "prompts/get",
        R"j({"name":"greet","arguments":{"name":7}})j",
        R"j({"error":{"code":-32602,"message":"The prompt greet needs the argument name (a string)"},"id":1,"jsonrpc":"2.0"})j");
    // Prompts are looked up with case, as tools are, but an unknown one is a JSON-RPC error with
    // code -32602 and not a result.
    row("unknown prompt", "prompts/get", R"j({"name":"GREET"})j",
        R"j({"error":{"code":-32602,"message":"Unknown prompt: GREET"},"id":1,"jsonrpc":"2.0"})j");
    row("resources/list", "resources/list", "{}",
        R"j({"id":1,"jsonrpc":"2.0","result":{"resources":[{"mimeType":"text/plain","name":"Notes","uri":"morva://notes"}]}})j");
    row("resources/templates/list", "resources/templates/list", "{}",
        R"j({"id":1,"jsonrpc":"2.0","result":{"resourceTemplates":[{"name":"Jobs","uriTemplate":"morva://ecu/{name}/jobs"}]}})j");
    row("read a resource", "resources/read", R"j({"uri":"morva://notes"})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"text/plain","text":"n","uri":"morva://notes"}]}})j");
    row("read through a template", "resources/read", R"j({"uri":"morva://ecu/MSD80/jobs"})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{"contents":[{"text":"MSD80","uri":"morva://ecu/MSD80/jobs"}]}})j");
    // {name} cannot take "a/b", so this address matches nothing and ends as not found. The error
    // repeats the address under data, which the refusal of a subscription to an unknown address
    // does not do.
    row("a part never spans a slash", "resources/read", R"j({"uri":"morva://ecu/a/b/jobs"})j",
        R"j({"error":{"code":-32002,"data":{"uri":"morva://ecu/a/b/jobs"},"message":"Resource not found: morva://ecu/a/b/jobs"},"id":1,"jsonrpc":"2.0"})j");
    row("read an unknown resource", "resources/read", R"j({"uri":"morva://nothing"})j",
        R"j({"error":{"code":-32002,"data":{"uri":"morva://nothing"},"message":"Resource not found: morva://nothing"},"id":1,"jsonrpc":"2.0"})j");
    row("subscribe to a resource", "resources/subscribe", R"j({"uri":"morva://notes"})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{}})j");
    row("subscribe to an unknown resource", "resources/subscribe", R"j({"uri":"morva://nothing"})j",
        R"j({"error":{"code":-32002,"message":"Resource not found: morva://nothing"},"id":1,"jsonrpc":"2.0"})j");
    // The typed text is compared without regard to case: "an" finds Anna and Anton and leaves out
    // Bernd. The values keep the spelling and the order of the catalog.
    row("complete a prompt argument, any case", "completion/complete",
        R"j({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"name","value":"an"}})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{"completion":{"hasMore":false,"total":2,"values":["Anna","Anton"]}}})j");
    // A declared argument without suggestions is no error. It answers an empty list with a total
    // of 0.
    row("complete an argument without suggestions", "completion/complete",
        R"j({"ref":{"type":"ref/prompt","name":"greet"},"argument":{"name":"mood","value":""}})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{"completion":{"hasMore":false,"total":0,"values":[]}}})j");
    row("complete a template part", "completion/complete",
        R"j({"ref":{"type":"ref/resource","uri":"morva://ecu/{name}/jobs"},"argument":{"name":"name","value":"MSD"}})j",
        R"j({"id":1,"jsonrpc":"2.0","result":{"completion":{"hasMore":false,"total":2,"values":["MSD80","MSD81"]}}})j");
    row("complete for an unknown prompt", "completion/complete",
        R"j({"ref":{"type":"ref/prompt","name":"nope"},"argument":{"name":"name","value":""}})j",
        R"j({"error":{"code":-32602,"message":"Unknown prompt: nope"},"id":1,"jsonrpc":"2.0"})j");
    row("complete for an unknown template", "completion/complete",
        R"j({"ref":{"type":"ref/resource","uri":"morva://notes"},"argument":{"name":"name","value":""}})j",
        R"j({"error":{"code":-32602,"message":"Unknown resource template: morva://notes"},"id":1,"jsonrpc":"2.0"})j");
    row("complete an unknown kind of reference", "completion/complete",
        R"j({"ref":{"type":"ref/tool","name":"x"},"argument":{"name":"a","value":""}})j",
        R"j({"error":{"code":-32602,"message":"Unknown reference type: ref/tool (ref/prompt or ref/resource)"},"id":1,"jsonrpc":"2.0"})j");
    // The message lists the accepted levels in order from the least to the most severe, so a
    // change of that list has to be made here too.
    row("unknown logging level", "logging/setLevel", R"j({"level":"verbose"})j",
        R"j({"error":{"code":-32602,"message":"Unknown logging level: verbose (one of debug, info, notice, warning, error, critical, alert, emergency)"},"id":1,"jsonrpc":"2.0"})j");
}

void TstMcpRequestHandler::catalogReplies()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    // The handler is given the catalog's address, not a copy. Declared first, the catalog is
    // destroyed last and is there for as long as the handler is.
    const McpCatalog catalog = smallCatalog();
    McpRequestHandler handler(&m_registry);
    handler.setCatalog(&catalog);
    QCOMPARE(compact(handled(handler, object(request))), reply);
}

void TstMcpRequestHandler::capabilitiesFollowTheCatalog_data()
{
    QTest::addColumn<QString>("holds"); // p: a prompt, r: a resource, t: a template
    QTest::addColumn<QStringList>("capabilities");
    // Logging and tools are declared whatever the catalog holds. The other rows follow what can be
    // completed or read: "completions" comes with a prompt or a template but not with a plain
    // resource, and "resources" comes with either a resource or a template.
    const QStringList always{QStringLiteral("logging"), QStringLiteral("tools")};
    QTest::newRow("nothing") << QString() << always;
    QTest::newRow("a prompt") << QStringLiteral("p")
                              << QStringList{QStringLiteral("completions"),
                                     QStringLiteral("logging"), QStringLiteral("prompts"),
                                     QStringLiteral("tools")};
    QTest::newRow("a resource") << QStringLiteral("r")
                                << QStringList{QStringLiteral("logging"),
                                       QStringLiteral("resources"), QStringLiteral("tools")};
    QTest::newRow("a template") << QStringLiteral("t")
                                << QStringList{QStringLiteral("completions"),
                                       QStringLiteral("logging"), QStringLiteral("resources"),
                                       QStringLiteral("tools")};
}

void TstMcpRequestHandler::capabilitiesFollowTheCatalog()
{
    QFETCH(QString, holds);
    QFETCH(QStringList, capabilities);
    // The full catalog serves as the source: the row's letters decide which of its entries are
    // copied into the one under test, so entries are the same in every row.
    const McpCatalog full = smallCatalog();
    McpCatalog catalog;
    if (holds.contains(QLatin1Char('p')))
        catalog.addPrompt(*full.prompt(QStringLiteral("greet")));
    if (holds.contains(QLatin1Char('r')))
        catalog.addResource(*full.resource(QStringLiteral("morva://notes")));
    if (holds.contains(QLatin1Char('t')))
        catalog.addResourceTemplate(
            *full.resourceTemplate(QStringLiteral("morva://ecu/{name}/jobs")));
    McpRequestHandler handler(&m_registry);
    handler.setCatalog(&catalog);
    const QJsonObject declared
        = handler.handleInitialize().value(QStringLiteral("capabilities")).toObject();
    QCOMPARE(declared.keys(), capabilities);
    // What is not declared is not served.
    const QJsonObject read = handled(handler,
        object(
            R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"morva://notes"}})"));
    QCOMPARE(read.contains(QStringLiteral("result")), holds.contains(QLatin1Char('r')));
    // The required name is given, so the only thing that can keep this request from having a
    // result is the prompt not being in the catalog.
    const QJsonObject get = handled(handler,
        object(
            R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"greet","arguments":{"name":"A"}}})"));
    QCOMPARE(get.contains(QStringLiteral("result")), holds.contains(QLatin1Char('p')));
}

void TstMcpRequestHandler::templateMatches_data()
{
    QTest::addColumn<QString>("uriTemplate");
    QTest::addColumn<QString>("uri");
    // An empty text and "-" are different outcomes: the empty one is a match that yields no parts,
    // as in the last row, and "-" is no match at all.
    QTest::addColumn<QString>("parts"); // name=value,...; "-": no match

    QTest::newRow("one part") << "a://x/{id}/data"
                              << "a://x/123/data"
                              << "id=123";
    QTest::newRow("two parts") << "a://{ecu}/{job}"
                               << "a://MSD80/IDENT"
                               << "ecu=MSD80,job=IDENT";
    QTest::newRow("part at the end") << "a://ecu/{name}"
                                     << "a://ecu/MSD80"
                                     << "name=MSD80";
    // A part needs at least one character, so "//" does not match with an empty id.
    QTest::newRow("empty part") << "a://x/{id}/data"
                                << "a://x//data"
                                << "-";
    QTest::newRow("slash in a part") << "a://x/{id}/data"
                                     << "a://x/1/2/data"
                                     << "-";
    QTest::newRow("other literal text") << "a://x/{id}/data"
                                        << "a://y/1/data"
                                        << "-";
    // Dots and brackets stand for themselves in a template. This row shows that such a text still
    // matches itself, the next one that the dot does not match a "z", as it would if the template
    // were used as a regular expression unescaped.
    QTest::newRow("literal text with pattern characters") << "a://x.y/{id}(1)"
                                                          << "a://x.y/7(1)"
                                                          << "id=7";
    QTest::newRow("pattern characters are literal") << "a://x.y/{id}"
                                                    << "a://xzy/7"
                                                    << "-";
    // The whole address has to match, so text behind the last part is not cut off or ignored.
    QTest::newRow("trailing text") << "a://x/{id}"
                                   << "a://x/7/more"
                                   << "-";
    QTest::newRow("no parts, same text") << "a://fixed"
                                         << "a://fixed"
                                         << "";
}

void TstMcpRequestHandler::templateMatches()
{
    QFETCH(QString, uriTemplate);
    QFETCH(QString, uri);
    QFETCH(QString, parts);
    McpResourceTemplate item;
    item.uriTemplate = uriTemplate;
    const auto found = item.match(uri);
    if (parts == QLatin1String("-")) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QStringList seen;
    for (auto it = found->cbegin(); it != found->cend(); ++it)
        seen << it.key() + QLatin1Char('=') + it.value();
    // Sorted so that the comparison does not depend on the order in which the container gives its
    // parts. Rows with several parts must therefore write them in alphabetical order, ecu before
    // job.
    seen.sort();
    QCOMPARE(seen.join(QLatin1Char(',')), parts);
}

void TstMcpRequestHandler::subscriptionsAndLevelAreKept()
{
    const McpCatalog catalog = smallCatalog();
    McpRequestHandler handler(&m_registry);
    handler.setCatalog(&catalog);
    QCOMPARE(handler.logLevel(), QStringLiteral("info"));
    // Builds a request from the method and its params and sends it to the one handler of this
    // case, since what is tested is what that handler remembers from one request to the next.
    const auto call = [&handler](const char *method, const QString &params) {
        QJsonObject request = object(R"({"jsonrpc":"2.0","id":1})");
        request.insert(QStringLiteral("method"), QString::fromLatin1(method));
        request.insert(QStringLiteral("params"), object(params.toUtf8()));
        return handled(handler, request);
    };
    // The first address is a plain resource, the second is only reached through the template, and
    // the third is unknown and must leave no trace.
    call("resources/subscribe", QStringLiteral(R"({"uri":"morva://notes"})"));
    call("resources/subscribe", QStringLiteral(R"({"uri":"morva://ecu/DME/jobs"})"));
    call("resources/subscribe", QStringLiteral(R"({"uri":"morva://nothing"})"));
    // The ecu address comes first though it was subscribed second, so the list is in the order of
    // the text ("e" before "n") and not of the calls.
    QCOMPARE(handler.subscriptions(),
        QStringList({QStringLiteral("morva://ecu/DME/jobs"), QStringLiteral("morva://notes")}));
    call("resources/unsubscribe", QStringLiteral(R"({"uri":"morva://notes"})"));
    QCOMPARE(handler.subscriptions(), QStringList{QStringLiteral("morva://ecu/DME/jobs")});

    call("logging/setLevel", QStringLiteral(R"({"level":"warning"})"));
    // A level that is refused must leave the one before it in place, so "warning" is still there
    // afterwards and the level does not fall back to "info".
    call("logging/setLevel", QStringLiteral(R"({"level":"WARNING2"})"));
    QCOMPARE(handler.logLevel(), QStringLiteral("warning"));
}

void TstMcpRequestHandler::reportingToolsTell_data()
{
    QTest::addColumn<QString>("clientLevel"); // empty: never set
    QTest::addColumn<QString>("toolLevel");
    QTest::addColumn<QByteArray>("meta");
    QTest::addColumn<QStringList>("told"); // methods, in order

    const QString message = QStringLiteral("notifications/message");
    const QString progress = QStringLiteral("notifications/progress");
    // A message passes when its level is at least as severe as the client's. With none set, the
    // client's level is "info", so info passes here and debug in the next row does not.
    QTest::newRow("info by default")
        << QString() << "info" << QByteArray("{}") << QStringList{message};
    QTest::newRow("debug below the default")
        << QString() << "debug" << QByteArray("{}") << QStringList();
    QTest::newRow("debug once asked for") << "debug"
                                          << "debug" << QByteArray("{}") << QStringList{message};
    QTest::newRow("warning above error") << "error"
                                         << "warning" << QByteArray("{}") << QStringList();
    QTest::newRow("emergency always") << "emergency"
                                      << "emergency" << QByteArray("{}") << QStringList{message};
    // A level that is not in the list is dropped rather than sent under its own name or raised to
    // another.
    QTest::newRow("no such level") << QString() << "loud" << QByteArray("{}") << QStringList();
    // The log is at debug and stays below the default, so progress alone is seen. It depends on
    // the token and not on the logging level; a null token counts as none.
    QTest::newRow("progress with a token")
        << QString() << "debug" << QByteArray(R"({"progressToken":3})") << QStringList{progress};
    QTest::newRow("progress with a null token")
        << QString() << "debug" << QByteArray(R"({"progressToken":null})") << QStringList();
}

// What a reporting tool tells before it answers reaches the caller by the client's logging level
// and progress token; nothing it tells after its answer does.
void TstMcpRequestHandler::reportingToolsTell()
{
    QFETCH(QString, clientLevel);
    QFETCH(QString, toolLevel);
    QFETCH(QByteArray, meta);
    QFETCH(QStringList, told);
    McpTool tool = makeTool(QStringLiteral("reports"));
    // Tells two things before its answer and two after it. The late log is at "emergency", which
    // passes every client level, so when it does not arrive the reason can only be that the answer
    // has gone out.
    tool.handler = [toolLevel](const QJsonObject &, const McpToolCall &call, McpTool::Reply reply) {
        call.log(toolLevel, QStringLiteral("said"));
        call.progress(1, 4);
        reply(QJsonObject{{QStringLiteral("ok"), true}});
        call.log(QStringLiteral("emergency"), QStringLiteral("too late"));
        call.progress(4, 4);
    };
    m_registry.registerTool(tool);
    const McpRequestHandler handler(&m_registry);
    if (!clientLevel.isEmpty()) {
        QJsonObject setLevel = object(R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel"})");
        setLevel.insert(
            QStringLiteral("params"), QJsonObject{{QStringLiteral("level"), clientLevel}});
        QVERIFY(handled(handler, setLevel).contains(QStringLiteral("result")));
    }
    QJsonObject request
        = object(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"reports"}})");
    QJsonObject params = request.value(QStringLiteral("params")).toObject();
    // The progress token belongs in _meta inside the params, next to the tool's name, and not in
    // the arguments that the tool sees.
    params.insert(QStringLiteral("_meta"), object(meta));
    request.insert(QStringLiteral("params"), params);
    QStringList seen;
    QJsonObject answer;
    // The second callback receives what is told during the call. If it runs once the answer is
    // there, the method is noted with a prefix, so the comparison below fails and its output says
    // why.
    handler.handleLater(
        request, [&answer](const QJsonObject &reply) { answer = reply; },
        [&seen, &answer](const QJsonObject &notification) {
            // Told before the answer, never after.
            seen << (answer.isEmpty() ? QString() : QStringLiteral("after the answer: "))
                    + notification.value(QStringLiteral("method")).toString();
            return true;
        });
    QCOMPARE(seen, told);
    QCOMPARE(answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")),
        QJsonValue(false));
}

void TstMcpRequestHandler::toolsAskTheirClient_data()
{
    QTest::addColumn<QString>("client"); // what the client does with the request
    QTest::addColumn<QByteArray>("answer"); // what the tool then answers (its text)

    QTest::newRow("answers") << "result" << QByteArray(R"({"result":{"action":"accept"}})");
    QTest::newRow("answers an error")
        << "error" << QByteArray(R"({"error":{"code":-1,"message":"declined"}})");
    // The message is still offered to the stream, whose callback gives back false. The tool then
    // gets an error in the shape a client's own error would have, so it needs no separate path for
    // it.
    QTest::newRow("takes no event stream")
        << "unreachable"
        << QByteArray(
               R"({"error":{"code":-32603,"message":"the client cannot be asked: its request takes no event stream"}})");
    // The 0 in the message is the time limit this case sets.
    QTest::newRow("never answers")
        << "silent"
        << QByteArray(
               R"({"error":{"code":-32603,"message":"the client did not answer within 0 s"}})");
}

// A tool's request reaches its client on the call's stream with an id of the server's own; the
// client's reply (or the reason there is none) comes back to the tool, which then answers.
void TstMcpRequestHandler::toolsAskTheirClient()
{
    QFETCH(QString, client);
    QFETCH(QByteArray, answer);
    McpTool tool = makeTool(QStringLiteral("asks"));
    // Makes the object the tool gives go out as the result itself, so the text compared below is
    // exactly what the tool was told, without an envelope around it.
    tool.answersContent = true;
    tool.handler = [](const QJsonObject &, const McpToolCall &call, McpTool::Reply reply) {
        // The function given here gets the client's result or error alone, without jsonrpc and id,
        // and only then does the tool answer its own call. The reply callback is copied into it
        // because the handler has returned by that time when the client answers later.
        call.ask(QStringLiteral("elicitation/create"),
            QJsonObject{{QStringLiteral("message"), QStringLiteral("sure?")}},
            [reply](const QJsonObject &said) {
                reply(QJsonObject{{QStringLiteral("content"),
                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                        {QStringLiteral("text"), QString::fromUtf8(compact(said))}}}}});
            });
    };
    m_registry.registerTool(tool);
    McpRequestHandler handler(&m_registry);
    // With a limit of 0 the silent client is given up as soon as the event loop runs. The replies
    // of the other rows are delivered before that, in the same pass as the question, and so are in
    // time.
    handler.setAskTimeoutMs(0);
    QList<QJsonObject> sent;
    QJsonObject reply;
    handler.handleLater(
        object(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"asks"}})"),
        [&reply](const QJsonObject &r) { reply = r; },
        [&sent, &client](const QJsonObject &message) {
            // Notes the message before deciding, so it is counted even in the row in which the
            // client cannot be reached. Giving back false tells the handler that the message was
            // not taken.
            sent << message;
            return client != QLatin1String("unreachable");
        });
    QCOMPARE(sent.size(), 1);
    // The id is the server's own, the first of this handler. It differs from the client's id 1, so
    // the reply to the question cannot be taken for one to the call.
    QCOMPARE(compact(sent.first()),
        QByteArray(
            R"({"id":"morva-1","jsonrpc":"2.0","method":"elicitation/create","params":{"message":"sure?"}})"));
    if (client == QLatin1String("result")) {
        QVERIFY(handler.deliver(
            object(R"({"jsonrpc":"2.0","id":"morva-1","result":{"action":"accept"}})")));
    } else if (client == QLatin1String("error")) {
        QVERIFY(handler.deliver(object(
            R"({"jsonrpc":"2.0","id":"morva-1","error":{"code":-1,"message":"declined"}})")));
    }
    QTRY_VERIFY(!reply.isEmpty());
    QCOMPARE(reply.value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("content"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("text"))
                 .toString()
                 .toUtf8(),
        answer);
    // Answered once: a late or repeated reply finds nobody waiting.
    QVERIFY(!handler.deliver(
        object(R"({"jsonrpc":"2.0","id":"morva-1","result":{"action":"accept"}})")));
}

// Requests to clients that wait for their reply are bounded: beyond the bound a tool gets an
// error at once, and a reply frees a place.
void TstMcpRequestHandler::waitingQuestionsAreBounded()
{
    McpTool tool = makeTool(QStringLiteral("asks"));
    QList<QJsonObject> answers;
    // Never answers its own call; it only notes what comes back for its question. The number of
    // entries in answers is then the number of questions that have ended.
    tool.handler
        = [&answers](const QJsonObject &, const McpToolCall &call, McpTool::Reply) {
              call.ask(QStringLiteral("sampling/createMessage"), QJsonObject(),
                  [&answers](const QJsonObject &said) { answers << said; });
          };
    m_registry.registerTool(tool);
    const McpRequestHandler handler(&m_registry);
    const QJsonObject request
        = object(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"asks"}})");
    const auto call = [&handler, &request] {
        handler.handleLater(
            request, [](const QJsonObject &) {}, [](const QJsonObject &) { return true; });
    };
    // Each call leaves one question open, as the stream takes it and no client replies. None may
    // have ended yet, so MaxAsked itself is still allowed and the bound is met only by the next
    // one.
    for (int i = 0; i < McpRequestHandler::MaxAsked; ++i)
        call();
    QVERIFY(answers.isEmpty());
    call();
    // Checked without running the event loop in between, so the refusal comes within the call and
    // not after a time limit.
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first()
                 .value(QStringLiteral("error"))
                 .toObject()
                 .value(QStringLiteral("message"))
                 .toString(),
        QStringLiteral("too many requests to clients wait for their reply"));
    // Ids count up from 1 for each handler, so morva-1 is the oldest of the open questions. Its
    // reply ends that one and leaves the others waiting.
    QVERIFY(handler.deliver(object(R"({"jsonrpc":"2.0","id":"morva-1","result":{}})")));
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers.last(), object(R"({"result":{}})"));
    call();
    // A refusal would have added a third entry at once, as it did above.
    QCOMPARE(answers.size(), 2); // the freed place was taken
}

void TstMcpRequestHandler::contentToolsAnswerTheirResult_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("result");
    // The tool's object is the result itself: there is no structuredContent, and an isError that
    // the tool did not write is not added.
    QTest::newRow("image")
        << QByteArray(R"({"content":[{"type":"image","data":"AA==","mimeType":"image/png"}]})")
        << QByteArray(R"({"content":[{"data":"AA==","mimeType":"image/png","type":"image"}]})");
    QTest::newRow("error with text")
        << QByteArray(R"({"content":[{"type":"text","text":"failed"}],"isError":true})")
        << QByteArray(R"({"content":[{"text":"failed","type":"text"}],"isError":true})");
    // An answer without a content array cannot go out as a result, so it is replaced by an error
    // whose text holds the answer as it was.
    QTest::newRow("no content array")
        << QByteArray(R"({"ok":true})")
        << QByteArray(
               R"({"content":[{"text":"The tool answered no content: {\"ok\":true}","type":"text"}],"isError":true})");
}

void TstMcpRequestHandler::contentToolsAnswerTheirResult()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, result);
    McpTool tool
        = makeTool(QStringLiteral("items"), McpToolSafety::Read, answering(object(answer)));
    tool.answersContent = true;
    m_registry.registerTool(tool);
    const McpRequestHandler handler(&m_registry);
    const QJsonObject request
        = object(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"items"}})");
    QCOMPARE(compact(handled(handler, request).value(QStringLiteral("result")).toObject()), result);
}

void TstMcpRequestHandler::toolAnswersAreWrittenAsTheirDocument_data()
{
    QTest::addColumn<QJsonObject>("answer");
    // The id is kept as the raw text of the request, with its quotes where it is a string, and is
    // put into the body as it stands. Each row pairs another form of id with another kind of
    // answer.
    QTest::addColumn<QByteArray>("id"); // as the request writes it

    const auto withText = [](const QString &text) {
        return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("s"), text}};
    };
    QTest::newRow("plain") << withText(QStringLiteral("Motor DME 7.2")) << QByteArray("1");
    QTest::newRow("unicode") << withText(QStringLiteral("Drosselklappe \u00fcberpr\u00fcfen "
                                                        "\u2014 \u6e29\u5ea6 \U0001F697"))
                             << QByteArray("2");
    // The literal is split because a hex escape takes in every hex digit that follows, so \x01
    // directly before a "b" would be read as another character. The length of 14 covers the 13
    // characters and the closing NUL, so the text also ends in U+0000.
    QTest::newRow("control characters") << withText(
        QString::fromLatin1("a\x01"
                            "b\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x7f"
                            "c",
            14)) << QByteArray("3");
    // The length has to be given, 6 + 1 + 5 = 12, since otherwise the text would end at the NUL.
    QTest::newRow("nul inside") << withText(QString::fromLatin1("before\0after", 12))
                                << QByteArray("4");
    // Here a key needs escaping as well as a value, and the id brings escapes of its own. Since ok
    // is false this row also covers isError true.
    QTest::newRow("quotes and backslashes") << QJsonObject{{QStringLiteral("ok"), false},
        {QStringLiteral("path\\\"key"), QStringLiteral(R"(C:\EDIABAS\"bin"\\ "")")}}
                                            << QByteArray(R"("id with \"quotes\" and \\ \u0001")");
    // Half of a surrogate pair has no UTF-8 form. The reply must still equal what QJsonDocument
    // writes for it; the comparison of the escaped string at the end is left out for this row.
    QTest::newRow("lone surrogate")
        << withText(QString(QChar(0xd800)) + QStringLiteral("x")) << QByteArray("null");
    QJsonObject large{{QStringLiteral("ok"), true}};
    for (int i = 0; i < 2000; ++i) {
        // The numbers are filled to four digits, sample0000 to sample1999, so the order of
        // insertion is also the sorted order. The values step by 0.25, which gives whole numbers
        // and fractions alike, and each unit holds a quote and a backslash to be escaped.
        large.insert(QStringLiteral("sample%1").arg(i, 4, 10, QLatin1Char('0')),
            QJsonObject{{QStringLiteral("value"), i * 0.25},
                {QStringLiteral("unit"), QStringLiteral("\u00b0C \"%1\"\\n").arg(i)}});
    }
    QTest::newRow("large") << large << QByteArray("1.5e300");
    QTest::newRow("empty") << QJsonObject() << QByteArray("-0.125");
    // The id is 2^53 + 1, which a double cannot hold: passed through one it would end in 992
    // instead of 993.
    QTest::newRow("nested error") << QJsonObject{{QStringLiteral("ok"), false},
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), QStringLiteral("busy")},
                {QStringLiteral("list"), QJsonArray{1, QJsonValue::Null, QStringLiteral("\t")}}}}}
                                  << QByteArray("9007199254740993");
}

// A tool's answer goes out spliced into its reply; the bytes are those of the reply's object
// written by QJsonDocument, on every road a single request takes.
void TstMcpRequestHandler::toolAnswersAreWrittenAsTheirDocument()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QByteArray, id);

    McpTool now = makeTool(QStringLiteral("now"));
    now.handler = answering(answer);
    // One that reports while it works before it answers (within the call here).
    McpTool later = makeTool(QStringLiteral("later"));
    // Answers within the call, though after a report. The request carries no progress token and no
    // callback for messages, so the report goes nowhere and must not alter the reply.
    later.handler
        = [answer](const QJsonObject &, const McpToolCall &call, const McpTool::Reply &reply) {
              call.progress(1, 1);
              reply(answer);
          };
    m_registry.registerTool(now);
    m_registry.registerTool(later);
    const McpRequestHandler handler(&m_registry);

    // QJsonDocument reads only an object or an array at the top, so the id is put into brackets
    // and taken out again as a value.
    const QJsonValue idValue = QJsonDocument::fromJson("[" + id + "]").array().at(0);
    // The default true covers answers without "ok", such as the empty object, which count as
    // success.
    const bool isError = !answer.value(QStringLiteral("ok")).toBool(true);
    const QByteArray text = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    // The whole reply is built as one object here and written by QJsonDocument, to stand against
    // the bytes the server puts together. The order of the keys in this list does not matter, as
    // they are written sorted.
    const QJsonObject expectedReply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), idValue},
        {QStringLiteral("result"),
            QJsonObject{{QStringLiteral("content"),
                            QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("text"), QString::fromUtf8(text)}}}},
                {QStringLiteral("isError"), isError},
                {QStringLiteral("structuredContent"), answer}}}};
    const QByteArray expected = QJsonDocument(expectedReply).toJson(QJsonDocument::Compact);

    for (const char *name : {"now", "later"}) {
        const QByteArray body = R"({"jsonrpc":"2.0","id":)" + id
            + R"(,"method":"tools/call","params":{"name":")" + name + R"("}})";
        std::optional<McpMessageBody::Answer> given;
        McpMessageBody::answerLater(
            handler, body, [&given](const McpMessageBody::Answer &a) { given = a; });
        // The answer must be there without the event loop having run, for the tool that reports
        // first as well.
        QVERIFY2(given, name);
        QCOMPARE(given->status, 200);
        QCOMPARE(given->json, expected);
        // The object a batch sees is the same reply.
        QCOMPARE(handled(handler, object(body)), expectedReply);
    }
    QCOMPARE(
        answered(handler,
            R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"now"}})")
            .json,
        expected);

    // A string escaped on its own reads as QJsonDocument writes it.
    const QString string = answer.value(QStringLiteral("s")).toString();
    // The bytes can be compared only when the text survives the way to UTF-8 and back, which a
    // lone surrogate does not. Rows without an "s" arrive here with an empty string and expect
    // nothing to be appended.
    if (QString::fromUtf8(string.toUtf8()) == string) {
        QByteArray escaped;
        McpReply::appendEscaped(escaped, string.toUtf8());
        const QByteArray written = QJsonDocument(QJsonArray{string}).toJson(QJsonDocument::Compact);
        // The string is written inside an array, and two bytes are cut at each end, the bracket
        // and the quote. For ["ab"], 6 bytes long, mid(2, 2) leaves ab.
        QCOMPARE(escaped, written.mid(2, written.size() - 4));
    }
}

// Creates a QCoreApplication and no window system connection. The application object is needed
// here: laterTool() queues its replies on it, and the waiting checks run its event loop.
QTEST_GUILESS_MAIN(TstMcpRequestHandler)
#include "tst_mcprequesthandler.moc"
