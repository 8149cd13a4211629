morva_add_bench(ring_bench LIBS morva_core)
