#pragma once
// A font of the vector painter: a font file (a path or a ":/" resource) or one of the built-in
// Roboto faces, with its size and blur. A plain value; the painter loads the file when the font
// is set. GUI thread.
//
// Sizes: the painter draws in logical pixels. A point is 1/72 inch on a 96 dpi logical screen,
// so pointsToPixels(12) is 16; this is the one place that rule lives.

#include <QString>

class QNanoFont
{
public:
    // The built-in faces, embedded as resources under ":/fonts/".
    enum FontId {
        DEFAULT_FONT_THIN = 0,
        DEFAULT_FONT_THIN_ITALIC = 1,
        DEFAULT_FONT_LIGHT = 2,
        DEFAULT_FONT_LIGHT_ITALIC = 3,
        DEFAULT_FONT_NORMAL = 4, // Roboto Regular
        DEFAULT_FONT_NORMAL_ITALIC = 5,
        DEFAULT_FONT_BOLD = 6, // Roboto Bold
        DEFAULT_FONT_BOLD_ITALIC = 7,
    };

    explicit QNanoFont(FontId id = DEFAULT_FONT_NORMAL);
    explicit QNanoFont(const QString &fileName);

    void setFontId(FontId id);
    void setFileName(const QString &fileName);
    QString fileName() const { return m_fileName; }

    void setPointSize(float points) { m_pixelSize = pointsToPixels(points); }
    void setPixelSize(float pixels) { m_pixelSize = pixels; }
    float pixelSize() const { return m_pixelSize; }
    float pointSize() const { return m_pixelSize * 72.0f / 96.0f; }

    // Radius in logical pixels over which the glyphs are smeared; 0 draws them sharp.
    void setBlur(float blur) { m_blur = blur < 0.0f ? 0.0f : blur; }
    float blur() const { return m_blur; }

    static float pointsToPixels(float points) { return points * 96.0f / 72.0f; }
    static QString builtInFileName(FontId id);

    bool operator==(const QNanoFont &other) const
    {
        return m_fileName == other.m_fileName && m_pixelSize == other.m_pixelSize
            && m_blur == other.m_blur;
    }
    bool operator!=(const QNanoFont &other) const { return !(*this == other); }

private:
    QString m_fileName;
    float m_pixelSize = 16.0f;
    float m_blur = 0.0f;
};
