// The command parser and every text the WebSocket server builds, without sockets: which texts
// make which command (and which are refused), and the exact JSON of pushes and replies.

#include "remote/pendingoneshot.h"
#include "remote/websocketaccess.h"
#include "remote/wsmessage.h"
#include "remote/wsreplies.h"
#include "scripting/scriptcommandtable.h"
#include "memorysecretstore.h"

#include <QTest>

namespace {

// Only the value is a QString, so a test can put text into it that a plain C string cannot carry,
// such as a lone surrogate or a zero character. Nothing ties format to type here, so the caller
// must pass a matching pair, as 8 with "real", 7 with "binary" or 6 with "text".
CJobResult result(const char *name, const char *display, const char *unit, const QString &value,
    int format, const char *type)
{
    CJobResult r;
    r.name = name;
    r.displayName = display;
    r.unit = unit;
    r.text = value;
    r.format = format;
    r.typeText = type;
    return r;
}

// One numeric and one text result, shared by the push, one-shot and push text rows. The exact JSON
// in replies_data is written for these values, so a change here needs the same change there.
CJob sampleJob()
{
    CJob job("MSD80", "STATUS_MESSWERTBLOCK_LESEN");
    job.requestorId = "page-1";
    // No range is set here, yet the expected push holds min 0, max 8000 and decimals 0 for this
    // result: the reply builder adds them.
    job.addResult(
        result("STAT_MOTORDREHZAHL_WERT", "Drehzahl", "1/min", QStringLiteral("812"), 8, "real"));
    // The quote in the value and the umlaut in the display name make the expected JSON show both
    // an escaped and an unescaped character. Without a range for its unit, the result carries
    // isText in place of min, max and decimals.
    job.addResult(result("STAT_TEXT", "Text ü", "", QStringLiteral("A\"B"), 6, "text"));
    return job;
}

// JSON written with single quotes for readability: j("{'a':1}") is {"a":1}.
QString j(const char *json)
{
    // Every single quote is replaced, so no apostrophe can stand in the JSON. A double quote
    // inside a value is written \\' in the source: 'A\\'B' becomes "A\"B" with its backslash kept.
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// QJsonObject keeps its keys sorted, so the expected texts must list theirs in that order too,
// capitals before small letters: result, resultCount, resultName, results.
QString text(const QJsonObject &object)
{
    return WsReplies::toText(object);
}

} // namespace

// Qt Test calls the private slots itself and runs a slot once for each row that the slot of the
// same name ending in _data has added. The slots share no members, but the token that
// WebSocketAccess keeps outlives a test, so those that use it must forget it first.
class TstWsProtocol : public QObject
{
    Q_OBJECT

private slots:
    // The parser finds the command's row and what says whom the answer is for; the members go on
    // as they came, for the command bus to read by the table's rule (a member missing or of the
    // wrong type is refused there, as at every door, not here).
    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("word"); // empty: no command
        QTest::addColumn<QString>("requestId");
        // Held as text and compared with QString::number, so a large id is checked digit by digit.
        QTest::addColumn<QString>("socketId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("members"); // what goes to the bus, sorted

        // Shows the defaults: a missing requestId is empty and a missing socketId is 0. The cmd
        // member itself is not passed on, so the member list is empty.
        QTest::newRow("ping") << j("{'cmd':'ping'}") << "ping"
                              << ""
                              << "0"
                              << "" << QStringList{};
        // The word comes out in lower case, while requestId is both read into its own field and
        // left among the members.
        QTest::newRow("PING upper case") << j("{'cmd':'PING','requestId':'a'}") << "ping"
                                         << "a"
                                         << "0"
                                         << "" << QStringList{"requestId"};
        // The number is not turned into "7", so the answer would carry no id, but the member still
        // goes on for the bus to judge.
        QTest::newRow("numeric requestId counts as absent")
            << j("{'cmd':'ping','requestId':7}") << "ping"
            << ""
            << "0"
            << "" << QStringList{"requestId"};
        QTest::newRow("listjobs") << j("{'cmd':'ListJobs'}") << "listjobs"
                                  << ""
                                  << "0"
                                  << "" << QStringList{};
        QTest::newRow("startjob") << j(
            "{'cmd':'startjob','prg':'MSD80','job':'STATUS_X','arg':'1;2','virtual':'V1',"
            "'requestorId':'r','requestId':'q'}")
                                  << "startjob"
                                  << "q"
                                  << "0"
                                  << ""
                                  << QStringList{"arg", "job", "prg", "requestId", "requestorId",
                                         "virtual"};
        // The token is taken out into its own field and must not appear among the members, so it
        // never reaches the bus.
        QTest::newRow("startjob with token, which goes no further")
            << j("{'cmd':'startjob','prg':'MSD80','job':'IDENT','token':'t0k'}") << "startjob"
            << ""
            << "0"
            << "t0k" << QStringList{"job", "prg"};
        // The parser must still return a message here; refusing it would hide the bus's more exact
        // error from the client.
        QTest::newRow("startjob without prg: the bus says so")
            << j("{'cmd':'startjob','job':'IDENT'}") << "startjob"
            << ""
            << "0"
            << "" << QStringList{"job"};
        QTest::newRow("startjob prg not a string: the bus says so")
            << j("{'cmd':'startjob','prg':1,'job':'IDENT'}") << "startjob"
            << ""
            << "0"
            << "" << QStringList{"job", "prg"};
        // A fraction is cut, not rounded: 3.9 gives socket 3.
        QTest::newRow("runjobonce")
            << j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','arg':'x','socketId':3.9}")
            << "runjobonce"
            << ""
            << "3"
            << "" << QStringList{"arg", "job", "prg", "socketId"};
        // A string is not converted even when it holds digits, so the id is 0, as if it were
        // absent.
        QTest::newRow("runjobonce socketId text")
            << j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','socketId':'3'}") << "runjobonce"
            << ""
            << "0"
            << "" << QStringList{"job", "prg", "socketId"};
        QTest::newRow("runjobonce socketId negative")
            << j("{'cmd':'runjobonce','prg':'P','job':'J','socketId':-4}") << "runjobonce"
            << ""
            << "0"
            << "" << QStringList{"job", "prg", "socketId"};
        // This number fits no 64-bit integer, and C++ leaves such a conversion from double
        // undefined, so the range has to be checked before the cast.
        QTest::newRow("runjobonce socketId huge")
            << j("{'cmd':'runjobonce','prg':'P','job':'J','socketId':1e300}") << "runjobonce"
            << ""
            << "0"
            << "" << QStringList{"job", "prg", "socketId"};
        // Up to 2^53 a double holds every whole number exactly. The limit itself is still accepted
        // and must arrive with all its digits.
        QTest::newRow("runjobonce socketId 2^53")
            << j("{'cmd':'runjobonce','prg':'P','job':'J','socketId':9007199254740992}")
            << "runjobonce"
            << ""
            << "9007199254740992"
            << "" << QStringList{"job", "prg", "socketId"};

        // With an empty word, parse() checks only that no message came back; the remaining columns
        // just fill the row.
        QTest::newRow("not JSON") << "ping"
                                  << ""
                                  << ""
                                  << "0"
                                  << "" << QStringList{};
        // The element would be a good command by itself, but the outermost value must be an
        // object.
        QTest::newRow("array") << j("[{'cmd':'ping'}]") << ""
                               << ""
                               << "0"
                               << "" << QStringList{};
        // A refused text gives no message at all, so its requestId cannot be read from the parse
        // result either.
        QTest::newRow("unknown command") << j("{'cmd':'reboot','requestId':'x'}") << ""
                                         << ""
                                         << "0"
                                         << "" << QStringList{};
        QTest::newRow("cmd not a string") << j("{'cmd':4}") << ""
                                          << ""
                                          << "0"
                                          << "" << QStringList{};
        QTest::newRow("no cmd") << j("{'prg':'MSD80'}") << ""
                                << ""
                                << "0"
                                << "" << QStringList{};
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "0"
                               << "" << QStringList{};
    }

    // Runs one row. Since QVERIFY and QCOMPARE leave the function when they fail, the checks on
    // the optional and on the command pointer also guard the lines that use them.
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(QString, word);
        QFETCH(QString, requestId);
        QFETCH(QString, socketId);
        QFETCH(QString, token);
        QFETCH(QStringList, members);
        const std::optional<WsMessage> message = WsMessage::parse(input);
        // Must return here, since there is no message to read the later fields from.
        if (word.isEmpty()) {
            QVERIFY(!message);
            return;
        }
        QVERIFY(message);
        QCOMPARE(message->word, word);
        QVERIFY(message->command);
        // The table's own name for the command must equal the parsed word, which ties the
        // lower-case spelling to the row found.
        QCOMPARE(message->command->webSocket.name, word);
        QCOMPARE(message->requestId, requestId);
        QCOMPARE(QString::number(message->socketId), socketId);
        QCOMPARE(message->token, token);
        QStringList sent = message->arguments.keys();
        // Sorted so that the comparison depends on which members were passed on and not on their
        // order.
        sent.sort();
        QCOMPARE(sent, members);
        // The three words that act on a job are spelled out here, so a new job command needs
        // adding to this condition; ping and listjobs must give false.
        QCOMPARE(message->isJobCommand(),
            word == QLatin1String("startjob") || word == QLatin1String("stopjob")
                || word == QLatin1String("runjobonce"));
    }

    // The replies are built while the table is filled, so both columns are finished texts and
    // replies() has only to compare them.
    void replies_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");

        QTest::newRow("greeting") << text(WsReplies::greeting(1))
                                  << j("{'connected':true,'socketId':1}");
        // The 450 milliseconds are dropped, not rounded, and no time zone is added.
        QTest::newRow("time") << text(
            WsReplies::time(QDateTime(QDate(2026, 6, 2), QTime(9, 5, 7, 450))))
                              << j("{'time':'2026-06-02T09:05:07'}");
        QTest::newRow("pong") << text(WsReplies::pong(QStringLiteral("a")))
                              << j("{'pong':true,'requestId':'a'}");
        // An empty id leaves the requestId key out instead of sending an empty string.
        QTest::newRow("pong without id") << text(WsReplies::pong(QString())) << j("{'pong':true}");
        QTest::newRow("start ack")
            << text(WsReplies::jobAck(QStringLiteral("startJob"), QStringLiteral("MSD80"),
                   QStringLiteral("IDENT"), QStringLiteral("7")))
            << j("{'ack':'startJob','job':'IDENT','prg':'MSD80','requestId':'7'}");
        // The expected code and message are spelled out, not taken from the constants, so a
        // changed constant shows up as a changed answer to clients.
        QTest::newRow("unknown command")
            << text(WsReplies::error(QLatin1String(WsReplies::UnknownCommand),
                   QLatin1String(WsReplies::UnknownCommandMessage)))
            << j("{'code':'UNKNOWN_COMMAND','error':true,'message':'Unrecognized or invalid "
                 "message'}");
        QTest::newRow("error with id") << text(WsReplies::error(QStringLiteral("STOP_FAILED"),
            QStringLiteral("job not managed by JobQueueManager"), QStringLiteral("r")))
                                       << j("{'code':'STOP_FAILED','error':true,'message':'job not "
                                            "managed by JobQueueManager','requestId':'r'}");
        // An empty list still sends count 0 and an empty jobs array, so a client can read both
        // without a check.
        QTest::newRow("empty job list") << text(WsReplies::jobList({}, QString()))
                                        << j("{'ack':'listJobs','count':0,'jobs':[]}");
        // Also used further down in the row for a listed answer, so changing this job changes two
        // expected texts.
        CJob listed("MSD80", "STATUS_X");
        listed.virtualName = "V1";
        listed.argument = "1";
        listed.requestorId = "r";
        QTest::newRow("job list")
            << text(WsReplies::jobList({listed}, QStringLiteral("q")))
            << j("{'ack':'listJobs','count':1,'jobs':[{'argument':'1','job':'STATUS_X','prg':'"
                 "MSD80','requestorId':'r','virtualName':'V1'}],'requestId':'q'}");

        // A row's envelope from the bus, as the client is answered.
        const QJsonObject ok{{QStringLiteral("ok"), true}};
        // What the client sent. The bus's envelope says only ok, so the acknowledgement has to
        // take prg and job from here.
        const QJsonObject sent{{QStringLiteral("prg"), QStringLiteral("MSD80")},
            {QStringLiteral("job"), QStringLiteral("IDENT")}};
        // The lower-case word of the parser is answered with the mixed-case name: startjob gives
        // the ack startJob.
        QTest::newRow("answer: started")
            << text(WsReplies::answer(QStringLiteral("startjob"), ok, sent, QStringLiteral("1")))
            << j("{'ack':'startJob','job':'IDENT','prg':'MSD80','requestId':'1'}");
        QTest::newRow("answer: taken once")
            << text(WsReplies::answer(QStringLiteral("runjobonce"), ok, sent, QString()))
            << j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80'}");
        // The jobs come out of the envelope's result member, and the count is worked out from
        // them. Apart from the missing requestId, the text equals the one jobList built directly.
        QTest::newRow("answer: listed")
            << text(WsReplies::answer(QStringLiteral("listjobs"),
                   QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("result"),
                           QJsonObject{{QStringLiteral("jobs"), WsReplies::jobEntries({listed})}}}},
                   QJsonObject(), QString()))
            << j("{'ack':'listJobs','count':1,'jobs':[{'argument':'1','job':'STATUS_X','prg':'"
                 "MSD80','requestorId':'r','virtualName':'V1'}]}");
        QTest::newRow("answer: pong") << text(
            WsReplies::answer(QStringLiteral("ping"), ok, QJsonObject(), QStringLiteral("p")))
                                      << j("{'pong':true,'requestId':'p'}");
        // The nested error of the envelope is flattened: code and message move to the top level
        // and error becomes true. The bus's code passes through unchanged.
        QTest::newRow("answer: a wrong member")
            << text(WsReplies::answer(QStringLiteral("startjob"),
                   QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"),
                           QJsonObject{{QStringLiteral("code"), QStringLiteral("INVALID_ARGS")},
                               {QStringLiteral("message"),
                                   QStringLiteral("prg must be a string")}}}},
                   QJsonObject(), QStringLiteral("x")))
            << j("{'code':'INVALID_ARGS','error':true,'message':'prg must be a string',"
                 "'requestId':'x'}");
        // This code is the exception to passing errors through: PERMISSION_DENIED becomes
        // JOB_NOT_ALLOWED with a fixed message naming the setting, and the bus's own text "no" is
        // dropped.
        QTest::newRow("answer: refused by the one decision")
            << text(WsReplies::answer(QStringLiteral("startjob"),
                   QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"),
                           QJsonObject{
                               {QStringLiteral("code"), QStringLiteral("PERMISSION_DENIED")},
                               {QStringLiteral("message"), QStringLiteral("no")}}}},
                   sent, QString()))
            << j("{'code':'JOB_NOT_ALLOWED','error':true,'message':'Only jobs that only read may "
                 "be started remotely (setting services/websocket/allowAllJobs)'}");

        // Without any name the push shrinks to three keys, and the code 5 does not appear in it.
        QTest::newRow("push of a job without names")
            << text(WsReplies::jobPush(CJob(), 5))
            << j("{'ecu':'unknown','jobname':'unknown','results':[]}");
        // Code 0 with no error text gives no error object at all.
        QTest::newRow("push")
            << text(WsReplies::jobPush(sampleJob(), 0))
            << j("{'ecu':'MSD80','jobname':'STATUS_MESSWERTBLOCK_LESEN','requestorId':'page-1','"
                 "resultCode':0,'results':[{'decimals':0,'displayName':'Drehzahl','max':8000,"
                 "'min':0,'name':'STAT_MOTORDREHZAHL_"
                 "WERT','unit':'1/min','value':'812'},{'displayName':'Text "
                 "ü','isText':true,'name':'STAT_TEXT','unit':'','value':'A\\'B'}]}");
        // The code appears twice, as resultCode and inside error. An empty requestorId is still
        // written, unlike an empty requestId, which is left out.
        CJob failed("MSD80", "STATUS_X");
        failed.errorText = "IFH-0009: NO RESPONSE";
        QTest::newRow("failed push")
            << text(WsReplies::jobPush(failed, 19))
            << j("{'ecu':'MSD80','error':{'code':19,'text':'IFH-0009: NO "
                 "RESPONSE'},'jobname':'STATUS_X','requestorId':'','resultCode':19,'results':[]}");
        // The error object depends on the text as well as the code: "late" brings it in even with
        // code 0. The virtual name SET_1 takes the place of the job name STATUS_X.
        CJob warned("MSD80", "STATUS_X");
        warned.virtualName = "SET_1";
        warned.errorText = "late";
        QTest::newRow("successful push with error text, virtual name")
            << text(WsReplies::jobPush(warned, 0))
            << j("{'ecu':'MSD80','error':{'code':0,'text':'late'},'jobname':'SET_1','requestorId':'"
                 "','resultCode':0,'results':[]}");

        // Compared with a push, each result also has type and typeInt, the top level has
        // resultCount and resultName, and requestorId is absent.
        QTest::newRow("one-shot result")
            << text(WsReplies::oneShotResult(sampleJob(), 0, QStringLiteral("o1")))
            << j("{'ack':'runJobOnceResult','ecu':'MSD80','jobname':'STATUS_MESSWERTBLOCK_LESEN','"
                 "requestId':'o1','result':0,'resultCount':2,'resultName':'OK','results':[{'"
                 "decimals':0,'displayName':'Drehzahl','max':8000,'min':0,"
                 "'name':'STAT_MOTORDREHZAHL_WERT','type':'real','typeInt':"
                 "8,'unit':'1/min','value':'812'},{'displayName':'Text "
                 "ü','isText':true,'name':'STAT_TEXT','type':'text','typeInt':6,'unit':'','value':'"
                 "A\\'B'}]}");
        // A code other than 0 is named by its number, here 133 as ERROR_133. The job's error text
        // is not part of this answer.
        CJob broken("MSD80", "IDENT");
        broken.errorText = "not sent";
        QTest::newRow("failed one-shot")
            << text(WsReplies::oneShotResult(broken, 133, QString()))
            << j("{'ack':'runJobOnceResult','ecu':'MSD80','jobname':'IDENT','result':133,'"
                 "resultCount':0,'resultName':'ERROR_133','results':[]}");
    }

    // Compares whole texts, so key order and spacing count as well as content.
    void replies()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    // The push text written straight from the job is the JSON writer's text of the push object,
    // character for character, whatever the job's texts hold.
    void pushTextIsTheWritersText_data()
    {
        // The job itself is the column, because the test builds several texts from it.
        QTest::addColumn<CJob>("job");
        QTest::addColumn<int>("code");
        QTest::newRow("sample") << sampleJob() << 0;
        QTest::newRow("no names") << CJob() << 5;
        CJob failed("MSD80", "STATUS_X");
        failed.errorText = "IFH-0009: NO RESPONSE";
        QTest::newRow("failed") << failed << 19;
        // The sign must be written the same way by both builders.
        QTest::newRow("negative code") << CJob("MSD80", "STATUS_X") << -3;
        CJob warned("MSD80", "STATUS_X");
        warned.virtualName = "SET_1";
        warned.errorText = "late";
        QTest::newRow("error text, virtual name") << warned << 0;
        CJob odd("E\"C\\U", "JOB\t\n\r\b\f\x01\x1f\x7f");
        // UTF-8 sequences of two, three and four bytes. The four-byte one becomes a surrogate pair
        // in a QString, so it must not be split or treated as two lone halves.
        odd.requestorId = "\xc3\xa4\xe2\x82\xac\xf0\x9f\x9a\x97 \xe2\x80\xa8";
        // The byte 0xff cannot occur in valid UTF-8, so both builders must replace it in the same
        // way.
        odd.errorText = "bad \xff byte";
        // A high surrogate followed by a letter, then a low one at the end of the text: neither
        // has a partner, one in the middle and one where no next character can be looked at.
        odd.addResult(result("A", "", "",
            QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y") + QChar(0xdc00), 6, "text"));
        // The unit is a real backslash followed by u00e4, not an umlaut, so the backslash itself
        // must be escaped. The value starts with a zero character, which must not end the text
        // early.
        odd.addResult(result("B\"", "</script>", "\\u00e4",
            QString(QChar(0)) + QStringLiteral("\u2028"), 6, "text"));
        QTest::newRow("escapes, controls, non-ASCII, lone surrogates") << odd << 7;
        // A unit of the range table carries its range and decimals, fractions among them.
        CJob ranged("MSD80", "STATUS_X");
        // Numbers with fractions are where hand-written output could most easily differ from the
        // JSON writer's form.
        ranged.addResult(result("BOOST", "", "psi", QStringLiteral("52.59716"), 8, "real"));
        ranged.addResult(result("LAMBDA", "", "Lambda", QStringLiteral("0.795"), 8, "real"));
        ranged.addResult(result("N", "", "\u00b0C", QStringLiteral("90"), 8, "real"));
        QTest::newRow("ranges of known units") << ranged << 0;
        // Text results say so, between the range fields where their unit has a range.
        CJob texts("MSD80", "STATUS_X");
        // A text result whose unit has a range carries both. In sorted order isText falls after
        // decimals and displayName but before max and min, so the direct builder must write it in
        // the middle of the range fields.
        texts.addResult(result("BYTES", "", "psi", QStringLiteral("1234"), 7, "binary"));
        texts.addResult(result("CODE", "", "", QStringLiteral("0x1A"), 6, "text"));
        texts.addResult(result("N", "", "", QStringLiteral("12"), 2, "integer"));
        QTest::newRow("text results") << texts << 0;
    }

    // Ties the two push builders together: a key added to jobPush must also be written by
    // jobPushText, at its sorted place, or these rows fail.
    void pushTextIsTheWritersText()
    {
        QFETCH(CJob, job);
        QFETCH(int, code);
        QCOMPARE(WsReplies::jobPushText(job, code), text(WsReplies::jobPush(job, code)));
        // A played job's push says so, in the writer's place for the key; a live one never.
        const QString played = WsReplies::jobPushText(job, code, nullptr, true);
        QCOMPARE(played, text(WsReplies::jobPush(job, code, true)));
        // Mirrors the builder's rule that a push without names has only its three keys. Any one of
        // the three names is enough for the played key to appear.
        const bool named = !job.ecuName.empty() || !job.jobName.empty() || !job.virtualName.empty();
        QCOMPARE(played.contains(QStringLiteral("\"played\":true")), named);
        QVERIFY(!WsReplies::jobPushText(job, code).contains(QStringLiteral("\"played\"")));
    }

    // The key is the socket number, a colon and the request id. A number holds no colon, so the
    // first one always divides the two parts and different pairs cannot give the same key. The id
    // "%1" must survive as it is, which placeholder substitution could spoil.
    void pendingKey()
    {
        QCOMPARE(PendingOneShot::key(3, QStringLiteral("abc")), QStringLiteral("3:abc"));
        QCOMPARE(PendingOneShot::key(3, QString()), QStringLiteral("3:"));
        QCOMPARE(PendingOneShot::key(12, QStringLiteral("%1")), QStringLiteral("12:%1"));
    }

    void decide_data()
    {
        // What a client offered so far: its Origin header ("" none) and its token ("<none>": not
        // yet offered; "<right>": the stored one).
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("allowed"); // the setting services/websocket/allowedOrigins
        // Stored as int so that the column needs no meta type for the enum.
        QTest::addColumn<int>("verdict");
        using V = WebSocketAccess::Verdict;
        QTest::newRow("local process, right token") << ""
                                                    << "<right>"
                                                    << "" << int(V::Admit);
        // No page: it had its one chance, the address, and is not kept waiting.
        QTest::newRow("local process, no token in its address") << ""
                                                                << "<none>"
                                                                << "" << int(V::RefuseToken);
        QTest::newRow("local process, empty token") << ""
                                                    << ""
                                                    << "" << int(V::RefuseToken);
        QTest::newRow("local process, wrong token") << ""
                                                    << "wrong"
                                                    << "" << int(V::RefuseToken);
        // A token that merely starts with the right one is refused, so the whole length must
        // match.
        QTest::newRow("local process, token one longer") << ""
                                                         << "<right>x"
                                                         << "" << int(V::RefuseToken);
        QTest::newRow("own page (null), right token") << "null"
                                                      << "<right>"
                                                      << "" << int(V::Admit);
        QTest::newRow("own page (file://), right token") << "file://"
                                                         << "<right>"
                                                         << "" << int(V::Admit);
        // Unlike a local process, a page may still send its token in a message after connecting,
        // so it is left waiting and not refused.
        QTest::newRow("own page, no token yet") << "null"
                                                << "<none>"
                                                << "" << int(V::AwaitToken);
        // The origin is judged before the token, so even the right token does not help.
        QTest::newRow("page of another site, right token") << "https://evil.example"
                                                           << "<right>"
                                                           << "" << int(V::RefuseOrigin);
        QTest::newRow("page of another site, no token yet") << "https://evil.example"
                                                            << "<none>"
                                                            << "" << int(V::RefuseOrigin);
        // A local host name does not make a page one's own; its origin would have to be in the
        // setting.
        QTest::newRow("page of another local server") << "http://localhost:8888"
                                                      << "<right>"
                                                      << "" << int(V::RefuseOrigin);
        // The slash at the end of the configured address is ignored, since an Origin header
        // carries none.
        QTest::newRow("configured origin, right token")
            << "http://192.168.1.5:8080"
            << "<right>"
            << "http://192.168.1.5:8080/" << int(V::Admit);
        // The setting is a list split at commas, with blanks around entries dropped and letter
        // case ignored on both sides.
        QTest::newRow("configured origin, other case")
            << "HTTP://Dash.Example"
            << "<right>"
            << "https://x.example, http://dash.example" << int(V::Admit);
        // Being listed only gets past the origin check; the token is still required.
        QTest::newRow("configured origin, wrong token")
            << "http://dash.example"
            << "wrong"
            << "http://dash.example" << int(V::RefuseToken);
        // The port is part of the origin, so an entry without one does not cover port 81.
        QTest::newRow("configured origin, other port")
            << "http://dash.example:81"
            << "<right>"
            << "http://dash.example" << int(V::RefuseOrigin);
    }

    // The order matters: the memory store is put in place and the kept token forgotten before
    // ensureToken, so that each row works with the token of its own store.
    void decide()
    {
        QFETCH(QString, origin);
        QFETCH(QString, token);
        QFETCH(QString, allowed);
        QFETCH(int, verdict);
        MemorySecretStore::Installed store;
        WebSocketAccess::forgetKeptToken();
        const QString right = WebSocketAccess::ensureToken();
        std::optional<QString> offered;
        // The token exists only at run time, so rows name it by a placeholder: "<right>x" becomes
        // the real token with an x after it.
        if (token != QLatin1String("<none>"))
            offered = QString(token).replace(QLatin1String("<right>"), right);
        QCOMPARE(
            int(WebSocketAccess::decide(origin, offered, WebSocketAccess::parseOrigins(allowed))),
            verdict);
        WebSocketAccess::forgetKeptToken();
    }

    // ensureToken is left out on purpose of the test. The first call offers an empty token, which
    // a plain comparison could find equal to a token that does not exist; it must be refused all
    // the same.
    void noTokenMadeAdmitsNobody()
    {
        MemorySecretStore::Installed store;
        WebSocketAccess::forgetKeptToken();
        QCOMPARE(WebSocketAccess::decide(QString(), QString(), {}),
            WebSocketAccess::Verdict::RefuseToken);
        QCOMPARE(WebSocketAccess::decide(QString(), QStringLiteral("anything"), {}),
            WebSocketAccess::Verdict::RefuseToken);
    }

    // Renewing must change the token, the store and the kept copy together, and the old token must
    // stop matching at once.
    void renewedTokenRefusesTheOld()
    {
        MemorySecretStore::Installed store;
        WebSocketAccess::forgetKeptToken();
        const QString old = WebSocketAccess::ensureToken();
        const quint64 generation = WebSocketAccess::tokenGeneration();
        const QString renewed = WebSocketAccess::renewToken();
        QVERIFY(renewed != old);
        // Exactly one step for each renewal, so the number can tell whether the token has changed
        // since it was last read.
        QCOMPARE(WebSocketAccess::tokenGeneration(), generation + 1);
        // Looks into the store directly, since tokenMatches alone could be answered from the kept
        // copy.
        QCOMPARE(store->secrets().value(WebSocketAccess::tokenSecretName()), renewed);
        QVERIFY(!WebSocketAccess::tokenMatches(old));
        QVERIFY(WebSocketAccess::tokenMatches(renewed));
        // Read again from the store, it is still the new one.
        WebSocketAccess::forgetKeptToken();
        QVERIFY(WebSocketAccess::tokenMatches(renewed));
        WebSocketAccess::forgetKeptToken();
    }

    // A missing token, one of the wrong type and a text that is not a JSON object all give an
    // empty string. No cmd is needed beside the token, and a number is not converted.
    void tokenOfMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("token");
        QTest::newRow("token only") << j("{'token':'t0k'}") << "t0k";
        QTest::newRow("token with a command") << j("{'cmd':'ping','token':'t0k'}") << "t0k";
        QTest::newRow("no token") << j("{'cmd':'ping'}") << "";
        QTest::newRow("numeric token") << j("{'token':5}") << "";
        QTest::newRow("array") << j("[{'token':'t0k'}]") << "";
        QTest::newRow("not JSON") << "token=t0k"
                                  << "";
    }

    void tokenOfMessage()
    {
        QFETCH(QString, message);
        QFETCH(QString, token);
        QCOMPARE(WebSocketAccess::tokenOfMessage(message), token);
    }

    // Origin headers of a head read so far: a line ends at either line-end character alone, names
    // are compared without case and blanks, and a line not yet ended is not counted.
    void originHeaderCount_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("count");
        // Ends with a complete line, so each row can add its next header directly.
        const QByteArray get = "GET / HTTP/1.1\r\nHost: h\r\n";
        QTest::newRow("none") << get + "\r\n" << 0;
        QTest::newRow("one") << get + "Origin: null\r\n\r\n" << 1;
        QTest::newRow("two") << get + "Origin: null\r\nOrigin: https://e.example\r\n" << 2;
        // Blanks are dropped on both sides of the name, here a tab and a space before it and a tab
        // ahead of the colon.
        QTest::newRow("case and blanks") << get + "ORIGIN: a\r\n\t origin\t: b\r\n" << 2;
        QTest::newRow("bare line feed") << get + "Origin: a\nOrigin: b\n" << 2;
        // The carriage return ends the X line, so Origin starts a line of its own and counts as 1
        // instead of being part of X's value.
        QTest::newRow("bare carriage return") << get + "X: y\rOrigin: b\r\n" << 1;
        QTest::newRow("older drafts' name") << get + "Sec-WebSocket-Origin: a\r\n" << 1;
        // The second line could still grow with the next bytes, so it counts only once its line
        // end has arrived.
        QTest::newRow("a line not yet ended") << get + "Origin: a\r\nOrigin: b" << 1;
        // The whole name before the first colon has to match. The Referer line has "Origin:" only
        // inside its value.
        QTest::newRow("other names holding the word")
            << get + "X-Origin: a\r\nOrigins: b\r\nReferer: http://x/Origin: c\r\n"
            << 0;
        QTest::newRow("no colon") << QByteArray("Origin\r\nOrigin\r\n") << 0;
    }

    void originHeaderCount()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, count);
        QCOMPARE(WebSocketAccess::originHeaderCount(head), count);
    }

    // The token travels after # in a page's address and as a query value in a socket's address;
    // both forms are checked, along with reading it back.
    void pageUrlCarriesTheToken()
    {
        const QUrl url = WebSocketAccess::pageUrl(
            QStringLiteral("/opt/morva/www/job control.html"), QStringLiteral("a-b_c"));
        QCOMPARE(
            url.toString(), QStringLiteral("file:///opt/morva/www/job control.html#token=a-b_c"));
        // The fragment must not disturb the path: toLocalFile still gives the file name with its
        // blank and without the token.
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), QStringLiteral("/opt/morva/www/job control.html"));
        // With no token the # is left out as well.
        QCOMPARE(WebSocketAccess::pageUrl(QStringLiteral("/w/p.html"), QString()).toString(),
            QStringLiteral("file:///w/p.html"));
        // Percent escapes are decoded, so %2B comes back as a plus sign.
        QCOMPARE(WebSocketAccess::tokenOfRequest(
                     QUrl(QStringLiteral("ws://127.0.0.1:1/?a=1&token=x%2By"))),
            QStringLiteral("x+y"));
        QVERIFY(!WebSocketAccess::tokenOfRequest(QUrl(QStringLiteral("ws://127.0.0.1:1/"))));
        // An empty value counts as no token offered, the same as a missing one.
        QVERIFY(!WebSocketAccess::tokenOfRequest(QUrl(QStringLiteral("ws://127.0.0.1:1/?token="))));
        // What a phone scans: the token as the address carries it back.
        const QString pairing = WebSocketAccess::pairingAddress(
            QStringLiteral("192.168.1.5"), 33333, QStringLiteral("a+b/c"));
        // The plus and the slash are escaped, because a bare plus in a query can be read as a
        // blank. The next check takes the address apart again and must get the same token.
        QCOMPARE(pairing, QStringLiteral("ws://192.168.1.5:33333/?token=a%2Bb%2Fc"));
        QCOMPARE(WebSocketAccess::tokenOfRequest(QUrl(pairing)), QStringLiteral("a+b/c"));
        // An IPv6 address needs brackets, or its colons could not be told from the one before the
        // port.
        QCOMPARE(WebSocketAccess::pairingAddress(QStringLiteral("fe80::1"), 1, QStringLiteral("t")),
            QStringLiteral("ws://[fe80::1]:1/?token=t"));
    }
};

// Supplies main() with a core application only, so the tests run without a display. The moc
// include after it is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TstWsProtocol)
#include "tst_wsprotocol.moc"
