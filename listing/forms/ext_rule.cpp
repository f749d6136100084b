/*
 * Cuts a line at its last dot; without one, rfind gives npos and substr keeps the whole line.
 */
#include "listing/forms/ext_rule.h"

namespace verlamo {

std::string StripExtension(std::string_view line) { return std::string(line.substr(0, line.rfind('.'))); }

}  // namespace verlamo
