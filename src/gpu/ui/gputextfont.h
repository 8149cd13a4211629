#pragma once
// The text font of the GPU line windows, set up in their initializeGL: the application font
// exported to a font file for the vector painter (Roboto Regular when that fails), at the larger
// of the application's point size and 12, and the resulting text height. GUI thread.

#include "platform/vectorpainter/qnanofont.h"

#include <QFont>
#include <QString>

class QNanoPainter;

class GpuTextFont
{
public:
    static constexpr int MinTextPointSize = 12;

    // Exports applicationFont into folder, makes the font the painter's font and measures it.
    static GpuTextFont create(
        QNanoPainter *painter, const QFont &applicationFont, const QString &folder);
    // The same with the application's font and the per-user font cache folder.
    static GpuTextFont create(QNanoPainter *painter);

    QNanoFont font;
    int basePointSize = 0; // the application font's point size
    int textPointSize = 0; // max(basePointSize, 12)
    int textHeight = 0; // height of the bounding box of "TEXT", whole pixels
    QString exportedFile; // empty when the built-in face is used
};
