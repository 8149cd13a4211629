#pragma once
// One translation source file ("translations/jobs_all_<locale>.txt"): a line per entry of
// TAB-separated key, type and translation. Keeps every line it does not understand (remarks, empty
// lines) and the fields after the third, so that writing back changes only the translations that
// were edited. Plain value, Qt Core only; used on the thread that owns it.

#include <QList>
#include <QString>
#include <QStringList>

class TranslationSourceFile
{
public:
    struct Entry
    {
        QString key;
        QString type;
        QString translation;
        QStringList extraFields; // fields after the third, written back as they were read
    };

    // Reads the file (UTF-8, LF or CR LF lines). False with the device's error text when it
    // cannot be opened; the object is then empty.
    bool read(const QString &path, QString *errorText = nullptr);
    // Parses text as read from a file (for callers that already hold the bytes).
    void parse(const QByteArray &content);

    // Writes every line in the order read: entries with their current translation, every other
    // line unchanged, each followed by a line break (text mode), UTF-8 without byte-order mark.
    // The file is replaced only when the whole text was written. False with the error text.
    bool write(const QString &path, QString *errorText = nullptr) const;
    QByteArray toText() const;

    int entryCount() const { return int(m_entries.size()); }
    const Entry &entry(int index) const { return m_entries.at(index); }
    const QList<Entry> &entries() const { return m_entries; }
    // False, leaving the entry as it was, when the text would break the line format.
    bool setTranslation(int index, const QString &translation);

    // Whether text can stand as one field: no TAB and no line break (the format has no escape).
    static bool isValidField(const QString &text);

private:
    struct Line
    {
        QString raw; // the line as read, for lines that are not entries
        int entry = -1; // index into m_entries, or -1
    };
    QList<Line> m_lines;
    QList<Entry> m_entries;
};
