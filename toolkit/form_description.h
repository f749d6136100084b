#pragma once
// The stored description a window is built from.
//
// Text format, one item a line, nesting by two spaces of indentation:
//   Form1 TForm1            a component: its name, then its kind
//     .Caption "Verlamo"    a property of the component above: a number,
//     .Align top            a bare word or a quoted string (\" and \\ escape)
//     Panel1 Panel          a child component
// Blank lines and lines starting with "#" are ignored.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

class FormDescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ComponentDescription {
  std::string name;
  std::string kind;
  std::map<std::string, std::string, std::less<>> properties;
  std::vector<ComponentDescription> children;

  /// The property as text, or `fallback` when it is not set.
  std::string Text(std::string_view key, std::string_view fallback = {}) const;
  /// The property as a whole number, or `fallback`; a value that is not a
  /// number is an error.
  int Int(std::string_view key, int fallback) const;
  bool Bool(std::string_view key, bool fallback) const;
};

/// Parses a whole description; throws FormDescriptionError naming the line
/// of the first fault.
ComponentDescription ParseFormDescription(std::string_view text);

}  // namespace tk
