# The PostgreSQL session store under a fleet's load, against a bare COPY of the same rows; it
# starts its own server with the tests' fixture.
morva_add_bench(fleet_postgres_bench
  SOURCES fleet_postgres_bench.cpp fleetpostgres.cpp fleetpostgres.h
    ${CMAKE_SOURCE_DIR}/tests/support/postgresserver.cpp
  LIBS morva_logging Qt6::Network)
target_include_directories(fleet_postgres_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
