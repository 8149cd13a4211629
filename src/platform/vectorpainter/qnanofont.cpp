#include "platform/vectorpainter/qnanofont.h"

QNanoFont::QNanoFont(FontId id)
    : m_fileName(builtInFileName(id))
{
}

QNanoFont::QNanoFont(const QString &fileName)
    : m_fileName(fileName)
{
}

void QNanoFont::setFontId(FontId id)
{
    m_fileName = builtInFileName(id);
}

void QNanoFont::setFileName(const QString &fileName)
{
    m_fileName = fileName;
}

QString QNanoFont::builtInFileName(FontId id)
{
    switch (id) {
    case DEFAULT_FONT_THIN:
        return QStringLiteral(":/fonts/Roboto-Thin.ttf");
    case DEFAULT_FONT_THIN_ITALIC:
        return QStringLiteral(":/fonts/Roboto-ThinItalic.ttf");
    case DEFAULT_FONT_LIGHT:
        return QStringLiteral(":/fonts/Roboto-Light.ttf");
    case DEFAULT_FONT_LIGHT_ITALIC:
        return QStringLiteral(":/fonts/Roboto-LightItalic.ttf");
    case DEFAULT_FONT_NORMAL_ITALIC:
        return QStringLiteral(":/fonts/Roboto-Italic.ttf");
    case DEFAULT_FONT_BOLD:
        return QStringLiteral(":/fonts/Roboto-Bold.ttf");
    case DEFAULT_FONT_BOLD_ITALIC:
        return QStringLiteral(":/fonts/Roboto-BoldItalic.ttf");
    case DEFAULT_FONT_NORMAL:
        break;
    }
    return QStringLiteral(":/fonts/Roboto-Regular.ttf");
}
