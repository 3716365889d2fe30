/*
 * The tokenizer: reads characters from the lexer's input stream and hands
 * the tree builder one token at a time (text, tags with their attributes,
 * comments, doctypes, processing instructions, marked sections and server
 * blocks). Every character a token keeps goes to the lexer's text buffer;
 * nodes index it.
 *
 * Hostile input: every read stops at the end of the input, an element keeps
 * at most QX_CLEANER_MAX_ATTRIBUTES attributes, and after a failed
 * allocation GetToken reports the end of the input so the parse unwinds.
 */
#include <cstring>

#include "html/cleaner/markweave.h"

namespace {

constexpr int kEnd = -1; /* ReadChar's end of the input */

bool isQuote(int c) { return c == '"' || c == '\''; }

/* Sets the buffer back to size (dropping what follows). */
void truncateTo(_lexer* lexer, uint32_t size) {
  if (size > lexer->text_size) return;
  lexer->text_size = size;
  if (lexer->text != nullptr) lexer->text[size] = '\0';
}

/* Removes the last n bytes of the buffer. */
void dropLast(_lexer* lexer, uint32_t n) { truncateTo(lexer, lexer->text_size >= n ? lexer->text_size - n : 0); }

/* The span [start, text_size) equals word (length n). */
bool spanIs(_lexer* lexer, uint32_t start, const char* word, uint32_t n) {
  return lexer->text_size - start == n && lexer->text != nullptr && memcmp(lexer->text + start, word, n) == 0;
}

/* A copy of the buffer from start to its end for an attribute's name or
 * value (CopyParsedText), or NULL when empty. */
char* keepFrom(_lexer* lexer, uint32_t start, uint8_t* pooled) {
  *pooled = 0;
  if (lexer->text == nullptr || lexer->text_size <= start) return nullptr;
  return CopyParsedText(lexer->text + start, lexer->text_size - start, pooled);
}

/* ---- Runs read straight from memory ---- */

/* Runs may be taken from memory into the lexer's text. */
bool readsFromMemory(const _lexer* lexer, const _instream* in) {
  return ReadsPlainBytes(in) && lexer->text != nullptr;
}

/* Where a run read from memory may end: the input's end, or the room the
 * lexer's text has left (it keeps room for its closing NUL). */
uint32_t runLimit(const _lexer* lexer, const _instream* in) {
  const uint32_t room = lexer->text_capacity - lexer->text_size - 1;
  return in->length - in->position < room ? in->length : in->position + room;
}

/* ---- Tag names ---- */

/* Reads the rest of a tag name whose first letter ends the buffer at
 * token_start; returns the character that ended it (consumed). */
int ParseTagName(_lexer* lexer) {
  _instream* in = lexer->in_stream;
  char* first = lexer->text + lexer->token_start;
  if (!XmlTags) *first = (char)ToLower((unsigned char)*first);
  if (readsFromMemory(lexer, in)) {
    // The name's letters at once; the character that ends it is read below.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(in->text);
    const uint32_t end = runLimit(lexer, in);
    char* out = lexer->text + lexer->text_size;
    uint32_t at = in->position;
    if (XmlTags) {
      for (; at < end && IsNamechar(text[at]); ++at) *out++ = (char)text[at];
    } else {
      for (; at < end && IsNamechar(text[at]); ++at) *out++ = (char)ToLower(text[at]);
    }
    *out = '\0';
    lexer->text_size += at - in->position;
    SkipPlainBytes(in, at);
  }
  int c;
  while ((c = ReadChar(in)) != kEnd) {
    if (!IsNamechar(c)) break;
    if (!XmlTags) c = ToLower(c);
    if (!AddCharToLexer(lexer, (unsigned)c)) break;
  }
  lexer->token_end = lexer->text_size;
  return c;
}

/* ---- Server blocks inside tags ---- */

/* Reads a <% %> or <? ?> block inside a tag; the node, or NULL when it
 * holds nothing. closer is '%' or '?'. */
_node* parseServerBlock(_lexer* lexer, int closer, unsigned type) {
  _instream* in = lexer->in_stream;
  lexer->token_start = lexer->text_size;
  for (int c; (c = ReadChar(in)) != kEnd;) {
    if (!AddCharToLexer(lexer, (unsigned)c)) break;
    if (c != closer) continue;
    const int next = ReadChar(in);
    if (next == '>') {
      dropLast(lexer, 1);
      break;
    }
    if (next == kEnd) break;
    UngetChar(next, in);
  }
  lexer->token_end = lexer->text_size;
  _node* node = nullptr;
  if (lexer->token_end > lexer->token_start) node = type == type_asp ? AspToken(lexer) : PhpToken(lexer);
  lexer->token_start = lexer->token_end;
  return node;
}

/* A server instruction as an attribute value, its "<" already in the
 * buffer; the quote the value takes. */
int ParseServerInstruction(_lexer* lexer) {
  _instream* in = lexer->in_stream;
  int quote = '"';
  int c = ReadChar(in);
  if (c == kEnd) return quote;
  if (!AddCharToLexer(lexer, (unsigned)c)) return quote;
  const bool delimited = c == '%' || c == '?' || c == '@';
  while ((c = ReadChar(in)) != kEnd) {
    if (c == '>') {
      if (delimited) AddCharToLexer(lexer, (unsigned)c);
      else UngetChar(c, in);
      break;
    }
    if (!delimited && IsWhite(c)) break;
    if (!AddCharToLexer(lexer, (unsigned)c)) break;
    if (isQuote(c)) {
      const int closing = c;
      if (c == '"') quote = '\'';
      int k;
      while ((k = ReadChar(in)) != kEnd) {
        if (!AddCharToLexer(lexer, (unsigned)k)) break;
        if (k == closing) break;
      }
      if (k == kEnd) break;
    }
  }
  return quote;
}

/* ---- Attributes ---- */

/* After an attribute name's first character: the rest of the name that
 * asks nothing (printable ASCII but space, "=", "<" and ">") taken at once
 * from memory, as the name's loop would take it. */
void takeNameRun(_lexer* lexer, _instream* in) {
  if (!readsFromMemory(lexer, in)) return;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(in->text);
  const uint32_t end = runLimit(lexer, in);
  char* out = lexer->text + lexer->text_size;
  uint32_t at = in->position;
  for (; at < end; ++at) {
    const unsigned char b = text[at];
    if (b <= ' ' || b >= 128 || b == '=' || b == '<' || b == '>') break;
    *out++ = (char)(XmlTags ? b : ToLower(b));
  }
  *out = '\0';
  lexer->text_size += at - in->position;
  SkipPlainBytes(in, at);
}

/* The characters of a value that ask nothing (printable ASCII but for its
 * quote, markup, references, backslashes and, unquoted, spaces, quotes and
 * slashes) taken at once from memory, as the value's loop would take them:
 * collapsed spaces, folded case. start is where the value begins. */
void takeValueRun(_lexer* lexer, _instream* in, uint32_t start, int delimiter, bool collapse, int fold_case) {
  if (!readsFromMemory(lexer, in)) return;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(in->text);
  const uint32_t end = runLimit(lexer, in);
  char* const first = lexer->text + start;
  char* out = lexer->text + lexer->text_size;
  uint32_t at = in->position;
  for (; at < end; ++at) {
    const unsigned char b = text[at];
    if (b < ' ' || b >= 128 || b == '<' || b == '>' || b == '&' || b == '\\') break;
    if (delimiter != 0) {
      if (b == delimiter) break;
      if (b == ' ') {
        if (collapse && out > first && out[-1] == ' ') continue;
        *out++ = ' ';
        continue;
      }
    } else if (b == ' ' || isQuote(b) || b == '/') {
      break;
    }
    *out++ = (char)(fold_case ? ToLower(b) : b);
  }
  *out = '\0';
  lexer->text_size = (uint32_t)(out - lexer->text);
  SkipPlainBytes(in, at);
}

/* One attribute name, or NULL with an asp or php node or the is-empty flag
 * set, or NULL when the tag ends. */
char* ParseAttribute(_lexer* lexer, int* is_empty, _node** asp, _node** php, uint8_t* pooled) {
  _instream* in = lexer->in_stream;
  *asp = nullptr;
  *php = nullptr;
  *pooled = 0;
  int c;
  for (;;) {
    c = ReadChar(in);
    if (c == '/') {
      c = ReadChar(in);
      if (c == '>') {
        *is_empty = 1;
        return nullptr;
      }
      UngetChar(c, in);
      c = '/';
      break;
    }
    if (c == '>') return nullptr;
    if (c == '<') {
      c = ReadChar(in);
      if (c == '%') {
        *asp = parseServerBlock(lexer, '%', type_asp);
        return nullptr;
      }
      if (c == '?') {
        *php = parseServerBlock(lexer, '?', type_php);
        return nullptr;
      }
      UngetChar(c, in);
      ReportAttrError(lexer, lexer->token, nullptr, 5);
      return nullptr;
    }
    if (isQuote(c)) {
      ReportAttrError(lexer, lexer->token, nullptr, 10);
      continue;
    }
    if (c == kEnd) {
      ReportAttrError(lexer, lexer->token, nullptr, 31);
      UngetChar(c, in);
      return nullptr;
    }
    if (!IsWhite(c)) break;
  }
  const uint32_t start = lexer->text_size;
  for (;;) {
    if (c == '=' || c == '>' || c == '<' || c == kEnd) {
      UngetChar(c, in);
      break;
    }
    if (IsWhite(c)) break;
    if (!XmlTags) c = ToLower(c);
    if (!AddCharToLexer(lexer, (unsigned)c)) break;
    takeNameRun(lexer, in);
    c = ReadChar(in);
  }
  char* name = keepFrom(lexer, start, pooled);
  truncateTo(lexer, start);
  return name;
}

/* The value after an attribute name, or NULL; *quote the quote character
 * used (the double quote for unquoted values). */
char* ParseValue(_lexer* lexer, const char* name, int fold_case, int* is_empty, int* quote, uint8_t* pooled) {
  _instream* in = lexer->in_stream;
  const bool collapse = !LiteralAttribs;
  *quote = '"';
  *pooled = 0;
  int c;
  do {
    c = ReadChar(in);
  } while (c != kEnd && IsWhite(c));
  if (c != '=') {
    UngetChar(c, in);
    return nullptr;
  }
  do {
    c = ReadChar(in);
  } while (c != kEnd && IsWhite(c));
  const uint32_t start = lexer->text_size;
  if (c == '<') {
    if (AddCharToLexer(lexer, '<')) *quote = ParseServerInstruction(lexer);
    char* value = keepFrom(lexer, start, pooled);
    truncateTo(lexer, start);
    return value;
  }
  int delimiter = 0;
  if (isQuote(c)) delimiter = c;
  else UngetChar(c, in);

  int markup = 0;
  bool seen_gt = false;
  for (;;) {
    takeValueRun(lexer, in, start, delimiter, collapse, fold_case);
    c = ReadChar(in);
    if (c == kEnd) {
      ReportAttrError(lexer, lexer->token, nullptr, 31);
      UngetChar(c, in);
      break;
    }
    if (delimiter == 0) {
      if (c == '>') {
        UngetChar(c, in);
        break;
      }
      if (isQuote(c)) {
        ReportAttrError(lexer, lexer->token, nullptr, 10);
        break;
      }
      if (c == '<') ReportAttrError(lexer, lexer->token, nullptr, 5);
      if (c == '/') {
        const int next = ReadChar(in);
        if (next == '>' && !IsUrl(name)) {
          *is_empty = 1;
          UngetChar(next, in);
          break;
        }
        UngetChar(next, in);
      }
    } else {
      if (c == delimiter) break;
      if (c == '\r') {
        const int next = ReadChar(in);
        if (next != '\n') UngetChar(next, in);
        c = '\n';
      }
      if (c == '\n') continue;
      if (c == '<' || c == '>') {
        ++markup;
        if (c == '>') seen_gt = true;
      }
    }
    if (c == '&') {
      if (!AddCharToLexer(lexer, '&')) break;
      ParseEntity(lexer, mode_ignore_white, false);
      continue;
    }
    if (c == '\\') {
      const int next = ReadChar(in);
      if (next == '\n') {
        c = '\n';
      } else {
        UngetChar(next, in);
      }
    }
    if (IsWhite(c)) {
      if (delimiter == 0) break;
      if (collapse) {
        c = ' ';
        if (lexer->text_size > start && lexer->text[lexer->text_size - 1] == ' ') continue;
      }
    } else if (fold_case) {
      c = ToLower(c);
    }
    if (!AddCharToLexer(lexer, (unsigned)c)) break;
  }
  if (markup > 10 && seen_gt && collapse && !IsScript(name) &&
      !(IsUrl(name) && lexer->text_size - start >= 11 && wstrncmp(lexer->text + start, "javascript:", 11) == 0))
    ReportError(lexer, nullptr, nullptr, 11);
  char* value = nullptr;
  if (lexer->text_size > start) value = keepFrom(lexer, start, pooled);
  else if (delimiter != 0) value = CopyParsedText("", 0, pooled);
  truncateTo(lexer, start);
  if (delimiter != 0) *quote = delimiter;
  return value;
}

}  // namespace

_attval* ParseAttrs(_lexer* lexer, int* is_empty) {
  _attval* list = nullptr;
  int kept = 0;
  while (!EndOfInput(lexer) || lexer->in_stream->pushed) {
    _node *asp = nullptr, *php = nullptr;
    uint8_t name_pooled = 0, value_pooled = 0;
    char* name = ParseAttribute(lexer, is_empty, &asp, &php, &name_pooled);
    if (name == nullptr) {
      if (asp == nullptr && php == nullptr) break;
      _attval* a = kept < QX_CLEANER_MAX_ATTRIBUTES ? NewParsedAttribute() : nullptr;
      if (a == nullptr) {
        if (kept >= QX_CLEANER_MAX_ATTRIBUTES) lexer->warning_count++;
        FreeNode(asp);
        FreeNode(php);
        if (markweave_out_of_memory) break;
        continue;
      }
      a->asp_node = asp;
      a->php_node = php;
      a->quote = '"';
      a->next = list;
      list = a;
      ++kept;
      continue;
    }
    int quote = '"';
    char* value = ParseValue(lexer, name, 0, is_empty, &quote, &value_pooled);
    if (!IsValidAttrName(name)) {
      ReportAttrError(lexer, lexer->token, value, 4);
    } else if (kept >= QX_CLEANER_MAX_ATTRIBUTES) {
      /* An element keeps a bounded number: the checks walk the list. */
      lexer->warning_count++;
    } else {
      _attval* a = NewParsedAttribute();
      if (a != nullptr) {
        a->quote = quote;
        a->name = name;
        a->value = value;
        if (name_pooled) a->in_pool |= attr_pooled_name;
        if (value_pooled) a->in_pool |= attr_pooled_value;
        a->definition = FindAttribute(a);
        a->next = list;
        list = a;
        ++kept;
        continue;
      }
    }
    // Newest first, so pooled bytes go back.
    DropParsedText(value, value_pooled);
    DropParsedText(name, name_pooled);
    if (markweave_out_of_memory) break;
  }
  return list;
}

/* ---- GetToken ---- */

namespace {

/* What GetToken keeps between its steps for one call. */
struct TokenRun {
  _lexer* lexer;
  _instream* in;
  int mode;
  bool first_space_pending;
  int malformed; /* places in the current comment with "--" inside */
};

_node* finish(_lexer* lexer, _node* node) {
  lexer->token = node;
  return node;
}

/* The text gathered before markup, when there is any. */
_node* precedingText(_lexer* lexer) {
  lexer->token_end = lexer->text_size;
  if (lexer->token_end > lexer->token_start) return TextToken(lexer);
  lexer->token_start = lexer->text_size;
  return nullptr;
}

/* Consumes one line end after a start tag: CR LF, CR, LF or FF. */
void swallowLineEnd(_instream* in) {
  const int c = ReadChar(in);
  if (c == '\r') {
    const int next = ReadChar(in);
    if (next != '\n' && next != ' ') UngetChar(next, in);
  } else if (c != '\n' && c != '\f') {
    UngetChar(c, in);
  }
}

/* Skips a declaration up to and including ">"; the end stays pushed back. */
void skipDeclaration(_instream* in) {
  int c;
  while ((c = ReadChar(in)) != kEnd && c != '>') {}
  if (c == kEnd) UngetChar(c, in);
}

/* The start tag whose first letter ends the buffer. NULL when an
 * allocation failed. */
_node* readStartTag(TokenRun& run) {
  _lexer* lexer = run.lexer;
  _instream* in = run.in;
  lexer->token_start = lexer->text_size - 1;
  int c = ParseTagName(lexer);
  if (markweave_out_of_memory) return nullptr;
  _node* node = TagToken(lexer, type_start);
  if (node == nullptr) return nullptr;
  lexer->token = node; /* the reporters name it */
  if (c != '>') {
    if (c == '/') UngetChar(c, in);
    int is_empty = 0;
    node->attributes = ParseAttrs(lexer, &is_empty);
    if (is_empty) node->type = type_startend;
  }
  /* The name leaves the buffer; text of server blocks read among the
   * attributes stays, since their nodes index it. */
  bool blocks = false;
  for (_attval* a = node->attributes; a != nullptr; a = a->next) blocks = blocks || a->asp_node || a->php_node;
  if (!blocks) truncateTo(lexer, lexer->token_start);
  lexer->token_end = lexer->token_start;
  if (markweave_out_of_memory) {
    FreeNode(node);
    lexer->token = nullptr;
    return nullptr;
  }
  if (ExpectsContent(node) || node->tag == tag_br) {
    swallowLineEnd(in);
    lexer->after_white = 1;
  } else {
    lexer->after_white = 0;
  }
  lexer->state = state_content;
  if (node->tag == nullptr) {
    ReportWarning(lexer, nullptr, node, 17);
  } else {
    if (!XmlTags) {
      lexer->versions &= node->tag->versions;
      if ((node->tag == tag_nobr || node->tag == tag_wbr) && !MakeClean) ReportWarning(lexer, nullptr, node, 16);
    }
    if (node->tag->attribute_checker != nullptr) {
      CheckUniqueAttributes(lexer, node);
      node->tag->attribute_checker(lexer, node);
    } else {
      CheckAttributes(lexer, node);
    }
  }
  return node;
}

/* The end tag whose first letter ends the buffer, or NULL when the input
 * ends inside it. */
_node* readEndTag(TokenRun& run) {
  _lexer* lexer = run.lexer;
  _instream* in = run.in;
  lexer->token_start = lexer->text_size - 1;
  in->curcol += 2;
  int c = ParseTagName(lexer);
  if (markweave_out_of_memory) return nullptr;
  _node* node = TagToken(lexer, type_end);
  truncateTo(lexer, lexer->token_start);
  lexer->token_end = lexer->token_start;
  if (node == nullptr) return nullptr;
  while (c != '>' && c != kEnd) c = ReadChar(in);
  if (c == kEnd) {
    UngetChar(c, in);
    FreeNode(node);
    return nullptr;
  }
  lexer->state = state_content;
  lexer->after_white = 0;
  return node;
}

enum class Step { next, done };

/* Handles c in the comment state; a finished comment goes to *out. */
Step commentChar(TokenRun& run, int c, _node** out) {
  _lexer* lexer = run.lexer;
  _instream* in = run.in;
  if (c != '-') return Step::next;
  c = ReadChar(in);
  if (c == kEnd) {
    UngetChar(c, in);
    return Step::next;
  }
  if (!AddCharToLexer(lexer, (unsigned)c)) return Step::done;
  if (c != '-') return Step::next;
  int& malformed = run.malformed;
  for (;;) {
    c = ReadChar(in);
    if (c == kEnd) {
      UngetChar(c, in);
      return Step::next;
    }
    if (c == '>') break;
    ++malformed;
    if (FixComments) lexer->text[lexer->text_size - 2] = '=';
    if (!AddCharToLexer(lexer, (unsigned)c)) return Step::done;
    if (c == '-') continue;
    lexer->text[lexer->text_size - 2] = '=';
    return Step::next;
  }
  if (malformed > 0) ReportWarning(lexer, nullptr, nullptr, 24);
  lexer->token_end = lexer->text_size;
  lexer->state = state_content;
  lexer->after_white = 0;
  _node* node = CommentToken(lexer);
  *out = node;
  if (node == nullptr) return Step::done;
  c = ReadChar(in);
  if (c == '\n') {
    node->line_break_after = 1;
  } else if (c == '\r') {
    node->line_break_after = 1;
    c = ReadChar(in);
    if (c != '\n') UngetChar(c, in);
  } else {
    UngetChar(c, in);
  }
  return Step::done;
}

/* The bytes a plain run takes: printable ASCII other than space, "<" and "&". */
struct PlainBytes {
  bool is[256] = {};
  constexpr PlainBytes() {
    for (int b = '!'; b < 128; ++b) is[b] = b != '<' && b != '&';
  }
};
constexpr PlainBytes kPlain;

bool isPlain(unsigned char b) { return kPlain.is[b]; }

/* Puts the bytes of text in memory from the stream's position up to at
 * into the lexer's text, as the loop would one at a time, and moves the
 * stream there. */
void appendRun(_lexer* lexer, _instream* in, const unsigned char* text, uint32_t at) {
  const uint32_t n = at - in->position;
  if (n == 0) return;
  memcpy(lexer->text + lexer->text_size, text + in->position, n);
  lexer->text_size += n;
  lexer->text[lexer->text_size] = '\0';
  SkipPlainBytes(in, at);
}

/* After a plain character of text: the plain characters that follow it
 * (printable ASCII other than space, "<" and "&") taken at once from text
 * in memory, as the loop would take them one at a time, when nothing is
 * pushed back or pending and no space is owed. In mixed mode a single
 * space between plain characters goes with them: the loop would keep it
 * as one space and owe nothing after it. */
void takePlainRun(TokenRun& run) {
  _lexer* lexer = run.lexer;
  _instream* in = run.in;
  if (lexer->space_owed || !readsFromMemory(lexer, in)) return;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(in->text);
  const uint32_t end = runLimit(lexer, in);
  const bool spaces = run.mode == mode_mixed;
  uint32_t at = in->position;
  for (;;) {
    while (at < end && isPlain(text[at])) ++at;
    // The loop puts a space in twice before dropping one: room for both.
    if (!spaces || at + 1 >= end || text[at] != ' ' || !isPlain(text[at + 1])) break;
    at += 2;
    run.first_space_pending = false;
  }
  appendRun(lexer, in, text, at);
}

/* After a character of a comment: the printable ASCII characters that
 * follow it but "-" taken at once from memory, as the loop would take them
 * one at a time. Not in preformatted mode, where a space read also settles
 * the token's first space. */
void takeCommentRun(TokenRun& run) {
  _lexer* lexer = run.lexer;
  _instream* in = run.in;
  if (run.mode == mode_pre || !readsFromMemory(lexer, in)) return;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(in->text);
  const uint32_t end = runLimit(lexer, in);
  uint32_t at = in->position;
  while (at < end && text[at] >= ' ' && text[at] < 128 && text[at] != '-') ++at;
  appendRun(lexer, in, text, at);
}

/* Ends a token of the instruction, section and server states. */
_node* endBlock(_lexer* lexer, _node* (*make)(_lexer*)) {
  lexer->token_end = lexer->text_size;
  lexer->after_white = 0;
  lexer->state = state_content;
  return make(lexer);
}

}  // namespace

_node* GetToken(_lexer* lexer, int mode) {
  if (lexer->token_pushed) {
    if (lexer->token == nullptr || lexer->token->type != type_text ||
        (lexer->reopen_next == nullptr && lexer->deferred_text == nullptr)) {
      lexer->token_pushed = 0;
      return lexer->token;
    }
  }
  if (lexer->reopen_next != nullptr || lexer->deferred_text != nullptr) return InsertedToken(lexer);
  /* After a failed allocation the input ends here, so the parse unwinds. */
  if (markweave_out_of_memory || lexer->in_stream == nullptr) return finish(lexer, nullptr);

  // A title's text is mixed text in which only an end tag is markup.
  const bool rcdata = mode == mode_rcdata;
  TokenRun run{lexer, lexer->in_stream, rcdata ? mode_mixed : mode, true, 0};
  _instream* in = run.in;
  lexer->token_line = in->curline;
  lexer->token_column = in->curcol;
  lexer->after_white = 0;
  lexer->token_start = lexer->token_end = lexer->text_size;

  int c;
  while ((c = ReadChar(in)) != kEnd) {
    if (lexer->state == state_doctype) run.mode = mode_ignore_white;
    /* A line end is one line feed; taken first, so a CR LF stands for a
     * space as a lone LF does. */
    if (c == '\r') {
      const int next = ReadChar(in);
      if (next != '\n') UngetChar(next, in);
      c = '\n';
    }
    /* Spaces owed, and the spaces that white space and space references
     * stand for, go in before c. Only text takes an owed space or doubles a
     * space; elsewhere a dropped line feed still becomes one space. */
    if (run.mode != mode_ignore_white) {
      const bool text = lexer->state == state_content;
      const bool dropped_line_feed = c == '\n' && !(run.mode & 2);
      const bool space_like = (text && c == ' ') || dropped_line_feed;
      if ((text && lexer->space_owed && run.mode != mode_pre) ||
          (space_like && ((run.first_space_pending && run.mode != mode_pre) || in->space_entity_seen ||
                          (run.mode == mode_mixed && !lexer->after_white)))) {
        if (!AddByte(lexer, ' ')) break;
        lexer->after_white = 1;
        lexer->space_owed = 0;
        in->space_entity_seen = 0;
        run.first_space_pending = false;
      }
    }
    if (run.mode == mode_pre && c == ' ' && run.first_space_pending) {
      run.first_space_pending = false;
      lexer->space_owed = 0;
      in->space_entity_seen = 0;
    }
    if (c == '\n' && !(run.mode & 2)) continue;
    if (!AddCharToLexer(lexer, (unsigned)c)) break;

    switch (lexer->state) {
      case state_content: {
        const bool white = IsWhite(c);
        if (white && run.mode == mode_ignore_white && lexer->text_size == lexer->token_start + 1) {
          dropLast(lexer, 1);
          lexer->after_white = 0;
          lexer->token_line = in->curline;
          lexer->token_column = in->curcol;
          continue;
        }
        if (c == '<') {
          lexer->state = state_gt;
          continue;
        }
        if (white) {
          if (lexer->after_white) {
            if (run.mode != mode_pre && run.mode != mode_ignore_markup) dropLast(lexer, 1);
          } else {
            lexer->after_white = 1;
            if (run.mode != mode_pre && run.mode != mode_ignore_markup && c != ' ') ChangeChar(lexer, ' ');
          }
          continue;
        }
        if (c == '&' && run.mode != mode_ignore_markup) ParseEntity(lexer, run.mode, true);
        if (run.mode == mode_ignore_white) run.mode = mode_mixed;
        lexer->after_white = 0;
        takePlainRun(run);
        continue;
      }

      case state_gt: {
        // "<<": the first is text, the second may open markup.
        if (c == '<') continue;
        if (c == '/') {
          c = ReadChar(in);
          if (c == kEnd) {
            UngetChar(c, in);
            continue;
          }
          if (!AddCharToLexer(lexer, (unsigned)c)) break;
          if (IsLetter(c)) {
            dropLast(lexer, 3);
            lexer->state = state_endtag;
            lexer->token_end = lexer->text_size;
            if (lexer->token_end > lexer->token_start) {
              UngetChar(c, in);
              in->curcol -= 2;
              if (run.mode == mode_ignore_white && lexer->text[lexer->text_size - 1] == ' ') {
                dropLast(lexer, 1);
                lexer->token_end = lexer->text_size;
              }
              return finish(lexer, TextToken(lexer));
            }
            // No text before: the letter is the name's first, as if read again.
            in->curcol -= 2;
            if (!AddCharToLexer(lexer, (unsigned)c)) break;
            return finish(lexer, readEndTag(run));
          }
          lexer->after_white = 0;
          lexer->state = state_content;
          continue;
        }
        if (rcdata) {
          if (c == '&') ParseEntity(lexer, run.mode, true);
          lexer->after_white = 0;
          lexer->state = state_content;
          continue;
        }
        if (run.mode == mode_ignore_markup) {
          lexer->after_white = 0;
          lexer->state = state_content;
          continue;
        }
        if (c == '!') {
          c = ReadChar(in);
          if (c == '-') {
            c = ReadChar(in);
            if (c == '-') {
              lexer->state = state_comment;
              dropLast(lexer, 2);
              if (_node* text = precedingText(lexer)) return finish(lexer, text);
              if (markweave_out_of_memory) break;
              continue;
            }
            ReportWarning(lexer, nullptr, nullptr, 24);
          } else if (c == 'd' || c == 'D') {
            lexer->state = state_doctype;
            dropLast(lexer, 2);
            run.mode = mode_ignore_white;
            while ((c = ReadChar(in)) != kEnd && !IsWhite(c) && c != '>') {}
            while (c != kEnd && IsWhite(c)) c = ReadChar(in);
            UngetChar(c, in);
            if (_node* text = precedingText(lexer)) return finish(lexer, text);
            if (markweave_out_of_memory) break;
            continue;
          } else if (c == '[') {
            lexer->state = state_section;
            dropLast(lexer, 2);
            if (_node* text = precedingText(lexer)) return finish(lexer, text);
            if (markweave_out_of_memory) break;
            continue;
          }
          if (c == kEnd) UngetChar(c, in);
          else if (c != '>') skipDeclaration(in);
          dropLast(lexer, 2);
          lexer->state = state_content;
          continue;
        }
        if (c == '?' || c == '%' || c == '#') {
          dropLast(lexer, 2);
          lexer->state = c == '?' ? state_procinstr : (c == '%' ? state_asp : state_jste);
          if (_node* text = precedingText(lexer)) return finish(lexer, text);
          if (markweave_out_of_memory) break;
          continue;
        }
        if (IsLetter(c)) {
          dropLast(lexer, 2);
          lexer->state = state_starttag;
          lexer->token_end = lexer->text_size;
          if (lexer->token_end > lexer->token_start) {
            UngetChar(c, in);
            return finish(lexer, TextToken(lexer));
          }
          // No text before: the letter is the name's first, as if read again.
          if (!AddCharToLexer(lexer, (unsigned)c)) break;
          return finish(lexer, readStartTag(run));
        }
        // "<" that opens no markup is text, and so is what follows it.
        if (c == '&') ParseEntity(lexer, run.mode, true);
        lexer->after_white = 0;
        lexer->state = state_content;
        continue;
      }

      case state_endtag:
        return finish(lexer, readEndTag(run));

      case state_starttag:
        return finish(lexer, readStartTag(run));

      case state_comment: {
        _node* node = nullptr;
        if (commentChar(run, c, &node) == Step::done) return finish(lexer, node);
        takeCommentRun(run);
        continue;
      }

      case state_doctype: {
        if (c == '>') {
          dropLast(lexer, 1);
          lexer->token_end = lexer->text_size;
          lexer->state = state_content;
          lexer->after_white = 0;
          _node* node = DocTypeToken(lexer);
          if (node != nullptr) lexer->doctype_version = FindGivenVersion(lexer, node);
          return finish(lexer, node);
        }
        if (IsWhite(c)) {
          if (lexer->after_white) dropLast(lexer, 1);
          lexer->after_white = 1;
        } else {
          lexer->after_white = 0;
        }
        continue;
      }

      case state_procinstr: {
        if (spanIs(lexer, lexer->token_start, "php", 3)) {
          lexer->state = state_php;
          continue;
        }
        if (XmlPIs) {
          if (c != '?') continue;
          while ((c = ReadChar(in)) == '?') {
            if (!AddCharToLexer(lexer, '?')) break;
          }
          if (c == kEnd) {
            ReportWarning(lexer, nullptr, nullptr, 31);
            UngetChar(c, in);
            continue;
          }
          if (c != '>') {
            if (!AddCharToLexer(lexer, (unsigned)c)) break;
            continue;
          }
        } else if (c != '>') {
          continue;
        } else {
          dropLast(lexer, 1);
        }
        return finish(lexer, endBlock(lexer, PIToken));
      }

      case state_section: {
        if (c == '[' && spanIs(lexer, lexer->token_start, "CDATA[", 6)) {
          lexer->state = state_cdata;
          dropLast(lexer, 6);
          continue;
        }
        if (c != ']') continue;
        c = ReadChar(in);
        if (c == '>') {
          dropLast(lexer, 1);
          return finish(lexer, endBlock(lexer, SectionToken));
        }
        UngetChar(c, in);
        continue;
      }

      case state_cdata: {
        if (c != ']') continue;
        c = ReadChar(in);
        if (c == ']') {
          c = ReadChar(in);
          if (c == '>') {
            dropLast(lexer, 1);
            return finish(lexer, endBlock(lexer, CDATAToken));
          }
        }
        UngetChar(c, in);
        continue;
      }

      case state_asp:
      case state_jste:
      case state_php: {
        const int closer = lexer->state == state_asp ? '%' : (lexer->state == state_jste ? '#' : '?');
        if (c != closer) continue;
        c = ReadChar(in);
        if (c != '>') {
          UngetChar(c, in);
          continue;
        }
        dropLast(lexer, 1);
        _node* (*make)(_lexer*) =
            lexer->state == state_asp ? AspToken : (lexer->state == state_jste ? JsteToken : PhpToken);
        return finish(lexer, endBlock(lexer, make));
      }

      default:
        lexer->state = state_content;
        continue;
    }
    break; /* a failed append inside a state */
  }

  if (markweave_out_of_memory) return finish(lexer, nullptr);
  // A "<" or "</" the input ends after is text, as a browser shows it: the
  // text before it is not lost with it.
  if (lexer->state == state_gt) lexer->state = state_content;
  if (lexer->state == state_content) {
    lexer->token_end = lexer->text_size;
    if (lexer->token_end > lexer->token_start) {
      UngetChar(kEnd, in);
      if (lexer->text[lexer->text_size - 1] == ' ') {
        dropLast(lexer, 1);
        lexer->token_end = lexer->text_size;
      }
      return finish(lexer, TextToken(lexer));
    }
  } else if (lexer->state == state_comment) {
    ReportWarning(lexer, nullptr, nullptr, 24);
    lexer->token_end = lexer->text_size;
    lexer->state = state_content;
    return finish(lexer, CommentToken(lexer));
  }
  return finish(lexer, nullptr);
}
