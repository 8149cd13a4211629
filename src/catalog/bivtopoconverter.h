#pragma once
// Writes a gettext .po translation source from one tab-separated translation text (key, context,
// translation per line), so that Qt's lconvert can compile it into the catalogue the name
// translator loads. Runs on the thread that calls it.

#include "catalog/joblistfilereader.h"

#include <QObject>
#include <QString>

class TranslationMgr;

class BivToPoConverter : public QObject
{
    Q_OBJECT

public:
    explicit BivToPoConverter(QObject *parent = nullptr);

    // Writes outputPath from inputPath. An input that cannot be opened gives the header only; an
    // output that cannot be opened receives nothing. Nothing is reported: callers inspect the file.
    void convert(const QString &inputPath, const QString &outputPath);

    // The .po header (ten lines, the last empty) with projectId as Project-Id-Version.
    QString poHeader(const QString &projectId) const;
    // One entry: "# comment", msgctxt "context|", msgid, msgstr and an empty line. The texts are
    // escaped as a .po string needs (backslash, double quote, control characters).
    QString poEntry(const QString &comment, const QString &context, const QString &key,
        const QString &translation) const;

    // text as the inside of a double-quoted .po string.
    static QString escapePoString(const QString &text);

private:
    JobListFileReader m_reader;
    TranslationMgr *m_translationMgr = nullptr;
};
