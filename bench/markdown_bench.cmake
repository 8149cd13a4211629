morva_add_bench(markdown_bench LIBS morva_ai)
