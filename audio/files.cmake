# file reading and conversion sources
target_sources(arbelune_audio PRIVATE
  audio_file_reader.cpp
  sndfile_reader.cpp
  ffmpeg_decoder.cpp
  ffmpeg_reader.cpp
  audio_converter.cpp
  audio_file_writer.cpp
  m4a_export.cpp
  encoded_file_writer.cpp
  pcm16_file_writer.cpp
  mp4_audio_writer.cpp
)
target_link_libraries(arbelune_audio PRIVATE PkgConfig::SNDFILE PkgConfig::FFMPEG PkgConfig::SOXR)
