morva_add_bench(console_bench LIBS morva_scripting_ui Qt6::Widgets Qt6::Test)
