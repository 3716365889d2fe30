/*
 * A fixture that parses markup from memory into a tree, with the tree
 * measures the builder's tests check: its depth, its size and the letters
 * its text holds. Every walk is a loop: the trees under test may be deep.
 */
#pragma once

#include <string>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {

struct TreeMeasure {
  int depth = 0;       /* ancestors of the deepest node */
  long nodes = 0;
  long letters = 0;    /* occurrences of the counted letter in texts and comments */
};

inline TreeMeasure measure(_lexer* lexer, _node* root, char letter) {
  TreeMeasure m;
  _node* n = root;
  int depth = 0;
  while (n != nullptr) {
    ++m.nodes;
    if (depth > m.depth) m.depth = depth;
    const bool spans = n->type != type_root && n->type != type_start && n->type != type_startend;
    if (spans && lexer->text != nullptr) {
      for (uint32_t i = n->start; i < n->end; ++i) m.letters += lexer->text[i] == letter;
    }
    if (n->first_child != nullptr) {
      n = n->first_child;
      ++depth;
      continue;
    }
    while (n != nullptr && n != root && n->next == nullptr) {
      n = n->parent;
      --depth;
    }
    n = (n == nullptr || n == root) ? nullptr : n->next;
  }
  return m;
}

class ParserTest : public CleanerTest {
 protected:
  void SetUp() override {
    CleanerTest::SetUp();
    saved_drop = DropEmptyParas;
    saved_xmlpi = XmlPi;
    saved_quote = QuoteAmpersand;
  }
  void TearDown() override {
    release();
    DropEmptyParas = saved_drop;
    XmlPi = saved_xmlpi;
    QuoteAmpersand = saved_quote;
    XmlTags = 0;
    CleanerTest::TearDown();
  }

  /* Parses the markup as HTML (or XML) into `root`. */
  _node* parse(const std::string& markup, bool xml = false) {
    release();
    input = markup;
    in = OpenInputFromText(input.data(), (uint32_t)input.size());
    parser = in != nullptr ? NewLexer(in) : nullptr;
    if (parser == nullptr) return nullptr;
    in->lexer = parser;
    root = xml ? ParseXMLDocument(parser) : ParseDocument(parser);
    return root;
  }

  void release() {
    FreeNode(root);
    FreeLexer(parser);
    MemFree(in);
    root = nullptr;
    parser = nullptr;
    in = nullptr;
  }

  std::string tree() { return dump(parser, root); }

  /* The body's children, or the whole tree when there is no body. */
  std::string body(const std::string& markup) {
    parse(markup);
    _node* b = FindBody(root);
    return b != nullptr ? dump(parser, b->first_child) : "(no body) " + tree();
  }

  std::string text(_node* node) { return std::string(parser->text + node->start, node->end - node->start); }

  std::string input;
  _instream* in = nullptr;
  _lexer* parser = nullptr;
  _node* root = nullptr;
  int saved_drop = 1, saved_xmlpi = 0, saved_quote = 0;
};

}  // namespace qxcleaner
