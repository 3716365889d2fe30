/*
 * The HTML cleaner's records, switches and shared services: the parsed tree
 * and lexer state, the character streams, the heap layer, the tag,
 * attribute and entity dictionaries, and the option switches and reporters.
 *
 * Every switch, counter and dictionary here is a process global: one load
 * or print runs at a time. Trees point into the tag dictionary, so a tree
 * is used only while the dictionaries it was built with live.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/session/output_stream.h"
#include "html/cleaner/loaders.h"

struct bodycontext_info;
struct record_storage;
struct _styleprop {
  char* name;
  char* value;
  _styleprop* next;
};
/* One style rule made by the clean-up passes; newest first. */
struct _style {
  char* tag;
  char* tag_class;
  char* properties;
  _style* next;
};
struct _tagdef;
struct _attrdef;
struct _lexer;
struct _node;

/* ---- Character encodings ---- */
enum { ENC_RAW = 0, ENC_ASCII = 1, ENC_LATIN1 = 2, ENC_UTF8 = 3, ENC_ISO2022 = 4, ENC_MAC = 5 };

/* ---- Node types ---- */
enum {
  type_root = 0, type_doctype, type_comment, type_pi, type_text, type_start, type_end,
  type_startend, type_cdata, type_section, type_asp, type_jste, type_php
};

/* ---- HTML version bits ---- */
enum : unsigned {
  vers_html20 = 1, vers_html32 = 2, vers_html40_strict = 4, vers_html40_loose = 8, vers_frames = 16,
  vers_xml = 32, vers_proprietary_a = 64, vers_proprietary_b = 128, vers_proprietary_c = 256,
  vers_all = 31, vers_proprietary = 448, vers_everything = 479
};

/* ---- Content-model bits ---- */
enum : unsigned {
  model_empty = 0x1, model_html = 0x2, model_head = 0x4, model_block = 0x8, model_inline = 0x10,
  model_list = 0x20, model_deflist = 0x40, model_table = 0x80, model_rowgroup = 0x100, model_cell = 0x200,
  model_field = 0x400, model_object = 0x800, model_param = 0x1000, model_frames = 0x2000,
  model_heading = 0x4000, model_optend = 0x8000, model_image = 0x10000, model_mixed = 0x20000,
  model_noindent = 0x40000, model_obsolete = 0x80000, model_new = 0x100000, model_omitstart = 0x200000,
  model_linebreak = 0x400000, model_prefixed = 0x800000
};

/* The content parsers a tag can name; the tree builder dispatches on them. */
enum content_parser {
  parser_none = 0, ParseHTML, ParseHead, ParseTitle, ParseScript, ParseBody, ParseFrameSet, ParseInline,
  ParseList, ParseDefList, ParsePre, ParseBlock, ParseTableTag, ParseColGroup, ParseRowGroup, ParseRow,
  ParseNoFrames, ParseSelect, ParseText, ParseOptGroup, ParseXMLElement
};

typedef void (*attr_checker)(_lexer* lexer, _node* element, struct _attval* attribute);
typedef void (*tag_checker)(_lexer* lexer, _node* element);

/* ---- Records ---- */
struct _attval {
  _attval* next;
  _attrdef* definition;
  _node* asp_node; /* shared, not freed with the attribute */
  _node* php_node;
  int quote;
  uint8_t in_pool; /* attr_pooled_*: parts cut from a node pool, not the attribute's to free */
  char* name;
  char* value;
};
enum : uint8_t { attr_pooled_record = 1, attr_pooled_name = 2, attr_pooled_value = 4 };

/* What the tree walks read (links, tag, type, attributes) fills the first
 * 64 bytes, one cache line for a node cut from a pool. A large document
 * holds a node per dozen bytes or so: every field counts. */
struct _node {
  _node* parent;
  _node* prev;
  _node* next;
  _node* first_child;
  _node* last_child;
  _tagdef* tag;
  _attval* attributes;
  uint8_t type;
  uint8_t implicit;
  uint8_t closed;
  uint8_t line_break_after;
  uint8_t shares_tag_name; /* name is a tag's own text, not the node's to free */
  uint16_t block_offset;   /* bytes back to the start of the pool block the node was cut from; 0 for a heap node */
  char* name;
  _styleprop* style_cache;
  uint32_t start;
  uint32_t end;
  union {
    _tagdef* coerced_from;     /* while the parse runs: the tag of a coerced node before (then NULL) */
    record_storage* cd_record; /* once it is over: the HTML import's record of the node (not owned) */
  };
};

struct _istack {
  _tagdef* tag;
  char* name;
  _attval* attributes;
  uint64_t cost; /* bytes one re-opened copy takes, counted once when pushed */
};

struct _instream;

struct _lexer {
  _instream* in_stream;
  FILE* diag_out;
  unsigned access_problems;
  unsigned layout_problems;
  unsigned char_problems;
  unsigned form_problems;
  int warning_count;
  int error_count;
  int token_line;
  int token_column;
  int after_white;
  int token_pushed;
  int space_owed;
  int blocks_close;
  int in_exile;
  int has_xmlns;
  unsigned versions;
  unsigned doctype_version;
  int doctype_bad;
  uint32_t token_start;
  uint32_t token_end;
  int state;
  _node* token;
  char* text;
  uint32_t text_capacity;
  uint32_t text_size;
  _node* deferred_text;
  _istack* reopen_next;
  _istack* inline_stack;
  int inline_capacity;
  int inline_depth;
  int inline_base;
  _style* styles;
  int encoding;     /* the input stream's encoding, kept for the printer */
  int parse_depth;  /* content parsers running, counted by ParseTag */
  uint64_t copy_bytes; /* node and attribute bytes re-opened or cloned */
  struct _style_index* style_index; /* styles hashed on tag and properties; freed with them */
  struct _node_pool* node_pool; /* nodes made while this lexer's parse or load runs */
  int has_switches;     /* set by the loaders: the switches below are the load's */
  markweave_switches switches;
  /* The first error reported, for a caller that fails on errors to name. */
  int first_error_line;
  int first_error_column;
  char first_error[96];
};

struct _instream {
  int state;
  int pushed;
  int space_entity_seen;
  int pushed_char;
  int tabs;
  int lastcol;
  int curcol;
  int curline;
  int encoding;
  FILE* file;
  const char* text;
  uint32_t length;
  uint32_t position;
  bodycontext_info* body;
  int argument;
  _lexer* lexer;
  int held;      /* a byte that ended a UTF-8 sequence early, read next; -2 when none */
  uint64_t chars_read; /* characters read from the source, for the copy budget */
  /* Opened on UTF-8 text in memory (a stream keeps the encoding and source
   * it was opened with): the reads may take its bytes directly. */
  int utf8_text;
};

struct _tagdef {
  _tagdef* next;
  char* name;
  unsigned versions;
  unsigned model;
  content_parser parser;
  tag_checker attribute_checker;
};

struct _attrdef {
  _attrdef* next;
  char* name;
  int nowrap;
  int literal;
  unsigned versions;
  attr_checker attribute_checker;
};

struct _entity {
  const char* name;
  int code;
  const char* lmbcs;
};

struct _entitydef {
  _entitydef* next;
  char* name;
  int code;
};

/* ---- Heap and strings ---- */
void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
int MemFree(void* block);
void FatalError(const char* message);
void ClearMemory(void* block, size_t size);
char* wstrdup(const char* text);
char* wstrndup(const char* text, int count);
void wstrcpy(char* dest, const char* src);
void wstrncpy(char* dest, const char* src, int count);
void wstrcat(char* dest, const char* src);
int wstrlen(const char* text);
int wstrcmp(const char* a, const char* b);
int wstrncmp(const char* a, const char* b, int count);
int wstrcasecmp(const char* a, const char* b);
int wstrncasecmp(const char* a, const char* b, int count);
int wsubstr(const char* text, const char* part);

/* Set when an allocation failed since the flag was last cleared; the loader
 * ends the parse with an out-of-memory status. */
extern int markweave_out_of_memory;
/* Test hook: the n-th allocation from now fails (0: none). */
extern long markweave_fail_allocation;

/* ---- Character classes ---- */
void InitMap();
void MapStr(const char* set, unsigned bits);

/* The classes of the ASCII characters, set by InitMap. Inline: the lexer
 * asks them of every character it reads. */
enum { cls_digit = 1, cls_letter = 2, cls_namechar = 4, cls_white = 8, cls_newline = 16, cls_lowercase = 32,
       cls_uppercase = 64 };
extern unsigned markweave_char_classes[128];
extern int XmlTags;
inline unsigned CharClassOf(int c) { return (c >= 0 && c < 128) ? markweave_char_classes[c] : 0; }
inline int IsWhite(int c) { return (CharClassOf(c) & cls_white) != 0; }
inline int IsDigit(int c) { return (CharClassOf(c) & cls_digit) != 0; }
inline int IsLetter(int c) { return (CharClassOf(c) & cls_letter) != 0; }
inline int IsNamechar(int c) { return (CharClassOf(c) & cls_namechar) != 0; }
inline int ToLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline int ToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
inline int FoldCase(int c, int to_upper) {
  if (XmlTags) return c;
  return to_upper ? ToUpper(c) : ToLower(c);
}

/* ---- UTF-8 ---- */
/* Decodes the sequence at p, reading no byte at or after end: the number of
 * bytes after the first that it consumed. */
int GetUTF8(const unsigned char* p, const unsigned char* end, unsigned* out);
char* PutUTF8(char* p, unsigned c);

extern const unsigned Win2Unicode[32];
extern const unsigned Mac2Unicode[256];

/* ---- Streams ---- */
_instream* OpenInput(FILE* file);
_instream* OpenInputFromText(const char* text, uint32_t length);
_instream* OpenInputFromBodyContext(bodycontext_info* body, int argument);
/* The next character of the stream, -1 at its end. */
int ReadCharFromSource(_instream* stream);
inline int ReadChar(_instream* s) {
  // Most characters are printable ASCII of UTF-8 text in memory: nothing
  // pushed back or pending, no translation, one column on.
  if (s->utf8_text && s->pushed == 0 && s->tabs == 0 && s->held < 0 && s->position < s->length) {
    const unsigned char c = (unsigned char)s->text[s->position];
    if (c >= 32 && c < 128) {
      ++s->position;
      s->space_entity_seen = 0;
      s->lastcol = s->curcol++;
      ++s->chars_read;
      return c;
    }
  }
  return ReadCharFromSource(s);
}
/* Nothing is pushed back or pending and the stream reads UTF-8 text in
 * memory: its printable ASCII bytes from text + position on are the
 * characters ReadChar would give, one column each. */
inline bool ReadsPlainBytes(const _instream* s) { return s->utf8_text && s->pushed == 0 && s->tabs == 0 && s->held < 0; }
/* Moves the stream on to at past printable ASCII, as ReadChar would one
 * character at a time. */
inline void SkipPlainBytes(_instream* s, uint32_t at) {
  const uint32_t n = at - s->position;
  if (n == 0) return;
  s->position = at;
  s->space_entity_seen = 0;
  s->lastcol = s->curcol + (int)n - 1;
  s->curcol += (int)n;
  s->chars_read += n;
}
void UngetChar(int c, _instream* stream);
void outc(unsigned c, _outstream* stream);
void Ombry_putc(int byte, _outstream* stream);

/* ---- Tree ---- */
/* While a scope is open on a thread, NewNode there cuts nodes from blocks
 * of the lexer's pool: one allocation per block rather than per node, a
 * document's nodes lying together for the walks, and a node freed during the
 * scope reused by the next. The pool goes when the lexer and every node cut
 * from it have gone, whatever the order. Outside a scope NewNode takes each
 * node from the heap. Scopes nest (the inner lexer wins). */
class NodePoolScope {
 public:
  explicit NodePoolScope(_lexer* lexer);
  ~NodePoolScope();
  NodePoolScope(const NodePoolScope&) = delete;
  NodePoolScope& operator=(const NodePoolScope&) = delete;

 private:
  _lexer* outer_;
};
_node* NewNode();
/* A node of a known tag may name itself with the tag's own text (tags live
 * for the process; shares_tag_name): its name is then not its own to free. */
void FreeNodeName(_node* node);
/* Gives the node the tag and the tag's name. */
void RenameNode(_node* node, _tagdef* tag);
_attval* NewAttribute();
/* An attribute of a parsed tag: while a NodePoolScope is open it is cut,
 * with its text (CopyParsedText), from the scope's pool, and goes with the
 * pool; elsewhere it is NewAttribute's. */
_attval* NewParsedAttribute();
/* A copy of text up to count bytes or a NUL, from the open scope's pool
 * (*pooled set) or the heap; NULL when memory runs out. */
char* CopyParsedText(const char* text, uint32_t count, uint8_t* pooled);
/* Drops a copy CopyParsedText made; pooled bytes go back when newest. */
void DropParsedText(char* text, uint8_t pooled);
/* Replace an attribute's name or value with one allocated with MemAlloc. */
void SetAttrName(_attval* attribute, char* name);
void SetAttrValue(_attval* attribute, char* value);
_lexer* NewLexer(_instream* stream);
void FreeLexer(_lexer* lexer);
void FreeNode(_node* node);
/* Frees the node with its descendants (taken out of the tree first, its
 * siblings left), and from then on gives each block of the lexer's node
 * pool back to the heap as soon as none of its nodes is left: a walk that
 * frees what it is done with lowers a large tree's memory as it goes. For
 * a tree whose parse is over, while one thread frees its nodes; a pool cut
 * from again keeps its blocks until it goes, as before. */
void FreeWalkedNode(_lexer* lexer, _node* node);
void FreeAttrs(_node* node);
void FreeAttribute(_attval* attribute);
void RemoveAttribute(_node* node, _attval* attribute);
_attval* DupAttrs(_attval* attribute);
_node* CloneNode(_lexer* lexer, _node* node);
_attval* AddAttribute(_node* node, const char* name, const char* value);
_attval* GetAttrByName(_node* node, const char* name);
int AddCharToLexerSlow(_lexer* lexer, unsigned c);
/* Appends the character, as UTF-8 unless the input is raw; 0 when memory
 * runs out. */
inline int AddCharToLexer(_lexer* lexer, unsigned c) {
  if (c < 128 && lexer->text_size + 1 < lexer->text_capacity) {
    lexer->text[lexer->text_size++] = (char)c;
    lexer->text[lexer->text_size] = '\0';
    return 1;
  }
  return AddCharToLexerSlow(lexer, c);
}
void AddStringLiteral(_lexer* lexer, const char* text);
void ChangeChar(_lexer* lexer, char c);
_node* NewLineNode(_lexer* lexer);
int AddByte(_lexer* lexer, unsigned byte);
/* Room for a text of about the given size, taken at once where it can be:
 * a text grown by doubling is copied each time, into memory touched
 * afresh. Only for a lexer that holds no text yet. */
void ReserveLexerText(_lexer* lexer, uint64_t bytes);
_node* FindDocType(_node* root);
_node* FindHTML(_node* root);
_node* FindHEAD(_node* root);
_node* FindHead(_node* root);
_node* FindBody(_node* root);
int ExpectsContent(_node* node);
int IsNewNode(_node* node);
int CheckNodeIntegrity(_node* node);
void InsertNodeAtStart(_node* parent, _node* node);
void InsertNodeAtEnd(_node* parent, _node* node);
void InsertNodeBeforeElement(_node* element, _node* node);
void InsertNodeAfterElement(_node* element, _node* node);
void InsertNodeAsParent(_node* element, _node* node);
_node* RemoveNode(_node* node);
_node* RemoveNodeRaisingChildren(_node* node);
_node* DiscardElement(_node* node);
_node* DiscardElementRaisingChildren(_node* node);
void UngetToken(_lexer* lexer);
void PopInline(_lexer* lexer, _node* node);
void FreeStyleProps(_styleprop* props);
void FreeStyles(_lexer* lexer);

/* ---- Tree builder ---- */
/* Content parsers running at once; deeper elements take their content flat. */
constexpr int QX_CLEANER_MAX_DEPTH = 256;
/* Entries of the inline stack; later inline elements are not pushed. */
constexpr int QX_CLEANER_MAX_INLINE = 64;
/* 0, 1 after the body's end tag, 2 once content after it was reported. */
extern int SeenBodyEndTag;
_node* ParseDocument(_lexer* lexer);
_node* ParseXMLDocument(_lexer* lexer);
void ParseTag(_lexer* lexer, _node* node, int mode);
int InsertMisc(_node* element, _node* node);
void MoveToHead(_lexer* lexer, _node* element, _node* node);
void InsertDocType(_lexer* lexer, _node* element, _node* doctype);
int DescendantOf(_node* element, _tagdef* tag);
void TrimSpaces(_lexer* lexer, _node* element, int keep);
void TrimInitialSpace(_lexer* lexer, _node* element, _node* text);
void TrimTrailingSpace(_lexer* lexer, _node* element, _node* last, int keep);
void TrimEmptyElement(_lexer* lexer, _node* element);
int CanPrune(_node* element);
void CoerceNode(_lexer* lexer, _node* node, _tagdef* tag);
int XMLPreserveWhiteSpace(_node* element);
void FixEmptyRow(_lexer* lexer, _node* row);
int MoveBeforeTable(_lexer* lexer, _node* row, _node* node);
void PushInline(_lexer* lexer, _node* node);
int IsPushed(_lexer* lexer, _node* node);
int InlineDup(_lexer* lexer, _node* node);
void DeferDup(_lexer* lexer);
void AddClass(_node* node, const char* class_name);

/* ---- Tokenizer ---- */
/* How GetToken treats white space in text; modes 2 and 3 keep line feeds.
 * mode_rcdata is mode_mixed in which only end tags are markup (a title). */
enum { mode_ignore_white = 0, mode_mixed = 1, mode_pre = 2, mode_ignore_markup = 3, mode_rcdata = 4 };
/* Resolves the character reference whose "&" ends the lexer's buffer;
 * in_text: in text rather than in an attribute's value. */
void ParseEntity(_lexer* lexer, int mode, bool in_text);
_node* TextToken(_lexer* lexer);
_node* CommentToken(_lexer* lexer);
_node* DocTypeToken(_lexer* lexer);
_node* PIToken(_lexer* lexer);
_node* CDATAToken(_lexer* lexer);
_node* SectionToken(_lexer* lexer);
_node* AspToken(_lexer* lexer);
_node* JsteToken(_lexer* lexer);
_node* PhpToken(_lexer* lexer);
_node* TagToken(_lexer* lexer, unsigned type);
_node* InferredTag(_lexer* lexer, const char* name);
int IsValidAttrName(const char* text);
int IsJavaScript(_node* node);
int EndOfInput(_lexer* lexer);
/* The raw content of a script-like element up to its end tag, or NULL. */
_node* GetCDATA(_lexer* lexer, _node* container);
/* Tokenizer states (the lexer's state). */
enum {
  state_content = 0, state_gt = 1, state_endtag = 2, state_starttag = 3, state_comment = 4, state_doctype = 5,
  state_procinstr = 6, state_cdata = 8, state_section = 9, state_asp = 10, state_jste = 11, state_php = 12
};
/* Attributes one element keeps; later ones are dropped and counted. */
constexpr int QX_CLEANER_MAX_ATTRIBUTES = 256;
/* The next token read in a mode, or NULL at the end of the input (and
 * after a failed allocation, so the parse unwinds). */
_node* GetToken(_lexer* lexer, int mode);
/* The attributes of a start tag, in reverse source order. */
_attval* ParseAttrs(_lexer* lexer, int* is_empty);
/* The next re-opened inline element, or the text held back meanwhile. */
_node* InsertedToken(_lexer* lexer);

/* ---- Tags ---- */
void InitTags();
void FreeTags();
_tagdef* LookupTag(const char* name);
/* The tag of the name of length bytes (a NUL follows them). */
_tagdef* LookupTagOfLength(const char* name, size_t length);
int FindTag(_node* node);
content_parser FindParser(_node* node);
_tagdef* DefinePreTag(const char* name);
_tagdef* DefineBlockTag(const char* name);
_tagdef* DefineInlineTag(const char* name);
_tagdef* DefineEmptyTag(const char* name);
extern _tagdef* xml_tags;
extern _tagdef *tag_html, *tag_head, *tag_body, *tag_frameset, *tag_frame, *tag_noframes, *tag_meta, *tag_title,
    *tag_base, *tag_hr, *tag_pre, *tag_listing, *tag_h1, *tag_h2, *tag_h3, *tag_h4, *tag_h5, *tag_h6, *tag_p,
    *tag_ul, *tag_ol, *tag_dir, *tag_li, *tag_dl, *tag_dt, *tag_dd, *tag_td, *tag_th, *tag_tr, *tag_col, *tag_br,
    *tag_a, *tag_link, *tag_button, *tag_b, *tag_i, *tag_strong, *tag_em, *tag_var, *tag_dfn, *tag_big,
    *tag_small, *tag_param, *tag_option, *tag_optgroup, *tag_img, *tag_map, *tag_area, *tag_input, *tag_nobr,
    *tag_wbr, *tag_font, *tag_tt, *tag_samp, *tag_code, *tag_kbd, *tag_spacer, *tag_layer, *tag_center,
    *tag_style, *tag_script, *tag_noscript, *tag_table, *tag_caption, *tag_form, *tag_textarea,
    *tag_blockquote, *tag_applet, *tag_object, *tag_div, *tag_span, *tag_tbody, *tag_thead, *tag_tfoot,
    *tag_colgroup, *tag_v_imagedata, *tag_w_wrap;

/* Element checkers. */
void CheckHTML(_lexer*, _node*);
void CheckTABLE(_lexer*, _node*);
void CheckTableCell(_lexer*, _node*);
void CheckCaption(_lexer*, _node*);
void CheckMap(_lexer*, _node*);
void CheckAnchor(_lexer*, _node*);
void CheckLINK(_lexer*, _node*);
void CheckSTYLE(_lexer*, _node*);
void CheckSCRIPT(_lexer*, _node*);
void CheckIMG(_lexer*, _node*);
void CheckAREA(_lexer*, _node*);
void CheckHR(_lexer*, _node*);
void FixId(_lexer*, _node*);

/* ---- Attributes ---- */
void InitAttrs();
void FreeAttrTable();
_attrdef* LookupAttribute(const char* name);
_attrdef* FindAttribute(_attval* attribute);
int IsUrl(const char* name);
int IsScript(const char* name);
int IsBoolAttribute(_attval* attribute);
int IsLiteralAttribute(const char* name);
_attrdef* DeclareLiteralAttrib(const char* name);
_attrdef* SetNoWrap(_attrdef* definition);
void CheckAttributes(_lexer* lexer, _node* node);
void CheckUniqueAttributes(_lexer* lexer, _node* node);
void CheckUniqueAttribute(_lexer* lexer, _node* node, _attval* attribute);
_attrdef* CheckAttribute(_lexer* lexer, _node* node, _attval* attribute);
void CheckUrl(_lexer*, _node*, _attval*);
void CheckAlign(_lexer*, _node*, _attval*);
void CheckValign(_lexer*, _node*, _attval*);
void CheckScript(_lexer*, _node*, _attval*);
void CheckName(_lexer*, _node*, _attval*);
void CheckId(_lexer*, _node*, _attval*);
void CheckBool(_lexer*, _node*, _attval*);
extern _attrdef *attr_href, *attr_src, *attr_id, *attr_name, *attr_summary, *attr_alt, *attr_longdesc,
    *attr_usemap, *attr_ismap, *attr_language, *attr_type, *attr_title, *attr_xmlns, *attr_datafld, *attr_value,
    *attr_content, *attr_width, *attr_height;

/* ---- Entities ---- */
extern const _entity entities[];
void InitEntities();
void FreeEntities();
int EntityCode(const char* text);
const char* EntityName(int code);
/* The entity whose LMBCS bytes stand for the LMBCS character of length
 * bytes at text (charset: the caller's LMBCS information), or NULL. */
const char* lookupExtended(uint32_t charset, const char* text, uint16_t length);

/* ---- Symbol fonts (symbols.cpp) ---- */
/* One character of a symbol font: its code in the font (1-255), the named
 * reference or NULL, the numeric reference. */
struct _symbolentity {
  int code;
  const char* named;
  const char* numeric;
};
/* Font types of lookupSymbolReplacement. */
#define SYMBOL_FONT_WINGDINGS 1
#define SYMBOL_FONT_WINGDINGS2 2
#define SYMBOL_FONT_WINGDINGS3 3
#define SYMBOL_FONT_WEBDINGS 4
#define SYMBOL_FONT_SYMBOL 5
/* Sorted by code, each ended by a row of code 0. */
extern const _symbolentity symbol_entities[];
extern const _symbolentity Wingding2_entities[];
extern const _symbolentity Wingding3_entities[];
extern const _symbolentity Webding_entities[];
extern const _symbolentity Symbol_entities[];
/* The replacement text of character c (its low byte) in the symbol font of
 * fontType (1-5; its low 16 bits): the named reference when preferNamed is
 * set and the character has one, else the numeric one; NULL when none. */
const char* lookupSymbolReplacement(int c, int fontType, int preferNamed);

/* ---- Switches ---- */
extern int spaces, wraplen, WrapAttVals, WrapScriptlets, WrapSection, WrapAsp, WrapJste, WrapPhp, LiteralAttribs,
    tabsize, OnlyErrors, Quiet, CleanedUpMark, IndentContent, IndentAttributes, HideEndTags, XmlTags, XmlOut,
    xHTML, XmlPi, XmlPIs, RawOut, UpperCaseTags, UpperCaseAttrs, MakeClean, LogicalEmphasis, Word2000,
    DropEmptyParas, DropFontTags, EncloseBodyText, EncloseBlockText, XmlSpace, FixComments, BurstSlides,
    BreakBeforeBR, NumEntities, QuoteMarks, QuoteNbsp, QuoteAmpersand, writeback, KeepFileTimes, ShowWarnings,
    FixBackslash, Emacs, SmartIndent, doctype_mode;
extern char *alt_text, *errfile, *slide_style, *doctype_str;
extern int inline_tags, block_tags, empty_tags, pre_tags;
extern int CharEncoding;
extern long totalwarnings, totalerrors;
extern int optionerrors;
extern FILE* errout;
extern FILE* input;
extern const char* release_date;
extern const char* currentFile;

/* ---- Loaders ---- */
/* The link text of an inline load (notes.ini's QuillonexDocLinkText, else
 * DoclinkText=, else "Link"; without enclosing quotes; at most 64
 * characters) into out. */
constexpr int QX_DOCLINK_TEXT_SIZE = 65;
void MarkweaveDoclinkText(const char* options, char* out);

/* ---- Options ---- */
void InitConfig();
void FreeConfig();
void AdjustConfig();
/* The switches XHTML output needs (the xHTML part of AdjustConfig). */
void AdjustXHTMLOutput();
void ParseConfigFile(const char* path);
/* Releases the texts the configuration set (slide_style, doctype_str,
 * errfile); the option table stays. */
void FreeConfigTexts();
/* The numeric switches as they stand, and back. */
void TakeSwitches(markweave_switches* out);
void PutSwitches(const markweave_switches* in);
/* The configuration every load starts from: the defaults, or what the last
 * ParseConfigFile read. SetBaseConfig takes the switches as they stand
 * (with copies of the texts); RestoreBaseConfig puts them in place;
 * ResetBaseConfig makes the defaults the base again. */
void SetBaseConfig();
void RestoreBaseConfig();
void ResetBaseConfig();

/* ---- Reporters ---- */
void markweave_out(FILE* stream, const char* format, ...);
void ReportPosition(_lexer* lexer);
void ReportTag(_lexer* lexer, _node* node);
void ReportWarning(_lexer* lexer, _node* element, _node* node, int kind);
void ReportError(_lexer* lexer, _node* element, _node* node, int kind);
void ReportAttrError(_lexer* lexer, _node* node, const char* value, int kind);
void ReportEntityError(_lexer* lexer, int kind, const char* entity, int c);
void ReportEncodingError(_lexer* lexer, int kind, int code);
void ReportBadArgument(const char* key);
void ReportUnknownOption(const char* key);
void ReadingFromStdin();
void HelloMessage(FILE* stream, const char* version, const char* name);
void ReportVersion(FILE* stream, _lexer* lexer, const char* name, _node* doctype);
void ReportNumWarnings(FILE* stream, _lexer* lexer);
void GeneralInfo(FILE* stream);
void NeedsAuthorIntervention(FILE* stream);
void ErrorSummary(_lexer* lexer);
void ReportNumberOfSlides(FILE* stream, int count);
void MissingBody(FILE* stream);
void UnknownFile(FILE* stream, const char* program, const char* file);
void UnknownOption(FILE* stream, char c);
void FileError(FILE* stream, const char* file);
void ShowVersion(FILE* stream);
char* NtoS(int number, char* buffer);

/* ---- HTML versions and doctypes ---- */
unsigned HTMLVersion(_lexer* lexer);
unsigned ApparentVersion(_lexer* lexer);
/* The name of the version the document conforms to, or NULL. */
const char* HTMLVersionName(_lexer* lexer);
unsigned FindGivenVersion(_lexer* lexer, _node* doctype);
int CheckDocTypeKeyWords(_lexer* lexer, _node* doctype);
int FindBadSubString(const char* keyword, const char* text, int length);
void FixDocType(_lexer* lexer, _node* root);
void SetXHTMLDocType(_lexer* lexer, _node* root);
void FixHTMLNameSpace(_lexer* lexer, _node* root, const char* name_space);
int FixXMLPI(_lexer* lexer, _node* root);
int AddGenerator(_lexer* lexer, _node* root);

/* ---- Clean-up passes (clean.cpp, clean_style.cpp) ---- */
/* Property texts built from attribute values are cut to fit this many bytes
 * (the terminating NUL included). */
constexpr int QX_CLEANER_PROPERTY_SIZE = 1024;
int IsWord2000(_node* root);
void DiscardChildren(_node* node);
/* Puts the node's children in its place and frees it; *next is the first
 * of them, or the node's next sibling when it had none. */
void DiscardContainer(_node* node, _node** next);
void StripOnlyChild(_node* node);
void FixNodeLinks(_node* node);
int IsElement(_node* node);
int HasOneChild(_node* node);
/* Parses declarations into the name-sorted list (NULL: a new one); a name
 * already present keeps its first value. */
_styleprop* CreateProps(_styleprop* props, const char* text);
/* "name: value; name: value" of the list, allocated with MemAlloc. */
char* CreatePropString(_styleprop* props);
/* The percentage or keyword of a font size into buffer (at least 8 bytes);
 * an empty text when the size names the normal one. */
void FontSize2Name(const char* size, char* buffer, size_t size_of_buffer);
/* The class name of the rule for this tag and property text, made when new. */
const char* FindStyle(_lexer* lexer, const char* tag, const char* properties);
void FreeStyleIndex(_lexer* lexer);
/* Applies the style rules to the node; gives the node the walk over its
 * siblings goes on with (NULL at their end). */
_node* CleanNode(_lexer* lexer, _node* node);
void NestedEmphasis(_node* node);
void NestedDivP(_node* node);
void List2BQ(_node* node);
void BQ2Div(_node* node);
void EmFromI(_node* node);
void DropSections(_lexer* lexer, _node* node);
void CleanWord2000(_lexer* lexer, _node* node);
void CleanTGROUP(_node* node);
void StripTrailingBR(_lexer* lexer, _node* node);
void CleanRowSpan(_lexer* lexer, _node* node);
void CleanFormAndInput(_lexer* lexer, _node* node);
void CleanTree(_lexer* lexer, _node* root);
/* The passes above that always run, as bits. */
enum : unsigned {
  pass_nested_emphasis = 1, pass_nested_div_p = 2, pass_list_to_bq = 4, pass_bq_to_div = 8, pass_tgroup = 16,
  pass_trailing_br = 32
};
/* The passes that would change something at this node, in a tree none of
 * them has changed yet: a load skips a pass no node asks for (an earlier
 * pass that ran may have made work for it, so from then on all run). */
unsigned PassesDueAt(_lexer* lexer, _node* node);

/* ---- Pretty printer (pprint.cpp, pprint_html.cpp) ---- */
/* Print modes, passed down the tree. */
enum : unsigned { print_pre = 1, print_comment = 2, print_attr_value = 4, print_nowrap = 8, print_raw = 16 };
/* Print the node and its subtree into the stream, as XML-style markup or as
 * HTML. Each call leaves no unended line behind: what it printed is written
 * to its own stream before it returns. The switches in force are read. */
void PPrintXMLTree(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node);
void PPrintTree(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node);
/* Writes the document as slides "slide1.html" ... into directory (which must
 * exist), then removes higher-numbered slides left there by an earlier run.
 * Files are created without following links. 0, or ERR_CREATE / ERR_IO. */
STATUS CreateSlides(_lexer* lexer, _node* root, const char* directory);
int CountSlides(_node* body);
void AddTransitionEffect(_lexer* lexer, _node* root, int transition, double duration);
void FreePrintBuf();
/* Line primitives. */
void PFlushLine(_outstream* stream, unsigned indent);
void PCondFlushLine(_outstream* stream, unsigned indent);
void PPrintChar(_lexer* lexer, unsigned c, unsigned mode);
void PPrintText(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, uint32_t start, uint32_t end);
