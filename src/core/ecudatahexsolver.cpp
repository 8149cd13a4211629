#include "core/ecudatahexsolver.h"

EcuDataHexSolver::EcuDataHexSolver(QObject *parent)
    : QObject(parent)
{
}

EcuDataHexSolver::~EcuDataHexSolver() = default;
