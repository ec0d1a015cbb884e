# Device backends. The unit tests need no server; test_audio_backends runs
# against the servers that scripts/test-services.sh starts, and skips each
# test whose ARBELUNE_TEST_* variable is unset.
add_library(arbelune_backend_test_support STATIC test_backend_support.cpp)
target_include_directories(arbelune_backend_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(arbelune_backend_test_support PUBLIC arbelune_audio)

add_executable(test_audio_backend_units
  test_backend_clock_model.cpp
  test_default_backend.cpp
)
target_link_libraries(test_audio_backend_units PRIVATE arbelune_backend_test_support GTest::gtest_main)
gtest_discover_tests(test_audio_backend_units)

pkg_check_modules(TEST_JACK REQUIRED IMPORTED_TARGET jack)
add_executable(test_audio_backends
  test_jack_backend.cpp
  test_jack_engine.cpp
  test_pulse_backend.cpp
)
target_link_libraries(test_audio_backends PRIVATE arbelune_backend_test_support PkgConfig::TEST_JACK GTest::gtest_main)
# Alone: the Pulse click test listens to the shared null sink's monitor,
# where another test's sound would be heard too, and the timing checks need
# a dummy JACK server that other tests' load does not make late.
gtest_discover_tests(test_audio_backends PROPERTIES LABELS integration RUN_SERIAL TRUE)
