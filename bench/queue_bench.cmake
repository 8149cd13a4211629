morva_add_bench(queue_bench LIBS morva_core)
