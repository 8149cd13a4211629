#include "scripting/host/scripthostbridge.h"

#include "scripting/scripthostframes.h"

#include <QJSValueIterator>
#include <QDeadlineTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Makes the script objects from the program's list of their methods: each method a call through
// the bridge, jobRunner.runJobAsync keeping its callback here for the program's later message,
// console.log, print and sleep. Returns the globals to set and the callback deliverer, which the
// bridge keeps to itself: a script that could call it would run another's callbacks.
const QString kPreamble = QStringLiteral(R"JS(
(function(bridge, objects) {
  var callbacks = {}, next = 0;
  function invoke(object, method, args) {
    var answer = JSON.parse(bridge.call(object, method, JSON.stringify(args)));
    if (answer.error !== undefined) throw new Error(answer.error);
    if (answer.refused !== undefined) bridge.log(answer.refused);
    return answer.value;
  }
  function method(object, name) {
    return function() { return invoke(object, name, Array.prototype.slice.call(arguments)); };
  }
  var globals = {};
  Object.keys(objects).forEach(function(object) {
    var target = {};
    objects[object].forEach(function(name) { target[name] = method(object, name); });
    globals[object] = target;
  });
  if (globals.jobRunner) {
    globals.jobRunner.runJobAsync = function(ecu, job, priority, params, callback) {
      var id = ++next;
      callbacks[id] = callback;
      invoke('jobRunner', 'runJobAsync', [ecu, job, priority, params, id]);
    };
    globals.ecu = globals.jobRunner;
  }
  var stringify = function(x) {
    if (typeof x === 'object' && x !== null) {
      try { return JSON.stringify(x, null, 2); } catch (e) { return String(x); }
    }
    return String(x);
  };
  globals.console = { log: function() {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(stringify(arguments[i]));
    bridge.log(parts.join(' '));
  }};
  globals.print = function() { globals.console.log.apply(globals.console, arguments); };
  globals.sleep = function(ms) { invoke('host', 'sleep', [Number(ms)]); };
  var deliver = function(id, text) {
    var callback = callbacks[id];
    delete callbacks[id];
    if (typeof callback === 'function') callback('', text);
  };
  return { globals: globals, deliver: deliver };
})
)JS");

// The preamble's file name, so that a line number of the script's own is told apart from one of
// the preamble's functions (a refused call throws there).
const QString PreambleFile = QStringLiteral("morva-preamble.js");

// The most bytes of a text one message carries: a frame less room for the JSON around it.
constexpr qsizetype MaxTextBytes = ScriptHostFrames::MaxFrameBytes - 256;

// The bytes of text in UTF-8 as QString::toUtf8 writes it, or, escaped, as it takes in a
// message (escaped as JSON strings are). Counted without making the copy: a text too large for a
// message may be most of the host's memory bound.
qint64 textBytes(QStringView text, bool escaped)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (escaped
            && (c == u'"' || c == u'\\' || c == u'\b' || c == u'\f' || c == u'\n' || c == u'\r'
                || c == u'\t')) {
            bytes += 2;
        } else if (escaped && c < 0x20) {
            bytes += 6;
        } else if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

qsizetype messageBytes(QStringView text)
{
    return qsizetype(textBytes(text, true));
}

// The script's line an exception came from. An error thrown in one of the preamble's functions
// (a refused call, a console line too large) is told at the script's line that called it: the
// innermost frame of the script's own code (each trace entry is "function:line:column:file", the
// script's file empty). Any other error at its own line (which its code may define), a value
// that is no error at its innermost frame.
int scriptLine(const QStringList &trace, const QJSValue &value)
{
    const bool inPreamble = !trace.isEmpty() && trace.first().endsWith(PreambleFile);
    if (value.isError() && !inPreamble)
        return value.property(QStringLiteral("lineNumber")).toInt();
    for (const QString &entry : trace) {
        if (entry.endsWith(QLatin1Char(':')))
            return entry.section(QLatin1Char(':'), -3, -3).toInt();
    }
    return value.isError() ? value.property(QStringLiteral("lineNumber")).toInt() : 0;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

namespace {

QJSEngine *g_engine = nullptr;

void onStop(int)
{
    // An atomic store: safe in a signal handler.
    if (g_engine)
        g_engine->setInterrupted(true);
}

} // namespace

ScriptHostBridge::ScriptHostBridge(int channel)
    : m_channel(channel)
{
    g_engine = &m_engine;
    struct sigaction action = {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a stop ends a read that waits for an answer.
    sigaction(StopSignal, &action, nullptr);
}

ScriptHostBridge::~ScriptHostBridge()
{
    signal(StopSignal, SIG_IGN);
    g_engine = nullptr;
}

void ScriptHostBridge::send(const QJsonObject &message)
{
    // Texts are bounded before they get here (utf8Bytes): an empty frame is a fault of ours.
    const QByteArray frame = ScriptHostFrames::encode(message);
    if (frame.isEmpty() || !writeAll(m_channel, frame))
        _exit(0);
}

QString ScriptHostBridge::tooLargeText(const QString &what, qsizetype bytes)
{
    return QStringLiteral("%1 of %2 bytes is larger than the %3 MB a message may carry")
        .arg(what)
        .arg(bytes)
        .arg(ScriptHostFrames::MaxFrameBytes >> 20);
}

std::optional<ScriptHostFrames::Message> ScriptHostBridge::take(bool interruptible, bool soon)
{
    char buffer[65536];
    bool looking = soon && m_frames.pending() == 0 && m_spin.look();
    QDeadlineTimer lookUntil(looking
            ? QDeadlineTimer(
                std::chrono::microseconds(ScriptHostSpin::Microseconds), Qt::PreciseTimer)
            : QDeadlineTimer(0));
    for (;;) {
        if (std::optional<ScriptHostFrames::Message> message = m_frames.take())
            return message;
        if (!m_frames.fault().isEmpty())
            _exit(2);
        if (interruptible && m_engine.isInterrupted())
            return std::nullopt;
        const bool spinning = !lookUntil.hasExpired();
        const ssize_t n = ::recv(m_channel, buffer, sizeof buffer, spinning ? MSG_DONTWAIT : 0);
        if (n < 0 && (errno == EINTR || (spinning && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        if (n <= 0)
            _exit(0); // the program closed the channel or went away
        if (looking) {
            m_spin.found(spinning);
            looking = false;
        }
        m_frames.feed(buffer, n);
    }
}

std::optional<QJsonObject> ScriptHostBridge::takeObject()
{
    for (;;) {
        std::optional<ScriptHostFrames::Message> message = take(false, false);
        // An answer to a call that gave up waiting (its script was stopped) is dropped.
        if (message->kind == ScriptHostFrames::Message::Kind::Object)
            return std::move(message->object);
    }
}

bool ScriptHostBridge::prepare()
{
    const QJsonObject setup = *takeObject();
    if (setup.value(QLatin1String("type")).toString() != QLatin1String("setup"))
        return false;
    m_memoryBytes = qint64(setup.value(QLatin1String("memoryBytes")).toDouble());
    const QJSValue made = m_engine.evaluate(kPreamble, PreambleFile)
                              .call({m_engine.newQObject(this),
                                  m_engine.toScriptValue(setup.value(QLatin1String("objects")))});
    if (made.isError())
        return false;
    m_deliver = made.property(QStringLiteral("deliver"));
    const QJSValue globals = made.property(QStringLiteral("globals"));
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    QJSValue global = m_engine.globalObject();
    QJSValueIterator it(globals);
    while (it.hasNext()) {
        it.next();
        global.setProperty(it.name(), it.value());
    }
    return true;
}

void ScriptHostBridge::serve(const QJsonObject &ready, const Trial &trial)
{
    send(ready);
    for (;;) {
        const QJsonObject message = *takeObject();
        const QString type = message.value(QLatin1String("type")).toString();
        // A stop that came after the last script ended is not this one's.
        m_engine.setInterrupted(false);
        if (type == QLatin1String("run")) {
            m_outputBound = message.value(QLatin1String("outputBytes")).toInteger();
            m_outputUsed = 0;
            m_cutLines = 0;
            run(message.value(QLatin1String("code")).toString());
        } else if (type == QLatin1String("callback")) {
            runCallback(message);
        } else if (type == QLatin1String("try") && trial) {
            const QString family = message.value(QLatin1String("family")).toString();
            send(QJsonObject{{QStringLiteral("type"), QStringLiteral("tried")},
                {QStringLiteral("family"), family}, {QStringLiteral("result"), trial(family)}});
        }
    }
}

void ScriptHostBridge::run(const QString &code)
{
    // A thrown value of any type fills the trace; value.isError() knows Error objects only.
    QStringList thrown;
    const QJSValue value = m_engine.evaluate(code, QString(), 1, &thrown);
    bool failed = false;
    QString text;
    if (!m_engine.isInterrupted()) {
        if (value.isError() || !thrown.isEmpty()) {
            failed = true;
            QString what;
            if (value.isError())
                what = value.toString();
            else if (value.isObject())
                what = QStringLiteral("uncaught object %1")
                           .arg(m_engine.evaluate(QStringLiteral("JSON.stringify"))
                                    .call({value})
                                    .toString());
            else
                what = QStringLiteral("uncaught value %1").arg(value.toString());
            text = QStringLiteral("Script error at line %1: %2")
                       .arg(scriptLine(thrown, value))
                       .arg(what);
        } else if (!value.isObject()) {
            text = value.toString();
        } else {
            // Compact JSON; a function gives undefined, a cyclic structure the error's text.
            text = m_engine.evaluate(QStringLiteral("JSON.stringify")).call({value}).toString();
        }
    }
    const bool stopped = m_engine.isInterrupted();
    if (stopped)
        m_engine.collectGarbage();
    const qsizetype bytes = messageBytes(text);
    if (bytes > MaxTextBytes) {
        // Said as what it is, and the host and its globals stay.
        text = QStringLiteral("Script error: %1")
                   .arg(tooLargeText(
                       failed ? QStringLiteral("its error") : QStringLiteral("its result"), bytes));
        failed = true;
    }
    QJsonObject done{{QStringLiteral("type"), QStringLiteral("done")},
        {QStringLiteral("failed"), failed}, {QStringLiteral("stopped"), stopped},
        {QStringLiteral("text"), text}};
    if (m_cutLines > 0)
        done.insert(QStringLiteral("cutLines"), double(m_cutLines));
    send(done);
}

void ScriptHostBridge::runCallback(const QJsonObject &message)
{
    const QJSValue returned
        = m_deliver.call({QJSValue(message.value(QLatin1String("id")).toDouble()),
            QJSValue(message.value(QLatin1String("text")).toString())});
    if (returned.isError() && !m_engine.isInterrupted())
        // Cut to what a console line may carry: no script is there to catch log's error.
        log(QStringLiteral("callback error: %1").arg(returned.toString().left(1 << 20)));
    send(QJsonObject{{QStringLiteral("type"), QStringLiteral("done")},
        {QStringLiteral("callback"), true}, {QStringLiteral("stopped"), m_engine.isInterrupted()}});
}

QString ScriptHostBridge::call(
    const QString &object, const QString &method, const QString &arguments)
{
    const quint64 id = ++m_nextCall;
    const QByteArray frame = ScriptHostFrames::encodeCall(id, object, method, arguments.toUtf8());
    if (frame.isEmpty())
        return QStringLiteral(
            "{\"error\":\"the call's arguments are larger than a message may be\"}");
    if (!writeAll(m_channel, frame))
        _exit(0);
    for (;;) {
        std::optional<ScriptHostFrames::Message> message = take(true, true);
        if (!message)
            return QStringLiteral("{\"error\":\"Script stopped\"}");
        // An answer to a call that gave up waiting (its script was stopped) is dropped.
        if (message->kind == ScriptHostFrames::Message::Kind::Answer && message->id == id)
            return QString::fromUtf8(message->answer);
    }
}

void ScriptHostBridge::log(const QString &text)
{
    const qsizetype bytes = messageBytes(text);
    if (bytes > MaxTextBytes) {
        // An error the script can catch, naming the bound; the line is not sent.
        m_engine.throwError(tooLargeText(QStringLiteral("a console line"), bytes));
        return;
    }
    if (!keepLine(text))
        return;
    send(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("log")}, {QStringLiteral("text"), text}});
}

bool ScriptHostBridge::keepLine(const QString &text)
{
    if (m_outputBound <= 0)
        return true;
    if (m_cutLines == 0) {
        const qint64 bytes = textBytes(text, false) + 1;
        if (m_outputUsed + bytes <= m_outputBound) {
            m_outputUsed += bytes;
            return true;
        }
    }
    if (++m_cutLines == 1 || m_cutTold.hasExpired(CutReportMs)) {
        m_cutTold.start();
        send(QJsonObject{{QStringLiteral("type"), QStringLiteral("cut")},
            {QStringLiteral("lines"), double(m_cutLines)}});
    }
    return false;
}
