/*
 * Measures and paints a small box of title, names and values. The setters store what they are
 * given and mark the layout stale; the next sizeHint or paint measures the text again, and calls
 * in between reuse the sizes found. Layout and painting must step through the rows alike, or the
 * text would not fit its box.
 */
#include "gpu/ui/infolegend.h"

#include "platform/vectorpainter/qnanopainter.h"

#include <algorithm>
#include <cmath>

InfoLegend::InfoLegend()
    : m_font(QNanoFont::DEFAULT_FONT_NORMAL)
{
    m_font.setPointSize(12.0f);
}

void InfoLegend::setFont(const QNanoFont &font)
{
    m_font = font;
    m_dirty = true;
}

void InfoLegend::setPointSize(float points)
{
    m_font.setPointSize(points);
    m_dirty = true;
}

void InfoLegend::setBackgroundAlpha(int alpha)
{
    m_backgroundAlpha = std::clamp(alpha, 0, 255);
    m_dirty = true;
}

void InfoLegend::setTime(double time)
{
    m_time = time;
    // An earlier clock text would otherwise win over the new number, since layout prefers the text
    // when there is one.
    m_timeText.clear();
    m_dirty = true;
}

void InfoLegend::setTimeText(const QString &text)
{
    m_timeText = text;
    m_dirty = true;
}

void InfoLegend::setEntries(const QList<InfoLegendEntry> &entries)
{
    m_entries = entries;
    // Seven significant digits: 1234567.8 reads 1234568, and 0.1 held as a float reads 0.1 without
    // the digits that widening to double brings out.
    for (InfoLegendEntry &entry : m_entries)
        entry.valueText = QString::number(entry.value, 'g', 7);
    m_dirty = true;
}

void InfoLegend::setPosition(const QPoint &position)
{
    m_position = position;
    m_dirty = true;
}

void InfoLegend::layout(QNanoPainter *painter)
{
    // Without a painter nothing can be measured, so the layout stays stale and sizeHint gives the
    // previous size, 0 by 0 at first.
    if (!m_dirty || !painter)
        return;
    // The bounding boxes below are measured in the painter's current font, so this comes first.
    painter->setFont(m_font);
    m_lineHeight = float(painter->textBoundingBox(QStringLiteral("Ag"), 0.0f, 0.0f).height());
    m_nameColumn = 0.0f;
    m_valueColumn = 0.0f;
    m_titleText
        = m_titleFormat.arg(m_timeText.isEmpty() ? QString::number(m_time, 'f', 3) : m_timeText);
    const bool title = m_showTitle && !m_titleText.isEmpty();
    if (title)
        m_nameColumn = float(painter->textBoundingBox(m_titleText, 0.0f, 0.0f).width());
    int rows = 0;
    for (InfoLegendEntry &entry : m_entries) {
        if (!shows(entry))
            continue;
        ++rows;
        const float nameWidth = float(painter->textBoundingBox(entry.name, 0.0f, 0.0f).width());
        // The dot's diameter and a gap of 8 come before the name: a name 40 wide needs 56.
        m_nameColumn = std::max(m_nameColumn, nameWidth + 2.0f * m_dotRadius + 8.0f);
        entry.valueWidth = float(painter->textBoundingBox(entry.valueText, 0.0f, 0.0f).width());
        m_valueColumn = std::max(m_valueColumn, entry.valueWidth);
    }
    // Spacing goes between lines, not after the last. With a line height of 15, a title and three
    // rows take 19 + 45 + 8 = 72, and the margins make the box 88 high.
    float content = 0.0f;
    if (title)
        content += rows > 0 ? m_lineHeight + m_rowSpacing : m_lineHeight;
    content += float(rows) * m_lineHeight;
    if (rows > 1)
        content += float(rows - 1) * m_rowSpacing;
    m_width = 2.0f * float(m_marginX) + m_nameColumn + 12.0f + m_valueColumn;
    m_height = 2.0f * float(m_marginY) + content;
    m_dirty = false;
}

QSize InfoLegend::sizeHint(QNanoPainter *painter)
{
    layout(painter);
    return QSize(int(std::ceil(m_width)), int(std::ceil(m_height)));
}

void InfoLegend::paint(QNanoPainter *painter)
{
    if (!painter || (m_entries.isEmpty() && !m_showTitle))
        return;
    // Must come before the box is drawn, which uses the width and height found here.
    layout(painter);
    const float x = float(m_position.x());
    const float y = float(m_position.y());
    QColor background = m_background;
    background.setAlpha(m_backgroundAlpha);
    painter->beginPath();
    painter->roundedRect(x, y, m_width, m_height, 4.0f);
    painter->setFillStyle(background);
    painter->fill();
    painter->beginPath();
    // Half a pixel inwards, the one-pixel outline covers whole pixels and stays within the box.
    painter->roundedRect(x + 0.5f, y + 0.5f, m_width - 1.0f, m_height - 1.0f, 4.0f);
    painter->setStrokeStyle(QColor(120, 120, 120, m_backgroundAlpha / 3));
    painter->setLineWidth(1.0f);
    painter->stroke();

    painter->setFont(m_font);
    painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
    painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
    // The title starts at the same x as the names, 26 from the left edge with the default sizes.
    const float textX = x + float(m_marginX) + 2.0f * m_dotRadius + 8.0f;
    float rowY = y + float(m_marginY);
    if (m_showTitle && !m_titleText.isEmpty()) {
        painter->setFillStyle(m_titleColor);
        painter->fillText(m_titleText, std::round(textX), std::round(rowY));
        rowY += m_lineHeight + m_rowSpacing;
    }
    // The same filter as in layout, so hidden entries leave no gap.
    for (const InfoLegendEntry &entry : m_entries) {
        if (!shows(entry))
            continue;
        painter->beginPath();
        painter->circle(
            x + float(m_marginX) + m_dotRadius, rowY + m_lineHeight * 0.5f, m_dotRadius);
        painter->setFillStyle(entry.color);
        painter->fill();
        painter->setFillStyle(m_textColor);
        painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
        painter->fillText(entry.name, std::round(textX), std::round(rowY));
        painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
        painter->fillText(entry.valueText, x + m_width - float(m_marginX), rowY);
        rowY += m_rowSpacing + m_lineHeight;
    }
}
