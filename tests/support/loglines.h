#pragma once
// The lines of a program log that a failure message shows. Qt Test cuts a message at about a
// thousand characters, so a whole log given as the message ends long before the line that says why
// a start went wrong: the message holds the log's ERROR lines first, then its WARN lines (or the
// lines of the words asked for), each cut short, and how many there were.
//
//   QVERIFY2(!log.contains(" ERROR "), morvatest::logLines(log).constData());

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace morvatest {

inline QByteArray logLines(const QString &log,
    const QStringList &words = {QStringLiteral(" ERROR "), QStringLiteral(" WARN ")})
{
    constexpr qsizetype Room = 900; // of Qt Test's 1024, the rest for the failed statement
    constexpr qsizetype LineChars = 300;
    QStringList found;
    int total = 0;
    for (const QString &word : words) {
        for (const QString &line : log.split(QLatin1Char('\n'))) {
            if (!line.contains(word))
                continue;
            ++total;
            found << (line.size() > LineChars ? line.left(LineChars) + QStringLiteral("…") : line);
        }
    }
    QString text = QStringLiteral("%1 line(s) of the log with %2:")
                       .arg(total)
                       .arg(words.join(QLatin1Char('/')).simplified());
    for (const QString &line : found) {
        if (text.size() + line.size() + 1 > Room) {
            text += QStringLiteral("\n…");
            break;
        }
        text += QLatin1Char('\n') + line;
    }
    if (total == 0)
        text += QStringLiteral(" none; its last lines:\n") + log.right(Room - text.size() - 30);
    return text.toUtf8();
}

} // namespace morvatest
