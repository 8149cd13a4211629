/*
 * Encodes a text with qrcodegen at medium error correction and paints each dark module as a filled
 * square on a white image.
 */
#include "shell/ui/qrcodeimage.h"

#include <qrcodegen.hpp>

#include <QPainter>

#include <stdexcept>

QImage QrCodeImage::fromText(const QString &text, int moduleSize, int border)
{
    // Arguments that cannot give a picture yield a null image, as does text too long to encode.
    if (text.isEmpty() || moduleSize < 1 || border < 0)
        return QImage();

    const QByteArray utf8 = text.toUtf8();
    try {
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        const int modules = code.getSize();
        // The border counts on both sides: 25 modules with border 2 and 4 pixels per module give
        // (25 + 4) * 4 = 116 pixels.
        const int side = (modules + 2 * border) * moduleSize;
        QImage image(side, side, QImage::Format_RGB32);
        // A new QImage has undefined pixels, and both the light modules and the quiet zone rely on
        // this fill.
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                if (code.getModule(x, y))
                    painter.fillRect((x + border) * moduleSize, (y + border) * moduleSize, moduleSize,
                                     moduleSize, Qt::black);
            }
        }
        return image;
    } catch (const std::exception &) {
        // qrcodegen throws data_too_long when the text does not fit the largest version.
        return QImage();
    }
}
