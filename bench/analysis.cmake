# File analyses: the one-file driver that analysis_compare.sh runs beside
# aubio and an ffmpeg decode.
add_executable(bench_analysis_file analysis_file.cpp)
target_link_libraries(bench_analysis_file PRIVATE arbelune_quenlow_audio)
