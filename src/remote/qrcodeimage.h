#pragma once
// Draws a QR code of a text as a black-on-white image: the About dialog's donation address, the
// phone viewer link of the streaming dialog. Pure functions over Qt Gui images; any thread, though
// the error image of render() draws text and so needs the application's fonts.

#include <QImage>
#include <QString>

class QrCodeImage
{
public:
    // The error-correction levels of the QR Code standard.
    enum class Ecc { Low, Medium, Quartile, High };

    // One module is moduleSize pixels; a quiet zone of border modules surrounds the code. A null
    // image for empty text or text too long for a QR code.
    static QImage fromText(
        const QString &text, int moduleSize = 4, int border = 2, Ecc ecc = Ecc::Medium);

    // The modules per side of the code of text at ecc (the smallest version that holds it); 0
    // when text is too long for any version.
    static int moduleCount(const QString &text, Ecc ecc);

    // The code of text (UTF-8, version and mask chosen automatically) scaled to fit targetSize:
    // n = modules + 2 * quietZone, one module is max(1, targetSize / n) pixels, the image that
    // many times n pixels square. Text too long for any version gives a white targetSize square
    // saying "QR Error: <reason>" in red instead.
    static QImage render(const QString &text, int targetSize, int quietZone, Ecc ecc = Ecc::High);
};
