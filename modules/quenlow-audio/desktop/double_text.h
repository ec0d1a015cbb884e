#pragma once
// A double as the desktop's logs write it: the shortest decimal that reads
// back to the same value, with at least one digit after the point when it
// has neither a point nor an exponent ("800.0", "0.1", "1e+16", "-0.0",
// "nan", "inf").

#include <string>

std::string zvDoubleText(double value);
