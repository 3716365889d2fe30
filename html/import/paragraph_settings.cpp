/*
 * Paragraph, border and cell-border settings of an element, and a list of
 * its CSS properties, as property texts for the record generators.
 *
 * The texts are keyword strings that a parser reads back, and the values
 * come from documents: a value is quoted with a delimiter it does not hold
 * (the apostrophe when it can), so a value such as
 * `left' RightMarginPercent='5` stays one value; a value holding every
 * delimiter is left out. The buffers have a size; a word that does not fit
 * is left out whole.
 */
#include "html/import/paragraph_settings.h"

#include <strings.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/session/import_output.h"
#include "engine/session/name_tables.h"
#include "engine/session/property_strings.h"
#include "engine/session/sprintf.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/tree_queries.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

namespace {

constexpr double kTwipsPerInch = 1440.0;

/* A property text being written: words separated by one blank. */
class Words {
 public:
  // Without append the buffer is emptied first, so a caller that returns early still leaves an
  // empty text. With append the words go behind what the buffer already holds. A size_ of 0 marks
  // the object as closed, and the methods that touch the buffer test for it.
  Words(char* out, size_t size, bool append) : out_(out), size_(size) {
    if (out_ == nullptr || size_ == 0) return;
    if (!append) out_[0] = '\0';
    used_ = strnlen(out_, size_);
    if (used_ == size_) size_ = 0; /* no terminator: write nothing */
  }

  /* A word made of fixed text. */
  void add(const std::string& word) {
    if (out_ == nullptr || size_ == 0) return;
    // The blank goes in front of a word, and only when some text is there already, so a text built
    // here neither starts nor ends with a blank of its own.
    const size_t blank = used_ != 0 ? 1 : 0;
    // The >= keeps one byte for the terminator. With size 16 and 10 characters used, a word of 4
    // ends at 15 and fits, while a word of 5 would reach 16 and is dropped. A dropped word changes
    // nothing, so a shorter one may still be added after it.
    if (used_ + blank + word.size() >= size_) return;
    if (blank) out_[used_++] = ' ';
    memcpy(out_ + used_, word.data(), word.size());
    used_ += word.size();
    out_[used_] = '\0';
  }

  /* name=<q>value<q> with a delimiter the value does not hold. */
  void quoted(const char* name, const char* value) {
    if (value == nullptr) return;
    const size_t length = strlen(value);
    const char quote = ChooseDelimiter(value, length);
    // The chosen delimiter is checked against the value once more, because a value may hold every
    // candidate; writing it then would end the quotation early and let the rest be read as further
    // words.
    if (memchr(value, quote, length) != nullptr) return;
    add(std::string(name) + '=' + quote + value + quote);
  }

  // A plain substring search, so a common prefix such as "BorderThickness" answers for all four
  // sides at once. A word left out for lack of room counts as not held.
  bool holds(const char* text) const { return out_ != nullptr && size_ != 0 && strstr(out_, text) != nullptr; }
  bool holdsIgnoringCase(const char* text) const {
    return out_ != nullptr && size_ != 0 && stristr(out_, text) != nullptr;
  }

 private:
  char* out_;
  size_t size_;
  size_t used_ = 0;
};

void trace(const char* text) {
  if (debug_level > 2) AddInLogMessageText("%s", NOERROR, text);
}

/* A looked-up value, freed when it was allocated. */
class Value {
 public:
  Value() = default;
  // Copying is barred because two objects would free the same text.
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { reset(); }
  // Each lookup starts with this, so one Value can be tried on several properties in a row and
  // ends up holding the last one tried. A pointer taken from text() must not be used after a reset
  // or a new lookup.
  void reset() {
    // Text that was not reported as allocated is owned elsewhere and must not be freed here.
    if (allocated_ && text_ != nullptr) MemFree(text_);
    text_ = nullptr;
    allocated_ = 0;
    kind_ = 0;
  }
  /* StyleAttrElem on the node with the import's rule sets. */
  Value& lookup(htmlimport_info* import, _node* node, const char* property, const char* attribute = nullptr,
                const char* element = nullptr, bool walk = false) {
    reset();
    text_ = StyleAttrElem(node, property, attribute, element, nullptr, nullptr, nullptr, &kind_, walk ? 1 : 0,
                          &allocated_, import->rule_sets[0], import->rule_sets[1]);
    return *this;
  }
  /* The CSS value alone (inline style, then the rules). */
  Value& css(htmlimport_info* import, _node* node, const char* property) {
    reset();
    // No kind is delivered on this path, so kind() stays 0 after it; only lookup() can tell an
    // attribute from a style.
    text_ = FindStyleValue(node, property, &allocated_, import->rule_sets[0], import->rule_sets[1]);
    return *this;
  }
  const char* text() const { return text_; }
  bool found() const { return text_ != nullptr; }
  WORD kind() const { return kind_; }

 private:
  char* text_ = nullptr;
  DWORD allocated_ = 0;
  WORD kind_ = 0;
};

// Accepts a null node and a node without a name, so callers can pass a parent unchecked. Case is
// ignored.
bool named(const _node* node, const char* name) {
  return node != nullptr && node->name != nullptr && wstrcasecmp(node->name, name) == 0;
}

/* atof of a document value, 0 when it is not a finite float. */
double finiteNumber(const char* text) {
  // strtod stops at the first character that is not part of the number, so "12%" reads as 12 and a
  // text without a leading number as 0.
  const double value = strtod(text, nullptr);
  return std::isfinite(value) && std::fabs(value) <= FLT_MAX ? value : 0.0;
}

/* Inches of a margin or padding value: a percentage as its number, else a
 * length (0 when unreadable). */
double lengthInches(htmlimport_info* import, const char* value) {
  if (strchr(value, '%') != nullptr) return finiteNumber(value);
  return CalculatedMarginFloat(import, value, 0.0f);
}

/* Pixels of inches, truncated. The small allowance keeps a value that went
 * through float inches (10 pixels as 0.10416666 inches) at its whole number. */
int pixelsOf(htmlimport_info* import, double inches) {
  // With 15 twips to the pixel, 0.10416666 inches come to about 9.9999994 pixels, which truncation
  // alone would turn into 9; the allowance makes it 10. A pixel_twips of 0 gives an infinity or
  // NaN, which the next test turns into 0.
  const double pixels = std::trunc(inches * kTwipsPerInch / import->pixel_twips + 1e-4);
  if (!std::isfinite(pixels)) return 0;
  // The limits are tested before the cast, as converting a double outside the range of int is
  // undefined.
  if (pixels >= INT_MAX) return INT_MAX;
  if (pixels <= INT_MIN) return INT_MIN;
  return (int)pixels;
}

long clampToLong(double value) {
  if (!std::isfinite(value)) return 0;
  // Where long has 64 bits, LONG_MAX rounds up to 2^63 as a double, a value that long cannot hold.
  // The test therefore has to be >= and not >.
  if (value >= (double)LONG_MAX) return LONG_MAX;
  if (value <= (double)LONG_MIN) return LONG_MIN;
  return (long)value;
}

const char* styleWord(const char* style) { return strcasecmp(style, "hidden") == 0 ? "none" : style; }

/* ---- Border ---- */

void outerMargins(htmlimport_info* import, _node* node, Words& words) {
  Value left;
  left.lookup(import, node, "margin-left", "hspace");
  // An hspace attribute covers both sides: a value that works out at 10 pixels writes
  // OuterLeft='10' and OuterRight='10'. A margin-left from a style speaks for the left side alone,
  // and margin-right is then looked up separately.
  const bool fromHspace = left.found() && left.kind() == STYLE_FOUND_ATTRIBUTE;
  if (left.found()) {
    const double inches = lengthInches(import, left.text());
    if (inches > 0) {
      const int px = pixelsOf(import, inches);
      words.add(Sprintf("OuterLeft='%d'", px));
      if (fromHspace) words.add(Sprintf("OuterRight='%d'", px));
    }
  }
  if (!fromHspace) {
    Value right;
    if (right.lookup(import, node, "margin-right").found()) {
      const double inches = lengthInches(import, right.text());
      if (inches > 0) words.add(Sprintf("OuterRight='%d'", pixelsOf(import, inches)));
    }
  }
  Value top;
  top.lookup(import, node, "margin-top", "vspace");
  // The same rule for the vertical pair: vspace sets top and bottom together, and margin-bottom is
  // asked only when the top did not come from that attribute.
  const bool fromVspace = top.found() && top.kind() == STYLE_FOUND_ATTRIBUTE;
  if (top.found()) {
    const double inches = lengthInches(import, top.text());
    if (inches > 0) {
      const int px = pixelsOf(import, inches);
      words.add(Sprintf("OuterTop='%d'", px));
      if (fromVspace) words.add(Sprintf("OuterBottom='%d'", px));
    }
  }
  if (!fromVspace) {
    Value bottom;
    if (bottom.lookup(import, node, "margin-bottom").found()) {
      const double inches = lengthInches(import, bottom.text());
      if (inches > 0) words.add(Sprintf("OuterBottom='%d'", pixelsOf(import, inches)));
    }
  }
}

/* Padding of one side: the node's own, else that of enclosing div, p,
 * center or blockquote elements up to one that sets the side's margin. */
void padding(htmlimport_info* import, _node* node, const char* property, const char* margin, const char* word,
             Words& words) {
  Value value;
  value.lookup(import, node, property);
  // The climb ends at the first ancestor of another kind, such as a td, so padding from outside a
  // table cell is not taken into it.
  for (_node* n = node->parent; !value.found() && n != nullptr; n = n->parent) {
    if (!(named(n, "div") || named(n, "p") || named(n, "center") || named(n, "blockquote"))) break;
    // Padding is asked before the margin, so an ancestor that sets both still gives its padding;
    // one that sets only the margin ends the search with nothing found.
    if (value.lookup(import, n, property).found()) break;
    Value sideMargin;
    if (sideMargin.lookup(import, n, margin).found()) break;
  }
  if (!value.found()) return;
  const double inches = lengthInches(import, value.text());
  if (inches > 0) words.add(Sprintf("%s='%d'", word, pixelsOf(import, inches)));
}

}  // namespace

// Tries the CSS width of each side first and falls back on the border attribute. leaveOutZero
// decides whether zero widths are written. For an element with no border attribute and no border
// styles, 0 gives four BorderThickness words of '0' and BorderStyle='SOLID', while a non-zero
// leaveOutZero gives no border words.
void CalculateBorderSettingFromHTML(htmlimport_info* import, _node* node, char* out, size_t size, int leaveOutZero) {
  Words words(out, size, false);
  if (import == nullptr || node == nullptr) return;
  trace("CalcBorderSetFromHTML: Step 1");
  char border[16];
  const char* attribute = FindAttrValuePtr(node, "border");
  // A missing attribute means no border, and one present without a value means a border of 1.
  if (attribute == nullptr) strcpy(border, "0");
  else if (attribute[0] == '\0') strcpy(border, "1");
  else {
    strncpy(border, attribute, 15);
    // strncpy writes no terminator when the attribute has 15 characters or more, so it is set by
    // hand; longer values are cut.
    border[15] = '\0';
  }
  const bool image = named(node, "img");
  const bool walk = !image;
  if (image) outerMargins(import, node, words);

  Value shadow;
  if (shadow.css(import, node, "box-shadow").found()) words.add("BorderEffects='DROP_SHADOW'");

  // Set once a side with a CSS width has settled BorderStyle. It keeps the other sides from
  // writing a second one and turns off the style and padding step at the end.
  bool styleWritten = false;
  bool dropShadow = false;
  // Writes the thickness of one side and, for the first side with a CSS width, the style as well.
  // A side that falls back on the border attribute leaves styleWritten alone, so the style is then
  // worked out after all four sides.
  auto side = [&](const char* widthProperty, const char* styleProperty, const char* thicknessWord) {
    Value width;
    width.lookup(import, node, widthProperty, nullptr, "border", walk);
    if (!width.found()) {
      if (!(leaveOutZero && border[0] == '0')) words.quoted(thicknessWord, border);
      return;
    }
    // This return comes before styleWritten is set, so a side left out for a width such as "0px"
    // does not decide the style for the others.
    if (leaveOutZero && width.text()[0] == '0') return;
    words.quoted(thicknessWord, width.text()[0] != '\0' ? width.text() : "1");
    if (styleWritten) return;
    // The sides are called in the order bottom, top, left, right, so the style of the bottom
    // border wins where several sides have a width.
    styleWritten = true;
    Value style;
    if (style.lookup(import, node, styleProperty, nullptr, nullptr, walk).found())
      words.quoted("BorderStyle", styleWord(style.text()));
    else
      words.add("BorderStyle='SOLID'");
  };

  Value bottom;
  bottom.lookup(import, node, "border-bottom-width", nullptr, "border", walk);
  // A width of 12 on both the bottom and the right stands for a drop shadow, and the effect then
  // replaces the thickness and colour words. atoi reads only the leading number, so the unit plays
  // no part: "12px" and "12pt" both count.
  if (bottom.found() && atoi(bottom.text()) == 12) {
    Value right;
    right.lookup(import, node, "border-right-width", nullptr, "border", walk);
    dropShadow = right.found() && atoi(right.text()) == 12;
  }
  bottom.reset();
  if (dropShadow) {
    words.add("BorderEffects='DROP_SHADOW'");
  } else {
    side("border-bottom-width", "border-bottom-style", "BorderThicknessBottom");
    side("border-top-width", "border-top-style", "BorderThicknessTop");
    side("border-left-width", "border-left-style", "BorderThicknessLeft");
    side("border-right-width", "border-right-style", "BorderThicknessRight");
    Value colour;
    // The tests stop at the first property found, and colour then holds that one's text.
    if (colour.lookup(import, node, "border-color", nullptr, nullptr, walk).found() ||
        colour.lookup(import, node, "border-top-color", nullptr, nullptr, true).found() ||
        colour.lookup(import, node, "border-left-color", nullptr, nullptr, true).found())
      words.quoted("BorderColor", colour.text());
    trace("CalcBorderSetFromHTML: Step 6");
  }

  if (!styleWritten) {
    if (dropShadow) {
      // The shadow takes the place of the border, so the style is written as none and no padding
      // is looked up.
      words.add("BorderStyle='none'");
    } else {
      Value style;
      if (style.lookup(import, node, "border-style", nullptr, nullptr, walk).found() ||
          style.lookup(import, node, "border-top-style", nullptr, nullptr, walk).found() ||
          style.lookup(import, node, "border-left-style", nullptr, nullptr, walk).found())
        words.quoted("BorderStyle", styleWord(style.text()));
      else if (words.holds("BorderThickness"))
        words.add("BorderStyle='SOLID'");
      // Padding is written only beside a border style other than none. The search covers the whole
      // text and ignores case, as the style may have come from the document in any spelling.
      if (words.holds("BorderStyle") && !words.holdsIgnoringCase("NONE")) {
        padding(import, node, "padding-left", "margin-left", "PaddingLeft", words);
        padding(import, node, "padding-right", "margin-right", "PaddingRight", words);
        padding(import, node, "padding-top", "margin-top", "PaddingTop", words);
        padding(import, node, "padding-bottom", "margin-bottom", "PaddingBottom", words);
      }
    }
    trace("CalcBorderSetFromHTML: Step 7");
  }
}

// The words go out in a fixed order: list type, spacing, alignment, direction, left margin, first
// line, right margin. If the buffer runs short, the later ones are therefore the likeliest to be
// missing. On a null import or node the text is left empty.
void CalculateParagraphSettingFromHTML(htmlimport_info* import, _node* node, char* out, size_t size) {
  Words words(out, size, false);
  if (import == nullptr || node == nullptr) return;
  words.add("-LIST_TYPE");

  /* Spacing: "1.5em" doubles, "0.5em" is one and a half; else by inches. */
  auto spacing = [&](const char* property, const char* keyword) -> bool {
    Value value;
    if (!value.lookup(import, node, property).found()) return false;
    const char* text = value.text();
    if (strcasecmp(text, "1.5em") == 0) words.add(std::string(keyword) + "=DOUBLE");
    else if (strcasecmp(text, "0.5em") == 0) words.add(std::string(keyword) + "='1.5'");
    else {
      const float inches = CalculatedMarginFloat(import, text, 0.0f);
      // A margin of 0.25 inch, as 18pt, gives DOUBLE; 0.2 inch gives '1.5'; 0.1 inch or less gives
      // no word.
      if (inches >= 0.25f) words.add(std::string(keyword) + "=DOUBLE");
      else if (inches > 0.1f) words.add(std::string(keyword) + "='1.5'");
    }
    // True means the property was set, not that a word was written. An explicit margin-top of 0
    // thus writes nothing, yet still keeps the default Above word below from being added.
    return true;
  };
  spacing("margin-bottom", "Below");
  // spacing() must stay first in this condition, because the call itself writes the Above word.
  // Only a p without margin-top gets the default, and not when it sits directly in a table cell.
  if (!spacing("margin-top", "Above") && named(node, "p") && node->parent != nullptr && !named(node->parent, "td") &&
      !named(node->parent, "th")) {
    const char* cls = FindAttrValuePtr(node, "class");
    // The whole class value is compared, so MsoNormal beside a second class name does not match,
    // and the paragraph gets the double spacing.
    if (cls == nullptr || cls[0] == '\0' || strcasecmp(cls, "MsoNormal") != 0) words.add("Above='double'");
  }

  Value lineHeight;
  if (lineHeight.lookup(import, node, "line-height").found()) {
    const char* text = lineHeight.text();
    if (strcasecmp(text, "1.5em") == 0) words.add("InterLine=DOUBLE");
    else if (strcasecmp(text, "0.5em") == 0) words.add("InterLine='1.5'");
    else {
      const float inches = CalculatedMarginFloat(import, text, 0.0f);
      // The limits are higher than for the margins: 0.5 inch for double and 0.25 inch for one and
      // a half. Smaller heights write no word.
      if (inches >= 0.5f) words.add("InterLine=DOUBLE");
      else if (inches >= 0.25f) words.add("InterLine='1.5'");
    }
  }

  const char* align = FindAttrValuePtr(node, "align");
  Value textAlign;
  // The align attribute wins over text-align, and the element name counts only when neither is
  // given.
  if (align != nullptr) words.quoted("Justify", align);
  else if (textAlign.lookup(import, node, "text-align").found()) words.quoted("Justify", textAlign.text());
  else words.add(named(node, "center") ? "Justify='center'" : "Justify='left'");

  words.add(import->right_to_left ? "+RTL" : "-RTL");

  Value width;
  // The width matters only when no margin-right is found; it then places the right edge.
  const double w = width.lookup(import, node, "width").found() ? CalculatedMarginFloat(import, width.text(), 0.0f) : 0.0;

  double m0 = CumulativeMarginFloat(import, node, "margin-left", 0, 0);
  // m2 feeds LeftMargin and LeftMarginFirst and has one inch added in every case. m0 feeds the two
  // offset words and gets that inch only outside tables.
  double m2 = CumulativeMarginFloat(import, node, "margin-left", 2, 0) + 1.0;
  if (import->table_level == 0) m0 += 1.0;
  // m2 is exactly 1.0 when the cumulated margin is 0, so this is a blockquote without a left
  // margin, which gets a quarter inch. With both sums and the padding at 0, LeftMargin is
  // '1.25in'; the offset is '1.25in' outside a table and '0.25in' inside one.
  if (named(node, "blockquote") && m2 == 1.0) {
    m0 += 0.25;
    m2 += 0.25;
  }
  const double p0 = CumulativeMarginFloat(import, node, "padding-left", 0, 0);
  const double p2 = CumulativeMarginFloat(import, node, "padding-left", 2, 0);
  words.add(Sprintf("LeftMargin='%3.2fin' LeftMarginOffset='%3.2fin'", m2 + p2, m0 + p0));

  Value indent;
  if (indent.lookup(import, node, "text-indent", nullptr, nullptr, true).found()) {
    if (strchr(indent.text(), '%') != nullptr) {
      words.add(Sprintf("FirstLeftMarginPercent='%ld%%'", clampToLong(m2 + finiteNumber(indent.text()))));
    } else {
      double t = CalculatedMarginFloat(import, indent.text(), 0.0f);
      if (import->table_level == 0 && t >= 1.0) t -= 1.0;
      // The indent is added to the left margin and not written alone: a left margin of 1.50in with
      // an indent of 0.5 gives LeftMarginFirst='2.00in'.
      words.add(Sprintf("LeftMarginFirst='%3.2fin' FirstLeftMarginOffset='%3.2fin'", m2 + p2 + t, m0 + p0 + t));
    }
  } else {
    // Without an indent the first line starts where the others do, so the left margin values are
    // repeated.
    words.add(Sprintf("LeftMarginFirst='%3.2fin' FirstLeftMarginOffset='%3.2fin'", m2 + p2, m0 + p0));
  }

  Value right;
  if (right.lookup(import, node, "margin-right", nullptr, nullptr, true).found()) {
    if (strchr(right.text(), '%') == nullptr) {
      const double r = CalculatedMarginFloat(import, right.text(), 0.0f);
      if (r > m2 + 0.01) words.add(Sprintf("RightMarginOffset='%3.2fin'", r + 1.0));
    } else {
      const double number = finiteNumber(right.text());
      // The percentage is turned round: a margin-right of 20% becomes RightMarginPercent='80'. A
      // percentage that is zero, negative or unreadable writes no word.
      if (number > 0) words.add(Sprintf("RightMarginPercent='%ld'", clampToLong(100.0 - number)));
    }
  } else if (w > 0) {
    // The right edge is the left margin plus the width: 1.0 and a width of 3 inches give '4.00in'.
    words.add(Sprintf("RightMarginOffset='%3.2fin'", m2 + w));
  } else {
    words.add("RightMarginPercent='100%'");
  }
}

namespace {

bool isCellOrRow(const _node* n) { return named(n, "td") || named(n, "th") || named(n, "tr"); }

/* The colour part of a border value: "#rrggbb" before a blank, or an
 * "rgb(...)" group. */
std::string trimmedColour(const char* value) {
  // Values may be a whole border shorthand: "#ff0000 solid" gives "#ff0000", and "1px solid rgb(1,
  // 2, 3)" gives "rgb(1, 2, 3)". The start of the value is tested before its inside is searched. A
  // value with neither form, such as "red", comes back unchanged.
  std::string v(value);
  if (v.empty()) return v;
  if (v[0] == '#') {
    const size_t blank = v.find(' ');
    return blank == std::string::npos ? v : v.substr(0, blank);
  }
  if (strncasecmp(value, "rgb", 3) == 0) {
    const size_t close = v.find(')');
    return close == std::string::npos ? v : v.substr(0, close + 1);
  }
  if (const char* rgb = stristr(value, "rgb")) {
    std::string from(rgb);
    const size_t close = from.find(')');
    return close == std::string::npos ? from : from.substr(0, close + 1);
  }
  if (const char* hash = strchr(value, '#')) {
    std::string from(hash);
    const size_t blank = from.find(' ');
    return blank == std::string::npos ? from : from.substr(0, blank + 1);
  }
  return v;
}

/* The cell-border words a td, th or tr gives; true when the text then holds
 * both. */
bool cellBorder(htmlimport_info* import, _node* node, Words& words) {
  // A word already in the text is kept, so a row can give the colour and a later cell only the
  // missing style.
  if (!words.holds("CellBorderColor=")) {
    Value value;
    for (const char* property :
         {"border-color", "border-top-color", "border-left-color", "border-bottom-color", "border-right-color"}) {
      if (!value.css(import, node, property).found()) continue;
      if (value.text()[0] == '\0' || strcasecmp(value.text(), "none") == 0) {
        // The reset matters when this was the last property: found() after the loop must mean a
        // usable value, not one that was passed over.
        value.reset();
        continue;
      }
      break;
    }
    if (value.found()) {
      const std::string colour = trimmedColour(value.text());
      if (!colour.empty() && stristr(colour.c_str(), "none") == nullptr) words.quoted("CellBorderColor", colour.c_str());
    }
  }
  if (!words.holds("CellBorderStyle=")) {
    Value value;
    // Unlike the colour loop, "none" is accepted here, as it is a style of its own and is written
    // as such.
    for (const char* property : {"border-style", "border-top-style", "border-left-style"}) {
      if (!value.css(import, node, property).found()) continue;
      if (value.text()[0] == '\0') {
        value.reset();
        continue;
      }
      break;
    }
    if (value.found()) {
      const char* v = value.text();
      const char* style;
      // The order of the tests decides, not the order in the value: "none solid" gives solid,
      // because solid is tried before none.
      if (stristr(v, "solid") || stristr(v, "dashed") || stristr(v, "dotted")) style = "solid";
      else if (stristr(v, "groove") || stristr(v, "emboss") || stristr(v, "inset")) style = "emboss";
      else if (stristr(v, "ridge") || stristr(v, "extrude") || stristr(v, "outset")) style = "extrude";
      else if (stristr(v, "none") || stristr(v, "hidden")) style = "none";
      else {
        Value width;
        // For a style word not listed above, such as "double", the width decides: "2px" gives
        // solid, "0" gives none, and no width at all gives solid.
        if (width.css(import, node, "border-width").found() || width.css(import, node, "border-top-width").found() ||
            width.css(import, node, "border-left-width").found())
          style = finiteNumber(width.text()) > 0 ? "solid" : "none";
        else
          style = "solid";
      }
      // The style is one of four fixed words here, so no delimiter has to be chosen.
      words.add(std::string("CellBorderStyle='") + style + "'");
    }
  }
  // The answer is read from the text itself, so a word that found no room counts as not given and
  // the search goes on.
  return words.holds("CellBorderColor=") && words.holds("CellBorderStyle=");
}

}  // namespace

// Returns 1 as soon as the text holds both the colour and the style word, counting those it held
// on entry. On 0 one of the two may still have been added.
int CalculateCellBorderSettingFromHTML(htmlimport_info* import, _node* node, char* text, size_t size) {
  if (import == nullptr || node == nullptr) return 0;
  Words words(text, size, true);
  /* The first cells in document order: a row that does not answer asks its
   * cells, a cell that does not answer ends its branch, anything else asks
   * its children. A loop, as trees may be deep. */
  _node* n = node;
  for (;;) {
    bool descend = true;
    if (isCellOrRow(n)) {
      if (cellBorder(import, n, words)) return 1;
      // A row that leaves a word open passes the question to its cells; a cell does not, so tables
      // nested in it are not searched.
      descend = named(n, "tr");
    }
    if (descend && n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    while (n != node && n->next == nullptr) n = n->parent;
    // Back at the starting node the whole subtree has been visited. The test comes before the step
    // to the next sibling, so the siblings of the starting node are left out.
    if (n == node) return 0;
    n = n->next;
  }
}

// Adds name='value' and a blank for each listed property that has a value, behind the text already
// in out; names must end with a null entry. The result lies in out alone, as the return value is
// null on every path. The closing blank lets a second call carry on directly behind the first.
char* CreatePropertiesStringFromArgs(_node* node, const char* const* names, _CSSSRuleHeader* rules1,
                                     _CSSSRuleHeader* rules2, char* out, size_t size) {
  if (names == nullptr || out == nullptr || size == 0) return nullptr;
  size_t used = strnlen(out, size);
  if (used == size) return nullptr; /* no terminator within the room: leave it alone */
  for (const char* const* name = names; *name != nullptr; ++name) {
    DWORD allocated = 0;
    char* value = FindStyleValue(node, *name, &allocated, rules1, rules2);
    if (value == nullptr) continue;
    const size_t valueLength = strlen(value);
    const char quote = ChooseDelimiter(value, valueLength);
    /* A value holding every delimiter cannot be written safely. */
    const bool quotable = memchr(value, quote, valueLength) == nullptr;
    // The 4 covers the equals sign, two delimiters and the closing blank. A color of red takes 5 +
    // 3 + 4 = 12 characters, and the strict comparison below asks for a 13th byte for the
    // terminator.
    const size_t wordLength = strlen(*name) + valueLength + 4;
    if (quotable && used + wordLength < size) {
      char* p = out + used;
      const size_t nameLength = strlen(*name);
      memcpy(p, *name, nameLength);
      p += nameLength;
      *p++ = '=';
      *p++ = quote;
      memcpy(p, value, valueLength);
      p += valueLength;
      *p++ = quote;
      *p++ = ' ';
      *p = '\0';
      used += wordLength;
    }
    // Done outside the test above, so a value that was left out is freed too.
    if (allocated) MemFree(value);
  }
  return nullptr;
}
