add_executable(bench_host host_event_hop_bench.cpp)
target_link_libraries(bench_host PRIVATE arbelune_js benchmark::benchmark)
