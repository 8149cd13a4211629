// The chat transcript's Markdown conversion on replies of 20 KB, 200 KB and 2 MB: a typical
// answer (headings, prose with bold, italics and code spans, items, tables, code blocks) repeated
// to size, and hostile shapes up to 8 MB (one line of marks that never pair, tables of thousands
// of rows, fences). Prints the time per character of each size and, as "per-byte growth", the time
// per character at 2 MB over that at 20 KB (target <= 1.5: the conversion runs in linear time).
// Asserts nothing.

#include "ai/markdowntohtml.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <limits>
#include <cstdio>

namespace {

const QString Block
    = QStringLiteral("## Live values of MSD80\n"
                     "The engine is **warm** and the *idle* is steady; `STATUS_MOTORTEMPERATUR` "
                     "reads 88 \u00b0C, which is normal.\n"
                     "- coolant temperature: **88 \u00b0C** from `STAT_MOTORTEMPERATUR_WERT`\n"
                     "- oil temperature: 96 \u00b0C, rising *slowly*\n"
                     "1. read the fault memory with `FS_LESEN`\n"
                     "2. compare the rail pressure against its target\n"
                     "\n"
                     "| Result | Value | Unit |\n"
                     "|---|---:|:---:|\n"
                     "| STAT_MOTORTEMPERATUR_WERT | **88** | \u00b0C |\n"
                     "| STAT_OELTEMPERATUR_WERT | 96 | \u00b0C |\n"
                     "\n"
                     "```\n"
                     "apiJob(\"MSD80\", \"STATUS_MOTORTEMPERATUR\", \"\", \"\");\n"
                     "if (value > 110) warn(\"hot <engine> & co\");\n"
                     "```\n"
                     "A closing remark with a <br> break and an & sign.\n");

QString repeatedTo(const QString &unit, qsizetype size)
{
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return text;
}

// Best of several runs, in nanoseconds per input character; -1 when the conversion gave nothing.
double nsPerChar(const QString &text)
{
    const int runs = text.size() > 1000000 ? 5 : text.size() > 100000 ? 20 : 100;
    qint64 best = std::numeric_limits<qint64>::max();
    qsizetype produced = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        produced += markdownToHtml(text).size();
        best = std::min(best, timer.nsecsElapsed());
    }
    if (produced == 0) {
        std::fprintf(stderr, "markdown_bench: %lld characters converted to nothing\n",
            static_cast<long long>(text.size()));
        return -1;
    }
    return double(best) / double(text.size());
}

} // namespace

int main()
{
    const qsizetype sizes[] = {20 * 1024, 200 * 1024, 2 * 1024 * 1024};
    double perChar[3] = {};
    for (int i = 0; i < 3; ++i) {
        const QString text = repeatedTo(Block, sizes[i]);
        perChar[i] = nsPerChar(text);
        if (perChar[i] < 0)
            return 1;
        std::printf("typical reply %8lld chars: %7.2f ms, %6.2f ns/char\n",
            static_cast<long long>(text.size()), perChar[i] * double(text.size()) / 1e6,
            perChar[i]);
    }
    std::printf("per-byte growth: %.2f (target <= 1.5)\n", perChar[2] / perChar[0]);

    // Shapes whose HTML is 10 to 30 times the text: from 2 MB on that HTML (tens of MB) no longer
    // fits any cache, so the time per character is compared between 2 MB and 8 MB.
    const struct
    {
        const char *name;
        QString unit;
    } hostile[] = {
        {"one line of asterisks", QStringLiteral("*")},
        {"one line of bold openers", QStringLiteral("**a ")},
        {"one line of backticks", QStringLiteral("`a")},
        {"a table of short rows", QStringLiteral("| a | **b** | `c` |\n")},
        {"rows and swallowed lines", QStringLiteral("| a |\nx\n")},
        {"fences", QStringLiteral("```\n")},
    };
    for (const auto &shape : hostile) {
        const QString small = repeatedTo(shape.unit, 20 * 1024);
        const QString large = repeatedTo(shape.unit, 2 * 1024 * 1024);
        const QString huge = repeatedTo(shape.unit, 8 * 1024 * 1024);
        const double smallNs = nsPerChar(small);
        const double largeNs = nsPerChar(large);
        const double hugeNs = nsPerChar(huge);
        if (smallNs < 0 || largeNs < 0 || hugeNs < 0)
            return 1;
        const double expansion = double(markdownToHtml(large).size()) / double(large.size());
        std::printf("%-25s HTML %2.0fx the text; ns/char: 20 KB %6.1f, 2 MB %7.1f, 8 MB %7.1f; 8 "
                    "MB over 2 MB %.2f\n",
            shape.name, expansion, smallNs, largeNs, hugeNs, hugeNs / largeNs);
    }
    return 0;
}
