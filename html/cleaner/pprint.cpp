/*
 * The printer's line buffer and character escaping, tags and attributes,
 * and the XML-style printer that re-serialises the HTML parts of MIME
 * bodies. Lines collect code points; a line is written out, indented, when
 * the printer ends it, and wrapped at its last wrap point when too long.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "html/cleaner/pprint_internal.h"

namespace {

unsigned* linebuf = nullptr;
int lbufsize = 0;
int linelen = 0;
int wraphere = 0;
int InString = 0;
int InAttVal = 0;

/* Texts of a raw parse hold bytes of the platform's character set, never
 * UTF-8 sequences. */
bool decodesUTF8(const _lexer* lexer) { return lexer == nullptr || lexer->encoding != ENC_RAW; }

void AddC(unsigned c, int index) {
  if (index + 1 >= lbufsize) {
    int size = lbufsize == 0 ? 256 : lbufsize;
    while (index + 1 >= size) size *= 2;
    unsigned* grown = static_cast<unsigned*>(MemRealloc(linebuf, (size_t)size * sizeof(unsigned)));
    if (grown == nullptr) return;  // the character is lost, the line stays sound
    linebuf = grown;
    lbufsize = size;
  }
  linebuf[index] = c;
}

/* Does the stream take runs of ASCII as they are (no ISO-2022 state to
 * follow, somewhere to write to)? */
bool takesRuns(const _outstream* stream) {
  return stream->encoding != ENC_ISO2022 &&
         (stream->file != nullptr || (stream->buffer != nullptr && stream->capacity != 0));
}

/* Bytes for a stream that takes runs, collected while a tree prints and
 * written in large pieces: a write per line or per run cost as much as
 * printing the line. Outside a tree print each line is written when it
 * ends, so a caller that prints lines itself sees them in the stream at
 * once. */
struct pending_output {
  char bytes[32 << 10];
  size_t count = 0;
  _outstream* stream = nullptr;
  int holds = 0;
};
pending_output pending;

void drainOutput() {
  if (pending.count > 0) OutputStreamWrite(pending.stream, pending.bytes, (DWORD)pending.count);
  pending.count = 0;
}

/* Room for n more bytes (n at most the buffer's size) for the stream. */
char* roomFor(_outstream* stream, size_t n) {
  if (pending.stream != stream) {
    drainOutput();
    pending.stream = stream;
  }
  if (pending.count + n > sizeof pending.bytes) drainOutput();
  return pending.bytes + pending.count;
}

/* The end of a line's bytes: out now unless a tree print holds them. */
void lineWritten() {
  if (pending.holds == 0) drainOutput();
}

void putByte(_outstream* stream, char b) {
  *roomFor(stream, 1) = b;
  ++pending.count;
}

void putBlanks(_outstream* stream, unsigned n) {
  while (n > 0) {
    const size_t k = n < 256 ? n : 256;
    memset(roomFor(stream, k), ' ', k);
    pending.count += k;
    n -= (unsigned)k;
  }
}

/* The code points as outc writes them to a stream that takes runs: ASCII as
 * it is, the rest in UTF-8 or as its low byte. */
char* encodeChars(char* p, const unsigned* chars, int count, bool utf8) {
  for (int i = 0; i < count; ++i) {
    // Eight ASCII characters at once while they come.
    while (i + 8 <= count) {
      unsigned any = 0;
      for (int k = 0; k < 8; ++k) any |= chars[i + k];
      if (any >= 0x80) break;
      for (int k = 0; k < 8; ++k) p[k] = (char)chars[i + k];
      p += 8;
      i += 8;
    }
    if (i == count) break;
    const unsigned c = chars[i];
    if (c < 0x80) {
      *p++ = (char)c;
    } else if (utf8) {
      p = PutUTF8(p, c);
    } else {
      *p++ = (char)(c & 0xFF);
    }
  }
  return p;
}

/* The code points into the collected bytes, a piece at a time. */
void putChars(_outstream* stream, const unsigned* chars, int count) {
  const bool utf8 = stream->encoding == ENC_UTF8;
  while (count > 0) {
    const int piece = count < 1024 ? count : 1024;
    char* out = roomFor(stream, (size_t)piece * 4);
    pending.count += (size_t)(encodeChars(out, chars, piece, utf8) - out);
    chars += piece;
    count -= piece;
  }
}

/* Bytes written straight to the stream go after those collected. */
void outcDirect(unsigned c, _outstream* stream) {
  if (pending.count > 0) drainOutput();
  outc(c, stream);
}

void writeIndent(_outstream* stream, unsigned indent) {
  if (!takesRuns(stream)) {
    for (unsigned i = 0; i < indent; ++i) outcDirect(' ', stream);
    return;
  }
  putBlanks(stream, indent);
}

/* Moves the rest of the line after the wrap point to its start, dropping
 * one space there. */
void keepRest() {
  int from = wraphere;
  if (from < linelen && linebuf[from] == ' ') ++from;
  if (from < linelen) {
    memmove(linebuf, linebuf + from, (size_t)(linelen - from) * sizeof(unsigned));
    linelen -= from;
  } else {
    linelen = 0;
  }
  wraphere = 0;
}

/* The line's first count characters, then tail (ASCII). */
void writeChars(_outstream* stream, int count, const char* tail) {
  if (!takesRuns(stream)) {
    for (int i = 0; i < count; ++i) outcDirect(linebuf[i], stream);
    for (; *tail != '\0'; ++tail) outcDirect((unsigned char)*tail, stream);
    return;
  }
  putChars(stream, linebuf, count);
  for (; *tail != '\0'; ++tail) putByte(stream, *tail);
  lineWritten();
}

void WrapLine(_outstream* stream, unsigned indent) {
  if (wraphere == 0) return;
  writeIndent(stream, indent);
  writeChars(stream, wraphere, InString ? " \\\n" : "\n");
  keepRest();
}

void WrapAttrVal(_outstream* stream, unsigned indent, int in_string) {
  if (wraphere == 0) return;
  writeIndent(stream, indent);
  writeChars(stream, wraphere, in_string ? "\\ \n" : " \n");
  keepRest();
}

/* The line, indented, and the line end. */
void writeLine(_outstream* stream, unsigned indent) {
  if (indent + (unsigned)linelen >= (unsigned)wraplen) WrapLine(stream, indent);
  const bool indented = !InAttVal || IndentAttributes;
  if (takesRuns(stream) && indent <= 1024 && linelen <= 1024) {
    // The common line in one piece: its indent, characters and end.
    char* const out = roomFor(stream, indent + (size_t)linelen * 4 + 1);
    char* p = out;
    if (indented) {
      memset(p, ' ', indent);
      p += indent;
    }
    p = encodeChars(p, linebuf, linelen, stream->encoding == ENC_UTF8);
    *p++ = '\n';
    pending.count += (size_t)(p - out);
    lineWritten();
    return;
  }
  if (indented) writeIndent(stream, indent);
  writeChars(stream, linelen, "\n");
}

/* A tag or attribute name into the line, its case folded as FoldCase
 * folds it. */
void addFolded(const char* name, int to_upper) {
  const size_t n = strlen(name);
  // The letters to fold: none in XML, else the lower or the upper ones.
  const unsigned from = XmlTags ? 0x100u : (to_upper ? 'a' : 'A');
  if ((size_t)linelen + n + 1 < (size_t)lbufsize) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned c = (unsigned char)name[i];
      linebuf[linelen + (int)i] = c - from < 26u ? c ^ 0x20u : c;
    }
    linelen += (int)n;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const unsigned c = (unsigned char)name[i];
    pprint::AddChar(c - from < 26u ? c ^ 0x20u : c);
  }
}

bool fits(unsigned indent) { return indent + (unsigned)linelen < (unsigned)wraplen; }

void addEntity(const char* format, unsigned c) {
  char text[32];
  snprintf(text, sizeof text, format, c);
  pprint::AddString(text);
}

void addNamedOrNumeric(unsigned c) {
  const char* name = NumEntities ? nullptr : EntityName((int)c);
  if (name != nullptr) {
    char text[64];
    snprintf(text, sizeof text, "&%s;", name);
    pprint::AddString(text);
  } else {
    addEntity("&#%u;", c);
  }
}

/* Finds the character at text[i] (below end): its code point, and the
 * bytes after the first that it took. */
unsigned charAt(const _lexer* lexer, const char* text, size_t i, size_t end, int* extra) {
  unsigned c = (unsigned char)text[i];
  *extra = 0;
  if (c >= 128 && decodesUTF8(lexer))
    *extra = GetUTF8((const unsigned char*)text + i, (const unsigned char*)text + end, &c);
  return c;
}

int AfterSpace(_lexer* lexer, _node* node) {
  while (node != nullptr && node->tag != nullptr && (node->tag->model & model_inline)) {
    _node* prev = node->prev;
    if (prev != nullptr) {
      if (prev->type == type_text && prev->end > prev->start && lexer != nullptr && lexer->text != nullptr) {
        unsigned char c = (unsigned char)lexer->text[prev->end - 1];
        return c == '\n' || c == ' ' || c == 0xA0;
      }
      return 0;
    }
    node = node->parent;
  }
  return 1;
}

void PPrintAttrValue(_outstream* stream, unsigned indent, _lexer* lexer, const char* value, int delim,
                     int wrappable) {
  unsigned mode = print_attr_value | (wrappable ? 0u : (unsigned)print_pre);
  if (value[0] == '<' && (value[1] == '%' || value[1] == '@' || strncmp(value, "<?php", 5) == 0)) mode |= print_raw;
  if (delim == 0) delim = '"';
  pprint::AddChar('=');
  if (!XmlOut) {
    if (fits(indent)) {
      wraphere = linelen;
    } else {
      PCondFlushLine(stream, indent);
    }
  }
  pprint::AddChar((unsigned)delim);
  int was_in_string = 0;
  const size_t length = strlen(value);
  for (size_t i = 0; i < length; ++i) {
    int extra;
    unsigned c = charAt(lexer, value, i, length, &extra);
    i += (size_t)extra;
    if (wrappable && c == ' ' && fits(indent)) {
      wraphere = linelen;
      was_in_string = InString;
    }
    if (wrappable && wraphere > 0 && !fits(indent)) WrapAttrVal(stream, indent, was_in_string);
    if (c == (unsigned)delim) {
      pprint::AddString(c == '"' ? "&quot;" : "&#39;");
      continue;
    }
    if (c == '"' || c == '\'') {
      if (QuoteMarks) {
        pprint::AddString(c == '"' ? "&quot;" : "&#39;");
      } else {
        pprint::AddChar(c);
      }
      InString = !InString;
      continue;
    }
    if (c == '\n') {
      PFlushLine(stream, indent);
      continue;
    }
    PPrintChar(lexer, c, mode);
  }
  pprint::AddChar((unsigned)delim);
  InString = 0;
}

void PPrintAttribute(_outstream* stream, unsigned indent, _lexer* lexer, _node* node, _attval* attr) {
  if (IndentAttributes) {
    PFlushLine(stream, indent);
    indent += (unsigned)spaces;
  }
  int wrappable = 0;
  if (!XmlTags && !XmlOut && attr->definition != nullptr) {
    if (IsScript(attr->name)) {
      wrappable = WrapScriptlets;
    } else if (!attr->definition->nowrap && WrapAttVals) {
      wrappable = 1;
    }
  }
  if (fits(indent)) {
    wraphere = linelen;
  } else {
    PCondFlushLine(stream, indent);
  }
  pprint::AddChar(' ');
  addFolded(attr->name, UpperCaseAttrs);
  if (attr->value == nullptr) {
    if (XmlTags || XmlOut) {
      PPrintAttrValue(stream, indent, lexer, attr->name, attr->quote, 1);
    } else if (!IsBoolAttribute(attr) && !IsNewNode(node)) {
      PPrintAttrValue(stream, indent, lexer, "", attr->quote, 1);
    }
    return;
  }
  PPrintAttrValue(stream, indent, lexer, attr->value, attr->quote, wrappable);
}

void printBlockText(_outstream* stream, unsigned indent, _lexer* lexer, _node* node, const char* open,
                    const char* close, bool wrapped, unsigned mode) {
  const int saved = wraplen;
  if (!wrapped) wraplen = 0xFFFFFF;
  pprint::AddString(open);
  PPrintText(stream, mode, indent, lexer, node->start, node->end);
  pprint::AddString(close);
  wraplen = saved;
}

/* The tokenizer keeps attributes in reverse order: they print from the
 * list's end, without recursion however long the list. */
void PPrintAttrs(_outstream* stream, unsigned indent, _lexer* lexer, _node* node) {
  std::vector<_attval*> list;
  for (_attval* a = node->attributes; a != nullptr; a = a->next) list.push_back(a);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    _attval* a = *it;
    if (a->name != nullptr) {
      PPrintAttribute(stream, indent, lexer, node, a);
    } else if (a->asp_node != nullptr || a->php_node != nullptr) {
      pprint::AddChar(' ');
      pprint::PPrintSpecial(stream, indent, lexer, a->asp_node != nullptr ? a->asp_node : a->php_node);
    }
  }
  if (XmlOut && XmlSpace && XMLPreserveWhiteSpace(node) && GetAttrByName(node, "xml:space") == nullptr)
    pprint::AddString(" xml:space=\"preserve\"");
}

/* The text of a style or script element as it stands, but for an end tag
 * of the element inside it (a comment may hold one), written "<\/" so that
 * a reader does not end the element there. In a script every "</" before a
 * letter is written so: an HTML 4 reader ends the script at any end tag,
 * and the script reads "<\/" as "</". */
void printRawContent(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* text,
                     _node* element) {
  const char* name = element->name;
  if (lexer == nullptr || lexer->text == nullptr || name == nullptr) return;
  const uint32_t end = text->end < lexer->text_size ? text->end : lexer->text_size;
  const size_t n = strlen(name);
  const bool anyEndTag = pprint::Has(element, tag_script) && IsJavaScript(element);
  uint32_t from = text->start;
  for (uint32_t i = text->start; i + 2 < end; ++i) {
    if (lexer->text[i] != '<' || lexer->text[i + 1] != '/') continue;
    const bool own = i + 2 + n <= end && strncasecmp(lexer->text + i + 2, name, n) == 0;
    if (!own && !(anyEndTag && IsLetter((unsigned char)lexer->text[i + 2]))) continue;
    PPrintText(stream, mode, indent, lexer, from, i + 1);
    pprint::AddChar('\\');
    from = i + 1;
  }
  PPrintText(stream, mode, indent, lexer, from, end);
}

void printXML(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  using namespace pprint;
  if (node == nullptr) return;
  switch (node->type) {
    case type_text:
      PPrintText(stream, mode, indent, lexer, node->start, node->end);
      return;
    case type_comment:
      PCondFlushLine(stream, indent);
      PPrintComment(stream, 0, lexer, node);
      PCondFlushLine(stream, 0);
      return;
    case type_root:
      for (_node* c = node->first_child; c != nullptr; c = c->next) printXML(stream, mode, indent, lexer, c);
      return;
    case type_start:
    case type_startend:
      break;
    default:
      PPrintSpecial(stream, indent, lexer, node);
      return;
  }
  if ((ModelOf(node) & model_empty) || node->type == type_startend) {
    PCondFlushLine(stream, indent);
    PPrintTag(lexer, stream, mode, indent, node);
    PFlushLine(stream, indent);
    if (node->next != nullptr) PFlushLine(stream, indent);
    return;
  }
  bool mixed = false;
  for (_node* c = node->first_child; c != nullptr && !mixed; c = c->next) mixed = c->type == type_text;
  PCondFlushLine(stream, indent);
  unsigned cindent;
  if (XMLPreserveWhiteSpace(node)) {
    indent = 0;
    cindent = 0;
    mixed = false;
  } else {
    cindent = mixed ? indent : indent + (unsigned)spaces;
  }
  PPrintTag(lexer, stream, mode, indent, node);
  if (!mixed) PFlushLine(stream, indent);
  if (Has(node, tag_body)) PPrintAfterBody(stream, lexer);
  // In HTML the content of style and script is raw text: a reader takes
  // "&gt;" there as it stands, so it is written as it stands (the parse
  // ended the element at its end tag, so no end tag can be inside it). In
  // XHTML it stays escaped, as XML needs.
  // Neither is wrapped: a line end put into a script can change its meaning.
  const bool scriptLike = Has(node, tag_style) || Has(node, tag_script);
  const bool rawText = scriptLike && !XmlOut && !xHTML;
  for (_node* c = node->first_child; c != nullptr; c = c->next) {
    if (rawText && c->type == type_text)
      printRawContent(stream, mode | print_pre | print_raw, cindent, lexer, c, node);
    else
      printXML(stream, scriptLike && c->type == type_text ? mode | print_pre : mode, cindent, lexer, c);
  }
  if (!mixed) PCondFlushLine(stream, cindent);
  PPrintEndTag(stream, mode, indent, node);
  PCondFlushLine(stream, indent);
  if (node->next != nullptr) PFlushLine(stream, indent);
}

}  // namespace

/* ---- Shared with the HTML printer ---- */

namespace pprint {

OutputHold::OutputHold() { ++pending.holds; }

OutputHold::~OutputHold() {
  if (--pending.holds == 0) drainOutput();
}

void AddChar(unsigned c) {
  AddC(c, linelen);
  if (linelen + 1 < lbufsize) ++linelen;
}

void AddString(const char* text) {
  for (; *text != '\0'; ++text) AddChar((unsigned char)*text);
}

void WrapPoint(unsigned indent) {
  if (fits(indent)) wraphere = linelen;
}

int LineLength() { return linelen; }

void PPrintTag(_lexer* lexer, _outstream* stream, unsigned mode, unsigned indent, _node* node) {
  AddChar('<');
  if (node->type == type_end) AddChar('/');
  addFolded(node->name != nullptr ? node->name : "", UpperCaseTags);
  PPrintAttrs(stream, indent, lexer, node);
  const unsigned model = ModelOf(node);
  if ((XmlOut || (lexer != nullptr && lexer->has_xmlns)) &&
      (node->type == type_startend || (model & model_empty))) {
    AddChar(' ');
    AddChar('/');
  }
  AddChar('>');
  if (node->type == type_startend || (mode & print_pre)) return;
  if (!fits(indent)) {
    WrapLine(stream, indent);
    if (!fits(indent)) PCondFlushLine(stream, indent);
  } else if (AfterSpace(lexer, node) && !(mode & print_nowrap) &&
             (!(model & model_inline) || Has(node, tag_br) ||
              ((model & model_empty) && node->next == nullptr && Has(node->parent, tag_a)))) {
    wraphere = linelen;
  }
}

void PPrintEndTag(_outstream* /*stream*/, unsigned /*mode*/, unsigned /*indent*/, _node* node) {
  AddString("</");
  addFolded(node->name != nullptr ? node->name : "", UpperCaseTags);
  AddChar('>');
}

void PPrintComment(_outstream* stream, unsigned indent, _lexer* lexer, _node* node) {
  WrapPoint(indent);
  AddString("<!--");
  PPrintText(stream, print_comment, indent, lexer, node->start, node->end);
  AddChar('>');
  if (node->line_break_after) PFlushLine(stream, indent);
}

bool PPrintSpecial(_outstream* stream, unsigned indent, _lexer* lexer, _node* node) {
  if (node == nullptr) return false;
  switch (node->type) {
    case type_doctype: {
      const int saved = QuoteMarks;
      QuoteMarks = 0;
      WrapPoint(indent);
      PCondFlushLine(stream, indent);
      AddString("<!DOCTYPE ");
      WrapPoint(indent);
      PPrintText(stream, 0, indent, lexer, node->start, node->end);
      if (linelen < wraplen) wraphere = linelen;
      AddChar('>');
      QuoteMarks = saved;
      PCondFlushLine(stream, indent);
      return true;
    }
    case type_pi: {
      WrapPoint(indent);
      AddString("<?");
      PPrintText(stream, print_raw, indent, lexer, node->start, node->end);
      if (node->end <= node->start || lexer == nullptr || lexer->text[node->end - 1] != '?') AddChar('?');
      AddChar('>');
      PCondFlushLine(stream, indent);
      return true;
    }
    case type_cdata:
      PCondFlushLine(stream, indent);
      printBlockText(stream, indent, lexer, node, "<![CDATA[", "]]>", false, print_comment);
      PCondFlushLine(stream, indent);
      return true;
    case type_section:
      printBlockText(stream, indent, lexer, node, "<![", "]>", WrapSection,
                     WrapSection ? print_raw : print_comment);
      return true;
    case type_php:
      printBlockText(stream, indent, lexer, node, "<?", "?>", WrapPhp, WrapPhp ? print_raw : print_comment);
      return true;
    case type_jste:
      printBlockText(stream, indent, lexer, node, "<#", "#>", WrapAsp, WrapJste ? print_raw : print_comment);
      return true;
    case type_asp:
      printBlockText(stream, indent, lexer, node, "<%", "%>", WrapAsp && WrapJste,
                     WrapAsp ? print_raw : print_comment);
      return true;
    default:
      return false;
  }
}

void PPrintAfterBody(_outstream* stream, _lexer* lexer) {
  char* text = stream->after_body;
  if (text == nullptr || text[0] == '\0') return;
  const size_t length = strlen(text);
  for (size_t i = 0; i < length; ++i) {
    unsigned c = (unsigned char)text[i];
    if (c >= 128) i += (size_t)GetUTF8((const unsigned char*)text + i, (const unsigned char*)text + length, &c);
    if (c == '\n') {
      PFlushLine(stream, 0);
      continue;
    }
    PPrintChar(lexer, c, print_raw);
  }
  // The text stands on lines of its own.
  PCondFlushLine(stream, 0);
  text[0] = '\0';
  stream->after_body = nullptr;
}

}  // namespace pprint

/* ---- Lines ---- */

void PFlushLine(_outstream* stream, unsigned indent) {
  if (linelen > 0) {
    writeLine(stream, indent);
  } else if (takesRuns(stream)) {
    putByte(stream, '\n');
    lineWritten();
  } else {
    outcDirect('\n', stream);
  }
  linelen = 0;
  wraphere = 0;
  InAttVal = 0;
}

void PCondFlushLine(_outstream* stream, unsigned indent) {
  if (linelen == 0) return;
  writeLine(stream, indent);
  linelen = 0;
  wraphere = 0;
  InAttVal = 0;
}

void FreePrintBuf() {
  MemFree(linebuf);
  linebuf = nullptr;
  lbufsize = 0;
  linelen = 0;
  wraphere = 0;
}

/* ---- Characters ---- */

void PPrintChar(_lexer* lexer, unsigned c, unsigned mode) {
  using pprint::AddChar;
  using pprint::AddString;
  // Printable ASCII but the blank and the five that may be escaped goes
  // into the line as it is, in every mode and encoding.
  if (c > ' ' && c < 0x7F && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'') return AddChar(c);
  if (c == ' ' && !(mode & (print_pre | print_comment | print_attr_value))) {
    if (mode & print_nowrap) {
      AddString(NumEntities || XmlTags ? "&#160;" : "&nbsp;");
      return;
    }
    wraphere = linelen;
  }
  if (mode & print_comment) {
    AddChar(c);
    return;
  }
  if (!(mode & print_raw)) {
    if (c == '<') return AddString("&lt;");
    if (c == '>') return AddString("&gt;");
    if (c == '&' && QuoteAmpersand) return AddString("&amp;");
    if (c == '"' && QuoteMarks) return AddString("&quot;");
    if (c == '\'' && QuoteMarks) return AddString("&#39;");
    if (c == 0xA0 && CharEncoding != ENC_RAW) {
      if (QuoteNbsp) return AddString(NumEntities ? "&#160;" : "&nbsp;");
      return AddChar(c);
    }
  }
  if (CharEncoding == ENC_RAW || CharEncoding == ENC_ISO2022) return AddChar(c);
  if (c == 0xA0) {
    const int parsed = lexer != nullptr ? lexer->encoding : CharEncoding;
    if (parsed == ENC_RAW || parsed == ENC_ASCII || parsed == ENC_LATIN1) return AddChar(' ');
  }
  if (MakeClean) {
    if (c == 0x2013 || c == 0x2014) {
      c = '-';
    } else if (c == 0x2018 || c == 0x2019 || c == 0x201A) {
      c = '\'';
    } else if (c == 0x201C || c == 0x201D || c == 0x201E) {
      c = '"';
    }
  }
  switch (CharEncoding) {
    case ENC_LATIN1:
      if (c > 255) return addNamedOrNumeric(c);
      if (c >= 127 && c <= 159) return addEntity("&#%u;", c);
      return AddChar(c);
    case ENC_ASCII:
    case ENC_MAC:
      if (XmlTags) {
        if (CharEncoding == ENC_ASCII && c > 127) return addEntity("&#%u;", c);
        return AddChar(c);
      }
      if (c == '\t' || (c >= 32 && c <= 126)) return AddChar(c);
      return addNamedOrNumeric(c);
    default:
      return AddChar(c);
  }
}

namespace {

/* The bytes PPrintChar adds to the line as they are in every mode but a
 * blank's, which the caller looks at: printable ASCII but the five that may
 * be escaped. */
struct plain_table {
  bool is[256] = {};
  constexpr plain_table() {
    for (unsigned c = ' '; c < 0x7F; ++c) is[c] = c != '<' && c != '>' && c != '&' && c != '"' && c != '\'';
  }
  bool operator[](unsigned char c) const { return is[c]; }
};
constexpr plain_table plainText;

/* The line length below which a character still fits and the buffer
 * holds one more. */
int runBound(unsigned indent) {
  const unsigned fitting = indent < (unsigned)wraplen ? (unsigned)wraplen - indent : 0;
  const unsigned room = lbufsize > 0 ? (unsigned)lbufsize - 1 : 0;
  return (int)(fitting < room ? fitting : room);
}

}  // namespace

void PPrintText(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, uint32_t start, uint32_t end) {
  if (lexer == nullptr || lexer->text == nullptr) return;
  if (end > lexer->text_size) end = lexer->text_size;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(lexer->text);
  // A blank is a wrap point and itself where PPrintChar makes it so.
  const bool plainBlank = !(mode & (print_pre | print_comment | print_attr_value | print_nowrap));
  const bool keptBlank = !(mode & print_nowrap) || (mode & (print_pre | print_comment | print_attr_value));
  for (uint32_t i = start; i < end; ++i) {
    if (!fits(indent)) WrapLine(stream, indent);
    // A run of the characters PPrintChar adds as they are goes straight
    // into the line while it fits and the buffer holds it.
    int bound = runBound(indent);
    while (linelen < bound && plainText[text[i]]) {
      const unsigned c = text[i];
      if (c == ' ') {
        if (!keptBlank) break;
        if (plainBlank) wraphere = linelen;
      }
      linebuf[linelen++] = c;
      if (++i == end) return;
      if (linelen < bound) continue;
      if (!fits(indent)) {
        WrapLine(stream, indent);
        bound = runBound(indent);
      }
    }
    int extra;
    unsigned c = charAt(lexer, lexer->text, i, end, &extra);
    i += (uint32_t)extra;
    if (c == '\n') {
      PFlushLine(stream, indent);
      continue;
    }
    PPrintChar(lexer, c, mode);
  }
}

/* ---- The XML-style printer ---- */

void PPrintXMLTree(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  if (stream == nullptr) return;
  // The printer's state is the process's: one run at a time, with the
  // switches of the load that made the tree.
  MarkweavePrintRun run(lexer);
  pprint::OutputHold hold;
  printXML(stream, mode, indent, lexer, node);
  PCondFlushLine(stream, indent);
}
