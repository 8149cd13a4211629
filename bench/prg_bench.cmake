morva_add_bench(prg_bench LIBS morva_catalog prgwriter)
add_dependencies(prg_bench morva_sample_ecus)
target_compile_definitions(prg_bench PRIVATE MORVA_SAMPLE_ECU_DIR="${MORVA_BIN_DIR}/ecu")
