#pragma once
// Draws a QR code of a text (the donation page's address) as a black-on-white image, so that the
// code always matches the configured address. Pure function, any thread.

#include <QImage>
#include <QString>

class QrCodeImage
{
public:
    // One module is moduleSize pixels; a quiet zone of border modules surrounds the code. A null
    // image for empty text or text too long for a QR code.
    static QImage fromText(const QString &text, int moduleSize = 4, int border = 2);
};
