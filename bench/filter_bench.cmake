morva_add_bench(filter_bench LIBS morva_shell_ui prgwriter Qt6::Test Qt6::Sql)
