morva_add_bench(idle_bench LIBS Qt6::Core Qt6::WebSockets morva_platform)
