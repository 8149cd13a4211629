#pragma once
// One column of a CSV data log prepared for reading lines: the field it comes from, the job
// template it fills and the result name and unit in the job model's UTF-8 form, converted once.

#include <string>

class CSVColumnMapping
{
public:
    int column = 0; // field index in a line
    int jobIndex = 0; // index of the job among the parser's templates
    std::string name; // UTF-8
    std::string unit; // UTF-8
};
