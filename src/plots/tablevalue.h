#pragma once
// One sample of the 2D chart as a cell table keeps it: its X and Y in data units and the value it
// brought. A plain value.

struct TableValue
{
    float x = 0.0f;
    float y = 0.0f;
    float cellValue = 0.0f;
};
