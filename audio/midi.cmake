# MIDI input on JACK MIDI
target_sources(arbelune_audio PRIVATE midi_jack_service.cpp)
