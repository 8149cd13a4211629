#include "plots/customqwtcurve.h"

#include "core/morvalog.h"
#include "core/unitsystem.h"
#include "core/utf8.h"

#include <QRegularExpression>

#include <limits>

CustomQwtCurve::CustomQwtCurve(const CJobResultPair &pair, qint64 capacity, QObject *parent)
    : QObject(parent)
    , m_pair(pair)
    , m_title(titleFor(pair))
    , m_color(Qt::red)
    , m_data(capacity)
{
    if (pair.resultDisplayName.empty())
        MLOG_DEBUG("customcurve", QStringLiteral("customcrv: title ") + m_title);
    appendPoint(0.0, 0.0);
    m_data.markStartSample();
    m_data.setYFactor(1.0);
}

CustomQwtCurve::~CustomQwtCurve() = default;

QString CustomQwtCurve::titleFor(const CJobResultPair &pair)
{
    if (!pair.resultDisplayName.empty())
        return morva::fromUtf8(pair.resultDisplayName);
    static const QRegularExpression statWert(
        QStringLiteral("STAT_(.*)_WERT"), QRegularExpression::CaseInsensitiveOption);
    const QString name = morva::fromUtf8(pair.resultName);
    const QRegularExpressionMatch match = statWert.match(name);
    return match.hasMatch() ? match.captured(1) : name;
}

void CustomQwtCurve::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit appearanceChanged();
}

void CustomQwtCurve::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    emit appearanceChanged();
}

void CustomQwtCurve::changeUnit(const QString &unit, double stoichRatio)
{
    if (unit == m_unit)
        return;
    const UnitSystem::Linear linear = UnitSystem::between(m_unit, unit, stoichRatio);
    if (linear.known) {
        m_data.restate(linear.factor, linear.offset);
    } else {
        const double gap = std::numeric_limits<double>::quiet_NaN();
        m_data.restate(gap, gap);
    }
    MLOG_INFO("customcurve",
        QStringLiteral("%1: values now in '%2' (were '%3')%4")
            .arg(m_title, unit, m_unit,
                linear.known ? QString() : QStringLiteral(", earlier values dropped")));
    m_unit = unit;
    emit unitChanged();
}

void CustomQwtCurve::appendPoint(double x, double y)
{
    MLOG_DEBUG("customcurve", QString::asprintf("customcrv: appendPoint x:%f,y:%f", x, y));
    const double oldMax = m_data.maxY();
    const double oldMin = m_data.minY();
    m_data.append(x, y);
    if (y > oldMax)
        emit maxYChanged(m_pair, y);
    if (y < oldMin)
        emit minYChanged(m_pair, y);
}
