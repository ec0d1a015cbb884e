# JACK and PulseAudio backends, and the choice between them
target_sources(arbelune_audio PRIVATE
  backend_event_relay.cpp
  default_backend.cpp
  jack_backend.cpp
  pulse_backend.cpp
  pulse_connection.cpp
  stream_clock_model.cpp
)
target_link_libraries(arbelune_audio PRIVATE PkgConfig::JACK PkgConfig::PULSE)
