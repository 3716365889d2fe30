/*
 * Real cleaner trees for the attachment synchronisation tests: the body is
 * kept as one text node per link line, so the cleaner's printer writes it
 * back as the same lines. Kept apart because the tests' other headers
 * declare the import's narrow view of a node.
 */
#pragma once

#include <string>

struct _lexer;
struct _node;

namespace synctree {

/* A new lexer and root holding one text node per line of text. */
void Make(const std::string& text, _lexer** lexer, _node** root);
/* The lines, each ended by a newline. */
std::string Lines(_lexer* lexer, _node* root);
/* Replaces the tree's lines. */
void SetLines(_lexer* lexer, _node* root, const std::string& text);
void Free(_lexer* lexer, _node* root);

}  // namespace synctree
