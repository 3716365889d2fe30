/*
 * The chapter of an EPUB 2 book as a reading system takes it: the
 * renderer's XHTML page (a fragment in the style of mail HTML, with
 * presentational attributes, form fields and whatever pass-through HTML
 * the body holds) made into a whole XHTML 1.1 document. The page is read
 * by the HTML cleaner first, so a pass-through <head> left open or an
 * attribute given twice cannot end or break the chapter; its tree is then
 * written out. Presentational attributes become style rules or go,
 * elements the book's vocabulary lacks become spans or divisions (form
 * fields and scripts go with their content), empty elements are closed,
 * text at the top level is put into a division, and every element is
 * closed. Images carried as data: URLs become entries of the book. A page
 * the cleaner refuses (tables nested too deeply) is read tag by tag
 * instead, its named entities made numeric references.
 */
#include "engine/mime/epub_chapter.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/mime/mime_icons.h"
#include "engine/render/xmldoclink.h"
#include "engine/session/import_output.h"
#include "engine/session/qxtext.h"
#include "engine/session/url_text.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "qxplenimar/base64.h"

namespace {

/* The icons' images, in the order of their entries. */
constexpr mime_icon kEPubIcons[5] = {MIME_ICON_DOCLINK, MIME_ICON_VIEWLINK, MIME_ICON_DBLINK, MIME_ICON_ANCHORLINK,
                                     MIME_ICON_COLLAPSE};

bool oneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

bool isVoid(const std::string& name) {
  return oneOf(name, {"br", "hr", "img", "col", "area", "param", "input", "meta", "link", "base", "wbr"});
}

/* Block elements the body itself may hold. */
bool isBodyBlock(const std::string& name) {
  return oneOf(name, {"address", "blockquote", "del", "div", "dl", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "ins",
                      "ol", "p", "pre", "table", "ul"});
}

bool isKnown(const std::string& name) {
  return oneOf(name, {"a", "abbr", "acronym", "address", "b", "big", "blockquote", "br", "caption", "cite", "code",
                      "col", "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "h1", "h2", "h3", "h4", "h5",
                      "h6", "hr", "i", "img", "ins", "kbd", "li", "map", "area", "ol", "p", "pre", "q", "samp",
                      "small", "span", "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr",
                      "tt", "ul", "var"});
}

/* Elements dropped with everything inside them. */
bool isDropped(const std::string& name) {
  return oneOf(name, {"script", "style", "textarea", "select", "option", "object", "applet", "embed", "iframe",
                      "noscript", "head", "title", "button", "input", "param", "meta", "link", "base"});
}

bool attributeAllowed(const std::string& element, const std::string& attribute) {
  if (oneOf(attribute, {"id", "class", "style", "title", "lang", "xml:lang", "dir"})) return true;
  if (element == "a") return oneOf(attribute, {"href", "charset", "type", "hreflang", "rel", "rev", "accesskey"});
  if (element == "img") return oneOf(attribute, {"src", "alt", "longdesc", "height", "width", "usemap", "ismap"});
  if (element == "table") return oneOf(attribute, {"summary", "width", "border", "frame", "rules", "cellspacing",
                                                   "cellpadding"});
  if (element == "td" || element == "th")
    return oneOf(attribute, {"abbr", "axis", "headers", "scope", "rowspan", "colspan", "align", "char", "charoff",
                             "valign"});
  if (oneOf(element, {"tr", "thead", "tbody", "tfoot"})) return oneOf(attribute, {"align", "char", "charoff", "valign"});
  if (element == "col" || element == "colgroup")
    return oneOf(attribute, {"span", "width", "align", "char", "charoff", "valign"});
  if (element == "area") return oneOf(attribute, {"href", "shape", "coords", "alt", "nohref", "accesskey"});
  if (element == "blockquote" || element == "q") return attribute == "cite";
  return false;
}

/* A named entity as a numeric reference (the five of XML stay). */
std::string entityText(const std::string& name) {
  if (oneOf(name, {"amp", "lt", "gt", "quot", "apos"})) return "&" + name + ";";
  for (const _entity* e = entities; e->name != nullptr; ++e) {
    if (name == e->name) return "&#" + std::to_string(e->code) + ";";
  }
  return "&amp;" + name + ";";
}

/* Text or an attribute value with its entities made numeric and bare "&",
 * "<" and (in attributes) '"' escaped. */
std::string xmlSafe(const std::string& text, bool attribute) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      size_t end = i + 1;
      while (end < text.size() && end - i < 32 && (isalnum((unsigned char)text[end]) || text[end] == '#')) ++end;
      if (end < text.size() && text[end] == ';' && end > i + 1) {
        const std::string name = text.substr(i + 1, end - i - 1);
        out += name[0] == '#' ? "&" + name + ";" : entityText(name);
        i = end;
      } else {
        out += "&amp;";
      }
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>' && attribute) {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      continue;  // not allowed in XML text
    } else {
      out += c;
    }
  }
  return out;
}

/* Decoded text (every "&" a character of its own, UTF-8) as XML text or,
 * with attribute, as an attribute value. A no-break space is written as a
 * reference, as the page had it. */
std::string xmlEscaped(const std::string& text, bool attribute) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&#160;";
      ++i;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      continue;  // not allowed in XML text
    } else {
      out += c;
    }
  }
  return out;
}

struct attribute {
  std::string name;
  std::string value;
};

struct tag {
  std::string name;
  std::vector<attribute> attributes;
  bool end = false;
  bool selfClosed = false;
};

/* Reads the tag at text[at] ('<'); at moves past it. */
tag readTag(const std::string& text, size_t* at) {
  tag t;
  size_t i = *at + 1;
  if (i < text.size() && text[i] == '/') {
    t.end = true;
    ++i;
  }
  while (i < text.size() && (isalnum((unsigned char)text[i]) || text[i] == ':' || text[i] == '-'))
    t.name += (char)tolower((unsigned char)text[i++]);
  while (i < text.size() && text[i] != '>') {
    if (isspace((unsigned char)text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '/') {
      t.selfClosed = true;
      ++i;
      continue;
    }
    attribute a;
    while (i < text.size() && !isspace((unsigned char)text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/')
      a.name += (char)tolower((unsigned char)text[i++]);
    while (i < text.size() && isspace((unsigned char)text[i])) ++i;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && isspace((unsigned char)text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i++];
        const size_t close = text.find(quote, i);
        const size_t stop = close == std::string::npos ? text.size() : close;
        a.value = text.substr(i, stop - i);
        i = stop + 1;
      } else {
        while (i < text.size() && !isspace((unsigned char)text[i]) && text[i] != '>') a.value += text[i++];
      }
    }
    if (!a.name.empty()) t.attributes.push_back(a);
    else ++i;
  }
  *at = i < text.size() ? i + 1 : text.size();
  return t;
}

/* The image a data: URL carries, as an entry of the book; the URL stays
 * when it is not an image in base64. */
std::string imageEntry(const std::string& url, std::vector<epubimage_info>* images, bool icons[5]) {
  static const struct {
    const char* prefix;
    const char* media;
    const char* extension;
  } kinds[] = {{"data:image/gif;base64,", "image/gif", "gif"},
               {"data:image/jpeg;base64,", "image/jpeg", "jpg"},
               {"data:image/png;base64,", "image/png", "png"}};
  for (const auto& k : kinds) {
    if (strncasecmp(url.c_str(), k.prefix, strlen(k.prefix)) != 0) continue;
    const std::string text = url.substr(strlen(k.prefix));
    // One of the link icons, carried inside the page, is the book's own.
    static const WORD kLinkIcons[4] = {XML_LINK_ICON_DOCUMENT, XML_LINK_ICON_VIEW, XML_LINK_ICON_DATABASE,
                                       XML_LINK_ICON_ANCHOR};
    for (int i = 0; i < 5; ++i) {
      const char* known = i < 4 ? XMLLinkIconBase64(kLinkIcons[i]) : nullptr;
      if (text != MimeIconBase64(kEPubIcons[i]) && (known == nullptr || text != known)) continue;
      icons[i] = true;
      return kEPubIconEntries[i];
    }
    std::string bytes(text.size() * 3 / 4 + 4, '\0');
    const int n = B64ToBinaryL(text.c_str(), bytes.data(), (unsigned)text.size());
    if (n <= 0) return url;
    bytes.resize((size_t)n);
    epubimage_info image;
    image.entry = "image" + std::to_string(images->size() + 1) + "." + k.extension;
    image.media_type = k.media;
    image.bytes = bytes;
    images->push_back(image);
    return images->back().entry;
  }
  return url;
}

/* A reference to one of the book's link or section icons, wherever the
 * page puts it, as the icon's entry; the icon is marked as used. */
std::string iconEntry(const std::string& url, bool icons[5]) {
  const size_t slash = url.find_last_of('/');
  const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  for (int i = 0; i < 5; ++i) {
    if (strcasecmp(name.c_str(), kEPubIconEntries[i]) != 0 || url.find(':') != std::string::npos) continue;
    icons[i] = true;
    return kEPubIconEntries[i];
  }
  return url;
}

/* Attributes whose values are keywords, which XHTML has in lower case. */
bool keywordAttribute(const std::string& element, const std::string& attribute) {
  if (oneOf(attribute, {"align", "valign", "dir", "clear", "frame", "rules", "scope", "shape", "method", "nowrap"}))
    return true;
  return attribute == "type" && oneOf(element, {"ol", "ul", "li"});
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = (char)tolower((unsigned char)c);
  return text;
}

/* A style value without its empty declarations ("display:;", "; ;"). */
std::string withoutEmptyDeclarations(const std::string& style) {
  std::string out;
  size_t from = 0;
  while (from <= style.size()) {
    // The declaration ends at a ';' outside a quoted string.
    size_t end = from;
    char quote = 0;
    for (; end < style.size(); ++end) {
      const char c = style[end];
      if (quote != 0) {
        if (c == '\\') ++end;
        else if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';') {
        break;
      }
    }
    if (end > style.size()) end = style.size();
    const std::string declaration = style.substr(from, end - from);
    const size_t colon = declaration.find(':');
    const bool empty = colon == std::string::npos
                           ? declaration.find_first_not_of(" \t\r\n") == std::string::npos
                           : declaration.find_first_not_of(" \t\r\n", colon + 1) == std::string::npos ||
                                 declaration.find_first_not_of(" \t\r\n") == colon;
    if (!empty) out += declaration + ";";
    from = end + 1;
  }
  return out;
}

/* For an EPUB 3 book, whose XHTML is HTML5's: a presentational attribute
 * HTML5 no longer has as the declaration it stands for, into style; true
 * when the attribute is not to be written (taken into style or left out). */
bool withoutHtml5Attribute(const std::string& element, const std::string& attribute, const std::string& value,
                           std::string* style) {
  const bool tablePart = oneOf(element, {"td", "th", "tr", "thead", "tbody", "tfoot", "col", "colgroup"});
  if (tablePart && attribute == "align") {
    *style += "text-align: " + lowerCase(value) + ";";
    return true;
  }
  if (tablePart && attribute == "valign") {
    *style += "vertical-align: " + lowerCase(value) + ";";
    return true;
  }
  if ((element == "table" || element == "col" || element == "colgroup") && attribute == "width") {
    const size_t digits = value.find_first_not_of("0123456789.");
    if (digits != 0 && (digits == std::string::npos || value.compare(digits, std::string::npos, "%") == 0))
      *style += "width: " + value + (digits == std::string::npos ? "px;" : ";");
    return true;
  }
  // HTML5 knows a table border only as "1" (or empty): a border of no width
  // goes, any other is written "1".
  if (element == "table" && attribute == "border") return !value.empty() && atoi(value.c_str()) <= 0;
  return oneOf(attribute, {"char", "charoff", "axis", "summary", "frame", "rules", "longdesc", "charset", "rev",
                           "nohref"}) ||
         (attribute == "abbr" && element == "td") || (attribute == "scope" && element == "td");
}

/* Whether a link's target is a relative reference (no scheme, not only a
 * fragment); its path, before any query or fragment, into path. */
bool relativeTarget(const std::string& url, std::string* path) {
  const size_t end = url.find_first_of("?#");
  *path = url.substr(0, end);
  if (path->empty()) return false;  // "#anchor", "?x": this chapter
  const size_t colon = path->find(':');
  const size_t slash = path->find('/');
  return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

/* The archive name a relative path leads to from the chapter's folder:
 * escapes decoded, "." and ".." segments followed; false when it climbs
 * out of the archive or names a folder. */
bool entryOfPath(const std::string& folder, const std::string& path, std::string* entry) {
  const std::string decoded = qxtext::PercentDecoded(path);
  std::vector<std::string> segments;
  const std::string whole = decoded[0] == '/' ? decoded.substr(1) : folder + decoded;
  size_t from = 0;
  for (;;) {
    const size_t slash = whole.find('/', from);
    const std::string segment = whole.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (segment == "..") {
      if (segments.empty()) return false;
      segments.pop_back();
    } else if (segment != "." && !(segment.empty() && slash != std::string::npos)) {
      segments.push_back(segment);
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (segments.empty() || segments.back().empty()) return false;
  entry->clear();
  for (const std::string& s : segments) *entry += (entry->empty() ? "" : "/") + s;
  return true;
}

/* Whether a relative link's path leads to an entry of the book. */
/* The list-style-type of a list's type attribute (case matters: "A" and
 * "a" differ), or NULL for one it does not know. */
const char* listStyleType(const std::string& type) {
  if (type == "1") return "decimal";
  if (type == "A") return "upper-alpha";
  if (type == "a") return "lower-alpha";
  if (type == "I") return "upper-roman";
  if (type == "i") return "lower-roman";
  const std::string lower = lowerCase(type);
  if (oneOf(lower, {"disc", "circle", "square"})) return lower == "disc" ? "disc" : lower == "circle" ? "circle" : "square";
  return nullptr;
}

bool hasAttribute(const tag& t, const char* name) {
  for (const attribute& a : t.attributes)
    if (a.name == name) return true;
  return false;
}

/* A value XML takes as an id: a letter or "_" first, then name characters. */
bool validId(const std::string& value) {
  if (value.empty() || !(isalpha((unsigned char)value[0]) || value[0] == '_')) return false;
  for (char c : value)
    if (!(isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

bool inBook(const epubbook_names& book, const std::string& path) {
  std::string entry;
  return entryOfPath(book.folder, path, &entry) && book.entries.count(entry) != 0;
}

struct chapterWriter {
  bool decoded = false;  // texts and values come from the cleaner's tree
  const epubbook_names* book = nullptr;  // the book's entries, when links are checked
  bool html5 = false;                    // an EPUB 3 book's chapter
  // Links to a place in this chapter, settled once every id is known.
  struct placeLink {
    size_t at, length;  // the href attribute in out
    std::string place;
    std::string value;
  };
  std::vector<placeLink> placeLinks;
  std::unordered_set<std::string> ids;
  std::string out;
  std::vector<std::string> open;  // elements written and not yet closed
  bool wrapper = false;           // a division opened for top-level inline content
  size_t dropping = 0;            // depth inside a dropped element
  std::string droppedName;
  std::vector<epubimage_info>* images;
  bool* icons;

  bool atTop() const { return open.empty() || (wrapper && open.size() == 1); }

  void closeWrapper() {
    if (wrapper && open.size() == 1) {
      out += "</div>";
      open.clear();
      wrapper = false;
    }
  }
  void openWrapper() {
    if (open.empty()) {
      out += "<div>";
      open.push_back("div");
      wrapper = true;
    }
  }

  /* Where the last image left out ended its text: the next one's text
   * is set apart from it. */
  size_t standEnd = std::string::npos;

  /* A text standing for an image left out. */
  void stand(const std::string& t) {
    if (t.empty()) return;
    if (open.empty()) openWrapper();
    if (standEnd == out.size()) out += " ";
    out += decoded ? xmlEscaped(t, false) : xmlSafe(t, false);
    standEnd = out.size();
  }

  /* Whether an image's source is an entry of the book, or outside it. */
  bool heldImage(const std::string& value) const {
    std::string path;
    if (!relativeTarget(value, &path)) return true;
    for (const epubimage_info& image : *images)
      if (image.entry == value) return true;
    for (const char* icon : kEPubIconEntries)
      if (value == icon) return true;
    return inBook(*book, path);
  }

  /* An image left out: its alternate text, else its file name. */
  void missingImage(const tag& t, const std::string& src) {
    std::string alt;
    bool hasAlt = false;
    for (const attribute& a : t.attributes)
      if (a.name == "alt") {
        alt = a.value;
        hasAlt = true;
      }
    if (debug_level != 0)
      AddInLogMessageText("DBG: An image '%s', which is not in the book, is left out", NOERROR, src.c_str());
    if (hasAlt) {
      stand(alt);
      return;
    }
    std::string path;
    relativeTarget(src, &path);
    const size_t slash = path.find_last_of('/');
    stand(qxtext::PercentDecoded(slash == std::string::npos ? path : path.substr(slash + 1)));
  }

  void text(const std::string& t) {
    if (dropping > 0) return;
    if (open.empty() && t.find_first_not_of(" \t\r\n") == std::string::npos) {
      out += t;
      return;
    }
    if (open.empty()) openWrapper();
    out += decoded ? xmlEscaped(t, false) : xmlSafe(t, false);
  }

  void start(tag t) {
    if (dropping > 0) {
      if (!isVoid(t.name) && !t.selfClosed && t.name == droppedName) ++dropping;
      return;
    }
    if (t.name == "html" || t.name == "body") return;
    if (isDropped(t.name)) {
      if (!isVoid(t.name) && !t.selfClosed) {
        dropping = 1;
        droppedName = t.name;
      }
      return;
    }
    std::string style;
    std::string name = t.name;
    if (!isKnown(name)) name = oneOf(name, {"center", "form", "fieldset", "dir", "menu"}) ? "div" : "span";
    if (t.name == "center") style = "text-align: center;";
    // Top-level content: blocks stand alone, anything else inside a division.
    if (open.empty() || (wrapper && open.size() == 1)) {
      if (isBodyBlock(name)) {
        closeWrapper();
      } else {
        openWrapper();
      }
    }
    std::string attrs;
    bool placed = false;               // a link to a place in this chapter is among attrs
    std::vector<std::string> written;  // an attribute twice is no XML
    for (const attribute& a : t.attributes) {
      bool again = false;
      for (const std::string& w : written) again = again || w == a.name;
      if (again) continue;
      written.push_back(a.name);
      if (a.name == "align" && !attributeAllowed(name, "align")) {
        if (name != "img" && name != "caption" && name != "table") style += "text-align: " + lowerCase(a.value) + ";";
        continue;
      }
      if (a.name == "bgcolor") {
        style += "background-color: " + a.value + ";";
        continue;
      }
      if (a.name == "type" && oneOf(name, {"ol", "ul", "li"})) {
        // The book's vocabulary has no list type: its numbering or bullet
        // is kept as a style.
        const char* kind = listStyleType(a.value);
        if (kind != nullptr) style += std::string("list-style-type: ") + kind + ";";
        continue;
      }
      if (a.name == "name" && name == "map") {
        // usemap="#name" finds the map by its name in HTML5, by its id in
        // XHTML 1.1.
        if (html5 && !a.value.empty() && a.value.find_first_of(" \t\r\n") == std::string::npos)
          attrs += " name=\"" + (decoded ? xmlEscaped(a.value, true) : xmlSafe(a.value, true)) + "\"";
        if (!hasAttribute(t, "id") && validId(a.value)) {
          attrs += " id=\"" + (decoded ? xmlEscaped(a.value, true) : xmlSafe(a.value, true)) + "\"";
          ids.insert(a.value);
        }
        continue;
      }
      if (a.name == "style") {
        const std::string kept = withoutEmptyDeclarations(a.value);
        style = kept + style;
        continue;
      }
      if (!attributeAllowed(name, a.name)) continue;
      if (html5 && withoutHtml5Attribute(name, a.name, a.value, &style)) continue;
      std::string value = keywordAttribute(name, a.name) ? lowerCase(a.value) : a.value;
      if (html5 && name == "table" && a.name == "border" && !value.empty()) value = "1";
      if (name == "img" && a.name == "src" && value.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      std::string path;
      if (name == "a" && a.name == "href" && book != nullptr && relativeTarget(value, &path)) {
        if (!inBook(*book, path)) {
          // A relative link to nothing in the book: its text stays.
          if (debug_level != 0)
            AddInLogMessageText("DBG: A link to '%s', which is not in the book, is left out", NOERROR,
                                value.c_str());
          continue;
        }
        // The places of another page are not known here: the link leads
        // to the page.
        const size_t hash = value.find('#');
        if (hash != std::string::npos) {
          if (debug_level != 0)
            AddInLogMessageText("DBG: A link to '%s' leads to its page only", NOERROR, value.c_str());
          value.resize(hash);
        }
      }
      if (a.name == "id") ids.insert(value);
      // A script is no link a book may hold.
      if ((a.name == "href" || a.name == "src") && LeaveOutScriptURLInMarkup(value, a.name == "src" ? "image" : "link"))
        continue;
      if (name == "img" && a.name == "src") {
        value = iconEntry(imageEntry(value, images, icons), icons);
        if (book != nullptr && !heldImage(value)) {
          // An image the book does not hold would be a broken image: its
          // alternate text, or its file name, takes its place.
          missingImage(t, value);
          return;
        }
      }
      const size_t at = attrs.size();
      attrs += " " + a.name + "=\"" + (decoded ? xmlEscaped(value, true) : xmlSafe(value, true)) + "\"";
      if (name == "a" && a.name == "href" && book != nullptr && value[0] == '#') {
        placeLinks.push_back(placeLink{at, attrs.size() - at, qxtext::PercentDecoded(value.substr(1)), value});
        placed = true;
      }
    }
    if ((name == "img" || name == "area") && attrs.find(" alt=\"") == std::string::npos) attrs += " alt=\"\"";
    if (name == "img" && attrs.find(" src=\"") == std::string::npos) {
      // An image without a source shows its alternate text.
      for (const attribute& a : t.attributes)
        if (a.name == "alt" && !a.value.empty()) {
          stand(a.value);
          break;
        }
      return;
    }
    if (!style.empty()) attrs += " style=\"" + (decoded ? xmlEscaped(style, true) : xmlSafe(style, true)) + "\"";
    if (placed) placeLinks.back().at += out.size() + 1 + name.size();
    if (isVoid(name)) {
      out += "<" + name + attrs + " />";
      return;
    }
    out += "<" + name + attrs + ">";
    if (t.selfClosed) {
      out += "</" + name + ">";
      return;
    }
    open.push_back(name);
  }

  void end(const tag& t) {
    if (dropping > 0) {
      if (t.name == droppedName) --dropping;
      return;
    }
    std::string name = t.name;
    if (!isKnown(name)) name = oneOf(name, {"center", "form", "fieldset", "dir", "menu"}) ? "div" : "span";
    // Close up to the matching element; an end tag that matches nothing
    // open is left out.
    for (size_t i = open.size(); i > (wrapper ? 1u : 0u); --i) {
      if (open[i - 1] != name) continue;
      while (open.size() >= i) {
        out += "</" + open.back() + ">";
        open.pop_back();
      }
      return;
    }
  }

  void finish() {
    while (!open.empty()) {
      out += "</" + open.back() + ">";
      open.pop_back();
    }
  }
};

}  // namespace

const char* EPubIconBase64(int index) { return MimeIconBase64(kEPubIcons[index]); }

std::string EPubContainerXml(const char* packagePath) {
  return std::string("<?xml version=\"1.0\"?>\r\n"
                     "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\r\n"
                     "   <rootfiles>\r\n"
                     "      <rootfile full-path=\"") +
         packagePath +
         "\" media-type=\"application/oebps-package+xml\"/>\r\n"
         "   </rootfiles>\r\n"
         "</container>\r\n";
}

std::string EPubStyleSheet() {
  return "@namespace h \"http://www.w3.org/1999/xhtml\";\r\n"
         "a {\r\n"
         "    color: inherit;\r\n"
         "    text-decoration: inherit;\r\n"
         "    cursor: default\r\n"
         "    }\r\n"
         "a[href] {\r\n"
         "    color: blue;\r\n"
         "    text-decoration: underline;\r\n"
         "    cursor: pointer\r\n"
         "    }\r\n";
}

const char* const kEPubIconEntries[5] = {"doclink.gif", "viewlink.gif", "dblink.gif", "anchorlink.gif",
                                         "collapse.gif"};

namespace {

/* The page read tag by tag: for a page the cleaner will not read. */
void scanPage(const std::string& rendered, chapterWriter& w) {
  size_t at = 0;
  while (at < rendered.size()) {
    const size_t lt = rendered.find('<', at);
    if (lt == std::string::npos) {
      w.text(rendered.substr(at));
      break;
    }
    if (lt > at) w.text(rendered.substr(at, lt - at));
    if (rendered.compare(lt, 4, "<!--") == 0) {
      const size_t close = rendered.find("-->", lt + 4);
      at = close == std::string::npos ? rendered.size() : close + 3;
      continue;
    }
    if (lt + 1 < rendered.size() && (rendered[lt + 1] == '!' || rendered[lt + 1] == '?')) {
      const size_t close = rendered.find('>', lt);
      at = close == std::string::npos ? rendered.size() : close + 1;
      continue;
    }
    if (lt + 1 >= rendered.size() || !(isalpha((unsigned char)rendered[lt + 1]) || rendered[lt + 1] == '/')) {
      w.text("<");
      at = lt + 1;
      continue;
    }
    at = lt;
    tag t = readTag(rendered, &at);
    if (t.name.empty()) continue;
    if (t.end) {
      w.end(t);
    } else {
      w.start(t);
    }
  }
}

std::string lowered(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) c = (char)tolower((unsigned char)c);
  return out;
}

/* An element of the cleaner's tree as the writer's tag. */
tag tagOfNode(const _node* n) {
  tag t;
  t.name = lowered(n->name);
  for (const _attval* a = n->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr || a->name[0] == '\0') continue;
    t.attributes.push_back(attribute{lowered(a->name), a->value != nullptr ? a->value : ""});
  }
  t.selfClosed = n->type == type_startend || isVoid(t.name);
  return t;
}

/* Writes the cleaner's tree below root, without recursion: the text of
 * its text nodes and its elements (html and body only by their content). */
void writeTree(const _lexer* lexer, _node* root, chapterWriter& w) {
  auto element = [](const _node* n) {
    return (n->type == type_start || n->type == type_startend) && n->name != nullptr;
  };
  auto container = [&](const _node* n) {
    return element(n) && (strcasecmp(n->name, "html") == 0 || strcasecmp(n->name, "body") == 0);
  };
  _node* n = root->first_child;
  while (n != nullptr) {
    if (n->type == type_text) {
      if (n->end > n->start) w.text(std::string(lexer->text + n->start, n->end - n->start));
    } else if (element(n) && !container(n)) {
      w.start(tagOfNode(n));
    }
    // Children of elements only; an element made empty has none.
    if (n->first_child != nullptr && (element(n) || n->type == type_root)) {
      n = n->first_child;
      continue;
    }
    for (;;) {
      if (element(n) && !container(n) && n != root && !tagOfNode(n).selfClosed) {
        tag t;
        t.name = lowered(n->name);
        t.end = true;
        w.end(t);
      }
      if (n->next != nullptr) {
        n = n->next;
        break;
      }
      n = n->parent;
      if (n == nullptr || n == root) {
        n = nullptr;
        break;
      }
    }
  }
}

/* Tables nested deeper than the cleaner reads: it would refuse the page
 * and log an aborted import. */
bool nestsTablesTooDeep(const std::string& page) {
  constexpr int kDeepest = 8;
  int depth = 0;
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    const bool end = at + 1 < page.size() && page[at + 1] == '/';
    const size_t name = at + (end ? 2 : 1);
    const char after = name + 5 < page.size() ? page[name + 5] : '\0';
    if (strncasecmp(page.c_str() + name, "table", 5) != 0 || isalnum((unsigned char)after)) continue;
    if (end) {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (++depth > kDeepest) {
      return true;
    }
  }
  return false;
}

/* The page through the cleaner into the writer; false, with nothing
 * written, when the cleaner does not read it. */
bool writeCleanedPage(const std::string& rendered, chapterWriter& w) {
  if (rendered.size() > 0xFFFFFFF0u || nestsTablesTooDeep(rendered)) return false;
  MarkweaveHold cleaner;
  // The import context is megabytes: never on a caller's stack (hook threads).
  std::unique_ptr<htmlimport_info> import(new (std::nothrow) htmlimport_info{});
  if (import == nullptr) return false;
  // An empty page would be read up to its NUL: the same nothing.
  const STATUS st = LoadAndParseHTMLInline(rendered.c_str(), (DWORD)rendered.size(), "", import.get(), nullptr);
  const bool read = st == NOERROR && import->document != nullptr && import->lexer != nullptr;
  if (read) {
    w.decoded = true;
    writeTree(import->lexer, import->document, w);
  }
  if (import->document != nullptr) FreeNode(import->document);
  if (import->lexer != nullptr) FreeLexer(import->lexer);
  return read;
}

}  // namespace

std::string MakeEPubChapter(const std::string& rendered, const std::string& title, std::vector<epubimage_info>* images,
                            bool icons[5], const epubbook_names* book, bool epub3) {
  chapterWriter w;
  w.book = book;
  w.html5 = epub3;
  w.images = images;
  w.icons = icons;
  if (!writeCleanedPage(rendered, w)) scanPage(rendered, w);
  w.finish();
  // A link to a place this chapter does not have keeps its text only.
  for (size_t i = w.placeLinks.size(); i > 0; --i) {
    const chapterWriter::placeLink& link = w.placeLinks[i - 1];
    if (w.ids.count(link.place) != 0) continue;
    if (debug_level != 0)
      AddInLogMessageText("DBG: A link to '%s', which is not in the book, is left out", NOERROR, link.value.c_str());
    w.out.erase(link.at, link.length);
  }
  std::string body = w.out;
  // The body must hold at least one block.
  if (body.find('<') == std::string::npos) body += "<div></div>";

  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  doc += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\r\n";
  doc += "<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n";
  doc += "<title>" + title + "</title>\r\n";
  doc += "<link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\" />\r\n</head>\r\n<body>\r\n";
  doc += body;
  doc += "\r\n</body>\r\n</html>\r\n";
  return doc;
}
