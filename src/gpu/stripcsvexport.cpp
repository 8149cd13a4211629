#include "gpu/stripcsvexport.h"

#include <QSaveFile>
#include <QTextStream>

namespace StripCsvExport {

namespace {

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool write(const QString &path, const QStringList &names, const QList<const std::vector<LineVertex> *> &strips,
           QString *error)
{
    if (strips.isEmpty())
        return fail(error, QStringLiteral("no strips to export"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(error, file.errorString());

    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << "time_s";
    for (int i = 0; i < strips.size(); ++i)
        out << ',' << names.value(i);
    out << '\n';

    const std::vector<LineVertex> &first = *strips.front();
    for (std::size_t row = 0; row < first.size(); ++row) {
        out << first[row].x;
        for (const std::vector<LineVertex> *strip : strips) {
            out << ',';
            if (row < strip->size())
                out << (*strip)[row].y;
        }
        out << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(error, reason);
    }
    if (!file.commit())
        return fail(error, file.errorString());
    return true;
}

} // namespace StripCsvExport
