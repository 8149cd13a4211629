/*
 * Turns a job name into a kind number, from which the separator, the head length, the value table
 * and the start argument follow; argumentColumn and isHexAddressArgument compare the name itself.
 * Adding and removing items edit the argument string inside the job passed in. Removal splits and
 * joins by the same separator, so the remaining items keep their text and order. Only
 * blockJobForEcu reads .prg data, through PRGUtils.
 */
#include "catalog/blockjobutils.h"

#include "core/cjob.h"
#include "catalog/prgutils.h"

#include <memory>

namespace {

const QString kMwSelect = QStringLiteral("MW_SELECT_LESEN_NORM");
const QString kStatusMesswertblock = QStringLiteral("STATUS_MESSWERTBLOCK_LESEN");
const QString kMesswertblock = QStringLiteral("MESSWERTBLOCK_LESEN");
const QString kMwSelect2 = QStringLiteral("MW_SELECT_LESEN_NORM2");
const QString kStatusBlock = QStringLiteral("STATUS_BLOCK_LESEN");

const QString kBetriebswTab = QStringLiteral("BETRIEBSWTAB");
const QString kMesswerteTab = QStringLiteral("MESSWERTETAB");
const QString kSgFunktionen = QStringLiteral("SG_FUNKTIONEN");

// ECUs whose "MW_SELECT_LESEN_NORM" values sit in column "ADR" instead of "ADR_ALT".
const QStringList kAdrEcus = {
    QStringLiteral("dde40kw0"),
    QStringLiteral("dde41kr0"),
    QStringLiteral("dde41kl0"),
    QStringLiteral("dde30ds0"),
    QStringLiteral("d40m57a1"),
    QStringLiteral("d40mv401b"),
    QStringLiteral("d50m47a"),
    QStringLiteral("d50m57a0"),
    QStringLiteral("d50m57a1"),
    QStringLiteral("d50m57c0"),
    QStringLiteral("d50m57d0"),
};

// ECU-name fragments whose "STATUS_BLOCK_LESEN" starts in mode 0.
const QStringList kBlockZeroFragments
    = {QStringLiteral("n63"), QStringLiteral("s55"), QStringLiteral("mevd")};

} // namespace

int BlockJobUtils::jobKind(QString jobName)
{
    if (jobName == kMwSelect)
        return 0;
    if (jobName == kStatusMesswertblock)
        return 1;
    if (jobName == kMesswertblock)
        return 2;
    if (jobName == kMwSelect2)
        return 3;
    if (jobName == kStatusBlock)
        return 4;
    return UnknownKind;
}

// Kind 0 needs no separator because its items have a fixed width of four characters; unknown names
// share the semicolon.
QString BlockJobUtils::separator(QString jobName)
{
    switch (jobKind(jobName)) {
    case 0:
        return QString();
    case 2:
        return QStringLiteral(",");
    case 3:
        return QStringLiteral(" ");
    default:
        return QStringLiteral(";");
    }
}

// Must agree with defaultArgument: the start argument of kind 1 has one field, that of kind 4 has
// three. removeArgumentItem relies on this number to leave them alone.
int BlockJobUtils::headFieldCount(QString jobName)
{
    switch (jobKind(jobName)) {
    case 1:
        return 1; // the mode, e.g. "3"
    case 4:
        return 3; // e.g. "3;JA;ID"
    default:
        return 0;
    }
}

QString BlockJobUtils::tableForJob(QString jobName)
{
    switch (jobKind(jobName)) {
    case 0:
        return kBetriebswTab;
    case 1:
    case 2:
    case 3:
        return kMesswerteTab;
    case 4:
        return kSgFunktionen;
    default:
        return QString();
    }
}

QPair<QString, QString> BlockJobUtils::blockJobForEcu(QString ecu)
{
    const QString fileName = ecu + QStringLiteral(".prg");
    const QStringList jobs = PRGUtils::instance()->readJobNames(fileName);
    // The order is the preference: an ECU that offers both STATUS_BLOCK_LESEN and
    // MW_SELECT_LESEN_NORM gets the first. Each table must match the one tableForJob gives for
    // that job.
    const QPair<QString, QString> candidates[] = {
        {kStatusBlock, kSgFunktionen},
        {kStatusMesswertblock, kMesswerteTab},
        {kMwSelect, kBetriebswTab},
    };
    for (const auto &candidate : candidates) {
        if (!jobs.contains(candidate.first))
            continue;
        // Only the first job offered counts: without its table the ECU has no usable block job.
        const std::unique_ptr<PRGTable> table(
            PRGUtils::instance()->readTable(fileName, candidate.second));
        // Only the table's presence counts here; the unique_ptr deletes it on the way out.
        if (!table)
            return {QString(""), QString("")};
        return candidate;
    }
    return {QString(""), QString("")};
}

QString BlockJobUtils::defaultArgument(QString jobName, const CJob &job)
{
    switch (jobKind(jobName)) {
    case 1:
        return QStringLiteral("3");
    case 4: {
        const QString ecu = QString::fromStdString(job.ecuName);
        // A fragment may stand anywhere in the name, in either case: an ECU name containing "MEVD"
        // starts with "0;JA;ID".
        for (const QString &fragment : kBlockZeroFragments) {
            if (ecu.contains(fragment, Qt::CaseInsensitive))
                return QStringLiteral("0;JA;ID");
        }
        return QStringLiteral("3;JA;ID");
    }
    default:
        return QString("");
    }
}

QString BlockJobUtils::argumentColumn(QString ecu, QString jobName, QString argument)
{
    // The name is lowered before the lookup, so entries of kAdrEcus must be written in lower case.
    if (jobName == kMwSelect)
        return kAdrEcus.contains(ecu.toLower()) ? QStringLiteral("ADR") : QStringLiteral("ADR_ALT");
    if (jobName == kStatusMesswertblock) {
        // Without an argument there is no mode to choose a column by.
        if (argument.isEmpty())
            return QString();
        bool isNumber = false;
        // The mode is the first field: "3;X" gives 3 and so the column ID. A first field that is
        // no number counts like modes 0 and 1, and a number outside 0 to 5 gives no column.
        const int mode = argument.section(QLatin1Char(';'), 0, 0).toInt(&isNumber, 10);
        if (!isNumber || mode == 0 || mode == 1)
            return QStringLiteral("ARG");
        if (mode == 2 || mode == 3)
            return QStringLiteral("ID");
        if (mode == 4 || mode == 5)
            return QStringLiteral("LABEL");
        return QString();
    }
    if (jobName == kMwSelect2)
        return QStringLiteral("LABEL");
    if (jobName == kMesswertblock || jobName == kStatusBlock)
        return QStringLiteral("ID");
    return QString();
}

// Only a lower-case "0x" counts; "0X" does not.
bool BlockJobUtils::isHexAddressArgument(QString jobName, QString value)
{
    return jobName == kMwSelect && value.startsWith(QLatin1String("0x"));
}

// Sets the error but never resets it, so the caller starts it at 0. For kind 0, "12AB34CD" gives
// "12AB" and "34CD", while "12AB3" is an error.
QStringList BlockJobUtils::splitArgument(int *error, QString jobName, QString argument)
{
    if (jobKind(jobName) == 0) {
        if (argument.size() % 4 != 0) {
            if (error)
                *error = 1;
            return {};
        }
        QStringList items;
        for (int i = 0; i < argument.size(); i += 4)
            items.append(argument.mid(i, 4));
        return items;
    }
    // Empty fields are kept so that positions still match the head count and joining restores the
    // text. An empty argument gives one empty item here, but none for kind 0.
    return argument.split(separator(jobName), Qt::KeepEmptyParts);
}

QString BlockJobUtils::joinArgument(const CJob &job, QStringList items)
{
    return items.join(separator(QString::fromStdString(job.jobName)));
}

// An empty argument becomes the item alone, with no head put in front. Jobs of kinds 1 and 4
// therefore need their start argument first, or the item would stand in the head, where
// removeArgumentItem does not look. For kind 1, "3" and "X" give "3;X".
void BlockJobUtils::appendArgumentItem(CJob &job, QString item)
{
    const QString argument = QString::fromStdString(job.argument);
    const QString extended = argument.isEmpty()
        ? item
        : argument + separator(QString::fromStdString(job.jobName)) + item;
    job.argument = extended.toStdString();
}

void BlockJobUtils::removeArgumentItem(CJob &job, QString item)
{
    const QString jobName = QString::fromStdString(job.jobName);
    int error = 0;
    QStringList items = splitArgument(&error, jobName, QString::fromStdString(job.argument));
    // An argument that does not split by its kind's rule has no items to take out; joining the
    // empty split would wipe it.
    if (error)
        return;
    // Runs backwards so that a removal does not shift items still to be checked, and stops before
    // the head: for kind 1, taking "3" out of "3;A;3" leaves "3;A".
    for (int i = items.size() - 1; i >= headFieldCount(jobName); --i) {
        if (items.at(i) == item)
            items.removeAt(i);
    }
    job.argument = joinArgument(job, items).toStdString();
}
