morva_add_bench(csv_bench LIBS morva_logging)
