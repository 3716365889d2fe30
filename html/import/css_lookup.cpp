/*
 * The style lookup of the HTML import: a property's value on a node from its
 * style attribute, then from the rule sets; longhands that a document gives
 * only through a shorthand (border, margin, padding, background) derived
 * from the shorthand's words; and StyleAttrElem, the importer's inheritance
 * walk over CSS, presentational attributes and enclosing elements.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "html/cleaner/markweave.h"
#include "html/import/css_rules.h"
#include "html/import/css_style.h"
#include "html/import/html_import.h"
#include "html/import/recognisers.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

namespace {

constexpr size_t kNameMax = 119; /* characters of a name looked at for derivations */

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A NULL text starts with nothing, so callers can pass an absent value. The prefix itself must not
// be NULL.
bool startsNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// NULL equals nothing here, not even another NULL, so list entries and nodes without a name are
// passed over in searches.
bool equalsNoCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

/* A new cleaner copy of at most max characters of text; flag 1. */
char* derived(const char* text, size_t length, size_t max, DWORD* allocated) {
  // Cuts by length, not at a word end: with max 15 a word of 20 characters keeps its first 15. The
  // source need not be terminated at length, since callers pass pieces from the middle of a value.
  if (length > max) length = max;
  char* copy = static_cast<char*>(MemAlloc(length + 1));
  // On failure the flag stays as it was and the caller sees NULL, the same answer as for a
  // property that is not there.
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  *allocated = 1;
  return copy;
}

char* derived(const char* text, size_t max, DWORD* allocated) { return derived(text, strlen(text), max, allocated); }

// Hands out the list's own string with flag 0: it lives as long as the list and must not be freed
// by the caller. A flag of 1 comes with a copy that the caller releases with MemFree.
char* stored(char* value, DWORD* allocated) {
  if (allocated != nullptr) *allocated = 0;
  return value;
}

// The first entry of that name in list order wins; later duplicates are not seen.
_styleprop* propNamed(_styleprop* list, const char* name) {
  for (_styleprop* p = list; p != nullptr; p = p->next)
    if (equalsNoCase(p->name, name)) return p;
  return nullptr;
}

/* Up to four blank-separated words of a value. */
struct words {
  // The words point into the value and are not terminated, so they must be read with their length,
  // and the value has to outlive this struct. A fifth word and what follows it are ignored.
  const char* at[4] = {};
  size_t length[4] = {};
  int count = 0;

  explicit words(const char* value) {
    const char* p = value != nullptr ? value : "";
    while (count < 4) {
      while (isBlank(*p)) ++p;
      if (*p == '\0') break;
      at[count] = p;
      while (*p != '\0' && !isBlank(*p)) ++p;
      length[count] = (size_t)(p - at[count]);
      ++count;
    }
  }

  /* The box rule: spreads the words over top, right, bottom, left. */
  void spread() {
    // With "1px 2px" top and bottom become 1px, right and left 2px; with three words left repeats
    // right. The slots are numbered clockwise from the top, the same order as sideOf's result.
    if (count == 1) {
      for (int k = 1; k < 4; ++k) at[k] = at[0], length[k] = length[0];
    } else if (count == 2) {
      at[2] = at[0], length[2] = length[0];
      at[3] = at[1], length[3] = length[1];
    } else if (count == 3) {
      at[3] = at[1], length[3] = length[1];
    }
    // The filled slots now count as words, so the tests below see them too. An empty value keeps
    // count 0, which is how sideWord and fromBackground tell it apart.
    if (count > 0) count = 4;
  }

  bool is(int k, const char* text) const {
    return k < count && length[k] == strlen(text) && strncasecmp(at[k], text, length[k]) == 0;
  }
  bool startsWith(int k, const char* prefix) const {
    const size_t n = strlen(prefix);
    return k < count && length[k] >= n && strncasecmp(at[k], prefix, n) == 0;
  }
  bool contains(int k, const char* part) const {
    if (k >= count) return false;
    const size_t n = strlen(part);
    // The bound keeps the comparison inside this word, which is followed by the rest of the value
    // and not by a terminator.
    for (size_t i = 0; i + n <= length[k]; ++i)
      if (strncasecmp(at[k] + i, part, n) == 0) return true;
    return false;
  }
};

/* Which side a name such as "border-top" or "margin-left" names: 0 to 3,
 * or -1. */
int sideOf(const char* name, const char* head) {
  static const char* const kSides[] = {"top", "right", "bottom", "left"};
  const size_t n = strlen(head);
  // Reading name[n] is in bounds because the comparison before it has matched n characters of the
  // name.
  if (strncasecmp(name, head, n) != 0 || name[n] != '-') return -1;
  for (int k = 0; k < 4; ++k)
    if (strcasecmp(name + n + 1, kSides[k]) == 0) return k;
  return -1;
}

/* The word of a side, by the box rule; "" for no side; NULL without words. */
char* sideWord(const char* value, int side, size_t max, DWORD* allocated) {
  words w(value);
  if (w.count == 0) return nullptr;
  // For "1px 2px" and side 3 (left) the spread copies word 1 into slot 3, and the result is "2px".
  w.spread();
  if (side < 0) return derived("", max, allocated);
  return derived(w.at[side], w.length[side], max, allocated);
}

/* The start of the first number of a value: a digit that does not follow
 * "#", or a "." before a digit; words beginning with "#" or "rgb" are
 * passed over. NULL when there is none. */
const char* firstNumber(const char* p) {
  // Kept so that the look back at p[-1] is skipped on the first character, where nothing precedes
  // it.
  const char* start = p;
  while (*p != '\0') {
    const bool wordStart = p == start || isBlank(p[-1]);
    // A hex colour is passed as a whole, or its digits would be taken for a width: in "solid #336
    // 2px" the scan jumps over "#336" and stops at "2px".
    if (wordStart && *p == '#') {
      while (*p != '\0' && !isBlank(*p)) ++p;
      continue;
    }
    if (wordStart && startsNoCase(p, "rgb")) {
      // An rgb value may hold blanks between its numbers, so it is passed up to its ")" and not to
      // the next blank. If it is never closed, no number is reported.
      const char* close = strchr(p, ')');
      if (close == nullptr) return nullptr;
      p = close + 1;
      continue;
    }
    if (isDigit(*p) && (p == start || p[-1] != '#')) return p;
    // Starting at the point keeps the fraction: ".5px" is returned from the ".", not from the 5.
    if (*p == '.' && isDigit(p[1])) return p;
    ++p;
  }
  return nullptr;
}

size_t wordLength(const char* p) {
  size_t n = 0;
  while (p[n] != '\0' && !isBlank(p[n])) ++n;
  return n;
}

// Counts spaces only, not tabs, to match the strchr calls on ' ' that rely on this count.
int blanksIn(const char* p) {
  int n = 0;
  for (; *p != '\0'; ++p)
    if (*p == ' ') ++n;
  return n;
}

/* "border-top-width" and the like, from border-top, border or the
 * border-width / -style / -color lists. */
char* twoDashBorder(_styleprop* list, const char* name, DWORD* allocated) {
  // The name must hold a dash and have at most kNameMax characters; FindStyleValueInternal ensures
  // both by passing its shortened copy with two dashes found. "border-top-width" splits into side
  // "border-top" and part "width".
  char side[kNameMax + 1];
  const char* lastDash = strrchr(name, '-');
  const size_t sideLength = (size_t)(lastDash - name);
  memcpy(side, name, sideLength);
  side[sideLength] = '\0';
  const char* part = lastDash + 1;
  // Pass 0 means the side has an entry of its own. Otherwise pass 1 takes the first entry whose
  // name is a beginning of the side's name, as "border" is of "border-top". The pass matters
  // below, where some fallbacks differ.
  _styleprop* p = propNamed(list, side);
  int pass = 0;
  if (p == nullptr) {
    pass = 1;
    for (_styleprop* q = list; q != nullptr && p == nullptr; q = q->next)
      if (q->name != nullptr && q->name[0] != '\0' && strncasecmp(side, q->name, strlen(q->name)) == 0) p = q;
  }
  if (p == nullptr) {
    // Neither the side nor a wider shorthand is in the list, so the per-part lists are tried. Only
    // these three parts have one, which also keeps listName well within its 32 characters.
    if (strcasecmp(part, "width") != 0 && strcasecmp(part, "style") != 0 && strcasecmp(part, "color") != 0)
      return nullptr;
    char listName[32];
    snprintf(listName, sizeof listName, "border-%s", part);
    _styleprop* all = propNamed(list, listName);
    if (all == nullptr) return nullptr;
    // For "border-left-style" and "border-style: solid dashed", sideOf gives 3, the box rule puts
    // "dashed" there, and that word is returned.
    return sideWord(all->value, sideOf(side, "border"), 15, allocated);
  }
  const char* v = p->value != nullptr ? p->value : "";
  if (strcasecmp(part, "width") == 0) {
    // A value without a space is handed back as stored, with no copy made.
    if (strchr(v, ' ') == nullptr) return stored(p->value, allocated);
    // "solid 2px red" gives "2px": the number is found wherever it stands, and its word is copied
    // up to the next blank.
    if (const char* n = firstNumber(v)) return derived(n, wordLength(n), 31, allocated);
    if (pass == 1) return derived("", 31, allocated);
    for (const char* word : {"thick", "thin", "medium"})
      if (strcasestr(v, word) != nullptr) return derived(word, 31, allocated);
    return nullptr;
  }
  if (strcasecmp(part, "color") == 0) {
    // At least two spaces are needed for the next line, where both strchr calls must find one.
    if (blanksIn(v) < 2) return stored(p->value, allocated);
    // The scan starts at the second space, so the leading width and style words are not searched:
    // "2px solid #336699" gives "#336699". Starting there also keeps s[-1] inside the value.
    const char* from = strchr(strchr(v, ' ') + 1, ' ');
    for (const char* s = from; *s != '\0'; ++s) {
      if ((isDigit(*s) && s[-1] != '#') || (*s == '.' && isDigit(s[1]))) return derived(s, wordLength(s), 31, allocated);
      if (*s == '#') return derived(s, wordLength(s) < 7 ? wordLength(s) : 7, 31, allocated);
      if (startsNoCase(s, "rgb")) {
        const char* close = strchr(s, ')');
        // Copied through the ")" because the blanks inside "rgb(1, 2, 3)" would end a plain word
        // too early. Without a ")" the rest of the value is taken, and in both cases 31 characters
        // are the limit.
        const size_t n = close != nullptr ? (size_t)(close - s + 1) : strlen(s);
        return derived(s, n, 31, allocated);
      }
    }
    if (pass == 0) return stored(p->value, allocated);
    return derived("", 31, allocated);
  }
  if (strcasecmp(part, "style") == 0) {
    // The style is taken to be the second word, so "2px solid red" gives "solid"; a value of one
    // word gives NULL.
    const char* blank = strchr(v, ' ');
    if (blank == nullptr) return nullptr;
    return derived(blank + 1, wordLength(blank + 1), 31, allocated);
  }
  return nullptr;
}

/* A width: begins with a digit and ends with one or holds a unit. */
bool isWidthText(const char* p, size_t n) {
  // The NULL test is needed because fromBorder passes its second and third words without checking
  // that they exist.
  if (p == nullptr || n == 0 || !isDigit(p[0])) return false;
  if (isDigit(p[n - 1])) return true;
  for (size_t i = 0; i + 2 <= n; ++i)
    for (const char* unit : {"px", "pt", "in", "em"})
      if (strncasecmp(p + i, unit, 2) == 0) return true;
  return false;
}

bool isColourWord(const char* p, size_t n) {
  return n != 0 && (p[0] == '#' || (n >= 3 && strncasecmp(p, "rgb", 3) == 0));
}

// Used to rule a word out as a border style: what starts with a digit, "#" or "rgb" must be a
// width or a colour.
bool numericOrColour(const char* p, size_t n) { return n != 0 && (isDigit(p[0]) || isColourWord(p, n)); }

/* "border-width" and the like from "border: W1 W2 W3". */
char* fromBorder(const char* value, const char* part, DWORD* allocated) {
  const char* v = value != nullptr ? value : "";
  while (isBlank(*v)) ++v;
  const char* w1 = v;
  const size_t n1 = wordLength(w1);
  const char* p = w1 + n1;
  const char* w2 = nullptr;
  size_t n2 = 0;
  const char* w3 = nullptr;
  if (*p != '\0') {
    // The second word begins exactly one character after the first, so two blanks in a row make it
    // empty.
    w2 = p + 1;
    n2 = wordLength(w2);
    // The third part is the whole rest of the value, not one word, so "1px solid rgb(0, 0, 0)"
    // keeps its colour in one piece.
    if (w2[n2] != '\0') w3 = w2 + n2 + 1;
  }
  const size_t n3 = w3 != nullptr ? strlen(w3) : 0;
  const bool w1None = n1 == 4 && strncasecmp(w1, "none", 4) == 0;
  if (strcasecmp(part, "width") == 0) {
    // The words may come in different orders, so the first is tried, then "none", then the second
    // and third: "solid 2px #000" gives "2px".
    if (n1 != 0 && isDigit(w1[0])) return derived(w1, n1, 31, allocated);
    if (w1None) return derived("none", 31, allocated);
    if (isWidthText(w2, n2)) return derived(w2, n2, 31, allocated);
    if (isWidthText(w3, n3)) return derived(w3, n3, 31, allocated);
    // At most two words and no width among them: "solid red" counts as a border of "1px".
    if (w3 == nullptr) return derived("1px", 31, allocated);
    return derived("", 31, allocated);
  }
  if (strcasecmp(part, "style") == 0) {
    if (w2 == nullptr) return nullptr;
    // The middle word is the usual place of the style, so it goes first: "1px solid #000" gives
    // "solid". In "solid 1px #000" it is numeric, and the first word is used instead.
    if (!numericOrColour(w2, n2)) return derived(w2, n2, 31, allocated);
    if (w1None) return derived("none", 31, allocated);
    if (n1 != 0 && !numericOrColour(w1, n1)) return derived(w1, n1, 31, allocated);
    if (w3 != nullptr && n3 != 0 && !numericOrColour(w3, n3)) return derived(w3, n3, 31, allocated);
    return derived("", 31, allocated);
  }
  if (strcasecmp(part, "color") == 0) {
    // A colour is looked for only when there are three parts; with fewer the answer is NULL.
    if (w3 == nullptr) return nullptr;
    if (isColourWord(w3, n3)) return derived(w3, n3, 31, allocated);
    if (w1None) return derived("", 31, allocated);
    if (isColourWord(w2, n2)) return derived(w2, n2, 31, allocated);
    if (isColourWord(w1, n1)) return derived(w1, n1, 31, allocated);
    // A colour given by name is not recognised by isColourWord, but its place can be inferred:
    // when the value ends in a width, as in "solid red 2px", the second word "red" is the colour.
    if (n3 >= 3 && (strcasecmp(w3 + n3 - 2, "pt") == 0 || strcasecmp(w3 + n3 - 2, "px") == 0))
      return derived(w2, n2, 31, allocated);
    return derived("", 31, allocated);
  }
  return nullptr;
}

char* fromBackground(const char* value, const char* name, DWORD* allocated) {
  static const char* const kPositions[] = {"center", "top", "left", "right", "bottom"};
  words w(value);
  w.spread();
  auto isPosition = [&](int k) {
    for (const char* position : kPositions)
      if (w.startsWith(k, position)) return true;
    return false;
  };
  // Room for 131 characters and the terminator; add stops at 131, so a long url is cut and does
  // not overrun.
  char out[132];
  size_t used = 0;
  auto add = [&](int k, bool blank) {
    if (blank && used < 131) out[used++] = ' ';
    for (size_t i = 0; i < w.length[k] && used < 131; ++i) out[used++] = w.at[k][i];
  };
  if (strcasecmp(name, "background-position") == 0) {
    // The position words are joined again with one blank: "url(a.png) no-repeat left top" gives
    // "left top".
    for (int k = 1; k < 4; ++k)
      if (isPosition(k)) add(k, used != 0);
  } else if (strcasecmp(name, "background-repeat") == 0) {
    for (int k = 1; k < 4; ++k)
      if (w.contains(k, "repeat")) {
        add(k, false);
        break;
      }
  } else if (strcasecmp(name, "background-image") == 0) {
    for (int k = 0; k < 3; ++k)
      if (w.startsWith(k, "url")) {
        add(k, false);
        break;
      }
  } else if (strcasecmp(name, "background-color") == 0 && w.count != 0) {
    if (!w.startsWith(0, "url")) {
      add(0, false);
      // Splitting at blanks has broken "rgb(1, 2, 3)" into three words; a trailing comma on the
      // first shows this. They are joined without blanks, giving "rgb(1,2,3)".
      if (w.startsWith(0, "rgb(") && w.at[0][w.length[0] - 1] == ',') {
        add(1, false);
        add(2, false);
      }
    } else if (!w.contains(1, "repeat") && !isPosition(1)) {
      add(1, false);
    }
  }
  out[used] = '\0';
  // A background that lacks the part asked for gives a copy of length zero and not NULL, so
  // FindStyleValue counts it as found and does not go on to the rule sets.
  return derived(out, used, 131, allocated);
}

/* The shorthand table of the generic expansion, in name order. */
struct shorthand_row {
  const char* name;
  const char* first[10];
  const char* second[10];
};
const shorthand_row kShorthands[] = {
    {"background", {"color", "image", "repeat", "attachment", "position"}, {}},
    {"border", {"top", "right", "bottom", "left", ""}, {"width", "style", "color"}},
    {"margin", {}, {"top", "right", "bottom", "left"}},
    {"padding", {}, {"top", "right", "bottom", "left"}},
    {nullptr, {}, {}},
};

char* fromLonghands(_styleprop* list, const char* name, const char* head, DWORD* allocated) {
  // The search stops at the first row that does not sort before the head, so the rows must stay in
  // name order. For the head "font" it stops at "margin", which is not equal, and the answer is
  // NULL.
  const shorthand_row* row = kShorthands;
  while (row->name != nullptr && strcasecmp(row->name, head) < 0) ++row;
  if (row->name == nullptr || strcasecmp(row->name, head) != 0) return nullptr;
  if (row->first[0] == nullptr && row->second[0] == nullptr) return nullptr;
  // A name such as "border-color" already ends in one of the row's last parts and stands for
  // several longhands at once, so no single one is returned for it.
  const char* dash = strchr(name, '-');
  if (dash != nullptr && strchr(dash + 1, '-') == nullptr)
    for (const char* const* t = row->second; t < row->second + 10 && *t != nullptr; ++t)
      if (strcasecmp(dash + 1, *t) == 0) return nullptr;
  char longhand[kNameMax * 2 + 32];
  for (const char* const* f = row->first; f < row->first + 10 && *f != nullptr; ++f) {
    if ((*f)[0] == '\0') continue;
    for (const char* const* t = row->second; t < row->second + 10 && *t != nullptr; ++t) {
      snprintf(longhand, sizeof longhand, "%s-%s-%s", head, *f, *t);
      if (_styleprop* p = propNamed(list, longhand)) return stored(p->value, allocated);
    }
    snprintf(longhand, sizeof longhand, "%s-%s", head, *f);
    if (_styleprop* p = propNamed(list, longhand)) return stored(p->value, allocated);
  }
  for (const char* const* t = row->second; t < row->second + 10 && *t != nullptr; ++t) {
    snprintf(longhand, sizeof longhand, "%s-%s", head, *t);
    if (_styleprop* p = propNamed(list, longhand)) return stored(p->value, allocated);
  }
  if (_styleprop* p = propNamed(list, head)) return stored(p->value, allocated);
  return nullptr;
}

bool isElement(const _node* node) {
  return node != nullptr && (node->type == type_start || node->type == type_startend);
}

/* The node's inline style, parsed once and kept on the node. */
_styleprop* inlineStyle(_node* node) {
  // Stored values returned by the lookups point into this cached list, so it has to stay in place
  // while they are in use. A node without a style attribute leaves the cache NULL and is asked
  // again next time.
  if (node->style_cache == nullptr) {
    const char* style = FindAttrValuePtr(node, "style");
    if (style != nullptr && style[0] != '\0') node->style_cache = CreateTrimmedProps(style);
  }
  return node->style_cache;
}

// An empty class attribute is reported as NULL, the same as a missing one.
const char* classOf(_node* node) {
  _attval* a = GetAttrByName(node, "class");
  return a != nullptr && a->value != nullptr && a->value[0] != '\0' ? a->value : nullptr;
}

/* The value a rule set gives the element, or NULL. */
char* fromRuleSet(_node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* set) {
  // Ids are asked first, then classes, then the remaining rules; the first rule that matches and
  // yields a value ends the search. A matching rule that lacks the property does not stop it.
  DWORD flag = 0;
  auto ask = [&](_CSSRules* rule) -> char* {
    if (rule->stylestr == nullptr) return nullptr;
    return FindStyleValueInternal(rule->Props(), name, &flag, nullptr);
  };
  char* value = nullptr;
  const char* id = FindAttrValuePtr(node, "id");
  if (id != nullptr && id[0] != '\0') {
    for (_CSSRules* rule = set->ids; rule != nullptr && value == nullptr; rule = rule->next) {
      const char* key = rule->selector->attribs->value;
      const int order = strcmp(key, id);
      // Relies on the id rules being in ascending strcmp order: when looking for "main", reaching
      // "nav" proves that no further rule can match.
      if (order > 0) break;
      if (order == 0 && rule->MatchCSSRules(node, 0, 1, 0)) value = ask(rule);
    }
  }
  const char* cls = FindAttrValuePtr(node, "class");
  if (value == nullptr && cls != nullptr && cls[0] != '\0') {
    // The substring test is a cheap filter before the full match. It lets "note" through for the
    // class "footnote", and MatchCSSRules then decides.
    for (_CSSRules* rule = set->classes; rule != nullptr && value == nullptr; rule = rule->next)
      if (strstr(cls, rule->selector->attribs->value) != nullptr && rule->MatchCSSRules(node, 1, 0, 0))
        value = ask(rule);
  }
  // Rules with an element name are expected in ascending order, with nameless ones possibly among
  // them. Once the node's name sorts before a rule's element, the named rules that follow are
  // skipped, but nameless ones are still tried.
  for (_CSSRules* rule = set->others; rule != nullptr && value == nullptr;) {
    const char* element = rule->selector->element;
    if (element[0] == '\0' || equalsNoCase(element, node->name)) {
      if (rule->MatchCSSRules(node, 0, 1, 0)) value = ask(rule);
      rule = rule->next;
    } else if (node->name != nullptr && strcasecmp(node->name, element) < 0) {
      /* The named rules after this one sort later still. */
      rule = rule->next;
      while (rule != nullptr && rule->selector->element[0] != '\0') rule = rule->next;
    } else {
      rule = rule->next;
    }
  }
  // The caller's flag is written only along with a value, so it must be set to 0 before the call.
  if (value != nullptr && allocated != nullptr) *allocated = flag;
  return value;
}

bool oneOf(const char* name, const char* const* names, int count) {
  if (name == nullptr) return false;
  // Comparing the lowered first letter avoids most full comparisons; it requires the names in the
  // tables to be in lower case.
  const char first = (char)((name[0] >= 'A' && name[0] <= 'Z') ? name[0] - 'A' + 'a' : name[0]);
  for (int k = 0; k < count; ++k)
    if (names[k][0] == first && equalsNoCase(name, names[k])) return true;
  return false;
}

const char* const kBlocks[] = {"div", "p", "blockquote", "center"};
const char* const kTables[] = {"td", "th", "tr", "table"};

/* What StyleAttrElem's walk up from a node keeps to: a node that is a
 * block stays among blocks, a table part among table parts. */
struct WalkScope {
  explicit WalkScope(const _node* start)
      : block(start != nullptr && oneOf(start->name, kBlocks, 4)),
        table(start != nullptr && oneOf(start->name, kTables, 4)) {}
  bool block;
  bool table;
};

/* The next node StyleAttrElem visits above current, or NULL. */
_node* nextVisited(const WalkScope& scope, _node* current, int walk) {
  // Without walk the starting node is the only one visited. With it, a "td" climbs while the
  // parents are named in kTables and stops below the first that is not; a "span" is in neither
  // table and climbs to the top.
  if (!walk) return nullptr;
  _node* above = current->parent;
  if (above == nullptr) return nullptr;
  if (scope.block && !oneOf(above->name, kBlocks, 4)) return nullptr;
  if (scope.table && !oneOf(above->name, kTables, 4)) return nullptr;
  return above;
}

}  // namespace

char* FindStyleValueInternal(_styleprop* list, const char* name, DWORD* allocated, void*) {
  if (name == nullptr || name[0] == '\0' || list == nullptr) return nullptr;
  // An entry of exactly this name wins over anything a shorthand would give, wherever the two
  // stand in the list.
  if (_styleprop* p = propNamed(list, name)) return stored(p->value, allocated);
  // Derived values are new copies, and without a flag the caller could not learn that it must free
  // them. Passing NULL therefore limits the lookup to exact entries.
  if (allocated == nullptr) return nullptr;
  char n[kNameMax + 1];
  // Cutting the name to kNameMax here is what lets the helpers use fixed buffers for its parts.
  snprintf(n, sizeof n, "%s", name);
  const char* dash = strchr(n, '-');
  if (dash == nullptr) return nullptr;
  const bool border = startsNoCase(n, "border");
  // Names with two dashes are derived for borders alone; others, such as "background-position-x",
  // give NULL unless listed exactly.
  if (strchr(dash + 1, '-') != nullptr) return border ? twoDashBorder(list, n, allocated) : nullptr;
  if (border) {
    // When both shorthands are present, the one that comes first in the list answers.
    for (_styleprop* p = list; p != nullptr; p = p->next) {
      if (equalsNoCase(p->name, "border")) return fromBorder(p->value, dash + 1, allocated);
      if (equalsNoCase(p->name, "border-width")) return sideWord(p->value, sideOf(n, "border"), 15, allocated);
    }
  }
  char head[kNameMax + 1];
  memcpy(head, n, (size_t)(dash - n));
  head[dash - n] = '\0';
  if (strcasecmp(head, "margin") == 0 || strcasecmp(head, "padding") == 0) {
    _styleprop* p = propNamed(list, head);
    if (p == nullptr) return nullptr;
    const int side = sideOf(n, head);
    // A tail that names no side, while the shorthand is present, reads as a zero margin or
    // padding.
    if (side < 0) return derived("0in", 15, allocated);
    return sideWord(p->value, side, 15, allocated);
  }
  if (strcasecmp(head, "background") == 0) {
    _styleprop* p = propNamed(list, head);
    if (p == nullptr) return nullptr;
    return fromBackground(p->value, n, allocated);
  }
  return fromLonghands(list, n, head, allocated);
}

char* FindStyleValue(_node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* rules,
                     _CSSSRuleHeader* rules2) {
  if (node == nullptr || name == nullptr || name[0] == '\0' || IsSectionContainerDiv(node)) return nullptr;  // a section's body div has no style of its own
  // The inline style goes before the rule sets, including values derived from an inline shorthand:
  // an inline "margin" beats a "margin-left" from a sheet.
  if (char* value = FindStyleValueInternal(inlineStyle(node), name, allocated, nullptr)) return value;
  if (rules == nullptr && rules2 == nullptr) return nullptr;
  return FindStyleValueFromCSSRules(node, name, allocated, rules, rules2);
}

int FindStyleInt(_node* node, const char* name, _CSSSRuleHeader* rules, _CSSSRuleHeader* rules2, int dflt) {
  // A missing node or name gives 0 and not dflt, which stands only for a property that was not
  // found.
  if (node == nullptr || name == nullptr || name[0] == '\0') return 0;
  DWORD allocated = 0;
  char* value = FindStyleValueInternal(inlineStyle(node), name, &allocated, nullptr);
  if (value == nullptr && (rules != nullptr || rules2 != nullptr))
    value = FindStyleValueFromCSSRules(node, name, &allocated, rules, rules2);
  if (value == nullptr) return dflt;
  // The unit is dropped, so "12px" gives 12. A value that does not start with a number, such as
  // "auto", gives 0, not dflt.
  const int number = atoi(value);
  if (allocated) MemFree(value);
  return number;
}

char* FindStyleValueFromCSSRules(_node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* rules,
                                 _CSSSRuleHeader* rules2) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  while (node != nullptr && !isElement(node)) node = node->parent;
  // The climb above lets a text node take the rules of the element around it. NULL here means that
  // no element encloses the node.
  if (node == nullptr) return nullptr;
  DWORD firstFlag = 0, secondFlag = 0;
  char* first = rules != nullptr ? fromRuleSet(node, name, &firstFlag, rules) : nullptr;
  char* second = rules2 != nullptr ? fromRuleSet(node, name, &secondFlag, rules2) : nullptr;
  if (first != nullptr) {
    // Both sets have been asked, so when the first wins, a copy made for the second has to be
    // released here or it would leak.
    if (second != nullptr && secondFlag) MemFree(second);
    if (allocated != nullptr) *allocated = firstFlag;
    return first;
  }
  if (second != nullptr && allocated != nullptr) *allocated = secondFlag;
  return second;
}

char* FindStyleValueInSectionContainer(_node* node, const char* name, DWORD* allocated) {
  if (node == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  const char* cls = classOf(node);
  if (cls == nullptr) return nullptr;
  _node* container = nullptr;
  if (strncmp(cls, "sctnc", 5) == 0) {
    container = node;
  } else if (strncmp(cls, "RTSection", 9) == 0) {
    // The container is the last child div that has a class. If that one is not an "sctnc" div, the
    // search fails even when an earlier child is.
    _node* last = nullptr;
    for (_node* c = node->first_child; c != nullptr; c = c->next)
      if (tag_div != nullptr && c->tag == tag_div && classOf(c) != nullptr) last = c;
    // The loop keeps only divs whose class is not NULL, so the comparison needs no further check.
    if (last != nullptr && strncmp(classOf(last), "sctnc", 5) == 0) container = last;
  }
  if (container == nullptr) return nullptr;
  // Reads the inline list directly because FindStyleValue answers NULL for the nodes that
  // IsSectionContainerDiv accepts. Rule sets are not consulted.
  return FindStyleValueInternal(inlineStyle(container), name, allocated, nullptr);
}

char* StyleAttrElem(_node* node, const char* property, const char* attribute, const char* element1,
                    const char* element2, const char* element3, const char* element4, WORD* kind, int walk,
                    DWORD* allocated, _CSSSRuleHeader* rules, _CSSSRuleHeader* rules2) {
  WORD found = 0;
  DWORD flag = 0;
  char* value = nullptr;
  const bool hasProperty = property != nullptr && property[0] != '\0';
  const bool hasAttribute = attribute != nullptr && attribute[0] != '\0';
  if (debug_level > 3 && hasProperty && hasAttribute)
    AddInLogMessageText("StyleAttrElem: propname=%s  attrname=%s", NOERROR, property, attribute);
  // The scope is fixed by the starting node and not renewed on the way up, so both walks below
  // visit the same nodes.
  const WalkScope scope(node);
  if (node != nullptr && hasProperty) {
    for (_node* n = node; n != nullptr && value == nullptr; n = nextVisited(scope, n, walk)) {
      // The first walk passes no rule sets, so inline styles on the whole path come first: with
      // walk set, an inline colour on a "tr" beats a sheet's colour on the "td" inside it.
      value = FindStyleValue(n, property, &flag, nullptr, nullptr);
      if (value != nullptr) found = STYLE_FOUND_CSS;
    }
  }
  const char* const elements[] = {element1, element2, element3, element4};
  // Runs only when no inline style was found. On one node the order is CSS, then the attribute,
  // then the element's name, and all three are tried before moving to the parent.
  for (_node* n = node; n != nullptr && value == nullptr; n = nextVisited(scope, n, walk)) {
    if (debug_level > 3 && n->name != nullptr) AddInLogMessageText("StyleAttrElem: node_->element=%s", NOERROR, n->name);
    if (hasProperty) {
      value = FindStyleValue(n, property, &flag, rules, rules2);
      if (value != nullptr) {
        found = STYLE_FOUND_CSS;
        break;
      }
    }
    if (hasAttribute) {
      value = FindAttrValuePtr(n, attribute);
      if (value != nullptr) {
        found = STYLE_FOUND_ATTRIBUTE;
        // The string belongs to the node's attribute, so the caller must not free it.
        flag = 0;
        if (debug_level > 3) AddInLogMessageText("StyleAttrElem: found attribute with value=%s", NOERROR, value);
        break;
      }
    }
    for (int k = 0; k < 4 && value == nullptr; ++k) {
      if (elements[k] == nullptr || !equalsNoCase(n->name, elements[k])) continue;
      value = wstrdup(elements[k]);
      if (value != nullptr) {
        // The kind tells which name matched: a match on element3 has k 2 and gives
        // STYLE_FOUND_ELEMENT1 + 2, so those constants must be consecutive. The name is returned
        // as a copy, hence flag 1.
        found = (WORD)(STYLE_FOUND_ELEMENT1 + k);
        flag = 1;
      }
    }
  }
  if (found == STYLE_FOUND_CSS && debug_level > 3)
    AddInLogMessageText("StyleAttrElem: found propname with value=%s", NOERROR, value);
  // Both outputs are written even when nothing was found, so callers may read them without setting
  // them first, unlike with the lookups above.
  if (kind != nullptr) *kind = value != nullptr ? found : 0;
  if (allocated != nullptr) *allocated = value != nullptr ? flag : 0;
  return value;
}
