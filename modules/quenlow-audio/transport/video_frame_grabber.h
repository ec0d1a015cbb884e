#pragma once
// One still frame of a local video file, upright by the video track's
// display matrix and scaled down to fit a square box.

#include <optional>
#include <string>

#include "modules/quenlow-audio/transport/rgb_image.h"

// Whether the path is a local file in one of the containers we accept, with
// a video stream. Players whose libraries offer no protocol or container
// allow-list are handed only files that pass this.
bool isLocalVideo(const std::string& path);

// Where a thumbnail is taken: a tenth of the way in, at most 5 s, and the
// first frame for short or unknown durations.
double thumbnailFrameTime(double durationSec);

// The frame at thumbnailFrameTime(duration), the first one decoded at or
// after that time. maxSize 0 keeps the frame's size; a frame is never scaled
// up. Nothing when the file is not a local video we can decode.
std::optional<RgbImage> grabThumbnailFrame(const std::string& path, double maxSize);
