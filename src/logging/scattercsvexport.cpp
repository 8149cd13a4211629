#include "logging/scattercsvexport.h"

#include "logging/csvcodec.h"
#include "logging/storedrunexport.h"

#include <QSaveFile>

#include <charconv>

namespace ScatterCsvExport {

namespace {

void appendText(QByteArray &out, const QString &text, char separator)
{
    CsvCodec::appendCell(out, text.toUtf8(), separator);
}

void appendNumber(QByteArray &out, double value)
{
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end - buf);
}

QString edgeName(const QString &name, const char *edge, const QString &unit)
{
    return StoredRunExport::headerName(name + QLatin1Char(' ') + QLatin1String(edge), unit);
}

} // namespace

QByteArray csvText(const ScatterResult &result)
{
    const DensityGrid &grid = result.grid;
    const bool twoD = result.request.twoDimensional();
    const bool coloured = grid.hasColour() || result.request.colour >= 0;
    const char separator = result.separator ? result.separator : ',';
    QByteArray out;
    appendText(out, edgeName(result.xName, "from", result.xUnit), separator);
    out += separator;
    appendText(out, edgeName(result.xName, "to", result.xUnit), separator);
    if (twoD) {
        out += separator;
        appendText(out, edgeName(result.yName, "from", result.yUnit), separator);
        out += separator;
        appendText(out, edgeName(result.yName, "to", result.yUnit), separator);
    }
    out += separator;
    out += "rows";
    if (coloured) {
        out += separator;
        appendText(out, edgeName(result.colourName, "mean", result.colourUnit), separator);
    }
    out += '\n';
    for (int yi = 0; yi < grid.yBins(); ++yi) {
        for (int xi = 0; xi < grid.xBins(); ++xi) {
            const std::uint64_t count = grid.count(xi, yi);
            // A 2-D grid of a fine scatter is mostly empty; a histogram's empty bins are data.
            if (twoD && count == 0)
                continue;
            appendNumber(out, grid.xEdge(xi));
            out += separator;
            appendNumber(out, grid.xEdge(xi + 1));
            if (twoD) {
                out += separator;
                appendNumber(out, grid.yEdge(yi));
                out += separator;
                appendNumber(out, grid.yEdge(yi + 1));
            }
            out += separator;
            out += QByteArray::number(quint64(count));
            if (coloured) {
                out += separator;
                if (count > 0)
                    appendNumber(out, grid.colourMean(xi, yi));
            }
            out += '\n';
        }
    }
    return out;
}

bool write(const QString &path, const ScatterResult &result, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csvText(result)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace ScatterCsvExport
