#pragma once
// Declared home of decoding ECU data from hex dumps; it has no state and takes part in no
// workflow yet. Lives on the thread that creates it.

#include <QObject>

class EcuDataHexSolver : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit EcuDataHexSolver(QObject *parent = nullptr);
    ~EcuDataHexSolver() override;
};
