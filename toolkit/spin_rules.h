#pragma once
// The number rules of the indent-width spin box, apart from its widget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tk {

struct SpinRange {
  double min = 2;
  double max = 100;
};

/// The value for the box's whole text: blanks at both ends ignored, "." or
/// "," as the decimal mark, optional sign and exponent, limited to the
/// range. nullopt when the text is not such a number as a whole (the value
/// then stays as it was).
std::optional<double> SpinValueFromText(std::string_view text, SpinRange range = {});

/// The text the box shows after it loses the focus or Enter is pressed:
/// the number the text begins with, limited to the range, as a whole
/// number; the range's minimum when the text begins with no number.
std::string SpinRewrittenText(std::string_view text, SpinRange range = {});

/// The whole number a run reads: the value rounded half to even.
int SpinValueRead(double value);

/// Whether a typed character may go into the box: digits, "+", "-", "e",
/// "E", Backspace and the control characters of copy, cut, paste and undo.
bool SpinCharAccepted(std::uint32_t ch);

}  // namespace tk
