# Starts its own Mosquitto (the MQTT tests' fixture) and writes its logs and day files into
# temporary folders.
morva_add_bench(player_bench
  LIBS morva_mqtt morva_logging morva_testsupport_mqtt Qt6::Concurrent)
target_include_directories(player_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
