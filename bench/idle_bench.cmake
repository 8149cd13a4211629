# With --mqtt-postgres it starts its own Mosquitto and PostgreSQL (the tests' fixtures).
morva_add_bench(idle_bench
  LIBS Qt6::Core Qt6::WebSockets morva_platform morva_logging morva_testsupport_mqtt
    morva_testsupport_postgres)
