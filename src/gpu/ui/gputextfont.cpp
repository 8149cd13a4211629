/*
 * Has the application font exported to a file the vector painter can load, then sizes and measures
 * it. The short create fills in the font and folder and passes on to the long one; without a
 * painter the text height stays 0.
 */
#include "gpu/ui/gputextfont.h"

#include "platform/vectorpainter/qnanopainter.h"
#include "platform/vectorpainter/systemfontexport.h"

#include <QGuiApplication>

#include <algorithm>

GpuTextFont GpuTextFont::create(
    QNanoPainter *painter, const QFont &applicationFont, const QString &folder)
{
    GpuTextFont text;
    // A font sized in pixels reports -1 points, hence the fallback. An application size of 9 gives
    // base 9 and text 12.
    text.basePointSize
        = applicationFont.pointSize() > 0 ? applicationFont.pointSize() : MinTextPointSize;
    text.textPointSize = std::max(text.basePointSize, int(MinTextPointSize));
    text.exportedFile = SystemFontExport::exportFont(applicationFont, folder);
    text.font = text.exportedFile.isEmpty() ? QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL)
                                            : QNanoFont(text.exportedFile);
    text.font.setPointSize(float(text.textPointSize));
    if (painter) {
        painter->setFont(text.font);
        text.textHeight
            = int(painter->textBoundingBox(QStringLiteral("TEXT"), 0.0f, 0.0f).height());
    }
    return text;
}

GpuTextFont GpuTextFont::create(QNanoPainter *painter)
{
    return create(painter, QGuiApplication::font(), SystemFontExport::defaultFolder());
}
