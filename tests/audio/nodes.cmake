add_executable(test_audio_nodes
  reverb_node_test.cpp
  sampler_node_test.cpp
  time_pitch_test.cpp
  time_pitch_node_test.cpp
)
target_link_libraries(test_audio_nodes PRIVATE arbelune_audio GTest::gtest_main)
gtest_discover_tests(test_audio_nodes)

# Replaces the C allocator (FluidSynth and Rubber Band allocate with malloc),
# so it runs in a process of its own.
add_executable(test_audio_nodes_realtime nodes_realtime_test.cpp)
target_link_libraries(test_audio_nodes_realtime PRIVATE arbelune_audio GTest::gtest_main)
gtest_discover_tests(test_audio_nodes_realtime)
