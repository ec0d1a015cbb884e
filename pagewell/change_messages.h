#pragma once
// The texts the viewer sends on its change channel. Fields are separated by
// vertical bars and never escaped: the JavaScript side splits on the first
// bars and takes the rest of a text field as it is.

#include <cstdint>
#include <string>
#include <string_view>

namespace pagewell::messages {

std::string loadComplete(uint64_t pageCount, double rowWidth, double rowHeight, std::string_view outlineJson);
std::string pageChanged(uint64_t pageNumber, uint64_t pageCount);
std::string scaleChanged(double scale);
std::string pageSingleTap(uint64_t pageNumber, double x, double y);
std::string linkPressed(std::string_view url);
std::string loadFailed(std::string_view path);
std::string passwordRequired();
std::string textSelected(std::string_view text);
std::string textSelectionCleared();

}  // namespace pagewell::messages
