morva_add_bench(growth_bench LIBS morva_shell_ui Qt6::Sql)
target_include_directories(growth_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/shell)
