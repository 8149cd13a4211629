#pragma once
// A block of text lines drawn right-aligned against the right edge of a rectangle and ending at
// its bottom, white with a soft glow, over whatever the frame shows: the debug overlay of the GPU
// line windows. GUI thread, inside a painter frame.

#include <QRect>
#include <QStringList>

class QNanoFont;
class QNanoPainter;

struct TextBlock
{
    QRect rect;
    bool visible = false;
    QStringList lines; // top to bottom
    int lineHeight = 0;
};

// Each line once blurred (radius 3) and once sharp, so it reads over bright lines too.
void drawTextBlock(const TextBlock &block, QNanoPainter *painter, const QNanoFont &font);
