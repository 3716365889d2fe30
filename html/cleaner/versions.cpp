/*
 * HTML versions and doctypes: the version table, the version a document's
 * doctype names and the one its content conforms to, and the fixing steps
 * that bring the doctype (or the XML declaration and the XHTML namespace)
 * in line with the content after a parse. Doctype texts are read within
 * their spans in the lexer's buffer, never up to a NUL.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "html/cleaner/markweave.h"

namespace {

// Reads the version out of a doctype and writes a new doctype, XML declaration or namespace into
// the tree. The lexer carries the shared state: versions holds the version bits the content still
// fits, doctype_version the bit the document claims, and doctype_bad is set by FindGivenVersion
// and reported later by FixDocType. Output choices come from the globals doctype_mode,
// doctype_str, XmlOut and XmlTags. New text is appended to the lexer's buffer, and a node refers
// to it by start and end offsets, so start must be taken before the first append and end after the
// last.
const char kStrictDtd[] = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd";
const char kTransitionalDtd[] = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd";
const char kFramesetDtd[] = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd";
const char kXhtmlNamespace[] = "http://www.w3.org/1999/xhtml";

/* Where the generator mark points: this project's own address. */
const char kGeneratorAddress[] = "https://quillonex.example/plenimar";

struct W3CVersion {
  const char* name;
  const char* xhtml_name;
  const char* system_id;
  unsigned code;
};

// Row order matters twice. rowOf takes the first row with a code, so the 4.01 names win over the
// 4.0 ones that share it; FindGivenVersion picks rows by index, 0 to 6 for W3C identifiers and 7
// for the IETF one. A row added or moved means changing those bounds too.
const W3CVersion W3C_Version[] = {
    {"HTML 4.01", "XHTML 1.0 Strict", kStrictDtd, vers_html40_strict},
    {"HTML 4.01 Transitional", "XHTML 1.0 Transitional", kTransitionalDtd, vers_html40_loose},
    {"HTML 4.01 Frameset", "XHTML 1.0 Frameset", kFramesetDtd, vers_frames},
    {"HTML 4.0", "XHTML 1.0 Strict", kStrictDtd, vers_html40_strict},
    {"HTML 4.0 Transitional", "XHTML 1.0 Transitional", kTransitionalDtd, vers_html40_loose},
    {"HTML 4.0 Frameset", "XHTML 1.0 Frameset", kFramesetDtd, vers_frames},
    {"HTML 3.2", "XHTML 1.0 Transitional", kTransitionalDtd, vers_html32},
    {"HTML 2.0", "XHTML 1.0 Strict", kStrictDtd, vers_html20},
};
constexpr int kVersionRows = sizeof W3C_Version / sizeof W3C_Version[0];

const W3CVersion* rowOf(unsigned code) {
  for (const W3CVersion& row : W3C_Version) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

/* The text span of a node in the lexer's buffer. */
struct Span {
  char* text;
  int length;
};

// An empty, reversed or overlong span gives a null text with length 0, so callers must test the
// length before they touch the text. The pointer is into the live buffer, so writes through it
// change the document's text.
Span spanOf(_lexer* lexer, _node* node) {
  if (lexer->text == nullptr || node->end <= node->start || node->end > lexer->text_size) return {nullptr, 0};
  return {lexer->text + node->start, (int)(node->end - node->start)};
}

// The length test comes first, which keeps a null text from an empty span from being read.
bool startsWithNoCase(const char* text, int length, const char* word) {
  const int n = (int)strlen(word);
  return length >= n && wstrncasecmp(text, word, n) == 0 && memchr(text, '\0', (size_t)n) == nullptr;
}

/* Writes a keyword in its upper-case form over the text. */
void correctCase(char* text, const char* word) {
  // The terminating NUL is not copied, so the character after the keyword in the buffer survives.
  for (int i = 0; word[i] != '\0'; ++i) text[i] = word[i];
}

/* Makes the root's doctype node, or takes the existing one, and points it
 * at text appended now. */
_node* doctypeFor(_lexer* lexer, _node* root) {
  _node* doctype = FindDocType(root);
  if (doctype == nullptr) {
    doctype = NewNode();
    if (doctype == nullptr) return nullptr;
    doctype->type = type_doctype;
    InsertNodeAtStart(root, doctype);
  }
  // Only the start is set here; the caller appends the text and then sets end, with no other
  // append in between.
  doctype->start = lexer->text_size;
  return doctype;
}

void discardDocType(_node* root) {
  _node* doctype = FindDocType(root);
  if (doctype != nullptr) DiscardElement(doctype);
}

void appendQuoted(_lexer* lexer, const char* text) {
  AddStringLiteral(lexer, "\"");
  AddStringLiteral(lexer, text);
  AddStringLiteral(lexer, "\"");
}

}  // namespace

// The list order decides: content that fits both vers_html32 and vers_html40_loose gives
// vers_html32. The result is 0 when no listed bit is left.
unsigned HTMLVersion(_lexer* lexer) {
  for (unsigned bit : {vers_html20, vers_html32, vers_html40_strict, vers_html40_loose, vers_frames}) {
    if (lexer->versions & bit) return bit;
  }
  return 0;
}

unsigned ApparentVersion(_lexer* lexer) {
  const unsigned given = lexer->doctype_version;
  if (given == 0) return HTMLVersion(lexer);
  const bool known = given == vers_html20 || given == vers_html32 || given == vers_html40_strict ||
                     given == vers_html40_loose || given == vers_frames;
  // The claimed version stands only while the content still fits it; otherwise a warning is given
  // and the content decides.
  if (known && (lexer->versions & given)) return given;
  ReportWarning(lexer, nullptr, nullptr, 23);
  return HTMLVersion(lexer);
}

// Returns null when neither the doctype nor the content yields a version.
const char* HTMLVersionName(_lexer* lexer) {
  const W3CVersion* row = rowOf(ApparentVersion(lexer));
  if (row == nullptr) return nullptr;
  return lexer->has_xmlns ? row->xhtml_name : row->name;
}

// Returns 1 when the first match, found ignoring case, is not spelled exactly like the keyword:
// "public" gives 1 for PUBLIC, while "PUBLIC" or no match gives 0. Later matches are not looked
// at.
int FindBadSubString(const char* keyword, const char* text, int length) {
  const int n = (int)strlen(keyword);
  for (int i = 0; i + n <= length; ++i) {
    if (wstrncasecmp(text + i, keyword, n) != 0 || memchr(text + i, '\0', (size_t)n) != nullptr) continue;
    return memcmp(text + i, keyword, (size_t)n) != 0 ? 1 : 0;
  }
  return 0;
}

// Returns 1 when the keywords' case is right, 0 at the first one that is wrong; an empty span
// counts as right.
int CheckDocTypeKeyWords(_lexer* lexer, _node* doctype) {
  const Span s = spanOf(lexer, doctype);
  for (const char* keyword : {"SYSTEM", "PUBLIC", "//DTD", "//W3C", "//EN"}) {
    if (FindBadSubString(keyword, s.text, s.length)) return 0;
  }
  return 1;
}

unsigned FindGivenVersion(_lexer* lexer, _node* doctype) {
  const Span s = spanOf(lexer, doctype);
  if (!startsWithNoCase(s.text, s.length, "html ")) return 0;
  // This check must precede the correctCase calls below, which overwrite the evidence in the
  // buffer.
  if (!CheckDocTypeKeyWords(lexer, doctype)) ReportWarning(lexer, doctype, nullptr, 32);
  char* rest = s.text + 5;
  const int rest_length = s.length - 5;
  if (startsWithNoCase(rest, rest_length, "SYSTEM ")) {
    correctCase(rest, "SYSTEM");
    return 0;
  }
  // A missing PUBLIC only marks the doctype as bad; the identifier is still looked up.
  if (startsWithNoCase(rest, rest_length, "PUBLIC ")) correctCase(rest, "PUBLIC");
  else lexer->doctype_bad = 1;

  const char* quote = static_cast<const char*>(memchr(s.text, '"', (size_t)s.length));
  if (quote == nullptr) return 0;
  const char* end = s.text + s.length;
  const char* id = quote + 1;
  int first = 0, last = 0; /* rows to compare with */
  static const char kW3C[] = "-//W3C//DTD ";
  static const char kIETF[] = "-//IETF//DTD ";
  if (end - id >= (int)sizeof kW3C - 1 && memcmp(id, kW3C, sizeof kW3C - 1) == 0) {
    id += sizeof kW3C - 1;
    first = 0;
    last = 7;
  } else if (end - id >= (int)sizeof kIETF - 1 && memcmp(id, kIETF, sizeof kIETF - 1) == 0) {
    id += sizeof kIETF - 1;
    first = 7;
    last = 8;
  } else {
    return 0;
  }
  // The name runs up to the next slash: in "-//W3C//DTD HTML 4.01//EN" the prefix is skipped and
  // "HTML 4.01", nine characters, is left, which matches row 0.
  const char* slash = static_cast<const char*>(memchr(id, '/', (size_t)(end - id)));
  const size_t length = (size_t)((slash != nullptr ? slash : end) - id);
  for (int i = first; i < last && i < kVersionRows; ++i) {
    const char* name = W3C_Version[i].name;
    // Lengths must be equal, so "HTML 4.0" cannot match the start of "HTML 4.01".
    if (strlen(name) == length && memcmp(name, id, length) == 0) return W3C_Version[i].code;
  }
  return 0;
}

// Only the first xmlns attribute is considered. A differing value is replaced with a warning; a
// missing attribute is added at the head of the list without one.
void FixHTMLNameSpace(_lexer* lexer, _node* root, const char* name_space) {
  _node* html = FindHTML(root);
  if (html == nullptr) return;
  for (_attval* a = html->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr || wstrcmp(a->name, "xmlns") != 0) continue;
    if (a->value == nullptr || wstrcmp(a->value, name_space) != 0) {
      ReportWarning(lexer, html, nullptr, 28);
      // Copied before the old value is touched, so a failed allocation leaves the attribute as it
      // was.
      char* value = wstrdup(name_space);
      if (value == nullptr) return;
      SetAttrValue(a, value);
    }
    return;
  }
  _attval* a = NewAttribute();
  if (a == nullptr) return;
  a->name = wstrdup("xmlns");
  a->value = wstrdup(name_space);
  a->quote = '"';
  a->definition = FindAttribute(a);
  a->next = html->attributes;
  html->attributes = a;
}

void FixDocType(_lexer* lexer, _node* root) {
  if (lexer->doctype_bad) ReportWarning(lexer, nullptr, nullptr, 30);
  if (XmlOut) return;
  unsigned version = 0;
  _node* doctype = FindDocType(root);
  switch (doctype_mode) {
    case 0: discardDocType(root); return;
    case 2: discardDocType(root); version = vers_html40_strict; break;
    case 3: discardDocType(root); version = vers_html40_loose; break;
    case 4: version = vers_html40_strict; break;
    default:
      // An existing doctype is kept if it names no recognised version or one the content still
      // fits. If it claims vers_html32 but that bit is gone from versions, it is rewritten from
      // HTMLVersion.
      if (doctype != nullptr && (lexer->doctype_version == 0 || (lexer->versions & lexer->doctype_version))) return;
      version = HTMLVersion(lexer);
      break;
  }
  // Only the default mode can arrive with 0, when the content fits no listed version; the tree is
  // then left alone.
  if (version == 0) return;
  if (XmlTags || lexer->has_xmlns) {
    /* XML-style HTML: no doctype, the XHTML namespace on html. */
    discardDocType(root);
    FixHTMLNameSpace(lexer, root, kXhtmlNamespace);
    return;
  }
  doctype = doctypeFor(lexer, root);
  if (doctype == nullptr) return;
  AddStringLiteral(lexer, "html PUBLIC ");
  if (doctype_mode == 4 && doctype_str != nullptr) {
    AddStringLiteral(lexer, doctype_str);
  } else if (version == vers_html20) {
    appendQuoted(lexer, "-//IETF//DTD HTML 2.0//EN");
  } else {
    AddStringLiteral(lexer, "\"-//W3C//DTD ");
    // The row cannot be null: every nonzero version set above has one. vers_frames gives "HTML
    // 4.01 Frameset". A version newly added to HTMLVersion needs a row as well.
    AddStringLiteral(lexer, rowOf(version)->name);
    AddStringLiteral(lexer, "//EN\"");
  }
  doctype->end = lexer->text_size;
}

// Mode 0 removes the doctype and leaves the namespace untouched; the other modes fix the namespace
// first, so it is in place even if no doctype node can be made.
void SetXHTMLDocType(_lexer* lexer, _node* root) {
  if (doctype_mode == 0) {
    discardDocType(root);
    return;
  }
  const char* public_id = "-//W3C//DTD XHTML 1.0 Transitional//EN";
  const char* system_id = kTransitionalDtd;
  // Strict is used when mode 2 demands it, or when mode 1, or mode 4 without a doctype_str, finds
  // that the content still fits it. Mode 3 stays Transitional.
  const bool strict = doctype_mode == 2 || ((doctype_mode == 1 || (doctype_mode == 4 && doctype_str == nullptr)) &&
                                            (lexer->versions & vers_html40_strict));
  if (doctype_mode == 4 && doctype_str != nullptr) {
    public_id = doctype_str;
    system_id = "";
  } else if (strict) {
    public_id = "-//W3C//DTD XHTML 1.0 Strict//EN";
    system_id = kStrictDtd;
  }
  FixHTMLNameSpace(lexer, root, kXhtmlNamespace);
  _node* doctype = doctypeFor(lexer, root);
  if (doctype == nullptr) return;
  AddStringLiteral(lexer, "html PUBLIC ");
  // A doctype_str that brings its own opening quote is written as it stands; other identifiers get
  // quotes here.
  if (public_id[0] == '"') AddStringLiteral(lexer, public_id);
  else appendQuoted(lexer, public_id);
  AddStringLiteral(lexer, "\n");
  // The indented, quoted identifier takes its length plus 6 characters. The Strict address has 49,
  // making 55, so it is indented only when wraplen is at least 56.
  if ((int)strlen(system_id) + 6 < wraplen) AddStringLiteral(lexer, "    ");
  appendQuoted(lexer, system_id);
  doctype->end = lexer->text_size;
}

// Returns 1 only when the root's first child is already such a declaration; 0 means that one was
// added or that no node could be made.
int FixXMLPI(_lexer* lexer, _node* root) {
  _node* first = root->first_child;
  if (first != nullptr && first->type == type_pi) {
    const Span s = spanOf(lexer, first);
    if (s.length >= 3 && memcmp(s.text, "xml", 3) == 0) return 1;
  }
  _node* pi = NewNode();
  if (pi == nullptr) return 0;
  pi->type = type_pi;
  pi->start = lexer->text_size;
  AddStringLiteral(lexer, "xml version=\"1.0\"");
  pi->end = lexer->text_size;
  // Run this after the doctype step: doctypeFor also inserts at the start, and a doctype created
  // later would land ahead of the declaration, which XML requires to come first.
  InsertNodeAtStart(root, pi);
  return 0;
}

// Returns 1 only when a meta element was added; no head, a mark already present or a failed
// allocation gives 0. Repeated calls therefore do not pile up marks.
int AddGenerator(_lexer* lexer, _node* root) {
  _node* head = FindHEAD(root);
  if (head == nullptr) return 0;
  for (_node* n = head->first_child; n != nullptr; n = n->next) {
    if (n->tag == nullptr || n->tag != tag_meta) continue;
    _attval* name = GetAttrByName(n, "name");
    _attval* content = GetAttrByName(n, "content");
    // Only the first ten characters of the content are compared, so a mark with different text
    // after the name still counts as present.
    if (name != nullptr && name->value != nullptr && wstrcasecmp(name->value, "generator") == 0 &&
        content != nullptr && content->value != nullptr && wstrncasecmp(content->value, "Mark-weave", 10) == 0)
      return 0;
  }
  _node* meta = InferredTag(lexer, "meta");
  if (meta == nullptr) return 0;
  char mark[128];
  // The finished text is 50 characters, well within the buffer; snprintf would cut a longer one.
  snprintf(mark, sizeof mark, "Mark-weave, see %s", kGeneratorAddress);
  AddAttribute(meta, "content", mark);
  AddAttribute(meta, "name", "generator");
  InsertNodeAtStart(head, meta);
  return 1;
}
