# With --mqtt-postgres it starts its own Mosquitto and PostgreSQL (the tests' fixtures).
morva_add_bench(idle_bench SOURCES idle_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/postgresserver.cpp
  LIBS Qt6::Core Qt6::WebSockets morva_platform morva_logging morva_testsupport_mqtt)
target_include_directories(idle_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
