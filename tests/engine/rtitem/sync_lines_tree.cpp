/*
 * Real cleaner trees of link lines for the attachment synchronisation tests.
 */
#include "tests/engine/rtitem/sync_lines_tree.h"

#include <sstream>

#include "html/cleaner/markweave.h"

namespace synctree {

// Turns text into a root's child nodes and back: the bytes go into the lexer's buffer, and each
// node keeps only its start and end offsets there, so Lines needs the same lexer the nodes were
// built with.
void SetLines(_lexer* lexer, _node* root, const std::string& text) {
  DiscardChildren(root);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    _node* node = NewNode();
    node->start = lexer->text_size;
    // getline drops the newline, so it is put back: "a\n\nb" gives two nodes, "a\n" and "b\n".
    for (char c : line + "\n") AddByte(lexer, (unsigned char)c);
    node->end = lexer->text_size;
    InsertNodeAtEnd(root, node);
  }
}

void Make(const std::string& text, _lexer** lexer, _node** root) {
  *lexer = NewLexer(nullptr);
  *root = NewNode();
  (*root)->type = type_root;
  SetLines(*lexer, *root, text);
}

std::string Lines(_lexer* lexer, _node* root) {
  std::string out;
  for (_node* n = root->first_child; n != nullptr; n = n->next) out.append(lexer->text + n->start, n->end - n->start);
  return out;
}

void Free(_lexer* lexer, _node* root) {
  FreeNode(root);
  FreeLexer(lexer);
}

}  // namespace synctree
