morva_add_bench(plx_bench LIBS morva_sources)
