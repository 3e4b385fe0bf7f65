// The --help texts of the two programs; their lists of formats come from
// the table, and the manual pages are written from them.
#pragma once

#include <string>

#include "app/Codecs.h"

namespace skorvan {

std::string BatchUsage(const TFormatTable& Formats);
std::string WindowUsage(const TFormatTable& Formats);

}  // namespace skorvan
