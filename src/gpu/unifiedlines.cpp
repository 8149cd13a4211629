/*
 * Turns a finished job into line samples and gives lines their keys, labels and colours.
 * samplesOf() drops unit and info results, passes the rest in order through one LineKeys, and
 * keeps those that can be plotted. The repeat counter lives in that LineKeys, so numbering starts
 * afresh with each call.
 */
#include "gpu/unifiedlines.h"

#include "core/utf8.h"
#include "gpu/stripresults.h"

#include <array>

namespace UnifiedLines {

bool isPlotted(int format)
{
    return StripResults::isStripFormat(format);
}

QString lineKey(const QString &resultName)
{
    return StripResults::shortName(resultName);
}

QString lineKey(const CJobResult &result)
{
    return lineKey(morva::fromUtf8(result.name));
}

bool LineKeys::hasKey(const CJobResult &result)
{
    const std::string &name = result.name;
    const auto endsWith = [&name](const char *suffix) {
        // The length test comes first because size() is unsigned: for a shorter name, size() - 5
        // would wrap round to a huge position and compare() would throw.
        return name.size() >= 5 && name.compare(name.size() - 5, 5, suffix) == 0;
    };
    return !endsWith("_EINH") && !endsWith("_INFO");
}

QString LineKeys::next(const CJobResult &result)
{
    const QString key = lineKey(result);
    // A key not met before is inserted with 0, so the first "Speed" counts 1 and stays plain, and
    // the second becomes "Speed (2)".
    const int seen = ++m_seen[key];
    return seen == 1 ? key : QStringLiteral("%1 (%2)").arg(key).arg(seen);
}

QString lineLabel(const CJobResult &row, bool translate)
{
    return lineLabel(row, lineKey(row), translate);
}

QString lineLabel(const CJobResult &row, const QString &key, bool translate)
{
    QString label = translate && !row.displayName.empty() ? morva::fromUtf8(row.displayName) : key;
    if (!row.unit.empty())
        label += QStringLiteral(" [") + morva::fromUtf8(row.unit) + QLatin1Char(']');
    return label;
}

QColor paletteColor(int k)
{
    static const std::array<QColor, PaletteSize> palette{
        QColor(230, 25, 75),
        QColor(60, 180, 75),
        QColor(255, 225, 25),
        QColor(67, 99, 216),
        QColor(245, 130, 49),
        QColor(145, 30, 180),
        QColor(70, 240, 240),
    };
    // The remainder keeps the sign of k, hence the second step: -1 gives -1, then 6, the last
    // colour; 9 gives 2.
    const int index = ((k % PaletteSize) + PaletteSize) % PaletteSize;
    return palette[std::size_t(index)];
}

QVector3D vertexColour(const QColor &colour)
{
    return QVector3D(float(colour.redF()), float(colour.greenF()), float(colour.blueF()));
}

QList<LineSample> samplesOf(const CJob &job, qint64 originMs)
{
    QList<LineSample> samples;
    samples.reserve(qsizetype(job.results.size()));
    const float t = StripResults::secondsSince(job.lastExecTime, originMs);
    LineKeys keys;
    for (const CJobResult &result : job.results) {
        if (!LineKeys::hasKey(result))
            continue;
        // Taken before the strip test, so a result that is not plotted still uses up its number.
        const QString key = keys.next(result);
        if (StripResults::isStripResult(result))
            samples.append({key, t, float(result.toDouble())});
    }
    return samples;
}

} // namespace UnifiedLines
