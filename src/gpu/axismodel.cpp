#include "gpu/axismodel.h"

#include "gpu/scaledraw.h"

#include <algorithm>
#include <cmath>

namespace {

// Evenly spaced ticks are bounded like generated ones, whatever the counts are set to.
constexpr int MaxEvenSegments = 10000;

} // namespace

AxisModel::AxisModel()
    : m_labelFormatter(defaultLabelFormatter)
{
}

void AxisModel::setRange(double min, double max)
{
    m_min = min;
    m_max = max;
}

void AxisModel::setLabelFormatter(LabelFormatter formatter)
{
    m_labelFormatter = formatter ? std::move(formatter) : LabelFormatter(defaultLabelFormatter);
}

void AxisModel::setScaleDiv(const ScaleDiv &scaleDiv)
{
    m_scaleDiv = scaleDiv;
    m_hasScaleDiv = true;
    m_min = scaleDiv.lowerBound();
    m_max = scaleDiv.upperBound();
}

double AxisModel::valueToPosition(double value) const
{
    const double span = m_max - m_min;
    double f = 0.0;
    if (span != 0.0 && std::isfinite(span)) {
        f = (value - m_min) / span;
        if (!std::isfinite(f))
            f = 0.0;
    }
    if (isHorizontal())
        return m_rect.left() + m_rect.width() * f;
    return m_rect.bottom() - m_rect.height() * f;
}

double AxisModel::linePosition() const
{
    switch (m_position) {
    case Top:
        return m_rect.bottom();
    case Left:
        return m_rect.right();
    case Right:
        return m_rect.left();
    default:
        return m_rect.top();
    }
}

QLineF AxisModel::axisLine() const
{
    const double line = linePosition();
    if (isHorizontal())
        return QLineF(m_rect.left(), line, m_rect.right(), line);
    return QLineF(line, m_rect.top(), line, m_rect.bottom());
}

int AxisModel::evenSegments() const
{
    const long long n = (static_cast<long long>(std::max(0, m_minorPerMajor)) + 1)
        * std::max(0, m_majorTickCount);
    return int(std::clamp<long long>(n, 1, MaxEvenSegments));
}

QVector<double> AxisModel::evenValues() const
{
    const int n = evenSegments();
    QVector<double> values;
    values.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / double(n);
        values.append(
            isHorizontal() ? m_min + t * (m_max - m_min) : m_min + (1.0 - t) * (m_max - m_min));
    }
    return values;
}

bool AxisModel::withinExtent(double position, const QRectF &rect) const
{
    if (isHorizontal())
        return position >= rect.left() - 1.0 && position <= rect.right() + 1.0;
    return position >= rect.top() - 1.0 && position <= rect.bottom() + 1.0;
}

QVector<AxisModel::Tick> AxisModel::ticks() const
{
    QVector<Tick> result;
    if (!usesScaleDiv()) {
        const QVector<double> values = evenValues();
        const int majorEvery = std::max(0, m_minorPerMajor) + 1;
        for (int i = 0; i < values.size(); ++i) {
            const bool major = i % majorEvery == 0;
            result.append({values.at(i), valueToPosition(values.at(i)),
                major ? m_majorTickLength : m_minorTickLength, major});
        }
        return result;
    }
    const double mediumLength = (m_majorTickLength + m_minorTickLength) / 2.0;
    const struct
    {
        int type;
        double length;
        bool labelled;
    } passes[] = {{ScaleDiv::MajorTick, m_majorTickLength, true},
        {ScaleDiv::MediumTick, mediumLength, false},
        {ScaleDiv::MinorTick, m_minorTickLength, false}};
    for (const auto &pass : passes) {
        const QList<double> values = m_scaleDiv.ticks(pass.type);
        for (double value : values) {
            const double position = valueToPosition(value);
            if (withinExtent(position, m_rect))
                result.append({value, position, pass.length, pass.labelled});
        }
    }
    return result;
}

QStringList AxisModel::labelTexts() const
{
    QStringList texts;
    for (const Tick &tick : ticks())
        if (tick.labelled)
            texts.append(label(tick).text);
    return texts;
}

QLineF AxisModel::tickLine(const Tick &tick) const
{
    const double line = linePosition();
    switch (m_position) {
    case Top:
        return QLineF(tick.position, line, tick.position, line - tick.length);
    case Left:
        return QLineF(line, tick.position, line - tick.length, tick.position);
    case Right:
        return QLineF(line, tick.position, line + tick.length, tick.position);
    default:
        return QLineF(tick.position, line, tick.position, line + tick.length);
    }
}

QString AxisModel::labelText(double value) const
{
    if (m_scaleDraw)
        return m_scaleDraw->label(value);
    return m_labelFormatter(value);
}

AxisModel::Label AxisModel::label(const Tick &tick) const
{
    const double line = linePosition();
    const double major = m_majorTickLength;
    Label label;
    label.text = labelText(tick.value);
    switch (m_position) {
    case Top:
        label.anchor = QPointF(tick.position, line - major - 5.0);
        label.align = AlignCenter;
        break;
    case Left:
        label.anchor = QPointF(line - major - 10.0, tick.position + 4.0);
        label.align = AlignRight;
        break;
    case Right:
        label.anchor = QPointF(line + major + 10.0, tick.position + 4.0);
        label.align = AlignLeft;
        break;
    default:
        label.anchor = QPointF(tick.position, line + major + 15.0);
        label.align = AlignCenter;
        break;
    }
    return label;
}

QVector<QLineF> AxisModel::gridLines(const QRectF &plotRect) const
{
    QVector<QLineF> lines;
    if (!m_visible || !m_showGrid)
        return lines;
    auto lineAt = [this, &plotRect](double position) {
        if (isHorizontal())
            return QLineF(position, plotRect.top(), position, plotRect.bottom());
        return QLineF(plotRect.left(), position, plotRect.right(), position);
    };
    if (!usesScaleDiv()) {
        const QVector<double> values = evenValues();
        for (double value : values)
            lines.append(lineAt(valueToPosition(value)));
        return lines;
    }
    const QList<double> majors = m_scaleDiv.ticks(ScaleDiv::MajorTick);
    for (double value : majors) {
        const double position = valueToPosition(value);
        if (withinExtent(position, plotRect))
            lines.append(lineAt(position));
    }
    return lines;
}
