# file reading and conversion tests
pkg_check_modules(ARBELUNE_FILES_TEST_ENCODERS REQUIRED IMPORTED_TARGET sndfile lame libavformat libavcodec libavutil)

add_executable(test_audio_files
  test_files_fixtures.cpp
  test_files_reader.cpp
  test_files_converter.cpp
  test_files_writer.cpp
)
target_link_libraries(test_audio_files PRIVATE arbelune_audio PkgConfig::ARBELUNE_FILES_TEST_ENCODERS GTest::gtest_main)
gtest_discover_tests(test_audio_files)
