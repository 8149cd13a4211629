/*
 * Writes vertex lists as CSV text through one shared routine, writeFile, which opens the file,
 * writes the header, hands the stream to a row writer and commits. The two public functions differ
 * only in that row writer: rowsByIndex pairs vertices by position, rowsByTime merges them by time.
 * Each failure passes through fail, which stores the reason and returns false. The stores are read
 * in place through borrowed pointers, so they must stay alive and unchanged until the call
 * returns.
 */
#include "gpu/stripcsvexport.h"

#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <limits>

namespace StripCsvExport {

QString columnName(const QString &name, const QString &unit)
{
    return unit.isEmpty() ? name : name + QStringLiteral(" [") + unit + QLatin1Char(']');
}

namespace {

using Lines = QList<const LineVertexStore *>;

bool fail(QString *error, const QString &text)
{
    // The caller may pass null when it does not want the reason.
    if (error)
        *error = text;
    return false;
}

// The header, then whatever rows writes; through a temporary that replaces path only when all
// was written.
bool writeFile(const QString &path, const QStringList &names, const Lines &lines,
    const std::function<void(QTextStream &)> &rows, QString *error)
{
    if (lines.isEmpty())
        return fail(error, QStringLiteral("no lines to export"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(error, file.errorString());

    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << "time_s";
    // The lines decide the number of columns: value(i) gives an empty title where a name is
    // lacking, and surplus names are ignored.
    for (int i = 0; i < lines.size(); ++i)
        out << ',' << names.value(i);
    out << '\n';
    rows(out);
    // The stream buffers its text. Without the flush the check below could miss a failed write.
    out.flush();
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        // Read before cancelWriting, so that it describes the failure that led here.
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(error, reason);
    }
    // The target is replaced only here, and that step can fail as well, so success is reported
    // after it.
    if (!file.commit())
        return fail(error, file.errorString());
    return true;
}

void rowsByIndex(QTextStream &out, const Lines &strips)
{
    // front() relies on writeFile having refused an empty list. The first strip sets the number of
    // rows, so further points of a longer strip are not written.
    const LineVertexStore &first = *strips.front();
    for (std::size_t row = 0; row < first.size(); ++row) {
        out << first[row].x;
        for (const LineVertexStore *strip : strips) {
            out << ',';
            if (row < strip->size())
                out << (*strip)[row].y;
        }
        out << '\n';
    }
}

// A merge of the lines in time order: each row takes the earliest time still ahead of any line
// and the next vertex of every line that stands at exactly that time.
void rowsByTime(QTextStream &out, const Lines &lines)
{
    // For each line, the index of its first vertex not yet written.
    std::vector<std::size_t> next(std::size_t(lines.size()), 0);
    for (;;) {
        float time = std::numeric_limits<float>::infinity();
        bool any = false;
        for (int k = 0; k < lines.size(); ++k) {
            const LineVertexStore &line = *lines.at(k);
            if (next[std::size_t(k)] < line.size()) {
                time = any ? std::min(time, line[next[std::size_t(k)]].x)
                           : line[next[std::size_t(k)]].x;
                any = true;
            }
        }
        if (!any)
            return;
        // With one line at times 1 and 2 and another at 2 and 3, the rows are 1 with the first
        // line's value, 2 with both and 3 with the second's.
        out << time;
        for (int k = 0; k < lines.size(); ++k) {
            const LineVertexStore &line = *lines.at(k);
            std::size_t &i = next[std::size_t(k)];
            out << ',';
            // time is a copy of one of these x values, so the exact comparison needs no tolerance.
            // A line advances by at most one vertex per row, which gives repeated times their own
            // rows.
            if (i < line.size() && line[i].x == time)
                out << line[i++].y;
        }
        out << '\n';
    }
}

} // namespace

bool write(const QString &path, const QStringList &names, const Lines &strips, QString *error)
{
    return writeFile(
        path, names, strips, [&strips](QTextStream &out) { rowsByIndex(out, strips); }, error);
}

bool writeByTime(const QString &path, const QStringList &names, const Lines &lines, QString *error)
{
    return writeFile(
        path, names, lines, [&lines](QTextStream &out) { rowsByTime(out, lines); }, error);
}

} // namespace StripCsvExport
