morva_add_bench(metrics_bench LIBS morva_core)
