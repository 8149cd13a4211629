#pragma once
// The legend box that follows the cursor over the line strip window: a title with the time of the
// row under the cursor and one row per strip with its colour dot, name and the value that row
// holds, written as it is (no digits added or cut beyond a float's own). Lays itself out when
// something changed and paints with the window's vector painter. GUI thread.

#include "platform/vectorpainter/qnanofont.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>

class QNanoPainter;

struct InfoLegendEntry
{
    QString name;
    QColor color;
    double value = 0.0;
    bool visible = true;
    QString valueText; // made from value when the entries are set
    float valueWidth = 0.0f;
};

class InfoLegend
{
public:
    InfoLegend();

    void setFont(const QNanoFont &font);
    void setPointSize(float points);
    // Kept within 0..255.
    void setBackgroundAlpha(int alpha);
    int backgroundAlpha() const { return m_backgroundAlpha; }
    void setTime(double time);
    // The title's time as text (the row's clock time); replaces the number set by setTime.
    void setTimeText(const QString &text);
    // Also formats every entry's value as the row holds it.
    void setEntries(const QList<InfoLegendEntry> &entries);
    const QList<InfoLegendEntry> &entries() const { return m_entries; }
    void setPosition(const QPoint &position);
    QPoint position() const { return m_position; }

    // (ceil(width), ceil(height)) after laying out with painter's text metrics.
    QSize sizeHint(QNanoPainter *painter);
    void paint(QNanoPainter *painter);

private:
    void layout(QNanoPainter *painter);
    bool shows(const InfoLegendEntry &entry) const { return entry.visible || m_showHidden; }

    QColor m_background{20, 20, 20};
    int m_backgroundAlpha = 200;
    QColor m_textColor{220, 220, 220};
    QColor m_titleColor{180, 180, 180};
    QNanoFont m_font;
    float m_dotRadius = 4.0f;
    int m_marginX = 10;
    int m_marginY = 8;
    float m_rowSpacing = 4.0f;
    QString m_titleFormat = QStringLiteral("T = %1");
    bool m_showTitle = true;
    bool m_showHidden = false;
    QList<InfoLegendEntry> m_entries;
    double m_time = 0.0;
    QString m_timeText;
    QPoint m_position;
    bool m_dirty = true;
    float m_width = 0.0f;
    float m_height = 0.0f;
    float m_nameColumn = 0.0f;
    float m_valueColumn = 0.0f;
    float m_lineHeight = 0.0f;
    QString m_titleText;
};
