morva_add_bench(prg_bench LIBS morva_catalog prgwriter)
