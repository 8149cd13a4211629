#pragma once
// Declared home of debug-log parsing; it holds an empty table keyed by text and takes part in no
// workflow yet. Lives on the thread that creates it.

#include <QHash>
#include <QObject>
#include <QString>

class DebugLogParser : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DebugLogParser(QObject *parent = nullptr);
    ~DebugLogParser() override;

private:
    QHash<QString, int> m_entries;
};
