morva_add_bench(runner_bench LIBS morva_execution)
add_dependencies(runner_bench api64)
