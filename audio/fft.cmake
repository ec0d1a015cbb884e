# Real FFTs for pitch and spectrum analysis: FFTW single precision with its
# thread-safe planner (libfftw3f_threads).
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET GLOBAL fftw3f)
target_sources(arbelune_audio PRIVATE real_fft.cpp)
target_link_libraries(arbelune_audio PRIVATE fftw3f_threads PkgConfig::FFTW3F)
