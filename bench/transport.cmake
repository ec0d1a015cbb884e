# The two-track player: its time-pitch render cost and the thumbnail time,
# and the checker of the example bundle's recorded output.
add_executable(bench_transport_time_pitch transport_time_pitch_bench.cpp)
target_link_libraries(bench_transport_time_pitch PRIVATE arbelune_audio PkgConfig::SNDFILE benchmark::benchmark)
add_executable(bench_transport_thumbnail transport_thumbnail_bench.cpp)
target_link_libraries(bench_transport_thumbnail PRIVATE arbelune_quenlow_audio benchmark::benchmark)
add_executable(bench_transport_output_check transport_output_check.cpp)
target_link_libraries(bench_transport_output_check PRIVATE PkgConfig::SNDFILE PkgConfig::THUMBNAIL_LIBS)
