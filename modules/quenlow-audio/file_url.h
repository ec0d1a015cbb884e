#pragma once
// File URLs as text, the form JavaScript receives for files we made.

#include <string>

// "file://" and the absolute, percent-encoded path; a relative path is taken
// from the current directory.
std::string fileUrlText(const std::string& path);
