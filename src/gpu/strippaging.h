#pragma once
// Which strips of the line strip window are on screen: all of them (layout 0), a paged list
// (layout 1) or a paged grid (layout 2), the current page and how many strips a page holds. A
// plain value; GUI thread.

#include <QString>

class StripPaging
{
public:
    enum Layout { AllLines = 0, PagedList = 1, PagedGrid = 2 };

    int totalLines = 0;
    int page = 0; // counted from 0
    int linesPerPage = 3; // layout 1
    int gridLinesPerPage = 3; // layout 2
    int columns = 1; // the grid has one column
    int layout = AllLines;

    // Strips per page of the current layout (all of them in layout 0).
    int pageSize() const;
    int linesOnPage() const;
    // Index of the first strip on the page.
    int firstLine() const;
    // Rows the page is divided into; 1 when no strip is on it.
    int rowCount() const;
    // At least 1.
    int pageCount() const;
    void clampPage();
    void setTotalLines(int total);
    // Both keep n within 1 .. max(total lines, 1), then clamp the page.
    void setLinesPerPage(int n);
    void setGridLinesPerPage(int n);
    // Empty in layout 0; "Lines 4-6 of 7 (Page 2/3)" in layout 1; "Page 2/3 (3 per page, 1 cols)"
    // in layout 2.
    QString pageLabel() const;
};
