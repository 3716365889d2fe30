/*
 * A fixture for the HTML import's tree functions: markup parsed by the
 * cleaner, and an import context with the default unit factors and font
 * sizes over that parse.
 */
#pragma once

#include <memory>
#include <string>

#include "engine/session/import_output.h"
#include "tests/html/cleaner/parser_fixture.h"

namespace qximport {

class ImportTest : public qxcleaner::ParserTest {
 protected:
  void SetUp() override {
    ParserTest::SetUp();
    context = std::make_unique<htmlimport_info>();
    import = context.get();
    import->pixel_twips = 15.0f;
    import->em_inches = 0.15f;
    import->cm_inches = 0.3937008f;
    import->mm_inches = 0.03937008f;
    import->pt_inches = 0.013888889f;
    import->base_point_size = 10;
    const BYTE sizes[7] = {8, 10, 12, 14, 18, 24, 32};
    memcpy(import->html_font_sizes, sizes, sizeof sizes);
    import->charset_csid = 171;
  }

  /* Parses the markup and points the context at the parse. */
  _node* load(const std::string& markup) {
    parse(markup);
    import->lexer = parser;
    import->document = root;
    return root;
  }

  /* The nth element of that name in document order, or NULL. */
  _node* find(const char* name, int nth = 0) {
    for (_node* n = root; n != nullptr; n = next(n)) {
      if (n->name != nullptr && wstrcasecmp(n->name, name) == 0 && nth-- == 0) return n;
    }
    return nullptr;
  }

  /* The first text node holding the text. */
  _node* findText(const std::string& wanted) {
    for (_node* n = root; n != nullptr; n = next(n)) {
      if (n->type == type_text && text(n).find(wanted) != std::string::npos) return n;
    }
    return nullptr;
  }

  static _node* next(_node* n) {
    if (n->first_child != nullptr) return n->first_child;
    while (n != nullptr && n->next == nullptr) n = n->parent;
    return n != nullptr ? n->next : nullptr;
  }

  std::unique_ptr<htmlimport_info> context;
  htmlimport_info* import = nullptr;
};

}  // namespace qximport
