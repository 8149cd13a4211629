morva_add_bench(mts_bench LIBS morva_sources)
