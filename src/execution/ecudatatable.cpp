/*
 * Turns the text of a built-in data table into result rows and hands them out by telegram.
 * loadTable picks the text by base name and passes it to loadText, which splits it into lines and
 * fields and adds each usable row to the list of its telegram. Lookups then read those lists and
 * return copies, so loading has to come first. The lists are heap objects owned by the table.
 */
#include "execution/ecudatatable.h"

#include "execution/builtindatatables.h"
#include "core/cjob.h"
#include "core/morvalog.h"

#include <QFileInfo>

namespace {
const char *const EcuDataTableLog = "datatable";
}

EcuDataTable::EcuDataTable(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
}

EcuDataTable::~EcuDataTable()
{
    // The hash holds plain pointers, so the lists have to be deleted here; QHash would free only
    // its own nodes.
    qDeleteAll(m_rowsByTelegram);
}

bool EcuDataTable::loadTable(const QString &path)
{
    MLOG_DEBUG(EcuDataTableLog, QStringLiteral("EcuDataTable loadTable:%1").arg(path));
    const QString base = QFileInfo(path).baseName();
    QString text;
    if (const QString *builtin = BuiltinDataTables::instance()->value(base))
        text = *builtin;
    else
        MLOG_WARN(EcuDataTableLog, QStringLiteral("table not found: %1").arg(base));
    MLOG_DEBUG(EcuDataTableLog, QStringLiteral("FileCont length: %1").arg(text.size()));
    MLOG_DEBUG(EcuDataTableLog, text.isEmpty() ? "FileCont is NULL" : "FileCont not NULL");
    loadText(text);
    return true;
}

void EcuDataTable::loadText(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        QString line = text.mid(start, end - start);
        // For a last line without a newline, end is the text size, so start moves past it and the
        // loop ends.
        start = end + 1;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The carriage return is gone by now, so a blank line of a CRLF text also ends the table.
        if (line.isEmpty())
            break;
        if (line.startsWith(QLatin1String("!!!"))) {
            ++m_disabledLines;
            continue;
        }
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        if (fields.size() != ResultInfoRow::FieldCount) {
            MLOG_WARN(EcuDataTableLog,
                QStringLiteral("resultrow columns count NOT 17 !!!!!!!!!!: size %1,%2")
                    .arg(fields.size())
                    .arg(fields.first()));
            // Only short rows are dropped; a row with 18 fields is logged and still added.
            if (fields.size() < ResultInfoRow::FieldCount) {
                // Without all columns the row's position and scaling cannot be trusted.
                MLOG_WARN(
                    EcuDataTableLog, QStringLiteral("resultrow skipped: %1").arg(fields.first()));
                continue;
            }
        }
        const ResultInfoRow row = ResultInfoRow::fromFields(fields);
        // The reference points into the hash: a new telegram first gets a null entry, and
        // assigning group stores the new list there.
        QList<ResultInfoRow> *&group = m_rowsByTelegram[row.telegram];
        if (!group)
            group = new QList<ResultInfoRow>;
        group->append(row);
        MLOG_DEBUG(EcuDataTableLog,
            QStringLiteral("added row: %1 %2, total telegrams count:%3")
                .arg(m_name,
                    row.telegram + QLatin1Char(',') + row.name + QLatin1Char(',') + row.jobName)
                .arg(group->size()));
    }
}

bool EcuDataTable::getResultsByTelegram(const CJob &job, QList<ResultInfoRow> &rows) const
{
    // The job's telegram must equal the table's text character for character, including case and
    // spaces.
    const QString key = QString::fromStdString(job.telegram);
    const QList<ResultInfoRow> *group = m_rowsByTelegram.value(key, nullptr);
    if (!group) {
        MLOG_WARN(EcuDataTableLog, QStringLiteral("job telegram:%1 NOT FOUND from table").arg(key));
        return false;
    }
    rows.append(*group);
    return true;
}

QList<ResultInfoRow> EcuDataTable::rowsOf(const QString &telegram) const
{
    const QList<ResultInfoRow> *group = m_rowsByTelegram.value(telegram, nullptr);
    return group ? *group : QList<ResultInfoRow>();
}

int EcuDataTable::rowCount() const
{
    int n = 0;
    for (const QList<ResultInfoRow> *group : m_rowsByTelegram)
        n += int(group->size());
    return n;
}
