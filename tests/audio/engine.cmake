add_executable(test_audio_engine
  player_rules_test.cpp
  offline_and_input_test.cpp
)
target_link_libraries(test_audio_engine PRIVATE arbelune_audio PkgConfig::SNDFILE GTest::gtest_main)
gtest_discover_tests(test_audio_engine)

# Replaces the global allocator, so it runs in a process of its own.
add_executable(test_audio_realtime realtime_allocation_test.cpp)
target_link_libraries(test_audio_realtime PRIVATE arbelune_audio GTest::gtest_main)
gtest_discover_tests(test_audio_realtime)
