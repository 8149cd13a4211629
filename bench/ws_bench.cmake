morva_add_bench(ws_bench LIBS morva_remote Qt6::WebSockets)
