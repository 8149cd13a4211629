morva_add_bench(db_bench LIBS morva_logging)
