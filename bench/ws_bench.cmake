morva_add_bench(ws_bench LIBS morva_remote morva_testsupport Qt6::WebSockets)
