#pragma once
// Turns the lines of a CSV data log back into finished jobs: learns the columns from the log's
// ".info" side file (or from its owner), builds one template job per ECU, job and virtual name and
// fills copies of them with each line's time and values. Used by one thread at a time.

#include "core/cjob.h"
#include "logging/csvcolumninfo.h"
#include "logging/csvcolumnmapping.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

class TranslationMgr;

class CSVJobParser
{
public:
    CSVJobParser();

    // Reads the separator and the columns of a side file; false only when it cannot be opened.
    bool loadJobsInfoFromFile(const QString &infoPath);
    void setColumns(const QHash<int, CSVColumnInfo> &columns);
    const QHash<int, CSVColumnInfo> &columns() const { return m_columns; }

    QString separator() const { return m_separator; }
    // For a log read without side file, whose separator the owner found in the header.
    void setSeparator(const QString &separator);

    // A log written with markers carries one more field per line, after the value columns,
    // holding "Marker.<n>"; it is accepted and not turned into a result.
    void setMarkerColumn(bool present);
    bool hasMarkerColumn() const { return m_markerColumn; }

    // The jobs of one data line, or an empty list when the line does not fit the columns.
    QList<CJob> parseRow(const QString &line);
    // Milliseconds of a time field: a number of milliseconds, or a clock time "HH:mm:ss,zzz" or
    // "HH:mm:ss.zzz" as milliseconds from midnight; 0 when unreadable.
    static qint64 parseTime(QStringView field);
    // A value field as a number; "." and "," both count as decimal point. 0 when unreadable.
    static double parseValue(QStringView field);

    void buildJobs();

private:
    QHash<int, CSVColumnInfo> m_columns;
    int m_columnCount = 0;
    QString m_separator = QStringLiteral(";");
    TranslationMgr *m_translator = nullptr;
    bool m_prepared = false;
    bool m_markerColumn = false;
    QList<CJob> m_templates;
    QList<CSVColumnMapping> m_mappings;
    QList<int> m_resultsPerTemplate;
};
