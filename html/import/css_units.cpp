/*
 * Lengths, font-size keywords and colours of CSS and HTML in the units of
 * rich text.
 *
 * Lengths come from documents: "1e999in" or "99999999px" must not reach a
 * conversion that cannot hold them. Every value is worked out in double;
 * one that is not finite gives the caller's default, and each conversion
 * clamps to the range of its target type.
 */
#include "html/import/css_units.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "engine/construct/colors.h"
#include "engine/session/import_output.h"
#include "html/cleaner/markweave.h"

namespace {

constexpr double kTwipsPerInch = 1440.0;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* The decimal number at the start of the text, fraction included (as atof). */
double leadingNumber(const char* text) { return strtod(text, nullptr); }

/* The whole number at the start of the text (as atoi, without its overflow). */
double leadingInteger(const char* text) {
  long long value = strtoll(text, nullptr, 10);
  return (double)value;
}

bool beginsAndEndsWithDigit(const char* text) {
  const size_t n = strlen(text);
  return n != 0 && isDigit(text[0]) && isDigit(text[n - 1]);
}

/* Unit factors of the context; zero-filled contexts give non-finite results,
 * which then give the default. */
struct Factors {
  double pixel, em, cm, mm, pt;
  bool allowZero;
};

Factors factorsOf(const htmlimport_info* import) {
  if (import == nullptr) return {15.0, 0.15, 0.3937008, 0.03937008, 0.013888889, false};
  return {import->pixel_twips, import->em_inches, import->cm_inches, import->mm_inches, import->pt_inches,
          import->allow_zero_size != 0};
}

}  // namespace

WORD CalculatedSizePixels(htmlimport_info* import, const char* text, WORD dflt) {
  if (text == nullptr) return dflt;
  const Factors f = factorsOf(import);
  const double perInch = kTwipsPerInch / f.pixel;
  double pixels;
  if (strstr(text, "in") != nullptr) pixels = leadingNumber(text) * perInch;
  else if (strstr(text, "cm") != nullptr) pixels = leadingNumber(text) * f.cm * perInch;
  else if (strstr(text, "mm") != nullptr) pixels = leadingNumber(text) * f.mm * perInch;
  else if (strstr(text, "pt") != nullptr) pixels = leadingNumber(text) * f.pt * perInch;
  else if (strstr(text, "pc") != nullptr) pixels = leadingNumber(text) * f.pt * 12.0 * perInch;
  else if (strstr(text, "px") != nullptr) pixels = leadingInteger(text);
  else if (strstr(text, "em") != nullptr || strstr(text, "ex") != nullptr) pixels = leadingNumber(text) * f.em * perInch;
  else {
    const double integer = leadingInteger(text);
    if (!beginsAndEndsWithDigit(text) || !(f.allowZero || integer > 0)) return dflt;
    pixels = integer;
  }
  if (!std::isfinite(pixels)) return dflt;
  pixels = std::trunc(pixels);
  if (pixels <= 0) return 0;
  return pixels >= 65535.0 ? (WORD)65535 : (WORD)pixels;
}

float CalculatedMarginFloat(htmlimport_info* import, const char* text, float dflt) {
  if (text == nullptr) return dflt;
  const Factors f = factorsOf(import);
  const char* word = text;
  while (isBlank(*word)) ++word;
  const char* wordEnd = word;
  while (*wordEnd != '\0' && !isBlank(*wordEnd)) ++wordEnd;
  /* A unit counts when it first occurs within the first word (anywhere when
   * that word ends the text): "2pt inset" is in points. */
  auto has = [&](const char* unit) {
    const char* at = strstr(text, unit);
    return at != nullptr && (*wordEnd == '\0' || at < wordEnd);
  };
  double inches;
  if (has("in")) inches = leadingNumber(text);
  else if (has("cm")) inches = leadingNumber(text) * f.cm;
  else if (has("mm")) inches = leadingNumber(text) * f.mm;
  else if (has("pt")) inches = leadingNumber(text) * f.pt;
  else if (has("pc")) inches = leadingNumber(text) * f.pt * 12.0;
  else if (has("px")) inches = leadingInteger(text) * f.pixel / kTwipsPerInch;
  else if (has("em")) inches = leadingNumber(text) * f.em;
  else if (has("ex")) inches = leadingNumber(text) * f.em * 0.5;
  else {
    const double integer = leadingInteger(text);
    if (!beginsAndEndsWithDigit(text) || !(f.allowZero || integer > 0)) return dflt;
    inches = integer * f.pixel / kTwipsPerInch;
  }
  if (!std::isfinite(inches) || std::fabs(inches) > FLT_MAX) return dflt;
  return (float)inches;
}

bool ReadableCSSFontSize(const char* value, std::string& text) {
  if (value == nullptr) return false;
  std::string v(value);
  auto trim = [](std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    s = s.substr(b, e - b);
  };
  trim(v);
  const size_t bang = v.find('!');
  if (bang != std::string::npos) {
    std::string priority = v.substr(bang + 1);
    trim(priority);
    if (strcasecmp(priority.c_str(), "important") != 0) return false;
    v.resize(bang);
    trim(v);
  }
  if (v.size() > 5 && strncasecmp(v.c_str(), "calc(", 5) == 0 && v.back() == ')') {
    v = v.substr(5, v.size() - 6);
    trim(v);
  }
  if (v.empty()) return false;
  size_t i = 0;
  if (v[0] == '+') ++i;
  const size_t digits = i;
  while (i < v.size() && isDigit(v[i])) ++i;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && isDigit(v[i])) ++i;
  }
  const bool number = i > digits && !(i == digits + 1 && v[digits] == '.');
  if (!number) {
    static const char* const keywords[] = {"xx-small", "x-small", "small", "medium", "large",
                                           "x-large",  "xx-large", "smaller", "larger"};
    for (const char* k : keywords) {
      if (strcasecmp(v.c_str(), k) == 0) {
        text = v;
        return true;
      }
    }
    return false;
  }
  /* The unit: letters or "%" right after the number, nothing after it. */
  size_t unit = i;
  while (unit < v.size() && (isalpha((unsigned char)v[unit]) || v[unit] == '%')) ++unit;
  if (unit != v.size()) return false;
  text = v.substr(digits);
  return true;
}

BYTE PointSizeFromCSSConstant(htmlimport_info* import, const char* keyword, BYTE current) {
  if (keyword == nullptr || keyword[0] == '\0' || import == nullptr) return current;
  const BYTE* size = import->html_font_sizes; /* Size1 at 0 */
  if (strcasecmp(keyword, "xx-small") == 0) return size[0];
  if (strcasecmp(keyword, "x-small") == 0) return size[1] - size[0] > 1 ? (BYTE)(size[0] + (size[1] - size[0]) / 2) : size[0];
  if (strcasecmp(keyword, "small") == 0) return size[1];
  if (strcasecmp(keyword, "medium") == 0) return size[2];
  if (strcasecmp(keyword, "large") == 0) return size[3];
  if (strcasecmp(keyword, "x-large") == 0) return size[4];
  if (strcasecmp(keyword, "xx-large") == 0) return size[5];
  const bool smaller = strcasecmp(keyword, "smaller") == 0;
  const bool larger = strcasecmp(keyword, "larger") == 0;
  if (!smaller && !larger) return current;
  int k = 0; /* zero-based K */
  if (size[0] <= current)
    for (int i = 0; i < 7; ++i)
      if (size[i] <= current) k = i;
  if (larger && k >= 4) return size[6];
  return size[k];
}

WORD ClosestRGBMatch(DWORD* colour, int writeBack) {
  if (colour == nullptr) return 0;
  auto channel = [](DWORD c, int shift) { return (int)((c >> shift) & 0xFF); };
  WORD best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (WORD i = 0; i < COLOR_PALETTE_SIZE; ++i) {
    int distance = 0;
    for (int shift : {0, 8, 16}) distance += std::abs(channel(*colour, shift) - channel(RGB_TABLE[i], shift));
    if (distance == 0) return i;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  if (writeBack) *colour = RGB_TABLE[best];
  return best;
}
