/*
 * Turns the raw reply of a serial job into named results, using one data table per ECU. Tables are
 * loaded from the ecudata folder and kept by key; fillJobResults finds the job's table, asks it
 * for the rows that match the telegram, and decodes each row that fits in the reply. A row gives
 * the byte position, the data type and two factors, from which getSingleResult computes the value.
 * The row list is a member reused from call to call, so one solver must not decode two replies at
 * the same time.
 */
#include "execution/ecudatasolver.h"

#include "core/cjob.h"
#include "execution/ecudataresponse.h"
#include "execution/ecudatatable.h"
#include "core/morvalog.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {
const char *const EcuDataSolverLog = "datatable";
const QLatin1String kTableSuffix("_DATATABLE");

// Number of reply bytes a row reads. Unknown types count as one byte here and are refused later in
// getSingleResult.
int widthOf(const QString &dataType)
{
    return (dataType == QLatin1String("4") || dataType == QLatin1String("5")
               || dataType == QLatin1String("7"))
        ? 2
        : 1;
}

void appendResult(CJob &job, const CJobResult &result)
{
    MLOG_DEBUG(EcuDataSolverLog,
        QStringLiteral("addResult: %1,%2")
            .arg(QString::fromStdString(result.name), QString::fromStdString(result.displayName)));
    job.addResult(result);
}
} // namespace

EcuDataSolver::EcuDataSolver()
    : m_rows(new QList<ResultInfoRow>)
{
}

EcuDataSolver::~EcuDataSolver()
{
    delete m_rows;
}

// "MRMA24_SERIAL" gives "MRMA24", the key under which loadTables files "MRMA24_DATATABLE". The
// match is case-sensitive, which is why the runner upper-cases the name first.
QString EcuDataSolver::ecuKey(const CJob &job)
{
    return QString::fromStdString(job.ecuName).remove(QStringLiteral("_SERIAL"), Qt::CaseSensitive);
}

// Accepts a decimal comma or point: "0,1" and "0.1" both give 0.1. With both signs present nothing
// is replaced, and "1,234.5" is rejected for its group separator. Text that is no number gives 0,
// so an unreadable factA reduces the result to factB.
double EcuDataSolver::readFactor(const QString &field)
{
    QString text = field.trimmed();
    if (text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('.')))
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text, &ok);
    return ok ? value : 0.0;
}

bool EcuDataSolver::loadTables()
{
    const QDir dir(QStringLiteral("ecudata"));
    // The folder is optional, so its absence counts as success.
    if (!dir.exists())
        return true;
    const QStringList entries = dir.entryList(QStringList{QStringLiteral("*_DATATABLE")},
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
        QDir::Name | QDir::IgnoreCase);
    for (const QString &entry : entries) {
        const QString path = dir.absolutePath() + QLatin1Char('/') + entry;
        MLOG_DEBUG(EcuDataSolverLog, QStringLiteral("read datafile:%1").arg(path));
        const QString base = QFileInfo(path).baseName();
        // The folder filter ignores case but this search does not, so "x_datatable" is listed and
        // then skipped. Also skipped are a name with nothing before the suffix and one with an
        // earlier dot: the base name of "A.B_DATATABLE" is just "A".
        const qsizetype i = base.indexOf(kTableSuffix, 0, Qt::CaseSensitive);
        if (i <= 0)
            continue;
        const QString key = base.left(i);
        auto *table = new EcuDataTable(key, this);
        table->loadTable(path);
        MLOG_DEBUG(EcuDataSolverLog, QStringLiteral("insert datatable: %1").arg(key));
        addTable(table);
    }
    return true;
}

// Takes ownership of the table. An earlier table of the same name is deleted and its entry
// overwritten, so pointers to it must not be kept; adding the same table again is harmless.
void EcuDataSolver::addTable(EcuDataTable *table)
{
    table->setParent(this);
    EcuDataTable *previous = m_tables.value(table->getName(), nullptr);
    if (previous && previous != table)
        delete previous;
    m_tables.insert(table->getName(), table);
}

bool EcuDataSolver::fillJobResults(CJob &job, const EcuDataResponse &response)
{
    MLOG_DEBUG(EcuDataSolverLog,
        QStringLiteral("fillJobResults: %1").arg(QString::fromStdString(job.jobName)));
    const QByteArray &d = response.getData();

    // These results come from the eighth reply byte, not from a table, and are added before the
    // lookup, so they stay even when the method returns false. Bits 0 to 5 give one result each:
    // with flags 0x05, ZUENDUNG0_AKTIV and ZUENDUNG2_AKTIV are 1 and the other four 0.
    if (job.ecuName == "BMSS501_SERIAL" && job.jobName.rfind("STATUS_DIGITAL", 0) == 0
        && d.size() >= 8) {
        const quint8 flags = quint8(d.at(7));
        for (int i = 0; i <= 5; ++i) {
            const int bit = (flags >> i) & 1;
            CJobResult result;
            result.name = "ZUENDUNG" + std::to_string(i) + "_AKTIV";
            result.displayName = result.name;
            result.typeText = "int";
            result.format = CJobResult::FormatInteger;
            result.intValue = int16_t(bit);
            result.realValue = bit;
            result.text = QString::asprintf("%E", double(bit));
            appendResult(job, result);
        }
    }

    const EcuDataTable *table = getEcuDataTable(job);
    if (!table)
        return false;
    m_rows->clear();
    if (!table->getResultsByTelegram(job, *m_rows))
        return false;

    // A row beyond the reply's end is logged and skipped while the rest are still decoded. A type
    // "5" row at byte 7 needs at least 9 bytes. An unreadable position counts as 0, matching the
    // plain toInt() in getSingleResult, so the position checked is the one read.
    for (const ResultInfoRow &row : *m_rows) {
        bool ok = false;
        const int b = row.byte.toInt(&ok);
        const int byteIndex = ok ? b : 0;
        if (byteIndex >= 0 && qsizetype(byteIndex) + widthOf(row.dataType) <= d.size())
            solveResults(job, row, response);
        else
            MLOG_ERROR(EcuDataSolverLog,
                QStringLiteral("getSingleResult: dataLen [%1] smaller than row byte [%2]")
                    .arg(d.size())
                    .arg(byteIndex));
    }
    return true;
}

EcuDataTable *EcuDataSolver::getEcuDataTable(const CJob &job) const
{
    MLOG_DEBUG(EcuDataSolverLog,
        QStringLiteral("getEcuDataTable for job: %1").arg(QString::fromStdString(job.ecuName)));
    const QString key = ecuKey(job);
    MLOG_DEBUG(EcuDataSolverLog, QStringLiteral("key: %1").arg(key));
    EcuDataTable *table = m_tables.value(key, nullptr);
    if (!table) {
        MLOG_ERROR(EcuDataSolverLog, QStringLiteral("no EcuDataTable found for key: %1").arg(key));
        return nullptr;
    }
    MLOG_DEBUG(EcuDataSolverLog, QStringLiteral("return EcuDataTable: %1").arg(table->getName()));
    return table;
}

void EcuDataSolver::solveResults(
    CJob &job, const ResultInfoRow &row, const EcuDataResponse &response)
{
    MLOG_DEBUG(EcuDataSolverLog, QStringLiteral("solveresult: %1").arg(row.name));
    bool ok = false;
    const double v = getSingleResult(row, response, &ok);
    if (!ok)
        return; // an undecodable row yields no result rather than a made-up value

    // The result is named after the row's jobName; lName is shown instead when there is one.
    CJobResult result;
    result.name = row.jobName.toStdString();
    result.displayName = (row.lName.isEmpty() ? row.jobName : row.lName).toStdString();
    result.comment = row.lName.toStdString();
    result.typeText = "real";
    result.format = CJobResult::FormatReal;
    result.realValue = v;
    result.text = QString::asprintf("%E", v);
    result.unit = row.meas.toStdString();
    appendResult(job, result);
}

// Decodes the row's raw number and scales it linearly. When the type is unknown, ok is set to
// false and the returned 0 must not be used.
double EcuDataSolver::getSingleResult(
    const ResultInfoRow &row, const EcuDataResponse &response, bool *ok)
{
    const QByteArray &d = response.getData();
    const int b = row.byte.toInt();
    // Positions outside the reply read as 0; fillJobResults has already sorted out rows that do
    // not fit.
    auto u8 = [&d](int i) -> int { return (i >= 0 && i < d.size()) ? int(quint8(d.at(i))) : 0; };
    auto s8 = [&d](int i) -> int { return (i >= 0 && i < d.size()) ? int(qint8(d.at(i))) : 0; };

    double raw = 0.0;
    const QString &type = row.dataType;
    // Signed 16 bits, high byte first: FF FE is 65534 and wraps to -2. Type "5" below has the same
    // byte order without a sign, so 01 02 gives 258.
    if (type == QLatin1String("7")) {
        const int c1 = u8(b);
        const int c2 = u8(b + 1);
        raw = qint16(quint16(256 * c1 + c2));
        MLOG_DEBUG(EcuDataSolverLog, QString::asprintf("c1=%d,c2=%d,c3=%d", c1, c2, int(raw)));
    } else if (type == QLatin1String("5")) {
        const int c1 = u8(b);
        const int c2 = u8(b + 1);
        raw = 256 * c1 + c2;
        MLOG_DEBUG(EcuDataSolverLog, QString::asprintf("c1=%d,c2=%d,c3=%d", c1, c2, int(raw)));
    } else if (type == QLatin1String("2")) {
        raw = u8(b);
        MLOG_DEBUG(EcuDataSolverLog, QString::asprintf("c=%d,signed_c=%d", u8(b), s8(b)));
    } else if (type == QLatin1String("3")) {
        raw = s8(b);
        MLOG_DEBUG(EcuDataSolverLog, QString::asprintf("type=3: c=%d", s8(b)));
    } else if (type == QLatin1String("4")) {
        // Low byte first, with the sign in the second byte: 02 FF gives 2 + 256 * -1 = -254.
        const double val1 = u8(b);
        const double val2 = 256.0 * s8(b + 1);
        raw = val1 + val2;
        MLOG_DEBUG(EcuDataSolverLog,
            QStringLiteral("%1,c1=%2,c2=%3,c3=%4")
                .arg(row.name)
                .arg(u8(b))
                .arg(s8(b + 1))
                .arg(raw));
        MLOG_DEBUG(EcuDataSolverLog, QString::asprintf("type=4: val2= %f, val1=%f", val2, val1));
    } else {
        // Each combination of telegram, row name and type is warned about once, so a job run over
        // and over does not flood the log.
        const QString key = row.telegram + QLatin1Char('\t') + row.name + QLatin1Char('\t') + type;
        if (!m_reportedUnknownTypes.contains(key)) {
            m_reportedUnknownTypes.insert(key);
            MLOG_WARN(
                EcuDataSolverLog, QStringLiteral("unknown type: %1 (row %2)").arg(type, row.name));
        }
        if (ok)
            *ok = false;
        return 0.0;
    }

    const double factA = readFactor(row.factA);
    const double factB = readFactor(row.factB);
    MLOG_DEBUG(EcuDataSolverLog, QString::asprintf("fact_a=%f,fact_b=%f", factA, factB));
    if (ok)
        *ok = true;
    // With factA 0.1, factB -40 and a raw value of 258, the result is -40 + 25.8 = -14.2.
    return factB + factA * raw;
}
