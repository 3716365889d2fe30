/*
 * The tokenizer's pieces that stand alone: character references, token
 * constructors, and the small tests the tag reader needs.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/session/record_chain.h"
#include "html/cleaner/markweave.h"
#include "platform/nls.h"

namespace {

/* The LMBCS character set the raw translation reads from. */
constexpr WORD kRawEntityCharset = 171;

/* Appends a code as LMBCS bytes on a raw stream. The platform translates
 * UTF-16LE; a code beyond the first plane goes in as a surrogate pair. A
 * failed translation leaves "?" rather than a low byte that may be markup. */
void addRawCode(_lexer* lexer, unsigned code) {
  BYTE source[8] = {0};
  WORD length = 2;
  if (code > 0xFFFF) {
    const unsigned v = code - 0x10000;
    const unsigned high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
    source[0] = (BYTE)(high & 0xFF);
    source[1] = (BYTE)(high >> 8);
    source[2] = (BYTE)(low & 0xFF);
    source[3] = (BYTE)(low >> 8);
    length = 4;
  } else {
    source[0] = (BYTE)(code & 0xFF);
    source[1] = (BYTE)(code >> 8);
  }
  NLS_PINFO info = 0;
  BYTE out[6];
  WORD written = sizeof out;
  bool done = false;
  if (NLS_load_charset(kRawEntityCharset, &info) == NLS_SUCCESS) {
    done = NLS_translate(source, length, out, &written, NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS, info) ==
               NLS_SUCCESS &&
           written > 0 && written <= sizeof out;
    NLS_unload_charset(info);
  }
  if (!done) {
    AddByte(lexer, '?');
    return;
  }
  for (WORD i = 0; i < written; ++i) AddByte(lexer, out[i]);
}

int streamEncoding(_lexer* lexer) {
  return lexer->in_stream != nullptr ? lexer->in_stream->encoding : lexer->encoding;
}

/* The length of the longest name that begins name[0..length) and that a
 * browser reads without its ";" (the Latin-1 names and quot, amp, lt, gt),
 * its code in *code; 0 when none does. */
uint32_t legacyNameLength(const char* name, uint32_t length, int* code) {
  if (length > 0 && name[0] == '#') return 0;
  for (uint32_t n = length > 6 ? 6 : length; n >= 2; --n) {
    std::string reference = "&" + std::string(name, n);
    const int found = EntityCode(reference.c_str());
    const bool latin1 = found >= 160 && found <= 255;
    const bool markup = found == '"' || found == '&' || found == '<' || found == '>';
    const bool nbsp = reference == "&nbsp"; /* read as a plain space here */
    if (latin1 || markup || nbsp) {
      *code = found;
      return n;
    }
  }
  return 0;
}

}  // namespace

/* ---- Character references ---- */

void ParseEntity(_lexer* lexer, int mode, bool in_text) {
  _instream* in = lexer->in_stream;
  if (in == nullptr || lexer->text_size == 0) return;
  const uint32_t start = lexer->text_size - 1; /* the "&" */
  bool first = true, semicolon = false;
  int ended_by = -1;
  if (ReadsPlainBytes(in)) {
    // The name's characters at once; the one that ends it is read below.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(in->text);
    const uint32_t room = lexer->text_capacity - lexer->text_size - 1;
    const uint32_t end = in->length - in->position < room ? in->length : in->position + room;
    uint32_t at = in->position;
    if (at < end && text[at] == '#') ++at;
    while (at < end && IsNamechar(text[at])) ++at;
    const uint32_t n = at - in->position;
    if (n > 0) {
      memcpy(lexer->text + lexer->text_size, text + in->position, n);
      lexer->text_size += n;
      lexer->text[lexer->text_size] = '\0';
      SkipPlainBytes(in, at);
      first = false;
    }
  }
  for (;;) {
    const int c = ReadChar(in);
    if (c < 0) break;
    if (c == ';') {
      semicolon = true;
      break;
    }
    if ((first && c == '#') || IsNamechar(c)) {
      if (!AddCharToLexer(lexer, (unsigned)c)) break;
      first = false;
      continue;
    }
    ended_by = c;
    UngetChar(c, in);
    break;
  }
  // In a value, a name without ";" before "=" is text, as a browser reads
  // a query such as "?a=1&copy=2".
  if (!in_text && !semicolon && ended_by == '=' && lexer->text[start + 1] != '#') return;
  int code = EntityCode(lexer->text + start);
  // A browser reads the longest legacy name that begins an unknown one in
  // text ("&lthe" is "<he", "&copyright" is "(c)right"); the rest stays text.
  std::string rest;
  if (code <= 0 && !semicolon && in_text) {
    const uint32_t legacy = legacyNameLength(lexer->text + start + 1, lexer->text_size - start - 1, &code);
    if (legacy > 0) {
      rest.assign(lexer->text + start + 1 + legacy, lexer->text_size - start - 1 - legacy);
      lexer->text_size = start + 1 + legacy;
      lexer->text[lexer->text_size] = '\0';
    }
  }
  if (code == 32) in->space_entity_seen = 1;
  if (code <= 0) {
    if (lexer->text_size > start + 1) ReportEntityError(lexer, 2, lexer->text + start, code);
    else ReportEntityError(lexer, 3, lexer->text + start, code);
    if (semicolon) AddCharToLexer(lexer, ';');
    return;
  }
  if (!semicolon) ReportEntityError(lexer, 1, lexer->text + start, code);
  lexer->text_size = start;
  lexer->text[start] = '\0';
  const int encoding = streamEncoding(lexer);
  if (code == 32) {
    AddCharToLexer(lexer, ' ');
  } else if (code == 160) {
    const bool narrow = encoding == ENC_RAW || encoding == ENC_ASCII || encoding == ENC_LATIN1;
    if (mode == mode_pre || narrow) {
      if (!lexer->after_white || mode == mode_pre) AddCharToLexer(lexer, ' ');
    } else {
      AddCharToLexer(lexer, 160);
    }
  } else if (encoding == ENC_RAW) {
    addRawCode(lexer, (unsigned)code);
  } else {
    AddCharToLexer(lexer, (unsigned)code);
  }
  if (code == '&' && !QuoteAmpersand) AddStringLiteral(lexer, "amp;");
  for (char c : rest) AddCharToLexer(lexer, (unsigned char)c);
}

/* ---- Token constructors ---- */

static _node* spanToken(_lexer* lexer, unsigned type) {
  _node* node = NewNode();
  if (node == nullptr) return nullptr;
  node->type = type;
  node->start = lexer->token_start;
  node->end = lexer->token_end;
  return node;
}

_node* TextToken(_lexer* lexer) { return spanToken(lexer, type_text); }
_node* CommentToken(_lexer* lexer) { return spanToken(lexer, type_comment); }
_node* DocTypeToken(_lexer* lexer) { return spanToken(lexer, type_doctype); }
_node* PIToken(_lexer* lexer) { return spanToken(lexer, type_pi); }
_node* CDATAToken(_lexer* lexer) { return spanToken(lexer, type_cdata); }
_node* SectionToken(_lexer* lexer) { return spanToken(lexer, type_section); }
_node* AspToken(_lexer* lexer) { return spanToken(lexer, type_asp); }
_node* JsteToken(_lexer* lexer) { return spanToken(lexer, type_jste); }
_node* PhpToken(_lexer* lexer) { return spanToken(lexer, type_php); }

_node* TagToken(_lexer* lexer, unsigned type) {
  _node* node = NewNode();
  if (node == nullptr) return nullptr;
  node->type = type;
  const uint32_t begin = lexer->token_start;
  const uint32_t end = lexer->token_end > begin && lexer->text != nullptr ? lexer->token_end : begin;
  node->start = begin;
  node->end = begin;
  const bool tagged = type == type_start || type == type_end || type == type_startend;
  // A known tag's name is not copied: the name read ends the buffer, so it
  // is looked up where it stands.
  if (tagged && !XmlTags && lexer->text != nullptr && end == lexer->text_size) {
    if (_tagdef* tag = LookupTagOfLength(lexer->text + begin, end - begin)) {
      node->tag = tag;
      node->name = tag->name;
      node->shares_tag_name = 1;
      return node;
    }
  }
  node->name = wstrndup(lexer->text != nullptr ? lexer->text + begin : "", (int)(end - begin));
  if (tagged) FindTag(node);
  return node;
}

_node* InferredTag(_lexer* lexer, const char* name) {
  _node* node = NewNode();
  if (node == nullptr) return nullptr;
  node->type = type_start;
  node->implicit = 1;
  node->name = wstrdup(name);
  node->start = lexer->token_start;
  node->end = lexer->token_end;
  FindTag(node);
  return node;
}

/* ---- Small tests ---- */

int IsValidAttrName(const char* text) {
  if (text == nullptr || !IsLetter((unsigned char)text[0])) return 0;
  for (const char* p = text + 1; *p != '\0'; ++p) {
    if (!IsNamechar((unsigned char)*p)) return 0;
  }
  return 1;
}

int IsJavaScript(_node* node) {
  if (node->attributes == nullptr) return 1;
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr || a->value == nullptr) continue;
    if ((wstrcasecmp(a->name, "language") == 0 || wstrcasecmp(a->name, "type") == 0) &&
        wsubstr(a->value, "javascript"))
      return 1;
  }
  return 0;
}

int EndOfInput(_lexer* lexer) {
  _instream* in = lexer->in_stream;
  if (in == nullptr) return 1;
  if (in->file != nullptr) return feof(in->file);
  if (in->body != nullptr) return in->body->current_record == nullptr;
  return in->text == nullptr || in->position >= in->length;
}

/* ---- Script and style content ---- */

_node* GetCDATA(_lexer* lexer, _node* container) {
  _instream* in = lexer->in_stream;
  if (in == nullptr) return nullptr;
  lexer->token_line = in->curline;
  lexer->token_column = in->curcol;
  lexer->after_white = 0;
  lexer->token_start = lexer->token_end = lexer->text_size;
  const char* name = container->name != nullptr ? container->name : "";
  const int name_length = wstrlen(name);
  // The content is raw text, kept as it stands: it ends only at the
  // element's own end tag ("</" and the name, then white space, "/" or ">"),
  // as a browser reads it. Comments and "<!" inside are the script's or the
  // style sheet's text; an unclosed "<!--" must not swallow the page.
  bool ended = false, failed = false;
  for (;;) {
    int c = ReadChar(in);
    if (c < 0) break;
    if (c == '\r') {
      const int next = ReadChar(in);
      if (next >= 0 && next != '\n') UngetChar(next, in);
      c = '\n';
    }
    if (c != '<') {
      if (!AddCharToLexer(lexer, (unsigned)c)) {
        failed = true;
        break;
      }
      lexer->token_end = lexer->text_size;
      continue;
    }
    if (!AddCharToLexer(lexer, '<')) break;
    lexer->token_end = lexer->text_size;
    int next = ReadChar(in);
    if (next != '/') {
      if (next >= 0) UngetChar(next, in);
      continue;
    }
    const uint32_t tag_at = lexer->text_size - 1;
    if (!AddCharToLexer(lexer, '/')) break;
    lexer->token_end = lexer->text_size;
    int matched = 0;
    for (; matched < name_length; ++matched) {
      next = ReadChar(in);
      if (next < 0 || ToLower((unsigned)next) != ToLower((unsigned char)name[matched])) break;
      if (!AddCharToLexer(lexer, (unsigned)next)) {
        failed = true;
        break;
      }
      lexer->token_end = lexer->text_size;
    }
    if (failed) break;
    if (matched == name_length) {
      next = ReadChar(in);
      if (next == '>' || next == '/' || (next >= 0 && IsWhite((unsigned)next))) {
        lexer->token_end = lexer->text_size = tag_at;
        lexer->text[tag_at] = '\0';
        for (int k = next; k >= 0 && k != '>';) k = ReadChar(in);
        ended = true;
        break;
      }
    }
    // Another element's end tag is text here; a browser reads it so too.
    if (next >= 0 && IsLetter((unsigned)next)) ReportWarning(lexer, container, nullptr, 27);
    if (next >= 0) UngetChar(next, in);
  }
  if (!ended) ReportWarning(lexer, container, nullptr, 1);
  if (lexer->token_end <= lexer->token_start) return nullptr;
  _node* node = TextToken(lexer);
  if (node != nullptr) lexer->token = node;
  return node;
}
