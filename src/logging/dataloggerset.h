#pragma once
// All logger presets of "config/datalogger.json" as one property: preset name -> list of rows,
// each row a map with "ecu", "job" and "result". A short-lived value holder on the GUI thread:
// every user loads a fresh one, reads or changes it and drops it.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class DataLoggerSet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap loggingSets READ loggingSets WRITE setLoggingSets)

public:
    explicit DataLoggerSet(QObject *parent = nullptr);
    ~DataLoggerSet() override;

    QVariantMap loggingSets() const { return m_loggingSets; }
    void setLoggingSets(const QVariantMap &sets) { m_loggingSets = sets; }

    // The rows of one preset; empty when the name is missing or its value is no list.
    QVariantList preset(const QString &name) const;
    void setPreset(const QString &name, const QVariantList &rows);
    // False when there was no preset of that name.
    bool removePreset(const QString &name);
    int presetCount() const { return m_loggingSets.size(); }
    bool hasPreset(const QString &name) const { return m_loggingSets.contains(name); }

    // One row as the file holds it.
    static QVariantMap makeRow(const QString &ecu, const QString &job, const QString &result);
    // The three texts of a row; a row that is no map, or a missing or non-text member, reads as
    // empty text.
    static void readRow(const QVariant &row, QString *ecu, QString *job, QString *result);

private:
    QVariantMap m_loggingSets;
};
