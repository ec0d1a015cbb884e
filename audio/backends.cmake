# JACK and PulseAudio backends
