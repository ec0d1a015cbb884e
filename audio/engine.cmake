# The engine: nodes, render plan, device-independent threads, the null device.
target_sources(arbelune_audio PRIVATE
  audio_engine.cpp
  audio_node.cpp
  audio_session.cpp
  input_node.cpp
  looped_input.cpp
  mixer_node.cpp
  null_backend.cpp
  output_recorder.cpp
  player_node.cpp
  segment_stream.cpp
  realtime_scope.cpp
  release_queue.cpp
  render_plan.cpp
)
target_link_libraries(arbelune_audio PRIVATE PkgConfig::SNDFILE)
