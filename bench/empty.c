/* An empty shared library: the reference for loading one. */
int zavcfg_bench_empty;
