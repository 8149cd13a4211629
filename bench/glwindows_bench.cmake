morva_add_bench(glwindows_bench LIBS morva_plots_ui morva_gpu_ui Qt6::Widgets)
