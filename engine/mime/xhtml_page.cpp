/*
 * An XHTML page as XML readers take it. The renderer's own markup is
 * well-formed, but the pass-through HTML a body holds is copied into the
 * page as it stands: an attribute given twice, an end tag that matches
 * nothing, a <head> or an unclosed <meta> in the body, a bare "&". XML
 * readers refuse such a page whole. A page that does not read as XML is
 * read by the HTML cleaner (as a book's chapter is) and its tree written
 * back as XML, keeping every element, text, link and image; a page that
 * reads as XML is left as it is. Both steps are linear in the page.
 */
#include "engine/mime/xhtml_page.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/session/import_output.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"

namespace {

bool nameStart(unsigned char c) { return isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
bool nameChar(unsigned char c) { return nameStart(c) || isdigit(c) || c == '-' || c == '.'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool xmlChar(uint32_t v) {
  return v == 9 || v == 10 || v == 13 || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

/* The UTF-8 sequence at t[i]: its length, and its code point in *cp; 0 when
 * the bytes are no character. */
size_t utf8At(const char* t, size_t n, size_t i, uint32_t* cp) {
  const unsigned char c = (unsigned char)t[i];
  size_t len = 0;
  uint32_t v = 0;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cc = (unsigned char)t[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cc & 0x3F);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && v < 0x10000) || !xmlChar(v)) return 0;
  *cp = v;
  return len;
}

bool validBytes(const char* t, size_t n) {
  for (size_t i = 0; i < n;) {
    uint32_t cp = 0;
    const size_t len = utf8At(t, n, i, &cp);
    if (len == 0 || !xmlChar(cp)) return false;
    i += len;
  }
  return true;
}

/* A reference at t[*i] ('&'): XML's five names and character references.
 * Advances past its ';'. */
bool reference(const char* t, size_t n, size_t* i) {
  size_t j = *i + 1;
  if (j < n && t[j] == '#') {
    ++j;
    const bool hex = j < n && t[j] == 'x';
    if (hex) ++j;
    uint32_t v = 0;
    size_t digits = 0;
    for (; j < n && (hex ? isxdigit((unsigned char)t[j]) : isdigit((unsigned char)t[j])); ++j, ++digits) {
      const char c = (char)tolower((unsigned char)t[j]);
      if (v < 0x110000) v = v * (hex ? 16 : 10) + (uint32_t)(isdigit((unsigned char)c) ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0 || j >= n || t[j] != ';' || !xmlChar(v)) return false;
    *i = j + 1;
    return true;
  }
  const size_t from = j;
  while (j < n && isalpha((unsigned char)t[j])) ++j;
  if (j >= n || t[j] != ';') return false;
  const std::string_view name(t + from, j - from);
  if (name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos") return false;
  *i = j + 1;
  return true;
}

size_t nameEnd(const char* t, size_t n, size_t i) {
  if (i >= n || !nameStart((unsigned char)t[i])) return i;
  while (i < n && nameChar((unsigned char)t[i])) ++i;
  return i;
}

/* The names of one element's attributes: a short list, a set once long,
 * so that a hostile element of many attributes stays linear. */
struct attributeNames {
  std::vector<std::string_view> few;
  std::unordered_set<std::string_view> many;
  bool add(std::string_view name) {
    if (!many.empty()) return many.insert(name).second;
    for (std::string_view seen : few)
      if (seen == name) return false;
    few.push_back(name);
    if (few.size() > 16) many.insert(few.begin(), few.end());
    return true;
  }
};

/* A start tag at t[*i] ('<' then a name start); pushes it unless empty. */
bool startTag(const char* t, size_t n, size_t* i, std::vector<std::string_view>* open) {
  size_t j = *i + 1;
  const size_t nameTo = nameEnd(t, n, j);
  if (nameTo == j) return false;
  const std::string_view name(t + j, nameTo - j);
  j = nameTo;
  attributeNames names;
  for (;;) {
    const size_t before = j;
    while (j < n && space(t[j])) ++j;
    if (j >= n) return false;
    if (t[j] == '>') {
      open->push_back(name);
      *i = j + 1;
      return true;
    }
    if (t[j] == '/') {
      if (j + 1 >= n || t[j + 1] != '>') return false;
      *i = j + 2;
      return true;
    }
    if (j == before) return false;  // attributes are set apart by space
    const size_t attributeTo = nameEnd(t, n, j);
    if (attributeTo == j || !names.add(std::string_view(t + j, attributeTo - j))) return false;
    j = attributeTo;
    while (j < n && space(t[j])) ++j;
    if (j >= n || t[j] != '=') return false;
    ++j;
    while (j < n && space(t[j])) ++j;
    if (j >= n || (t[j] != '"' && t[j] != '\'')) return false;
    const char quote = t[j++];
    while (j < n && t[j] != quote) {
      if (t[j] == '<') return false;
      if (t[j] == '&') {
        if (!reference(t, n, &j)) return false;
        continue;
      }
      ++j;
    }
    if (j >= n) return false;
    ++j;
  }
}

/* The text of one node of the cleaner's tree, as XML character data:
 * markup characters and every character beyond ASCII as references (the
 * page's own character set may be any that ASCII is part of); control
 * bytes, which XML does not take and a reader does not show, go. */
void putText(std::string* out, const char* t, size_t n, bool attribute) {
  for (size_t i = 0; i < n;) {
    const unsigned char c = (unsigned char)t[i];
    if (c < 0x80) {
      ++i;
      if (c == '<') {
        *out += "&lt;";
      } else if (c == '>') {
        *out += "&gt;";
      } else if (c == '&') {
        *out += "&amp;";
      } else if (c == '"' && attribute) {
        *out += "&quot;";
      } else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
        *out += (char)c;
      }
      continue;
    }
    uint32_t cp = 0;
    size_t len = utf8At(t, n, i, &cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    *out += "&#" + std::to_string(cp) + ";";
    i += len;
  }
}

bool validName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  const size_t n = strlen(name);
  return nameEnd(name, n, 0) == n;
}

std::string lowered(const char* text) {
  std::string out = text;
  for (char& c : out) c = (char)tolower((unsigned char)c);
  return out;
}

bool isElement(const _node* n) { return n->type == type_start || n->type == type_startend; }

bool isVoid(const _node* n) {
  return n->type == type_startend || (n->tag != nullptr && (n->tag->model & model_empty) != 0);
}

/* An element the writer leaves out with its tags (its content stays): an
 * element the cleaner added that holds nothing, or a name XML cannot take. */
bool tagless(const _node* n) {
  if (!validName(n->name)) return true;
  return n->implicit && n->first_child == nullptr && strcasecmp(n->name, "html") != 0;
}

void openTag(std::string* out, const _node* n) {
  const std::string name = lowered(n->name);
  *out += "<" + name;
  // The cleaner lists an element's attributes last first.
  std::vector<const _attval*> given;
  for (const _attval* a = n->attributes; a != nullptr; a = a->next) given.push_back(a);
  std::vector<std::string> written;
  for (size_t k = given.size(); k > 0; --k) {
    const _attval* a = given[k - 1];
    if (!validName(a->name)) continue;
    const std::string attribute = lowered(a->name);
    bool again = false;
    for (const std::string& w : written) again = again || w == attribute;
    if (again) continue;  // HTML readers take the first
    written.push_back(attribute);
    *out += " " + attribute + "=\"";
    // An attribute without a value (checked, disabled) is its own value.
    const char* value = a->value != nullptr ? a->value : a->name;
    putText(out, value, strlen(value), true);
    *out += "\"";
  }
  *out += isVoid(n) ? " />" : ">";
}

/* A comment as XML takes it. The cleaner's text of a comment ends in its
 * own "--". Inside a comment nothing is a reference: its ASCII stays as it
 * is, "--" is set apart, and a character beyond ASCII (the page's set is
 * not known here) becomes "?"; a reader shows none of it. */
void putComment(std::string* out, const char* t, size_t n) {
  if (n >= 2 && t[n - 1] == '-' && t[n - 2] == '-') n -= 2;
  *out += "<!--";
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = (unsigned char)t[i];
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80) *out += '?';
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    *out += (char)c;
    if (c == '-' && (i + 1 == n || t[i + 1] == '-')) *out += ' ';
  }
  *out += "-->";
}

/* Nodes written as XML, without recursion: first and the siblings after
 * it (only first when single), each with everything below it. */
void writeNodes(const _lexer* lexer, _node* first, bool single, std::string* out) {
  _node* const parent = first != nullptr ? first->parent : nullptr;
  _node* n = first;
  while (n != nullptr) {
    const bool element = isElement(n) && n->name != nullptr;
    if (n->type == type_text || n->type == type_cdata) {
      if (n->end > n->start) putText(out, lexer->text + n->start, n->end - n->start, false);
    } else if (n->type == type_comment || n->type == type_section || n->type == type_asp ||
               n->type == type_jste || n->type == type_php) {
      // Server code is not shown by a reader: it stays out of sight.
      if (n->end > n->start) putComment(out, lexer->text + n->start, n->end - n->start);
    } else if (element && !tagless(n)) {
      openTag(out, n);
    }
    if (n->first_child != nullptr && element) {
      n = n->first_child;
      continue;
    }
    for (;;) {
      if (isElement(n) && n->name != nullptr && !tagless(n) && !isVoid(n)) *out += "</" + lowered(n->name) + ">";
      if (single && n == first) {
        n = nullptr;
        break;
      }
      if (n->next != nullptr) {
        n = n->next;
        break;
      }
      n = n->parent;
      if (n == nullptr || n == parent) {
        n = nullptr;
        break;
      }
    }
  }
}

bool named(const _node* n, const char* name) {
  return isElement(n) && n->name != nullptr && strcasecmp(n->name, name) == 0;
}

/* A fragment (a page without html, head and body) as the content the
 * cleaner put into its head and body, in that order: those tags were not
 * the page's. */
void writeFragment(const _lexer* lexer, _node* root, std::string* out) {
  _node* html = root->first_child;
  while (html != nullptr && !named(html, "html")) html = html->next;
  if (html == nullptr) {
    writeNodes(lexer, root->first_child, false, out);
    return;
  }
  for (_node* c = html->first_child; c != nullptr; c = c->next) {
    if (named(c, "head") || named(c, "body")) {
      writeNodes(lexer, c->first_child, false, out);
    } else {
      writeNodes(lexer, c, true, out);
    }
  }
}

/* A page that begins with none of an XML declaration, a document type or
 * the html element: a fragment, whose content may hold several elements
 * and text beside them. */
bool isFragment(const char* t, size_t n) {
  size_t at = n >= 3 && memcmp(t, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  while (at < n && space(t[at])) ++at;
  const auto begins = [&](const char* what) {
    const size_t length = strlen(what);
    return n - at >= length && strncasecmp(t + at, what, length) == 0;
  };
  if (!begins("<html")) return !begins("<?xml") && !begins("<!DOCTYPE");
  return at + 5 < n && nameChar((unsigned char)t[at + 5]);  // "<htmlx" is no html element
}

/* The page's XML declaration and document type, as they stand. */
std::string prolog(const std::string& page) {
  size_t at = 0;
  while (at < page.size() && space(page[at])) ++at;
  size_t end = at;
  if (page.compare(at, 5, "<?xml") == 0) {
    const size_t close = page.find("?>", at);
    if (close == std::string::npos) return "";
    end = close + 2;
    while (end < page.size() && space(page[end])) ++end;
  }
  if (strncasecmp(page.c_str() + end, "<!DOCTYPE", 9) == 0) {
    const size_t close = page.find('>', end);
    const size_t subset = page.find('[', end);
    if (close != std::string::npos && (subset == std::string::npos || subset > close)) {
      end = close + 1;
      while (end < page.size() && space(page[end])) ++end;
    }
  }
  return page.substr(0, end);
}

std::string withNumericSpaces(const std::string& page) {
  std::string out;
  out.reserve(page.size());
  size_t from = 0;
  for (size_t at = page.find("&nbsp;"); at != std::string::npos; at = page.find("&nbsp;", from)) {
    out.append(page, from, at - from);
    out += "&#160;";
    from = at + 6;
  }
  out.append(page, from, std::string::npos);
  return out;
}

}  // namespace

bool XhtmlIsWellFormed(const char* t, size_t n) {
  if (t == nullptr || !validBytes(t, n)) return false;
  std::vector<std::string_view> open;
  bool root = false;
  // A fragment's content is read as inside an element of its own.
  const bool fragment = isFragment(t, n);
  if (fragment) open.push_back(std::string_view());
  size_t i = n >= 3 && memcmp(t, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  const std::string_view text(t, n);
  while (i < n) {
    const char c = t[i];
    if (c == '<') {
      if (text.compare(i, 4, "<!--") == 0) {
        const size_t dashes = text.find("--", i + 4);
        if (dashes == std::string_view::npos || dashes + 2 >= n || t[dashes + 2] != '>') return false;
        i = dashes + 3;
      } else if (text.compare(i, 9, "<![CDATA[") == 0) {
        const size_t close = text.find("]]>", i + 9);
        if (open.empty() || close == std::string_view::npos) return false;
        i = close + 3;
      } else if (text.compare(i, 2, "<?") == 0) {
        const size_t close = text.find("?>", i + 2);
        if (close == std::string_view::npos || nameEnd(t, n, i + 2) == i + 2) return false;
        i = close + 2;
      } else if (text.compare(i, 9, "<!DOCTYPE") == 0) {
        const size_t close = text.find('>', i);
        const size_t subset = text.find('[', i);
        if (root || close == std::string_view::npos || (subset != std::string_view::npos && subset < close))
          return false;
        i = close + 1;
      } else if (i + 1 < n && t[i + 1] == '/') {
        const size_t nameTo = nameEnd(t, n, i + 2);
        size_t j = nameTo;
        while (j < n && space(t[j])) ++j;
        if (nameTo == i + 2 || j >= n || t[j] != '>' || open.empty() ||
            open.back() != std::string_view(t + i + 2, nameTo - i - 2))
          return false;
        open.pop_back();
        i = j + 1;
      } else {
        if (open.empty()) {
          if (root) return false;
          root = true;
        }
        if (!startTag(t, n, &i, &open)) return false;
      }
    } else if (c == '&') {
      if (open.empty() || !reference(t, n, &i)) return false;
    } else {
      if (open.empty() && !space(c)) return false;
      if (c == '>' && i >= 2 && t[i - 1] == ']' && t[i - 2] == ']') return false;
      ++i;
    }
  }
  if (fragment) return open.size() == 1;
  return root && open.empty();
}

bool MakeXhtmlWellFormed(const std::string& page, std::string* out) {
  out->clear();
  if (page.size() > 0xFFFFFFF0u) return false;
  std::string made = prolog(page);
  {
    MarkweaveHold cleaner;
    // The import context is megabytes: never on a caller's stack (hook threads).
    std::unique_ptr<htmlimport_info> import(new (std::nothrow) htmlimport_info{});
    if (import == nullptr) return false;
    // The cleaner reads "&nbsp;" as a plain space (as an import wants it);
    // the page keeps its non-breaking spaces.
    const std::string read = withNumericSpaces(page);
    // An empty page would be read up to its NUL: the same nothing.
    const STATUS st = LoadAndParseHTMLInline(read.c_str(), (DWORD)read.size(), "", import.get(), nullptr);
    const bool parsed = st == NOERROR && import->document != nullptr && import->lexer != nullptr;
    if (parsed && isFragment(page.data(), page.size())) {
      writeFragment(import->lexer, import->document, &made);
    } else if (parsed) {
      writeNodes(import->lexer, import->document->first_child, false, &made);
    }
    if (import->document != nullptr) FreeNode(import->document);
    if (import->lexer != nullptr) FreeLexer(import->lexer);
    if (!parsed) return false;
  }
  if (!XhtmlIsWellFormed(made.data(), made.size())) return false;
  *out = std::move(made);
  return true;
}
