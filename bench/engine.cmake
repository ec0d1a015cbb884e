add_executable(bench_engine_render engine_render_bench.cpp)
target_link_libraries(bench_engine_render PRIVATE arbelune_audio benchmark::benchmark)

add_executable(bench_metronome_tick metronome_tick_bench.cpp)
target_link_libraries(bench_metronome_tick PRIVATE arbelune_quenlow_audio benchmark::benchmark)

# Side-by-side with another metronome on a JACK dummy server: klick_compare.sh.
add_executable(bench_metronome_run metronome_run.cpp)
target_link_libraries(bench_metronome_run PRIVATE arbelune_quenlow_audio)

add_executable(bench_piano piano_bench.cpp)
target_link_libraries(bench_piano PRIVATE arbelune_quenlow_audio benchmark::benchmark)

add_executable(bench_count_in count_in_bench.cpp)
target_link_libraries(bench_count_in PRIVATE arbelune_quenlow_audio benchmark::benchmark)
add_executable(bench_jack_capture jack_capture.cpp)
target_link_libraries(bench_jack_capture PRIVATE PkgConfig::JACK PkgConfig::SNDFILE)
target_include_directories(bench_jack_capture PRIVATE ${PROJECT_SOURCE_DIR})
add_executable(bench_pitch_ratio pitch_ratio.cpp)
target_link_libraries(bench_pitch_ratio PRIVATE PkgConfig::SNDFILE)
add_executable(bench_piano_attack piano_attack.cpp)
target_link_libraries(bench_piano_attack PRIVATE arbelune_audio)
