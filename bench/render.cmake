# Backing renders: each encoding under Google Benchmark, and the one-file
# driver that render_compare.sh runs beside the command-line anchor chain.
add_executable(bench_backing_render backing_render_bench.cpp)
target_link_libraries(bench_backing_render PRIVATE arbelune_quenlow_audio PkgConfig::SNDFILE benchmark::benchmark)
add_executable(bench_render_file render_file.cpp)
target_link_libraries(bench_render_file PRIVATE arbelune_quenlow_audio)
# Pitch and timing of rendered tones and clicks.
add_executable(bench_render_quality render_quality.cpp)
target_link_libraries(bench_render_quality PRIVATE arbelune_quenlow_audio PkgConfig::SNDFILE)
# Pitch and length of a rendered tone, for render_compare.sh's quality rows.
add_executable(bench_tone_pitch tone_pitch.cpp)
target_link_libraries(bench_tone_pitch PRIVATE PkgConfig::SNDFILE)
# The stand-in backing track that render_compare.sh renders.
add_executable(bench_backing_mix backing_mix.cpp)
target_link_libraries(bench_backing_mix PRIVATE PkgConfig::SNDFILE)
# A stretch started part-way against one pass over the whole file: whether
# segments of a render could be stretched apart and joined.
add_executable(bench_segment_join segment_join.cpp)
target_link_libraries(bench_segment_join PRIVATE arbelune_audio PkgConfig::SNDFILE)
