morva_add_bench(idle_bench LIBS Qt6::Core)
