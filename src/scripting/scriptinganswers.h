#pragma once
// What the parts of the scripting service answer with: the envelope ({"ok": true, "result"} or
// {"ok": false, "error": {"code", "message"}}), the error codes they share and the logger their
// lines go to. Stateless; any thread.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class ScriptingAnswers
{
public:
    // Every part of the service logs under the one name, so its lines read as one service's.
    static constexpr const char *Log = "scripting.service";

    static inline const QString InvalidArgs = QStringLiteral("INVALID_ARGS");
    static inline const QString EcuNotFound = QStringLiteral("ECU_NOT_FOUND");
    static inline const QString TableNotFound = QStringLiteral("TABLE_NOT_FOUND");
    static inline const QString JobNotFound = QStringLiteral("JOB_NOT_FOUND");
    static inline const QString CustomJobSaveFailed = QStringLiteral("CUSTOM_JOB_SAVE_FAILED");
    static inline const QString EdiabasError = QStringLiteral("EDIABAS_ERROR");
    static inline const QString EdiabasBusy = QStringLiteral("EDIABAS_BUSY");
    static inline const QString FaultReadFailed = QStringLiteral("FAULT_READ_FAILED");
    static inline const QString FaultClearFailed = QStringLiteral("FAULT_CLEAR_FAILED");
    static inline const QString DbNotFound = QStringLiteral("DB_NOT_FOUND");
    static inline const QString DbOpenFailed = QStringLiteral("DB_OPEN_FAILED");
    static inline const QString SessionNotFound = QStringLiteral("SESSION_NOT_FOUND");

    static QJsonObject ok(const QJsonValue &value);
    static QJsonObject error(const QString &code, const QString &message);

    // A count as log lines write it.
    static QString number(qsizetype value) { return QString::number(value); }
    // A text of the EDIABAS library (null for none).
    static QString utf8(const char *text) { return text ? QString::fromUtf8(text) : QString(); }
};
