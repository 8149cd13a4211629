#include "logging/csvrowformatter.h"

#include "logging/csvcodec.h"
#include "logging/csvlogformat.h"
#include "core/morvalog.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

char latin1Of(QChar c, char fallback)
{
    const char l = c.toLatin1();
    return l ? l : fallback;
}

// Compares size bytes eight at a time, the last eight overlapping the ones before, and when
// copyTo is given (it may be stored itself) copies the incoming bytes there as it goes; true when
// they were equal. A name or a value of a few bytes takes one or two rounds, with no call.
Q_ALWAYS_INLINE bool sameBytes(
    const char *incoming, const char *stored, size_t size, char *copyTo = nullptr)
{
    quint64 differs = 0;
    if (size >= sizeof(quint64)) {
        const size_t last = size - sizeof(quint64);
        for (size_t at = 0;; at += sizeof(quint64)) {
            if (at > last)
                at = last;
            quint64 in;
            quint64 was;
            std::memcpy(&in, incoming + at, sizeof in);
            std::memcpy(&was, stored + at, sizeof was);
            differs |= in ^ was;
            if (copyTo)
                std::memcpy(copyTo + at, &in, sizeof in);
            if (at == last)
                break;
        }
    } else {
        for (size_t i = 0; i < size; ++i) {
            differs |= quint64(quint8(incoming[i]) ^ quint8(stored[i]));
            if (copyTo)
                copyTo[i] = incoming[i];
        }
    }
    return differs == 0;
}

} // namespace

void CsvRowFormatter::setUnitChoice(const UnitSystem::Choice &choice)
{
    m_unitChoice = choice;
    m_unitsChanged = true;
}

int CsvRowFormatter::slotFor(const std::string &jobName, const std::string &resultName)
{
    JobSlots &job = m_slotIndex[jobName];
    const auto found = job.byResult.find(resultName);
    if (found != job.byResult.end())
        return found->second;
    const int index = int(m_slots.size());
    m_slots.emplace_back();
    job.byResult.emplace(resultName, index);
    // A remembered "no column" for this name is wrong from now on.
    job.seenNames.clear();
    job.seenSlots.clear();
    return index;
}

void CsvRowFormatter::addColumn(const CJobResultPair &column)
{
    Column c;
    c.pair = column;
    c.slot = slotFor(column.jobKey.toStdString(), column.resultName);
    c.binary = column.result.format == CJobResult::FormatBinary;
    Slot &slot = m_slots[size_t(c.slot)];
    if (slot.cellSize > Slot::ShortCell)
        --m_longCells;
    if (slot.replaced)
        --m_replacedSlots;
    slot = Slot();
    setCell(slot);
    m_columns.push_back(c);
    m_binaryColumns += c.binary ? 1 : 0;
    for (const Column &other : m_columns)
        slot.needsRaw = slot.needsRaw || (other.slot == c.slot && other.binary);
    m_pairs.append(column);
    m_columnJobs.insert(column.jobKey.toStdString());
    m_unitsChanged = true;
}

void CsvRowFormatter::clearColumns()
{
    m_columns.clear();
    m_binaryColumns = 0;
    m_pairs.clear();
    m_columnJobs.clear();
    m_unitsChanged = true;
}

void CsvRowFormatter::setCellFormat(QChar decimalChar, QChar separatorChar, bool utf8)
{
    m_timePattern = CsvLogFormat::timePattern(decimalChar);
    const char decimal = latin1Of(decimalChar, '.');
    char separator = latin1Of(separatorChar, ';');
    if (decimal == ',' && separator == ',') {
        MLOG_WARN("logging",
            "decimal comma with the separator \",\" would split every number; using \";\"");
        separator = ';';
    }
    if (decimal != m_decimal || utf8 != m_utf8 || separator != m_sep) {
        m_decimal = decimal;
        m_utf8 = utf8;
        m_sep = separator; // a quoted text cell depends on it
        for (Slot &slot : m_slots)
            setCell(slot);
    }
    m_sep = separator;
}

void CsvRowFormatter::setRowInterval(qint64 intervalMs)
{
    m_rowInterval = intervalMs;
    m_nextRowMs = -1;
}

void CsvRowFormatter::placeRun(qint64 runMs, qint64 startMs)
{
    if (m_nextRowMs >= 0)
        return;
    const qint64 elapsed = std::max<qint64>(0, runMs - startMs);
    m_nextRowMs = startMs + (elapsed + m_rowInterval - 1) / m_rowInterval * m_rowInterval;
}

qint64 CsvRowFormatter::takeHeldRow(qint64 untilMs, qint64 taken)
{
    // A long silence is not filled row by row beyond this: the grid moves on past it.
    constexpr qint64 MaxHeldRows = 100000;
    if (m_nextRowMs < 0 || m_nextRowMs >= untilMs)
        return -1;
    if (taken == MaxHeldRows) {
        const qint64 behind = untilMs - m_nextRowMs;
        m_nextRowMs += (behind + m_rowInterval - 1) / m_rowInterval * m_rowInterval;
        return -1;
    }
    const qint64 rowMs = m_nextRowMs;
    m_nextRowMs += m_rowInterval;
    return rowMs;
}

CsvRowFormatter::JobSlots *CsvRowFormatter::slotsOf(const std::string &jobName)
{
    const auto jobSlots = m_slotIndex.find(jobName);
    if (jobSlots == m_slotIndex.end() || !m_columnJobs.count(jobName))
        return nullptr;
    return &jobSlots->second;
}

void CsvRowFormatter::store(const CJob &job, const std::string &name, JobSlots &known)
{
    ++m_run;
    const size_t resultCount = job.results.size();
    if (known.seenNames.size() < resultCount) {
        known.seenNames.resize(resultCount);
        known.seenSlots.resize(resultCount, -1);
    }
    const bool traceValues = MLOG_ENABLED("logging2", log4cplus::TRACE_LOG_LEVEL);
    for (size_t i = 0; i < resultCount; ++i) {
        const CJobResult &result = job.results[i];
        int slotIndex;
        const std::string &seen = known.seenNames[i];
        if (seen.size() == result.name.size()
            && sameBytes(seen.data(), result.name.data(), seen.size())) {
            slotIndex = known.seenSlots[i];
        } else {
            const auto found = known.byResult.find(result.name);
            slotIndex = found == known.byResult.end() ? -1 : found->second;
            known.seenNames[i] = result.name;
            known.seenSlots[i] = slotIndex;
        }
        if (slotIndex < 0)
            continue; // no column shows it, and adding a column starts its value afresh
        Slot &slot = m_slots[size_t(slotIndex)];
        if (Q_UNLIKELY(slot.unitText)) {
            storeValue(slot, UnitSystem::unitTextShown(job, result, m_openUnits));
        } else if (Q_UNLIKELY(!result.unit.empty() && !slot.columnUnit.empty()
                       && result.unit != slot.columnUnit)) {
            storeInOtherUnit(slot, result);
        } else {
            if (Q_UNLIKELY(!slot.otherUnit.empty()))
                backInColumnUnit(slot);
            if (slot.converts)
                storeConverted(slot, result);
            else
                storeValue(slot, result.text);
        }
        slot.run = m_run;
        if (traceValues) {
            MLOG_TRACE("logging2",
                QStringLiteral("save to resultValues: %1,%2")
                    .arg(QString::fromStdString(name) + QLatin1Char('.')
                            + QString::fromStdString(result.name),
                        result.text));
        }
    }
}

QString CsvRowFormatter::textOf(const Column &column) const
{
    return m_slots[size_t(column.slot)].textView();
}

const QByteArray &CsvRowFormatter::runRow(qint64 timeMs, qint64 startMs, int marker)
{
    // The line is built in place, sized first, then copied into in one pass. A short cell is
    // copied whole with a fixed-size copy (which needs no call), so the line has room for one
    // such copy past its end; while every cell is a short one, that room is known without adding
    // the cells up.
    QByteArray &line = m_lineBuffer;
    line.resize(0);
    appendTimeColumn(line, timeMs, startMs);
    const qsizetype timeBytes = line.size();
    qsizetype cellBytes = qsizetype(m_columns.size()) * (1 + Slot::ShortCell);
    if (m_longCells > 0 || m_binaryColumns > 0) {
        // Some cells are longer than a short cell: add them up.
        cellBytes = qsizetype(m_columns.size());
        for (const Column &column : m_columns) {
            qsizetype size = 0;
            cellOf(column, &size);
            cellBytes += size;
        }
    }
    line.resize(timeBytes + cellBytes + Slot::ShortCell);
    char *out = line.data() + timeBytes;
    for (const Column &column : m_columns) {
        *out++ = m_sep;
        const Slot &slot = m_slots[size_t(column.slot)];
        if (!m_fillAllColumns && slot.run != m_run)
            continue;
        if (!column.binary && slot.cellSize <= Slot::ShortCell) {
            std::memcpy(out, slot.shortCell, Slot::ShortCell);
            out += slot.cellSize;
        } else {
            qsizetype size = 0;
            const char *cell = cellOf(column, &size);
            std::memcpy(out, cell, size_t(size));
            out += size;
        }
    }
    line.resize(out - line.constData());
    appendMarker(line, marker);
    line += "\r\n";
    return line;
}

const QByteArray &CsvRowFormatter::cells(
    bool held, int marker, const std::function<void(const Column &)> &beforeCell)
{
    QByteArray &cells = m_cellBuffer;
    cells.resize(0);
    for (const Column &column : m_columns) {
        if (beforeCell)
            beforeCell(column);
        cells += m_sep;
        if (held) {
            const Slot &slot = m_slots[size_t(column.slot)];
            if (column.binary)
                cells += slot.raw;
            else
                cells.append(slot.cellData(), slot.cellSize);
            continue;
        }
        qsizetype size = 0;
        if (const char *cell = cellOf(column, &size))
            cells.append(cell, size);
    }
    appendMarker(cells, marker);
    return cells;
}

const QByteArray &CsvRowFormatter::row(qint64 timeMs, qint64 startMs, const QByteArray &cells)
{
    QByteArray &line = m_lineBuffer;
    line.resize(0);
    appendTimeColumn(line, timeMs, startMs);
    line += cells;
    line += "\r\n";
    return line;
}

void CsvRowFormatter::appendMarker(QByteArray &out, int marker) const
{
    if (!m_enableMarkers)
        return;
    out += m_sep;
    out += m_markerPrefix;
    char digits[16];
    const auto w = std::to_chars(digits, digits + sizeof digits, marker);
    out.append(digits, w.ptr - digits);
}

void CsvRowFormatter::appendTimeColumn(QByteArray &out, qint64 timeMs, qint64 startMs) const
{
    if (m_timeformat == 0) {
        char digits[24];
        const auto w = std::to_chars(digits, digits + sizeof digits, timeMs - startMs);
        out.append(digits, w.ptr - digits);
    } else {
        CsvLogFormat::appendLatin1(
            out, CsvLogFormat::timeColumn(m_timeformat, timeMs, startMs, m_timePattern));
    }
}

const char *CsvRowFormatter::cellOf(const Column &column, qsizetype *size) const
{
    const Slot &slot = m_slots[size_t(column.slot)];
    if (!m_fillAllColumns && slot.run != m_run) {
        *size = 0;
        return nullptr;
    }
    if (column.binary) {
        *size = slot.raw.size();
        return slot.raw.constData();
    }
    *size = slot.cellSize;
    return slot.cellData();
}

std::vector<std::pair<const CsvRowFormatter::Column *, QString>> CsvRowFormatter::replacedInRow(
    bool held) const
{
    std::vector<std::pair<const Column *, QString>> out;
    if (m_replacedSlots == 0)
        return out;
    for (const Column &column : m_columns) {
        const Slot &slot = m_slots[size_t(column.slot)];
        if (!slot.replaced || column.binary || (!held && !m_fillAllColumns && slot.run != m_run))
            continue;
        out.emplace_back(&column, CsvCodec::unencodable(slot.textView(), encoding()));
    }
    return out;
}

void CsvRowFormatter::prepareUnits()
{
    const UnitSystem::Choice before = m_openUnits;
    m_openUnits = m_unitChoice;
    m_unitsChanged = false;
    m_openConverts = false;
    m_loggedPairs = m_pairs;
    m_unitNotes.clear();
    std::vector<char> converts(m_slots.size(), 0);
    std::vector<QString> measuredUnits(m_slots.size());
    std::vector<char> unitTexts(m_slots.size(), 0);
    for (Slot &slot : m_slots) {
        slot.columnUnit.clear();
        slot.loggedUnit.clear();
        slot.otherUnit.clear();
    }
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Column &column = m_columns[i];
        if (column.pair.result.format == CJobResult::FormatText && !m_openUnits.asMeasured()
            && !UnitSystem::valueNameOf(column.pair.resultName).empty())
            unitTexts[size_t(column.slot)] = 1;
        if (column.binary || column.pair.result.format == CJobResult::FormatText)
            continue;
        const QString measured = QString::fromStdString(column.pair.result.unit);
        // The unit convert returns is the unit of every number it returns for this column: the
        // header takes it from there, never from the column's description.
        const UnitSystem::Value logged
            = UnitSystem::convert(0.0, measured, m_openUnits, column.pair.result.stoichRatio);
        Slot &slot = m_slots[size_t(column.slot)];
        slot.columnUnit = column.pair.result.unit;
        slot.loggedUnit = logged.unit;
        slot.title = column.pair.jobKey + QLatin1Char('.')
            + QString::fromStdString(column.pair.resultName);
        if (!logged.converted)
            continue;
        converts[size_t(column.slot)] = 1;
        measuredUnits[size_t(column.slot)] = measured;
        m_openConverts = true;
        m_loggedPairs[qsizetype(i)].result.unit = logged.unit.toStdString();
    }
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        const bool convertsNow = converts[i] != 0;
        const bool unitTextNow = unitTexts[i] != 0;
        const bool sameUnits = convertsNow == slot.converts
            && (!convertsNow || (before == m_openUnits && measuredUnits[i] == slot.measuredUnit))
            && unitTextNow == slot.unitText && (!unitTextNow || before == m_openUnits);
        slot.converts = convertsNow;
        slot.unitText = unitTextNow;
        slot.measuredUnit = measuredUnits[i];
        if (sameUnits)
            continue;
        // A value held from an earlier log is in that log's unit: this one starts without it.
        slot.textSize = 0;
        slot.longText.clear();
        slot.raw.clear();
        setCell(slot);
    }
}

void CsvRowFormatter::storeConverted(Slot &slot, const CJobResult &result)
{
    double measured = 0.0;
    if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary
        || !CsvLogFormat::readNumber(result.text, &measured)) {
        // No number to convert (a status word in a numeric column): written as it came.
        storeValue(slot, result.text);
        return;
    }
    const UnitSystem::Value logged
        = UnitSystem::convert(measured, slot.measuredUnit, m_openUnits, result.stoichRatio);
    // Not converted only for a number that is none (inf, nan): it reads the same in either unit.
    storeValue(slot, logged.converted ? UnitSystem::text(logged.value) : result.text);
}

void CsvRowFormatter::storeInOtherUnit(Slot &slot, const CJobResult &result)
{
    double measured = 0.0;
    if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary
        || !CsvLogFormat::readNumber(result.text, &measured)) {
        // No number (a status word in a numeric column): no unit to restate it from.
        storeValue(slot, result.text);
        return;
    }
    const double ratio = UnitSystem::ratioOf(result, m_openUnits);
    if (result.unit != slot.otherUnit || ratio != slot.otherRatio) {
        // The unit changed (or the fuel its mixture is read for): how its values restate, and a
        // note of it.
        const QString unit = QString::fromStdString(result.unit);
        const bool wasLeftOut = !slot.otherUnit.empty() && !slot.otherToLogged.known;
        slot.otherUnit = result.unit;
        slot.otherRatio = ratio;
        slot.otherToLogged = UnitSystem::between(unit, slot.loggedUnit, ratio);
        if (!slot.otherToLogged.known || !wasLeftOut)
            m_unitNotes.push_back({slot.title, unit, slot.loggedUnit,
                slot.otherToLogged.known ? UnitNote::What::Restated : UnitNote::What::LeftOut});
        else
            m_unitNotes.push_back({slot.title, unit, slot.loggedUnit, UnitNote::What::Back});
    }
    // A number that cannot be restated is never written under the column's unit.
    storeValue(slot,
        slot.otherToLogged.known ? UnitSystem::text(slot.otherToLogged.apply(measured))
                                 : QString());
}

void CsvRowFormatter::backInColumnUnit(Slot &slot)
{
    // Values left out before say where they are written again; restated ones need no word.
    if (!slot.otherToLogged.known)
        m_unitNotes.push_back({slot.title, QString::fromStdString(slot.columnUnit), slot.loggedUnit,
            UnitNote::What::Back});
    slot.otherUnit.clear();
    slot.otherRatio = 0.0;
    slot.otherToLogged = UnitSystem::Linear();
}

std::vector<CsvRowFormatter::UnitNote> CsvRowFormatter::takeUnitNotes()
{
    std::vector<UnitNote> notes;
    notes.swap(m_unitNotes);
    return notes;
}

Q_ALWAYS_INLINE void CsvRowFormatter::storeValue(Slot &slot, const QString &text)
{
    // Values often repeat run after run; an equal text keeps its cells. A short text is compared
    // while it is copied.
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype length = text.size();
    if (length <= Slot::ShortText) {
        char *stored = reinterpret_cast<char *>(slot.shortText);
        const bool same = sameBytes(reinterpret_cast<const char *>(units), stored,
            size_t(length) * sizeof(char16_t), stored);
        if (same && length == slot.textSize)
            return;
    } else {
        if (length == slot.textSize
            && sameBytes(reinterpret_cast<const char *>(slot.longText.data()),
                reinterpret_cast<const char *>(units), size_t(length) * sizeof(char16_t)))
            return;
        slot.longText.assign(units, size_t(length));
    }
    slot.textSize = length;
    // resize(0) keeps the buffers: a steady log stores without allocating.
    if (slot.needsRaw) {
        slot.raw.resize(0);
        CsvLogFormat::appendLatin1(slot.raw, text);
    }
    setCell(slot);
}

Q_ALWAYS_INLINE void CsvRowFormatter::setCell(Slot &slot)
{
    const char16_t *units = slot.textData();
    const qsizetype length = slot.textSize;
    static_assert(
        Slot::ShortCell >= CsvLogFormat::NumberCellCapacity, "a number cell is a short cell");
    if (slot.cellSize > Slot::ShortCell)
        --m_longCells;
    if (slot.replaced) {
        slot.replaced = false;
        --m_replacedSlots;
    }
    slot.cellSize = CsvLogFormat::numberCellInto(units, length, m_decimal, slot.shortCell);
    if (slot.cellSize > 0)
        return;
    // A character the encoding lacks is written as "?" (U+FFFD), and said by the logger.
    if (!CsvCodec::unencodable(QStringView(units, length), encoding()).isEmpty()) {
        slot.replaced = true;
        ++m_replacedSlots;
    }
    // Text in the log's encoding, quoted where it must be (in either layout: a cell cut at its
    // separator would cost the reader its row).
    const bool quoted = CsvCodec::needsQuotes(units, length, m_sep);
    if (m_utf8 || quoted) {
        // UTF-8: up to three bytes a code unit.
        if (m_utf8 && length * 3 <= Slot::ShortCell && !quoted) {
            slot.cellSize = CsvLogFormat::utf8Into(units, length, slot.shortCell);
            return;
        }
        slot.longCell.resize(0);
        CsvLogFormat::appendTextCell(slot.longCell, slot.textView(), m_utf8, m_sep);
        slot.cellSize = slot.longCell.size();
        if (slot.cellSize <= Slot::ShortCell)
            std::memcpy(slot.shortCell, slot.longCell.constData(), size_t(slot.cellSize));
        else
            ++m_longCells;
        return;
    }
    // No number: the text as Latin-1, at most one byte a code unit.
    if (length <= Slot::ShortCell) {
        slot.cellSize = CsvLogFormat::latin1Into(units, length, slot.shortCell);
    } else {
        slot.longCell.resize(length);
        slot.longCell.resize(CsvLogFormat::latin1Into(units, length, slot.longCell.data()));
        slot.cellSize = slot.longCell.size();
        if (slot.cellSize <= Slot::ShortCell)
            std::memcpy(slot.shortCell, slot.longCell.constData(), size_t(slot.cellSize));
        else
            ++m_longCells;
    }
}
