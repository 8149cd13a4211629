morva_add_bench(script_bench LIBS morva_scripting morva_testsupport_execution prgwriter Qt6::Qml)
