/*
 * Shared helpers of the cleaner tests: a one-line dump of a tree
 * (p("a " b("x"))), hand-built nodes, and a fixture that builds the
 * dictionaries and restores the switches the tests change.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "html/cleaner/markweave.h"

namespace qxcleaner {

/* The tree as one line: elements as name(children), text in quotes. */
inline std::string dump(_lexer* lexer, _node* node) {
  std::string out;
  for (_node* n = node; n != nullptr; n = n->next) {
    if (!out.empty()) out += ' ';
    if (n->type == type_text) {
      out += '"';
      if (lexer != nullptr && lexer->text != nullptr) out.append(lexer->text + n->start, n->end - n->start);
      out += '"';
    } else {
      out += n->name != nullptr ? n->name : (n->type == type_root ? "root" : "?");
      if (n->first_child != nullptr) out += "(" + dump(lexer, n->first_child) + ")";
    }
  }
  return out;
}

/* A new element with its tag looked up. */
inline _node* element(const char* name) {
  _node* node = NewNode();
  node->type = type_start;
  node->name = wstrdup(name);
  FindTag(node);
  return node;
}

/* A text node over text appended to the lexer. */
inline _node* textNode(_lexer* lexer, const char* text) {
  _node* node = NewNode();
  node->start = lexer->text_size;
  AddStringLiteral(lexer, text);
  node->end = lexer->text_size;
  return node;
}

class CleanerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fresh dictionaries: a loader keeps the ones it built for the process.
    FreeTags();
    FreeAttrTable();
    FreeEntities();
    InitMap();
    InitAttrs();
    InitTags();
    InitEntities();
    InitConfig();
    saved = Switches::take();
    lexer = NewLexer(nullptr);
  }
  void TearDown() override {
    FreeLexer(lexer);
    FreeConfig();
    FreeEntities();
    FreeTags();
    FreeAttrTable();
    saved.put();
    markweave_out_of_memory = 0;
    markweave_fail_allocation = 0;
  }

  struct Switches {
    int values[24];
    static Switches take() {
      return {{CharEncoding, tabsize, wraplen, XmlOut, XmlTags, xHTML, XmlPIs, UpperCaseTags, UpperCaseAttrs,
               QuoteAmpersand, HideEndTags, Word2000, ShowWarnings, FixBackslash, OnlyErrors, IndentContent,
               SmartIndent, doctype_mode, EncloseBodyText, EncloseBlockText, Emacs, optionerrors, spaces, 0}};
    }
    void put() const {
      int i = 0;
      for (int* s : {&CharEncoding, &tabsize, &wraplen, &XmlOut, &XmlTags, &xHTML, &XmlPIs, &UpperCaseTags,
                     &UpperCaseAttrs, &QuoteAmpersand, &HideEndTags, &Word2000, &ShowWarnings, &FixBackslash,
                     &OnlyErrors, &IndentContent, &SmartIndent, &doctype_mode, &EncloseBodyText,
                     &EncloseBlockText, &Emacs, &optionerrors, &spaces})
        *s = values[i++];
      MemFree(alt_text);
      alt_text = nullptr;
    }
  };
  Switches saved{};
  _lexer* lexer = nullptr;
};

}  // namespace qxcleaner
