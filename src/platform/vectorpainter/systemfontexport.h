#pragma once
// Hands a system font to the vector painter as a font file, as the painter reads fonts only from
// files: fontconfig finds the TrueType or OpenType file the system would draw the font with (a
// substitute when the family is not installed), and its bytes are copied to a per-user cache
// file, "morva_nano_<family>.ttf". Windows that share the application font share the file. Any
// thread; the GPU windows call it on the GUI thread.

#include <QFont>
#include <QString>

class SystemFontExport
{
public:
    // What is asked of the system for a font.
    struct Request
    {
        QString faceName; // the family, at most 31 characters
        int height = 0; // minus the point size, taken as a character height in pixels
        int weight = 400; // 100..900, 400 normal, 700 bold
        bool italic = false;
    };

    static Request requestFor(const QFont &font);
    // "morva_nano_" + the family with blanks made "_" + ".ttf"; characters that could lead out of
    // the folder or are not allowed in file names become "_" as well.
    static QString fileNameFor(const QString &family);
    // The per-user cache folder of exported fonts.
    static QString defaultFolder();

    // The system's font file for the request; empty when none is found or it is not TrueType or
    // OpenType.
    static QString matchFile(const Request &request);

    // Copies the matched file of font to folder/fileNameFor(family) and returns that path; empty
    // on any failure (no match, unreadable, folder or file not writable, short write).
    static QString exportFont(const QFont &font, const QString &folder = defaultFolder());
};
