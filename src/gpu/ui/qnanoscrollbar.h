#pragma once
// The scroll bar of the GPU line windows: shows the full and the visible range of the time axis
// and drags the visible part (ScrollBarModel), drawn with the window's vector painter in its
// vector pass. GUI thread.

#include "gpu/scrollbarmodel.h"

class QNanoPainter;

class QNanoScrollBar : public ScrollBarModel
{
public:
    QNanoScrollBar() = default;

    // Background, handle, border and range labels; nothing with a null painter or while hidden.
    void paint(QNanoPainter *painter);
};
