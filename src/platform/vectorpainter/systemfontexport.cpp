#include "platform/vectorpainter/systemfontexport.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <fontconfig/fontconfig.h>

namespace {

constexpr int MaxFaceNameLength = 31;

bool isOutlineFormat(const QByteArray &format)
{
    return format == "TrueType" || format == "CFF";
}

} // namespace

SystemFontExport::Request SystemFontExport::requestFor(const QFont &font)
{
    Request request;
    request.faceName = font.family().left(MaxFaceNameLength);
    request.height = -qRound(font.pointSizeF() > 0 ? font.pointSizeF() : qreal(font.pixelSize()));
    request.weight = font.weight();
    request.italic = font.style() != QFont::StyleNormal;
    return request;
}

QString SystemFontExport::fileNameFor(const QString &family)
{
    QString name = family;
    for (QChar &c : name) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c == QLatin1Char(':') || c.unicode() < 0x20 || c == QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    return QStringLiteral("morva_nano_") + name + QStringLiteral(".ttf");
}

QString SystemFontExport::defaultFolder()
{
    // "morva" as the program's other folders, whatever the application's name.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/morva/fonts");
}

QString SystemFontExport::matchFile(const Request &request)
{
    if (request.faceName.isEmpty())
        return {};
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return {};
    const QByteArray family = request.faceName.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(request.weight));
    FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (request.height != 0)
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(qAbs(request.height)));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    QString path;
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    if (match && result == FcResultMatch) {
        FcChar8 *file = nullptr;
        FcChar8 *format = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file
            && FcPatternGetString(match, FC_FONTFORMAT, 0, &format) == FcResultMatch && format
            && isOutlineFormat(QByteArray(reinterpret_cast<const char *>(format))))
            path = QFile::decodeName(reinterpret_cast<const char *>(file));
    }
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

QString SystemFontExport::exportFont(const QFont &font, const QString &folder)
{
    const Request request = requestFor(font);
    const QString source = matchFile(request);
    if (source.isEmpty())
        return {};
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    if (bytes.isEmpty())
        return {};

    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(fileNameFor(font.family()));
    // Written aside and renamed, so a window loading the file never reads half of it.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return {};
    }
    if (!out.commit())
        return {};
    return path;
}
