# Starts its own Mosquitto (the MQTT tests' fixture) and writes its day files into a temporary folder.
morva_add_bench(fleet_bench LIBS morva_mqtt morva_logging morva_testsupport_mqtt)
