morva_add_bench(mcp_bench LIBS morva_remote)
