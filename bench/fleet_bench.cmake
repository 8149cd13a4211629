# Starts its own Mosquitto (the MQTT tests' fixture) and its own PostgreSQL (the PostgreSQL tests'
# fixture), and writes its day files into a temporary folder.
morva_add_bench(fleet_bench
  SOURCES fleet_bench.cpp fleetpostgres.cpp fleetpostgres.h
  LIBS morva_mqtt morva_logging morva_testsupport_mqtt morva_testsupport_postgres Qt6::Network)
