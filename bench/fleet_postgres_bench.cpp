// The PostgreSQL part of the fleet benchmark on its own (fleetpostgres.h).

#include "fleetpostgres.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runFleetPostgres();
}
