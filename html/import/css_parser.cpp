/*
 * The style-sheet parser: one forward scan that files rules of simple
 * selectors (element names, one id or one class per compound, the "before"
 * pseudo-element, descendant chains, comma groups) with their declaration
 * blocks kept as text, skipping comments, HTML comment markers, at-rules and
 * everything it does not understand. And the loader of a linked style sheet.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/render/xmlproperties.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_rules.h"
#include "html/import/css_style.h"
#include "html/import/html_import.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

namespace {

constexpr size_t kNameMax = 127;       /* characters of a name in a compound */
constexpr size_t kSelectorMax = 4095;  /* characters of one selector text */

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isLetter(c) || isDigit(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* The position of the first of the characters in [p, end), or end. */
const char* findAny(const char* p, const char* end, const char* set) {
  while (p < end && (*p == '\0' || strchr(set, *p) == nullptr)) ++p;
  return p;
}

const char* findChar(const char* p, const char* end, char c) {
  while (p < end && *p != c) ++p;
  return p;
}

/* The scan accepts letters, digits, whitespace, "." and "#", and ":" where
 * ":before" begins. Returns the stopping position; *accepted when it is a
 * "," or "{". */
const char* scanSelector(const char* p, const char* end, bool* accepted) {
  while (p < end) {
    const char c = *p;
    if (isAlnum(c) || isSpace(c) || c == '.' || c == '#') {
      ++p;
    } else if (c == ':' && end - p >= 7 && strncasecmp(p, ":before", 7) == 0) {
      ++p;
    } else {
      break;
    }
  }
  *accepted = p < end && (*p == ',' || *p == '{');
  return p;
}

/* Reads letters and digits into out (kNameMax at most); false when longer. */
bool readName(const char* text, size_t* i, char* out) {
  size_t n = 0;
  while (isAlnum(text[*i])) {
    if (n == kNameMax) return false;
    out[n++] = text[(*i)++];
  }
  out[n] = '\0';
  return true;
}

void deleteChain(_selector* chain) {
  while (chain != nullptr) {
    _selector* following = chain->next;
    delete chain;
    chain = following;
  }
}

/* The compounds of an accepted selector text, subject first; NULL when the
 * text gives none, or is refused (a name too long, too many compounds, no
 * memory), which *refused tells. */
_selector* readCompounds(const char* text, bool* refused) {
  *refused = false;
  _selector* chain = nullptr;
  int compounds = 0;
  size_t i = 0;
  char name[kNameMax + 1], key[kNameMax + 1], pseudo[kNameMax + 1];
  while (text[i] != '\0') {
    const size_t begin = i;
    const char* element = "";
    bool isId = false;
    key[0] = pseudo[0] = '\0';
    if (!readName(text, &i, name)) {
      *refused = true;
      break;
    }
    const char c = text[i];
    /* A pseudo-element name after ":" is kept when whitespace (passed) or
     * the end follows it. */
    auto readPseudo = [&]() -> bool {
      ++i;
      char read[kNameMax + 1];
      if (!readName(text, &i, read)) return false;
      if (isSpace(text[i])) {
        ++i;
        strcpy(pseudo, read);
      } else if (text[i] == '\0') {
        strcpy(pseudo, read);
      }
      return true;
    };
    if (c == '#' || c == '.') {
      element = name;
      isId = c == '#';
      ++i;
      char read[kNameMax + 1];
      if (!readName(text, &i, read)) {
        *refused = true;
        break;
      }
      if (isSpace(text[i])) {
        ++i;
        strcpy(key, read);
      } else if (text[i] == '\0') {
        strcpy(key, read);
      } else if (text[i] == ':') {
        strcpy(key, read);
        if (!readPseudo()) {
          *refused = true;
          break;
        }
      }
      /* Another "." or "#": the name read is dropped and a new compound
       * starts there. */
    } else if (isSpace(c)) {
      element = name;
      while (isSpace(text[i])) ++i;
    } else if (c == ':') {
      element = name;
      if (!readPseudo()) {
        *refused = true;
        break;
      }
    } else {
      element = name;
    }
    if (element[0] != '\0' || key[0] != '\0') {
      if (++compounds > CSS_COMPOUNDS_MAX) {
        *refused = true;
        break;
      }
      auto* s = new (std::nothrow) _selector(element, CSS_NEXT_ANCESTOR);
      if (s == nullptr) {
        *refused = true;
        break;
      }
      bool ok = true;
      if (key[0] != '\0') ok = s->AddAttribMatch(isId ? "id" : "class", key, isId ? CSS_MATCH_EQUALS : CSS_MATCH_WORD);
      if (ok && strcasecmp(pseudo, "before") == 0) ok = s->AddAttribMatch("before", nullptr, CSS_MATCH_BEFORE);
      if (!ok || (element[0] != '\0' && s->element[0] == '\0')) {
        delete s;
        *refused = true;
        break;
      }
      s->next = chain;
      chain = s;
    }
    if (i == begin) ++i;  // never stand still on a character no branch takes
  }
  if (*refused) {
    deleteChain(chain);
    return nullptr;
  }
  return chain;
}

/* Files the chain with the block into the set, or merges the block into the
 * equal rule already there. Takes the chain. */
void fileRule(_CSSSRuleHeader* set, _selector* chain, const char* block, size_t blockLength) {
  const bool storable = blockLength != 0 && blockLength <= CSS_BLOCK_MAX;
  if (_CSSRules* equal = set->FindMatchingCSSRule(chain, 0)) {
    if (storable) equal->AppendStylestr(block, (WORD)blockLength);
    deleteChain(chain);
    return;
  }
  if (set->Full()) {
    deleteChain(chain);
    ++set->dropped;
    return;
  }
  auto* rule = new (std::nothrow) _CSSRules;
  if (rule == nullptr) {
    deleteChain(chain);
    return;
  }
  rule->selector = chain;
  if (storable) rule->AddStylestr(block, (WORD)blockLength);
  set->AddRule(rule);
}

/* The selectors of one group, accepted so far, waiting for their block. */
struct pending_group {
  _selector* chains[64] = {};
  int count = 0;
  ~pending_group() {
    for (int k = 0; k < count; ++k) deleteChain(chains[k]);
  }
};

}  // namespace

const char* BypassCSSWhitespace(const char* position, const char* start, size_t length) {
  const char* end = start + length;
  while (position < end && isSpace(*position)) ++position;
  return position;
}

const char* GetCSSIdent(const char* position, const char* start, size_t length, char* out, size_t size) {
  const char* end = start + length;
  size_t n = 0;
  if (position < end && isLetter(*position)) {
    while (position < end && isAlnum(*position)) {
      if (out != nullptr && n + 1 < size) out[n++] = *position;
      ++position;
    }
  }
  if (out != nullptr && size != 0) out[n] = '\0';
  return position;
}

const char* ByPassCSSStatement(const char* position, const char* start, size_t length) {
  const char* end = start + length;
  const char* stop = findAny(position, end, ";{");
  if (stop == end) return end;
  if (*stop == ';') return stop + 1;
  const char* close = findChar(stop + 1, end, '}');
  return close == end ? end : close + 1;
}

STATUS ParseAndLoadCSS(htmlimport_info* import, xmlproperties_info* properties, const char* text, size_t length) {
  _CSSSRuleHeader** slot = import != nullptr ? &import->rule_sets[0]
                           : properties != nullptr ? &properties->style_rules
                                                   : nullptr;
  if (slot == nullptr) return NOERROR;
  if (*slot == nullptr) *slot = new (std::nothrow) _CSSSRuleHeader;
  _CSSSRuleHeader* set = *slot;
  if (set == nullptr || text == nullptr) return NOERROR;
  const DWORD droppedBefore = set->dropped;

  const char* p = text;
  const char* end = text + length;
  char selectorText[kSelectorMax + 1];
  while (p < end) {
    p = BypassCSSWhitespace(p, text, length);
    if (p >= end) break;
    const char c = *p;
    if (c == '<') {
      if (p + 1 < end && p[1] == '!') {
        /* "<!--": passes "<!-"; the rest of the marker is skipped as
         * characters that begin nothing. */
        const char* q = p + 2;
        while (q < end && *q != '>' && q[-1] != '-') ++q;
        p = q < end && *q == '>' ? q + 1 : q;
      } else {
        ++p;
      }
    } else if (c == '/') {
      if (p + 1 < end && p[1] == '*') {
        const char* q = p + 2;
        while (q + 1 < end && !(q[0] == '*' && q[1] == '/')) ++q;
        /* An open comment: go on from the last character. */
        p = q + 1 < end ? q + 2 : (end - 1 > p ? end - 1 : end);
      } else {
        ++p;
      }
    } else if (c == '@') {
      const char* q = GetCSSIdent(p + 1, text, length, nullptr, 0);
      p = q + 1 < end ? ByPassCSSStatement(q + 1, text, length) : end;
    } else if (c == '}' || c == ',') {
      ++p;
    } else if (c == '{') {
      const char* q = findAny(p + 1, end, "}>");
      p = q == end ? end : *q == '}' ? q : q + 1;
    } else if (isLetter(c) || c == '#' || c == '.' || c == ':' || c == '[') {
      /* A group: selectors up to "{", each accepted or refused. */
      pending_group group;
      const char* stop = p;
      bool haveBlock = false;
      while (true) {
        bool accepted = false;
        const char* begin = stop;
        stop = scanSelector(begin, end, &accepted);
        if (accepted) {
          size_t n = (size_t)(stop - begin);
          bool refused = n > kSelectorMax || group.count == (int)(sizeof group.chains / sizeof group.chains[0]);
          _selector* chain = nullptr;
          if (!refused) {
            memcpy(selectorText, begin, n);
            selectorText[n] = '\0';
            chain = readCompounds(selectorText, &refused);
          }
          if (chain != nullptr) group.chains[group.count++] = chain;
          if (*stop == '{') {
            haveBlock = !refused || group.count != 0;
            if (!haveBlock) {  // refused with its block
              const char* close = findChar(stop + 1, end, '}');
              stop = close == end ? end : close + 1;
            }
            break;
          }
          ++stop;  // past ","
          stop = BypassCSSWhitespace(stop, text, length);
          if (stop >= end) break;
          continue;
        }
        /* Refused: skip to the next ",", "{" or "}". */
        stop = findAny(stop, end, ",{}");
        if (stop == end || *stop == '}') break;
        if (*stop == '{') {
          haveBlock = group.count != 0;
          if (!haveBlock) {
            const char* close = findChar(stop + 1, end, '}');
            stop = close == end ? end : close + 1;
          }
          break;
        }
        ++stop;  // past ","
        stop = BypassCSSWhitespace(stop, text, length);
        if (stop >= end) break;
        if (!(isLetter(*stop) || *stop == '#' || *stop == '.' || *stop == ':' || *stop == '[')) break;
      }
      if (!haveBlock) {
        p = stop;
        continue;
      }
      const char* open = stop;
      const char* close = findChar(open + 1, end, '}');
      if (close == end) break;  // an unclosed last rule is dropped
      for (int k = 0; k < group.count; ++k) {
        fileRule(set, group.chains[k], open + 1, (size_t)(close - open - 1));
        group.chains[k] = nullptr;
      }
      group.count = 0;
      p = close + 1;
    } else {
      ++p;
    }
  }
  if (set->dropped != droppedBefore) {
    LSXLsiSession* session = import != nullptr ? import->session : properties->session;
    AddInLogMessageText("%s: A style sheet holds more than %d rules; %u of its rules were left out", NOERROR,
                        ProductLabel(session), CSS_RULES_MAX, (unsigned)(set->dropped - droppedBefore));
  }
  return NOERROR;
}

/* ---- Linked style sheets ---- */

namespace {

constexpr size_t kGatherSize = 2048; /* the accumulation buffer */
constexpr size_t kGatherFlush = 2000;

/* Cleans characters into a buffer (comments out, runs of blanks to one) and
 * hands the gathered text to the parser at each "}" and, past 2000
 * characters, at a blank; and whenever the buffer is full. */
struct sheet_gatherer {
  htmlimport_info* import;
  bool zipMode; /* tab, line feed and carriage return become blanks, logged */
  char text[kGatherSize];
  size_t used = 0;
  bool inComment = false;
  char previous = '\0'; /* last character seen, for the comment marks */

  void flush() {
    if (used != 0) ParseAndLoadCSS(import, nullptr, text, used);
    used = 0;
    inComment = false;
    previous = '\0';
  }

  void put(char c, char following) {
    const char before = previous;
    previous = c;
    if (inComment) {
      if (c == '/' && before == '*') inComment = false;
      return;
    }
    const bool turns = zipMode ? (c == '\t' || c == '\n' || c == '\r') : (c == '\t' || c == '\n');
    if (turns) {
      if (used != 0 && text[used - 1] == ' ') return;
      c = ' ';
      if (zipMode && debug_level > 2) {
        text[used] = '\0';
        AddInLogMessageText("Added space at #2 (k=%d) '%s'", NOERROR, (int)used, text);
      }
    } else if (c == '/' && following == '*') {
      inComment = true;
      return;
    } else if (c == ' ' && used != 0 && text[used - 1] == ' ') {
      return;
    }
    text[used++] = c;
    if (c == '}' || (used > kGatherFlush && c == ' ') || used == kGatherSize - 1) flush();
  }

  void feed(const char* bytes, size_t n) {
    for (size_t k = 0; k < n; ++k) put(bytes[k], k + 1 < n ? bytes[k + 1] : '\0');
  }
};

bool startsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

/* A path that stands on its own: a drive ("C:..."), a "\" root, or, on this
 * system, a "/" root. */
bool isRooted(const char* path) {
  return path[0] != '\0' && (path[1] == ':' || path[0] == '\\' || path[0] == '/');
}

STATUS readArchiveEntry(htmlimport_info* import, zipstorage* zip, const char* href) {
  zip_item_storage* item = OmbryFindMatchingZipItem(zip, href, nullptr);
  if (item == nullptr) return NOERROR;
  if (OmbryUnzipFile(zip, item, nullptr, 1) != 0 || item->GetData() == nullptr) return NOERROR;
  auto* gather = new (std::nothrow) sheet_gatherer{import, true, {}};
  if (gather == nullptr) return ERR_MEMORY;
  const char* data = item->GetData();
  size_t left = item->length;
  while (left != 0) {
    while (left != 0 && isSpace(*data)) {
      ++data;
      --left;
    }
    if (left == 0) break;
    /* A piece ends after the last "}" at offsets 101 to 2047, else after
     * 100 bytes; the last piece drops what follows it. */
    const bool last = left <= kGatherSize;
    const size_t limit = last ? left : kGatherSize;
    size_t piece = 0;
    for (size_t k = limit; k-- > 101;)
      if (data[k] == '}') {
        piece = k + 1;
        break;
      }
    if (piece == 0) piece = left < 100 ? left : 100;
    gather->feed(data, piece);
    if (last) break;
    data += piece;
    left -= piece;
  }
  gather->flush();
  delete gather;
  return NOERROR;
}

}  // namespace

STATUS ImportHTMLStylesheet(void*, htmlimport_info* import, _node* link, int) {
  if (import == nullptr || link == nullptr) return ERR_NOEXIST;
  const char* rel = FindAttrValuePtr(link, "rel");
  if (rel != nullptr && strcasecmp(rel, "stylesheet") != 0) return NOERROR;
  const char* href = FindAttrValuePtr(link, "href");
  if (href == nullptr) return ERR_NOEXIST;
  LSXLsiSession* session = import->session;
  zipstorage* zip = session != nullptr && session->internal != nullptr ? session->internal->zip : nullptr;
  if (zip != nullptr && !startsWithNoCase(href, "http:") && !startsWithNoCase(href, "https:"))
    return readArchiveEntry(import, zip, href);

  if (import->editor_flags & HTMLIMPORT_EDITOR_CKEDITOR) {
    if (strncmp(href, "../../", 6) == 0)
      href += 5;
    else if (strncmp(href, "../", 3) == 0)
      href += 3;
  }
  char* joined = nullptr;
  const char* path = nullptr;
  if (isRooted(href)) {
    path = href;
  } else if (isRooted(import->base_path)) {
    if (startsWithNoCase(href, "http")) {
      path = href;
    } else {
      const size_t baseLength = strnlen(import->base_path, sizeof import->base_path - 1);
      const size_t size = baseLength + strlen(href) + 1;
      joined = session != nullptr
                   ? static_cast<char*>(session->OmbryAllocPtr(__LINE__, "html.cpp", (DWORD)size, FALSE))
                   : new (std::nothrow) char[size];
      if (joined == nullptr) return ERR_MEMORY;
      memcpy(joined, import->base_path, baseLength);
      strcpy(joined + baseLength, href);
      path = joined;
    }
  } else {
    return ERR_NOEXIST;
  }
  FILE* file = fopen(path, "r");
  if (joined != nullptr && session != nullptr)
    session->OmbryDeallocPtr(joined);
  else
    delete[] joined;
  if (file == nullptr) return ERR_NOEXIST;
  auto* gather = new (std::nothrow) sheet_gatherer{import, false, {}};
  if (gather == nullptr) {
    fclose(file);
    return ERR_MEMORY;
  }
  char line[kGatherSize];
  while (fgets(line, sizeof line, file) != nullptr) gather->feed(line, strlen(line));
  gather->flush();
  delete gather;
  fclose(file);
  return NOERROR;
}
