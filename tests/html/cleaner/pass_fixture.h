/*
 * A fixture for the clean-up passes and the printer: parses markup, shows
 * a tree with its attributes, prints into memory, and puts back every
 * switch these tests change.
 */
#pragma once

#include <string>
#include <vector>

#include "tests/html/cleaner/parser_fixture.h"

namespace qxcleaner {

/* The tree as one line like dump, each element with its attributes in
 * printed order: p[style=color: red]("x"). */
inline std::string show(_lexer* lexer, _node* node) {
  std::string out;
  for (_node* n = node; n != nullptr; n = n->next) {
    if (!out.empty()) out += ' ';
    if (n->type == type_text) {
      out += '"';
      out.append(lexer->text + n->start, n->end - n->start);
      out += '"';
      continue;
    }
    out += n->name != nullptr ? n->name : (n->type == type_root ? "root" : "?");
    std::vector<_attval*> list;
    for (_attval* a = n->attributes; a != nullptr; a = a->next) list.insert(list.begin(), a);
    if (!list.empty()) {
      out += '[';
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        out += list[i]->name != nullptr ? list[i]->name : "";
        if (list[i]->value != nullptr) out += std::string("=") + list[i]->value;
      }
      out += ']';
    }
    if (n->first_child != nullptr) out += "(" + show(lexer, n->first_child) + ")";
  }
  return out;
}

class PassTest : public ParserTest {
 protected:
  void SetUp() override {
    ParserTest::SetUp();
    for (size_t i = 0; i < kSaved; ++i) values[i] = *switches()[i];
  }
  void TearDown() override {
    for (size_t i = 0; i < kSaved; ++i) *switches()[i] = values[i];
    FreePrintBuf();
    ParserTest::TearDown();
  }
  static constexpr size_t kSaved = 20;
  static int* const* switches() {
    static int* const list[kSaved] = {&MakeClean,    &DropFontTags, &LogicalEmphasis, &NumEntities, &XmlOut,
                                      &XmlTags,      &CharEncoding, &QuoteAmpersand,  &QuoteMarks,  &QuoteNbsp,
                                      &wraplen,      &spaces,       &IndentContent,   &SmartIndent, &BurstSlides,
                                      &UpperCaseTags, &HideEndTags, &XmlSpace,        &Word2000,    &BreakBeforeBR};
    return list;
  }
  int values[kSaved] = {};

  /* The body's children with their attributes. */
  std::string bodyShown() {
    _node* b = FindBody(root);
    return b != nullptr ? show(parser, b->first_child) : show(parser, root);
  }
  /* The style element's text in the head, or "". */
  std::string styleText() {
    _node* head = FindHead(root);
    for (_node* n = head ? head->first_child : nullptr; n != nullptr; n = n->next) {
      if (n->tag == tag_style && n->first_child != nullptr) return text(n->first_child);
    }
    return "";
  }
};

/* Prints with a printer into memory. */
template <typename Printer>
std::string printed(Printer printer, _lexer* lexer, _node* node, unsigned mode = 0, char* afterBody = nullptr) {
  static std::vector<char> buffer(1 << 22);
  _outstream stream{};
  stream.after_body = afterBody;
  OpenOutputForText(&stream, buffer.data(), (DWORD)buffer.size());
  printer(&stream, mode, 0, lexer, node);
  return std::string(buffer.data(), stream.length);
}

}  // namespace qxcleaner
