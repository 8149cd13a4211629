#pragma once
// The ECU and job names an outside caller could send to reach a file elsewhere or to reach
// EDIABAS as something other than a name: paths, NUL, control characters and a 10 kB name. Adds
// them as the rows of a QString column "name" of the running _data() function. Header only.

#include <QString>
#include <QTest>

namespace hostilenames {

inline void addRows()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("relative path") << QStringLiteral("../../../../etc/passwd");
    QTest::newRow("absolute path") << QStringLiteral("/etc/passwd");
    QTest::newRow("backslash") << QStringLiteral("..\\..\\x");
    QTest::newRow("NUL") << QString::fromUtf16(u"MSD80\u0000.prg", 10);
    QTest::newRow("newline") << QStringLiteral("IDENT\nFS_LOESCHEN");
    QTest::newRow("escape") << QStringLiteral("IDENT\x1b[2J");
    QTest::newRow("delete") << QStringLiteral("IDENT\x7f");
    QTest::newRow("10 kB") << QString(10 * 1024, QLatin1Char('A'));
}

} // namespace hostilenames
