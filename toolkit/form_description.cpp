/*
 * Turns an indented text into a tree of components and reads typed property values from it. The
 * parser goes line by line and keeps a stack of open components, so indentation alone decides
 * which component a property or child belongs to. Values stay strings in the tree; whole numbers
 * and booleans are converted only when asked for, so a malformed one is reported at the lookup, by
 * component and property name, not by line.
 */
#include "toolkit/form_description.h"

#include <charconv>

namespace tk {
namespace {

[[noreturn]] void Fail(int line, const std::string& what) {
  throw FormDescriptionError("form description, line " + std::to_string(line) + ": " + what);
}

// A bare word is returned as it stands. Inside quotes a backslash makes the next character
// literal, whichever it is, so \n yields the letter n and not a line break.
std::string ParseValue(std::string_view v, int line) {
  if (v.empty()) Fail(line, "property without a value");
  if (v.front() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (v[i] == '"') {
      // The caller has already cut trailing spaces and CR, so the closing quote must be the very
      // last character.
      if (i + 1 != v.size()) Fail(line, "text after a closing quote");
      return out;
    } else {
      out += v[i];
    }
  }
  Fail(line, "unterminated string");
}

}  // namespace

std::string ComponentDescription::Text(std::string_view key, std::string_view fallback) const {
  const auto it = properties.find(key);
  return it == properties.end() ? std::string(fallback) : it->second;
}

int ComponentDescription::Int(std::string_view key, int fallback) const {
  const auto it = properties.find(key);
  if (it == properties.end()) return fallback;
  int value = 0;
  const std::string& s = it->second;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character that does not fit, so "12px" converts to 12 without an
  // error code; only the end check rejects it. A value too large for int is caught by the error
  // code.
  if (ec != std::errc() || end != s.data() + s.size())
    throw FormDescriptionError(name + "." + std::string(key) + " is not a number: " + s);
  return value;
}

bool ComponentDescription::Bool(std::string_view key, bool fallback) const {
  const auto it = properties.find(key);
  if (it == properties.end()) return fallback;
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  throw FormDescriptionError(name + "." + std::string(key) + " is not true or false: " + it->second);
}

ComponentDescription ParseFormDescription(std::string_view text) {
  ComponentDescription root;
  std::vector<ComponentDescription*> stack;  // stack[d] is the open component at depth d
  int line_no = 0;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without LF gives npos, and the whole rest is consumed.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++line_no;
    const auto first = line.find_first_not_of(' ');
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (first % 2 != 0) Fail(line_no, "indentation is not a multiple of two spaces");
    const std::size_t depth = first / 2;
    line.remove_prefix(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);

    if (line.front() == '.') {
      if (depth == 0 || depth > stack.size()) Fail(line_no, "property outside a component");
      // A property at depth d belongs to the component at d - 1: four spaces give depth 2, which
      // keeps the root and its child and closes anything deeper.
      stack.resize(depth);
      const auto space = line.find(' ');
      if (space == std::string_view::npos) Fail(line_no, "property without a value");
      const std::string key(line.substr(1, space - 1));
      // The line no longer ends in a space, so something other than a space must follow the one
      // found. A repeated key overwrites the earlier value.
      stack.back()->properties[key] = ParseValue(line.substr(line.find_first_not_of(' ', space)), line_no);
      continue;
    }
    const auto space = line.find(' ');
    if (space == std::string_view::npos) Fail(line_no, "component without a kind");
    ComponentDescription c;
    c.name = std::string(line.substr(0, space));
    c.kind = std::string(line.substr(line.find_first_not_of(' ', space)));
    if (depth == 0) {
      if (!stack.empty()) Fail(line_no, "a second top-level component");
      root = std::move(c);
      stack.push_back(&root);
    } else {
      if (depth > stack.size()) Fail(line_no, "component nested too deep");
      // Closing siblings before the append matters: push_back may move them in memory, and the
      // stack must hold no pointer to them by then.
      stack.resize(depth);
      stack.back()->children.push_back(std::move(c));
      stack.push_back(&stack.back()->children.back());
    }
  }
  if (stack.empty()) Fail(line_no, "no component");
  return root;
}

}  // namespace tk
