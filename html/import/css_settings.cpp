/*
 * One CSS rule as rich-text settings: its font declarations into a FONTID
 * and its paragraph declarations into the paragraph keywords the item's
 * paragraph parser reads. Hosts call these with rules of their own style
 * sheets; the import itself reads styles per element.
 *
 * Values come from documents: the keyword text has a size, and a value
 * copied into it is quoted with a delimiter it does not hold.
 */
#include "qxplenimar/html_import.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/colors.h"
#include "engine/construct/fonts.h"
#include "engine/records/chunkprocess.h"
#include "engine/render/xml_lists.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/import_output.h"
#include "engine/session/name_tables.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_rules.h"
#include "html/import/css_units.h"
#include "html/import/text_import.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtitem.h"

namespace {

bool has(const char* value, const char* word) { return value != nullptr && stristr(value, word) != nullptr; }

/* The leading whole number of a value, held to what an int holds. */
int wholeNumber(const char* value) {
  const long n = strtol(value, nullptr, 10);
  return n > 1000000 ? 1000000 : n < -1000000 ? -1000000 : (int)n;
}

BYTE toPoints(double points) {
  if (!(points > 0)) return 0;
  if (points > 255) return 255;
  return (BYTE)points;
}

BYTE roundHalfUp(double value) { return toPoints(std::floor(value + 0.5)); }

/* Points of an em size: at least 2. */
BYTE emPoints(double ems, BYTE base) {
  const double points = ems * base;
  return points < 2 ? 2 : roundHalfUp(points);
}

/* The point size of the item's text template (10 without an item). */
BYTE templatePoints(chunkprocess_info* process) {
  OmbryRTItem* item = process != nullptr ? process->output.item : nullptr;
  if (item == nullptr || item->internal == nullptr) return 10;
  return item->internal->cdtext_template[CDTEXT_FONTID + FONTID_SIZE];
}

/* A font-size value in points. */
BYTE sizeOf(htmlimport_info* import, chunkprocess_info* process, const char* given, BYTE current) {
  std::string readable;
  if (!ReadableCSSFontSize(given, readable)) return current;
  const char* value = readable.c_str();
  if (isalpha((unsigned char)*value)) return PointSizeFromCSSConstant(import, value, current);
  const BYTE base = import != nullptr && import->base_point_size != 0 ? import->base_point_size : 10;
  if (has(value, "px")) return roundHalfUp(atof(value) * 0.77);
  if (has(value, "pt")) return toPoints(wholeNumber(value));
  if (has(value, "pc")) return toPoints(wholeNumber(value) * 12.0);
  if (has(value, "em")) return emPoints(atof(value), base);
  const char* lead = value;
  while (*lead == ' ' || *lead == '\t') ++lead;
  if (isalpha((unsigned char)*lead)) return PointSizeFromCSSConstant(import, lead, current);
  if (strchr(value, '%') != nullptr) return toPoints(std::trunc(atof(value) / 100.0 * templatePoints(process)));
  return toPoints(wholeNumber(value));
}

/* The face of a family name the item's font table holds, or one defined
 * for it. */
BYTE faceFromTable(chunkprocess_info* process, const char* family) {
  OmbryRTItem* item = process != nullptr ? process->output.item : nullptr;
  if (item == nullptr) return 1;
  if (item->internal != nullptr) {
    for (WORD i = 0; i < item->internal->face_count && i < RTITEM_FACE_SLOTS; ++i) {
      const rtitem_face& f = item->internal->faces[i];
      if (qxtext::EqualNoCase(std::string_view(f.name, strnlen(f.name, sizeof f.name)), family)) return f.face;
    }
  }
  return item->DefineFont(family);
}

/* Blanks the first occurrence of the word in text (any case); true when
 * it was there. */
bool takeWord(char* text, const char* word) {
  char* at = stristr(text, word);
  if (at == nullptr) return false;
  memset(at, ' ', strlen(word));
  return true;
}

/* The "font" shorthand; true when it set any part. */
bool applyFontShorthand(htmlimport_info* import, chunkprocess_info* process, const char* value, BYTE* fontId) {
  char text[80];
  snprintf(text, sizeof text, "%s", value);
  BYTE& attrib = fontId[FONTID_ATTRIB];
  bool changed = false;
  if (takeWord(text, "none")) {
    attrib &= (BYTE) ~(FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKE);
    changed = true;
  }
  if (takeWord(text, "normal") || takeWord(text, "lighter")) {
    attrib &= (BYTE) ~(FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC);
    changed = true;
  }
  if (takeWord(text, "italic")) {
    attrib |= FONT_ATTRIB_ITALIC;
    changed = true;
  }
  if (takeWord(text, "bolder") || takeWord(text, "bold")) {
    attrib |= FONT_ATTRIB_BOLD;
    changed = true;
  }
  const BYTE base = import != nullptr && import->base_point_size != 0 ? import->base_point_size : 10;
  for (const char* unit : {"pt", "px", "pc", "em"}) {
    char* at = stristr(text, unit);
    if (at == nullptr) continue;
    /* The number written before the unit, its decimals included. */
    char* start = at;
    bool point = false;
    while (start > text && (isdigit((unsigned char)start[-1]) || (start[-1] == '.' && !point))) {
      if (start[-1] == '.') point = true;
      --start;
    }
    const double number = start < at ? atof(start) : 0;
    if (start < at) {
      if (unit[1] == 't') fontId[FONTID_SIZE] = toPoints(std::trunc(number));
      else if (unit[1] == 'x') fontId[FONTID_SIZE] = roundHalfUp(number * 0.77);
      else if (unit[1] == 'c') fontId[FONTID_SIZE] = toPoints(std::trunc(number) * 12.0);
      else fontId[FONTID_SIZE] = emPoints(number, base);
      changed = true;
      memset(start, ' ', (size_t)(at - start) + 2);
    }
    break;
  }
  const char* family = text;
  while (*family == ' ' || *family == '\n' || *family == '\r' || *family == '\t') ++family;
  std::string name;
  if (*family == '\'' || *family == '"') {
    const char* close = strchr(family + 1, *family);
    name.assign(family + 1, close != nullptr ? (size_t)(close - family - 1) : strlen(family + 1));
  } else {
    name.assign(family, strcspn(family, ","));
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!name.empty()) {
    fontId[FONTID_FACE] = faceFromTable(process, ParsedFaceName(import, name.c_str()).c_str());
    changed = true;
  }
  return changed;
}

}  // namespace

int CalculateFontSettingFromCSSStyle(htmlimport_info* import, chunkprocess_info* process, _CSSRules* rule,
                                     BYTE* fontId, DWORD* rgb) {
  if (rule == nullptr || rule->selector == nullptr || fontId == nullptr) return 0;
  const char* element = CSSRuleElement(rule);
  BYTE& attrib = fontId[FONTID_ATTRIB];
  bool changed = false;
  bool boldDecided = false;

  // 1. What the element gives.
  const bool heading = (element[0] == 'h' || element[0] == 'H') && element[1] >= '1' && element[1] <= '6';
  if (heading) {
    const int level = element[1] - '0';
    const DWORD given = import != nullptr ? import->heading_fonts[level - 1] : 0;
    const BYTE points = (BYTE)(given >> 24);
    if (points >= 1 && points <= 64) {
      fontId[FONTID_SIZE] = points;
      attrib = (BYTE)(given >> 8);
      boldDecided = true;
    } else {
      static const BYTE kSizes[6] = {20, 16, 12, 10, 9, 7};
      fontId[FONTID_SIZE] = kSizes[level - 1];
    }
    changed = true;
  } else if (strcasecmp(element, "a") == 0) {
    fontId[FONTID_COLOR] = 4;
    changed = true;
  } else if (strcasecmp(element, "PRE") == 0) {
    fontId[FONTID_FACE] = 4;
    changed = true;
  }

  // 2. The declarations, in name order.
  for (_styleprop* p = rule->Props(); p != nullptr; p = p->next) {
    const char* name = p->name;
    const char* value = p->value != nullptr ? p->value : "";
    if (strcasecmp(name, "font-family") == 0) {
      fontId[FONTID_FACE] = FaceIDFromFontFamily(process, import, value);
      changed = true;
    } else if (strcasecmp(name, "text-decoration") == 0) {
      if (has(value, "none")) {
        attrib &= (BYTE) ~(FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKE);
        changed = true;
      } else {
        if (has(value, "underline")) attrib |= FONT_ATTRIB_UNDERLINE, changed = true;
        if (has(value, "line-through")) attrib |= FONT_ATTRIB_STRIKE, changed = true;
      }
    } else if (strcasecmp(name, "font-weight") == 0) {
      if (has(value, "bold")) {
        attrib |= FONT_ATTRIB_BOLD;
        boldDecided = changed = true;
      } else if (has(value, "lighter")) {
        attrib &= (BYTE)~FONT_ATTRIB_BOLD;
        boldDecided = changed = true;
      }
    } else if (strcasecmp(name, "font-style") == 0) {
      if (has(value, "italic")) attrib |= FONT_ATTRIB_ITALIC, changed = true;
    } else if (strcasecmp(name, "font-size") == 0) {
      fontId[FONTID_SIZE] = sizeOf(import, process, value, fontId[FONTID_SIZE]);
      changed = true;
    } else if (strcasecmp(name, "color") == 0) {
      WORD index = 0;
      DWORD colour = 0;
      if (value[0] != '\0' && ParseColorString(value, &index, &colour) == NOERROR) {
        if (index == 0 && colour != 0) index = ClosestRGBMatch(&colour, 1);
        fontId[FONTID_COLOR] = (BYTE)index;
        if (rgb != nullptr) *rgb = colour;
        changed = true;
      }
    } else if (strcasecmp(name, "font") == 0) {
      if (applyFontShorthand(import, process, value, fontId)) changed = true;
    }
  }

  // 3. Headings are bold unless told otherwise.
  if (heading && !boldDecided) {
    attrib |= FONT_ATTRIB_BOLD;
    changed = true;
  }
  return changed ? 1 : 0;
}

namespace {

/* The keyword text being written: each word after a blank, a word that
 * does not fit left out. */
class Keywords {
 public:
  Keywords(char* out, size_t size) : out_(out), size_(out != nullptr ? size : 0) {
    if (size_ != 0) out_[0] = '\0';
  }
  void add(const char* word) {
    const size_t length = strlen(word);
    if (size_ == 0 || used_ + 1 + length >= size_) return;
    out_[used_++] = ' ';
    memcpy(out_ + used_, word, length + 1);
    used_ += length;
  }
  void format(const char* format, double a, double b = 0) {
    char word[96];
    snprintf(word, sizeof word, format, a, b);
    add(word);
  }
  /* name=<q>value<q> with a delimiter the value does not hold. */
  void quoted(const char* name, const char* value) {
    const size_t length = strlen(value);
    const char quote = ChooseDelimiter(value, length);
    if (memchr(value, quote, length) != nullptr) return;
    add((std::string(name) + '=' + quote + value + quote).c_str());
  }

 private:
  char* out_;
  size_t size_;
  size_t used_ = 0;
};

/* The list word of a list-style value, or NULL. */
const char* listWord(const char* value) {
  if (strstr(value, "vwicn201") != nullptr || strstr(value, RenderedCheckedBoxImage) != nullptr)
    return "+CHECKED_LIST";
  if (strstr(value, "vwicn200") != nullptr || strstr(value, RenderedEmptyBoxImage) != nullptr)
    return "+UNCHECKED_LIST";
  static const struct {
    const char* word;
    const char* keyword;
  } kWords[] = {{"_a_checked", "+CHECKED_LIST"},       {"_a_unchecked", "+UNCHECKED_LIST"},
                {"disc", "+BULLET"},                   {"circle", "+CIRCLE_LIST"},
                {"square", "+SQUARE_LIST"},            {"decimal", "+NUMBERED_LIST"},
                {"upper-roman", "+UPPER_ROMAN_LIST"},  {"lower-roman", "+LOWER_ROMAN_LIST"},
                {"upper-latin", "+UPPER_ALPHA_LIST"},  {"upper-alpha", "+UPPER_ALPHA_LIST"},
                {"lower-latin", "+LOWER_ALPHA_LIST"},  {"lower-alpha", "+LOWER_ALPHA_LIST"}};
  for (const auto& w : kWords)
    if (has(value, w.word)) return w.keyword;
  return nullptr;
}

/* Spacing below or above: DOUBLE or 1.5 by the value. */
void spacing(Keywords& out, htmlimport_info* import, const char* value, const char* name, float* running) {
  char word[32];
  if (strcmp(value, "1.5em") == 0) {
    snprintf(word, sizeof word, "%s=DOUBLE", name);
  } else if (strcmp(value, "0.5em") == 0) {
    snprintf(word, sizeof word, "%s='1.5'", name);
  } else {
    *running = CalculatedMarginFloat(import, value, 0);
    if (*running >= 0.25f) snprintf(word, sizeof word, "%s=DOUBLE", name);
    else if (*running > 0.1f) snprintf(word, sizeof word, "%s='1.5'", name);
    else return;
  }
  out.add(word);
}

}  // namespace

void CalculateParagraphSettingFromCSSStyle(htmlimport_info* import, _CSSRules* rule, char* out, size_t size) {
  Keywords words(out, size);
  if (rule == nullptr) return;
  const char* element = CSSRuleElement(rule);
  if (strcasecmp(element, "ol") == 0) words.add("+NUMBERED_LIST");
  else if (strcasecmp(element, "ul") == 0) words.add("+BULLET");

  float running = 0;
  for (_styleprop* p = rule->Props(); p != nullptr; p = p->next) {
    const char* name = p->name;
    const char* value = p->value != nullptr ? p->value : "";
    if (strcasecmp(name, "line-height") == 0) {
      if (strcmp(value, "1.5em") == 0) {
        words.add("InterLine=DOUBLE");
      } else if (strcmp(value, "0.5em") == 0) {
        words.add("InterLine='1.5'");
      } else {
        running = CalculatedMarginFloat(import, value, 0);
        if (running >= 0.5f) words.add("InterLine=DOUBLE");
        else if (running >= 0.25f) words.add("InterLine='1.5'");
      }
    } else if (strcasecmp(name, "list-style") == 0 || strcasecmp(name, "list-style-image") == 0 ||
               strcasecmp(name, "list-style-type") == 0) {
      const char* word = listWord(value);
      if (word != nullptr) words.add(word);
    } else if (strcasecmp(name, "margin-bottom") == 0) {
      spacing(words, import, value, "Below", &running);
    } else if (strcasecmp(name, "margin-top") == 0) {
      spacing(words, import, value, "Above", &running);
    } else if (strcasecmp(name, "margin-left") == 0) {
      const float length = strchr(value, '%') != nullptr ? (float)(atof(value) * 0.075)
                                                         : CalculatedMarginFloat(import, value, 0);
      running = length + 1.0f;
      words.format("LeftMargin='%3.2fin' LeftMarginOffset='%3.2fin'", running, running);
    } else if (strcasecmp(name, "margin-right") == 0) {
      if (strchr(value, '%') != nullptr && wholeNumber(value) > 0) {
        char word[48];
        snprintf(word, sizeof word, "RightMarginPercent='%d'", 100 - wholeNumber(value));
        words.add(word);
      } else {
        const float length = CalculatedMarginFloat(import, value, 0);
        if (length > running + 0.01f) words.format("RightMarginOffset='%3.2fin'", length + 1.0);
      }
    } else if (strcasecmp(name, "text-align") == 0) {
      words.quoted("Justify", value);
    } else if (strcasecmp(name, "text-indent") == 0) {
      if (strchr(value, '%') != nullptr) {
        char word[64];
        double percent = std::trunc(running + atof(value));
        if (!(percent > -1e6 && percent < 1e6)) percent = 0;
        snprintf(word, sizeof word, "FirstLeftMarginPercent='%ld%%'", (long)percent);
        words.add(word);
      } else {
        const float length = CalculatedMarginFloat(import, value, 0);
        words.format("LeftMarginFirst='%3.2fin' FirstLeftMarginOffset='%3.2fin'", length, length);
      }
    }
  }
}
