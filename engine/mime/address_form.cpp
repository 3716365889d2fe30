/*
 * One address as a header writes it (address_form.h).
 */
#include "engine/mime/address_form.h"

#include <cstring>

namespace {

bool special(char c) { return c != '\0' && strchr("()<>[]:;@\\,.\"", c) != nullptr; }

std::string trimmed(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

/* The text is one quoted string and nothing else. */
bool wholeQuoted(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      if (i + 1 >= text.size()) return false;  // the closing quote escaped
    } else if (text[i] == '"') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string QuotedDisplayName(const std::string& name) {
  bool needs = false;
  for (const char c : name) needs = needs || special(c);
  if (!needs) return name;
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string QuoteAddressEntry(const std::string& entry) {
  const std::string text = trimmed(entry);
  // One angle address, at the end.
  if (text.empty() || text.back() != '>') return entry;
  const size_t angle = text.rfind('<');
  if (angle == std::string::npos || angle == 0) return entry;
  const std::string address = text.substr(angle);
  if (address.find('<', 1) != std::string::npos) return entry;
  const std::string phrase = trimmed(text.substr(0, angle));
  if (phrase.empty() || wholeQuoted(phrase)) return entry;
  // A phrase holding an address or angle brackets is a list, or written by
  // someone who knew the form: left to the reader.
  if (phrase.find_first_of("@<>\"") != std::string::npos) return entry;
  const std::string quoted = QuotedDisplayName(phrase);
  if (quoted == phrase) return entry;
  return quoted + " " + address;
}
