# The live tuner: per-buffer cost (Google Benchmark), and the file driver and
# tone set that tuner_compare.sh runs side by side with another pitch tracker.
add_executable(bench_tuner tuner_bench.cpp)
target_link_libraries(bench_tuner PRIVATE arbelune_quenlow_audio benchmark::benchmark)
add_executable(bench_tuner_file tuner_file.cpp)
target_link_libraries(bench_tuner_file PRIVATE arbelune_quenlow_audio)
add_executable(bench_tuner_tones tuner_tones.cpp)
target_link_libraries(bench_tuner_tones PRIVATE PkgConfig::SNDFILE)
target_include_directories(bench_tuner_tones PRIVATE ${PROJECT_SOURCE_DIR})
# The tuner over every note of five sampled instruments' ranges.
add_executable(bench_tuner_soundfont tuner_soundfont.cpp)
target_link_libraries(bench_tuner_soundfont PRIVATE arbelune_quenlow_audio)
# The tuner across slurred steps between notes, synthesised and sampled.
add_executable(bench_tuner_steps tuner_steps.cpp)
target_link_libraries(bench_tuner_steps PRIVATE arbelune_quenlow_audio PkgConfig::SNDFILE)
