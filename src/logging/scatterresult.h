#pragma once
// What a scan of a whole run gives a scatter or histogram view: the request it answers (with the
// ranges it settled), the rows counted into their bins, and how many rows were read, kept by the
// filters and left out. A value type handed from the scan's worker to the GUI thread.

#include "logging/densitygrid.h"
#include "logging/scatterrequest.h"

#include <QString>

struct ScatterResult
{
    ScatterRequest request; // its ranges as binned, never NaN
    DensityGrid grid;
    // Name and unit of each axis' column and of the colour channel (empty when there is none).
    QString xName, xUnit, yName, yUnit, colourName, colourUnit;
    qint64 rowsRead = 0; // every row of the run that could be read
    qint64 rowsKept = 0; // of those, the rows the filters let through
    qint64 rowsSkipped = 0; // rows that could not be read
    char separator = ','; // of the run's file: its exports use it
};
