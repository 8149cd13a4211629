#pragma once
// Shows the record of outside actions (OutsideActionLog): what MCP clients, the AI chat, phones
// and the scripts they had run did, newest last, growing live; filtered by caller, and exported
// as the JSON lines the record keeps. GUI thread.

#include <QJsonObject>
#include <QWidget>

class OutsideActionLog;
class QComboBox;
class QLabel;
class QTableWidget;

class OutsideActionsWindow : public QWidget
{
    Q_OBJECT

public:
    // Shows log (the process-wide record when none is given), which outlives the window.
    explicit OutsideActionsWindow(OutsideActionLog *log = nullptr, QWidget *parent = nullptr);

    // The entries shown under the filter, as the table holds them (tests).
    int shownCount() const;
    // Selects the caller filter: "" for every caller, else a caller's name ("mcp", "ai", ...).
    void setCallerFilter(const QString &caller);
    // Writes the shown entries, one JSON object a line; false when the file cannot be written.
    bool exportTo(const QString &path) const;

private:
    void onRecorded(const QJsonObject &entry);
    void onExport();
    void refill();
    void appendRow(const QJsonObject &entry);
    bool passesFilter(const QJsonObject &entry) const;

    OutsideActionLog *m_log;
    QComboBox *m_caller;
    QTableWidget *m_table;
    QLabel *m_file;
    qint64 m_lastSeq = 0; // the newest entry shown or passed over
};
