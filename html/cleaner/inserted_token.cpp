/*
 * Re-opening inline elements: while the inline stack re-opens the elements
 * that a block closed, GetToken hands out a copy of each pending entry and
 * then the text that was held back for them.
 */
#include "html/cleaner/markweave.h"

_node* InsertedToken(_lexer* lexer) {
  if (lexer->reopen_next == nullptr) {
    _node* text = lexer->deferred_text;
    lexer->deferred_text = nullptr;
    lexer->token = text;
    return text;
  }
  if (lexer->deferred_text == nullptr && lexer->in_stream != nullptr) {
    lexer->token_line = lexer->in_stream->curline;
    lexer->token_column = lexer->in_stream->curcol;
  }
  _istack* entry = lexer->reopen_next;
  _node* node = NewNode();
  if (node != nullptr) {
    node->type = type_start;
    node->implicit = 1;
    node->tag = entry->tag;
    node->name = wstrdup(entry->name);
    node->attributes = DupAttrs(entry->attributes);
    node->start = node->end = lexer->token_start;
  }
  const _istack* last = lexer->inline_stack + lexer->inline_depth - 1;
  lexer->reopen_next = entry < last ? entry + 1 : nullptr;
  lexer->token = node;
  return node;
}
