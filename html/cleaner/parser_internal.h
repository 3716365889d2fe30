/*
 * What the tree builder's files share among themselves: the content
 * parsers (named like the parser column of the tag table, so they live in a
 * namespace of their own), the descent that counts the nesting depth, and
 * small token tests.
 */
#pragma once

#include "html/cleaner/markweave.h"

namespace content {

void ParseHTML(_lexer* lexer, _node* html, int mode);
void ParseHead(_lexer* lexer, _node* head, int mode);
void ParseTitle(_lexer* lexer, _node* title, int mode);
void ParseScript(_lexer* lexer, _node* element, int mode);
void ParseBody(_lexer* lexer, _node* body, int mode);
void ParseFrameSet(_lexer* lexer, _node* frameset, int mode);
void ParseNoFrames(_lexer* lexer, _node* noframes, int mode);
void ParseInline(_lexer* lexer, _node* element, int mode);
void ParseBlock(_lexer* lexer, _node* element, int mode);
void ParsePre(_lexer* lexer, _node* pre, int mode);
void ParseText(_lexer* lexer, _node* field, int mode);
void ParseList(_lexer* lexer, _node* list, int mode);
void ParseDefList(_lexer* lexer, _node* list, int mode);
void ParseTableTag(_lexer* lexer, _node* table, int mode);
void ParseColGroup(_lexer* lexer, _node* colgroup, int mode);
void ParseRowGroup(_lexer* lexer, _node* rowgroup, int mode);
void ParseRow(_lexer* lexer, _node* row, int mode);
void ParseSelect(_lexer* lexer, _node* field, int mode);
void ParseOptGroup(_lexer* lexer, _node* field, int mode);
void ParseXMLElement(_lexer* lexer, _node* element, int mode);

}  // namespace content

namespace treebuild {

/* Ancestors of a node, counted up to the limit. */
int TreeDepth(_node* node, int limit);

/* Runs one content parser on an element, counting the depth; at the cap
 * the element takes the rest of its content flat instead. */
void Descend(_lexer* lexer, _node* element, int mode, content_parser parser);

/* Parses an element inferred for the token just pushed back. When the
 * element took nothing, that token is dropped: otherwise the caller would
 * infer the same element for it for ever. */
void ParseInferred(_lexer* lexer, _node* element, int mode);

/* Drops a pushed-back token after an allocation failed, so the caller does
 * not meet it again. */
void DropPushedToken(_lexer* lexer);

/* Reports and frees an unexpected token. */
void Discard(_lexer* lexer, _node* element, _node* node);

/* Node and attribute bytes of a copy, and whether the per-parse copy
 * budget still has them (charged when it has). */
uint64_t CopyCost(_node* node);
uint64_t AttributeCost(_attval* attributes);
bool ChargeCopy(_lexer* lexer, uint64_t bytes);

inline bool IsElement(const _node* n) { return n->type == type_start || n->type == type_startend; }
inline unsigned ModelOf(const _node* n) { return n != nullptr && n->tag != nullptr ? n->tag->model : 0; }
inline bool Has(const _node* n, _tagdef* tag) { return tag != nullptr && n->tag == tag; }
inline bool IsEndOf(const _node* token, const _node* element) {
  return token->type == type_end && token->tag != nullptr &&
         (token->tag == element->tag || token->tag == element->coerced_from);
}
/* A text of one space (or none). */
bool IsWhiteText(_lexer* lexer, const _node* node);
/* The tag's name, for inferring an element of it. */
inline const char* NameOf(_tagdef* tag, const char* fallback) {
  return tag != nullptr && tag->name != nullptr ? tag->name : fallback;
}

}  // namespace treebuild
