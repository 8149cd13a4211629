# The PostgreSQL session store under a fleet's load, against a bare COPY of the same rows; it
# starts its own server with the tests' fixture.
morva_add_bench(fleet_postgres_bench
  SOURCES fleet_postgres_bench.cpp fleetpostgres.cpp fleetpostgres.h
  LIBS morva_logging morva_testsupport_postgres Qt6::Network)
