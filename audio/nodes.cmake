# Instrument and effect nodes: sampler (FluidSynth), reverb, time-pitch (Rubber Band).
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET GLOBAL fluidsynth)
pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET GLOBAL rubberband)

target_sources(arbelune_audio PRIVATE
  reverb_node.cpp
  sampler_node.cpp
  sampler_synth.cpp
  stereo_reverb.cpp
  time_pitch.cpp
  time_pitch_node.cpp
)
target_link_libraries(arbelune_audio PRIVATE PkgConfig::FLUIDSYNTH PkgConfig::RUBBERBAND)
