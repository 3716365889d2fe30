/*
 * What the two printers share: the line buffer's appenders, tags and
 * attributes, and the node types both print alike.
 */
#pragma once

#include "html/cleaner/markweave.h"

namespace pprint {

/* Appends a code point to the current line. */
void AddChar(unsigned c);
/* Appends a text as it stands. */
void AddString(const char* text);
/* Marks the current position as the wrap point while the line still fits. */
void WrapPoint(unsigned indent);
int LineLength();
void PPrintTag(_lexer* lexer, _outstream* stream, unsigned mode, unsigned indent, _node* node);
void PPrintEndTag(_outstream* stream, unsigned mode, unsigned indent, _node* node);
void PPrintComment(_outstream* stream, unsigned indent, _lexer* lexer, _node* node);
/* Doctype, processing instruction, CDATA, marked section and server blocks:
 * true when the node was one of them and is printed. */
bool PPrintSpecial(_outstream* stream, unsigned indent, _lexer* lexer, _node* node);
/* The stream's after-body text, once: printed as it stands, then emptied. */
void PPrintAfterBody(_outstream* stream, _lexer* lexer);

/* While one lives, the lines printed collect and go to their stream in
 * large writes; the outermost writes out the rest as it ends. A tree
 * printer holds one over its whole print. */
class OutputHold {
 public:
  OutputHold();
  ~OutputHold();
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;
};

inline bool Has(const _node* n, const _tagdef* tag) { return n != nullptr && tag != nullptr && n->tag == tag; }
inline unsigned ModelOf(const _node* n) { return n != nullptr && n->tag != nullptr ? n->tag->model : 0; }

}  // namespace pprint
