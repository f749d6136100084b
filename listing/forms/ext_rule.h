#pragma once
// The rule that leaves the extension out of a file line.

#include <string>
#include <string_view>

namespace verlamo {

/// Removes the last "." of the whole line and everything after it; a line
/// without "." comes back unchanged. The line may carry its indentation:
/// the rule looks at the whole line, not at the name alone.
std::string StripExtension(std::string_view line);

}  // namespace verlamo
