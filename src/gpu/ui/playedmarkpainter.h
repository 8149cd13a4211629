#pragma once
// Draws a view's played mark (PlayedMark) with the vector painter: a small amber box that reads
// "PLAYED", of one size in every view so that each places it by its own layout. GUI thread,
// inside a painter frame.

#include "core/playedmark.h"

#include <QPointF>
#include <QRectF>

class QNanoPainter;

class PlayedMarkPainter
{
public:
    static constexpr double Width = 62.0;
    static constexpr double Height = 18.0;

    // The box the mark fills with its top-left corner at topLeft.
    static QRectF area(const QPointF &topLeft) { return QRectF(topLeft, QSizeF(Width, Height)); }
    // The mark in area while it is shown; nothing otherwise.
    static void draw(QNanoPainter &painter, const PlayedMark &mark, const QRectF &area);
    static void draw(QNanoPainter &painter, bool shown, const QRectF &area);
};
