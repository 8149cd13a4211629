/*
 * Turns text into a picture of its QR code: encode builds the matrix of modules with qrcodegen and
 * draw paints it. fromText takes the size of a module in pixels, while render works it out from a
 * wanted image size. Text that does not fit gives a null image from fromText, 0 from moduleCount,
 * and a picture of the error message from render.
 */
#include "remote/qrcodeimage.h"

#include <qrcodegen.hpp>

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// There is no default case, so a compiler can warn about an enumerator added later; until handled,
// it would be treated as High.
qrcodegen::QrCode::Ecc levelOf(QrCodeImage::Ecc ecc)
{
    switch (ecc) {
    case QrCodeImage::Ecc::Low:
        return qrcodegen::QrCode::Ecc::LOW;
    case QrCodeImage::Ecc::Medium:
        return qrcodegen::QrCode::Ecc::MEDIUM;
    case QrCodeImage::Ecc::Quartile:
        return qrcodegen::QrCode::Ecc::QUARTILE;
    case QrCodeImage::Ecc::High:
        break;
    }
    return qrcodegen::QrCode::Ecc::HIGH;
}

// The code of text, or nullopt with reason when it does not fit the largest version.
std::optional<qrcodegen::QrCode> encode(
    const QString &text, QrCodeImage::Ecc ecc, QString *reason = nullptr)
{
    const QByteArray utf8 = text.toUtf8();
    try {
        // The level is a minimum: qrcodegen raises it when the same version has room for more
        // correction.
        return qrcodegen::QrCode::encodeText(utf8.constData(), levelOf(ecc));
    } catch (const std::exception &e) {
        // qrcodegen throws data_too_long when the text does not fit the largest version.
        if (reason)
            *reason = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

QImage draw(const qrcodegen::QrCode &code, int moduleSize, int border)
{
    const int modules = code.getSize();
    // The border counts in modules, not pixels: 21 modules, a border of 4 and a module size of 10
    // give (21 + 8) * 10 = 290 pixels a side.
    const int side = (modules + 2 * border) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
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
}

} // namespace

QImage QrCodeImage::fromText(const QString &text, int moduleSize, int border, Ecc ecc)
{
    if (text.isEmpty() || moduleSize < 1 || border < 0)
        return QImage();
    const std::optional<qrcodegen::QrCode> code = encode(text, ecc);
    return code ? draw(*code, moduleSize, border) : QImage();
}

int QrCodeImage::moduleCount(const QString &text, Ecc ecc)
{
    const std::optional<qrcodegen::QrCode> code = encode(text, ecc);
    return code ? code->getSize() : 0;
}

QImage QrCodeImage::render(const QString &text, int targetSize, int quietZone, Ecc ecc)
{
    targetSize = std::max(1, targetSize);
    quietZone = std::max(0, quietZone);
    QString reason;
    const std::optional<qrcodegen::QrCode> code = encode(text, ecc, &reason);
    if (code) {
        // Modules are whole pixels, so the image seldom has exactly the wanted size. With n = 29,
        // a target of 300 gives 10 pixels a module and a side of 290; a target of 20 gives the
        // minimum of 1 pixel and a side of 29, larger than asked.
        const int n = code->getSize() + 2 * quietZone;
        return draw(*code, std::max(1, targetSize / n), quietZone);
    }
    QImage image(targetSize, targetSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::red);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap,
        QStringLiteral("QR Error: %1").arg(reason));
    return image;
}
