#pragma once
// What the stand-in knows about one job of an ECU description file: its declared arguments and
// results (name and type). Plain values, built by SimPrgFile and shared read-only afterwards.

#include <QByteArray>
#include <vector>

namespace ediabassim {

struct SimField
{
    QByteArray name;
    QByteArray type; // as written after ARGTYPE:/RESULTTYPE:, e.g. "real", "unsigned int", "string"
    QByteArray comment; // first comment line, empty when none
};

struct SimJobDescription
{
    QByteArray name;
    std::vector<SimField> args;
    std::vector<SimField> results;
};

} // namespace ediabassim
