/*
 * Makes a JSON form with default options over a buffer whose callback drops what it is given, and
 * exits with 0 if the result tests true.
 */
#include "listing/forms/forms.h"

int main() {
  verlamo::FormBuffer out([](std::string_view) {});
  return verlamo::MakeJsonForm(verlamo::FormOptions{}, out) ? 0 : 1;
}
