morva_add_bench(gauge_bench LIBS morva_gpu_ui Qt6::Widgets)
