// morva-manual: writes the manual page and the bash completion at build time, from the options of
// the program's help. morva-manual <page.1> <completion> <date YYYY-MM-DD>

#include "shell/commandlinemanual.h"

#include <QSaveFile>
#include <QString>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0
        || !file.commit()) {
        std::fprintf(stderr, "morva-manual: cannot write %s: %s\n", qPrintable(path),
            qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: morva-manual <page.1> <completion> <date YYYY-MM-DD>\n");
        return 2;
    }
    const QString date = QString::fromLocal8Bit(argv[3]);
    if (!writeFile(QString::fromLocal8Bit(argv[1]), CommandLineManual::manPage(date))
        || !writeFile(QString::fromLocal8Bit(argv[2]), CommandLineManual::bashCompletion()))
        return 1;
    return 0;
}
