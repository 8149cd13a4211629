#pragma once
// The clipboard text of a table selection, shared by the catalog's table views: cells sorted by
// row, then column, a tab between cells of a row, a line feed after each row. GUI thread.

#include <QModelIndexList>
#include <QString>

class CellSelectionText
{
public:
    // Empty when indexes is empty. Columns go in model order, whatever order the header shows.
    static QString fromIndexes(QModelIndexList indexes);
};
