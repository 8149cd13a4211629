/*
 * Derives what a page shows from the line count, the layout and the page number. pageSize picks
 * the size for the layout, and the first line, the lines on the page and the page count follow
 * from it. The setters clamp the page after changing a count, but the fields are public, so code
 * that writes them directly has to call clampPage itself.
 */
#include "gpu/strippaging.h"

#include <algorithm>

int StripPaging::pageSize() const
{
    switch (layout) {
    case PagedList:
        return linesPerPage;
    case PagedGrid:
        return gridLinesPerPage;
    default:
        return totalLines;
    }
}

int StripPaging::linesOnPage() const
{
    if (layout == AllLines)
        return totalLines;
    const int size = pageSize();
    // With 7 lines, 3 to a page, page 2 holds 7 - 6 = 1. A page past the end would give a negative
    // number and counts as 0.
    return std::max(0, std::min(totalLines - size * page, size));
}

int StripPaging::firstLine() const
{
    return layout == AllLines ? 0 : pageSize() * page;
}

int StripPaging::rowCount() const
{
    const int onPage = linesOnPage();
    if (onPage <= 0)
        return 1;
    switch (layout) {
    case PagedList:
        return std::min(onPage, linesPerPage);
    case PagedGrid: {
        const int cols = std::max(columns, 1);
        // Rounds up so that a partly filled row counts: 5 lines in 2 columns take 3 rows.
        return (onPage + cols - 1) / cols;
    }
    default:
        return totalLines;
    }
}

int StripPaging::pageCount() const
{
    const int size = pageSize();
    // Also keeps a size of 0 out of the division below.
    if (size < 1 || totalLines <= 0)
        return 1;
    return (totalLines + size - 1) / size;
}

void StripPaging::clampPage()
{
    page = std::clamp(page, 0, std::max(pageCount() - 1, 0));
}

void StripPaging::setTotalLines(int total)
{
    // Fewer lines can remove the current page: going from 7 lines to 3, at 3 to a page, moves page
    // 2 to page 0.
    totalLines = std::max(total, 0);
    clampPage();
}

void StripPaging::setLinesPerPage(int n)
{
    // The upper limit is at least 1 because std::clamp needs its limits in order; without lines n
    // becomes 1.
    linesPerPage = std::clamp(n, 1, std::max(totalLines, 1));
    clampPage();
}

void StripPaging::setGridLinesPerPage(int n)
{
    gridLinesPerPage = std::clamp(n, 1, std::max(totalLines, 1));
    clampPage();
}

QString StripPaging::pageLabel() const
{
    switch (layout) {
    case PagedList: {
        const int first = firstLine();
        return QStringLiteral("Lines %1-%2 of %3 (Page %4/%5)")
            .arg(first + 1)
            .arg(first + linesOnPage())
            .arg(totalLines)
            .arg(page + 1)
            .arg(pageCount());
    }
    case PagedGrid:
        return QStringLiteral("Page %1/%2 (%3 per page, %4 cols)")
            .arg(page + 1)
            .arg(pageCount())
            .arg(gridLinesPerPage)
            .arg(columns);
    default:
        return QString();
    }
}
