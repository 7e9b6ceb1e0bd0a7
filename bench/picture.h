// The picture of where a run's time goes: an SVG bar chart of the parts.
#pragma once

#include "attribution.h"

#include <string>

namespace bench {

// Writes it to the file and says so; false, said, where it cannot.
bool write_svg(Report const &r, Attribution const &a, std::string const &file);

} // namespace bench
