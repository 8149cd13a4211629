morva_add_bench(history_bench LIBS morva_shell_ui Qt6::Sql)
target_include_directories(history_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/shell)
