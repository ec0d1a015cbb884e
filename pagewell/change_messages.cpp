/*
 * Builds each change-channel text as its kind followed by bar-separated fields. Counts use
 * to_string and doubles use fixed six-digit notation; text fields go in unchanged, so a bar inside
 * one reaches the JavaScript side as is.
 */
#include "pagewell/change_messages.h"

#include <cstdio>

namespace pagewell::messages {
namespace {

// Six digits after the point, as the JavaScript side parses them.
std::string decimal(double value) {
  // 512 bytes hold any double in %f notation, whose largest values print about 309 integer digits
  // plus the point and six decimals.
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// Each field is preceded by a bar: joined("pageChanged", {"3", "10"}) gives "pageChanged|3|10",
// and no fields gives the kind alone.
std::string joined(std::string_view kind, std::initializer_list<std::string_view> fields) {
  std::string message(kind);
  for (std::string_view field : fields) {
    message += '|';
    message += field;
  }
  return message;
}

}  // namespace

std::string loadComplete(uint64_t pageCount, double rowWidth, double rowHeight, std::string_view outlineJson) {
  return joined("loadComplete", {std::to_string(pageCount), decimal(rowWidth), decimal(rowHeight), outlineJson});
}

std::string pageChanged(uint64_t pageNumber, uint64_t pageCount) {
  return joined("pageChanged", {std::to_string(pageNumber), std::to_string(pageCount)});
}

std::string scaleChanged(double scale) { return joined("scaleChanged", {decimal(scale)}); }

std::string pageSingleTap(uint64_t pageNumber, double x, double y) {
  return joined("pageSingleTap", {std::to_string(pageNumber), decimal(x), decimal(y)});
}

std::string linkPressed(std::string_view url) { return joined("linkPressed", {url}); }

// Error texts use the kind "error" and a free message, so the path follows "path=" with no bar of
// its own.
std::string loadFailed(std::string_view path) { return "error|Load pdf failed. path=" + std::string(path); }

std::string passwordRequired() { return "error|Password required or incorrect password."; }

std::string textSelected(std::string_view text) { return joined("textSelected", {text}); }

std::string textSelectionCleared() { return "textSelectionCleared"; }

}  // namespace pagewell::messages
