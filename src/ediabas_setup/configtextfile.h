#pragma once
// Reading and writing the EDIABAS configuration files (EdiabasLib.config, ediabas.ini, obd.ini)
// as whole texts, so that an edit changes only what it means to change: the file's encoding and a
// leading byte-order mark come back as they were read, and a file is replaced in one step
// (QSaveFile) or not at all. Also the reading of XML-escaped attribute values of EdiabasLib.config
// (they are written with QString::toHtmlEscaped).
// Static functions; any thread, but two writers must not work on one file at the same time.

#include <QString>

class ConfigTextFile
{
public:
    // How a file was encoded. Files that are not valid UTF-8 were written in an 8-bit code page by
    // Windows tools; they are read as Latin-1, which maps every byte to one character, so writing
    // them back as Latin-1 returns every byte that was not edited unchanged. A leading byte-order
    // mark is kept apart from the text in either case and written back in front of it.
    enum class Encoding { Utf8, Utf8WithBom, Latin1, Latin1WithBom };

    enum class ReadResult { Ok, NotFound, CannotOpen };

    struct Content
    {
        QString text;
        Encoding encoding = Encoding::Utf8;
    };

    // Reads the whole file and decodes it. As in text mode, "\r\n" is read as "\n". reason gets
    // the file's error text when it does not open.
    static ReadResult read(const QString &path, Content *content, QString *reason);

    // Encodes text and replaces the file at path with it. False with the reason when the file could
    // not be written completely (the old file is then left as it was), the text has characters
    // that the encoding cannot hold, or its bytes would not read back as this text in this
    // encoding (an 8-bit text that became valid UTF-8 by an edit).
    static bool write(const QString &path, const QString &text, Encoding encoding, QString *reason);

    // The text of an attribute value as an XML reader reads an attribute value: the five predefined entities and
    // numeric character references; anything else is kept as it stands. A non-null text stays
    // non-null, so an empty value is told apart from a missing one.
    static QString unescapeXml(const QString &text);
};
