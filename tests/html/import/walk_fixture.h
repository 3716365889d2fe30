/*
 * A fixture for the body walk and the text runs: a stand-in note with its
 * Body item, a chunk operation whose writer is redirected into an import
 * context set up with the import's defaults, and helpers that parse markup,
 * walk it, and read the import's chain.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/record_fixture.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/css_rules.h"
#include "html/import/import_entry.h"
#include "html/import/text_import.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace qximport {

/* One record of the chain, read back. */
struct Rec {
  WORD signature;
  std::string data; /* the whole record, header included */
  std::string text() const { return data.size() > CDTEXT_TEXT ? data.substr(CDTEXT_TEXT) : std::string(); }
  BYTE font(int at) const { return (BYTE)data[CDTEXT_FONTID + at]; }
  bool isText() const { return signature == SIG_CDTEXT || signature == SIG_CDTEXT_FFE4; }
};

class WalkTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    item->IsConnected = 1; /* the font table takes the faces the import defines */
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
    context = std::make_unique<htmlimport_info>();
    import = context.get();
    import->session = session.get();
    import->charset_csid = 171;
    import->base_paragraph_id = 1;
    import->base_point_size = 10;
    const BYTE sizes[7] = {8, 10, 12, 14, 18, 24, 32};
    memcpy(import->html_font_sizes, sizes, sizeof sizes);
    const BYTE headings[6] = {20, 16, 12, 10, 9, 7};
    for (int n = 0; n < 6; ++n) import->heading_fonts[n] = font(0, 0x01, 0, headings[n]);
    import->font_stack[0] = font(1, 0, 0, 10);
    import->pixel_twips = 15.0f;
    import->em_inches = 0.15f;
    import->cm_inches = 0.3937008f;
    import->mm_inches = 0.03937008f;
    import->pt_inches = 0.013888889f;
    BYTE* t = RTItemLastTextRun(item);
    qxp::putU16(t, CD_SIGNATURE, SIG_CDTEXT);
    qxp::putU16(t, CD_WORD_LENGTH, CDTEXT_SIZE);
    qxp::putU32(t, CDTEXT_FONTID, import->font_stack[0]);
    process->output.redirect = import;
    process->import = import;
  }

  void TearDown() override {
    process->output.redirect = nullptr;
    process->import = nullptr;
    for (record_storage* n = import->first_record; n != nullptr;) {
      record_storage* next = n->next;
      ReleaseRecordNode(n);
      n = next;
    }
    {
      MarkweaveHold hold;
      FreeNode(import->document);
      FreeLexer(import->lexer);
      DeInitMarkweave();
    }
    for (_CSSSRuleHeader*& rules : import->rule_sets) {
      delete rules;
      rules = nullptr;
    }
    process.reset();
    context.reset();
    RecordFixture::TearDown();
  }

  static DWORD font(BYTE face, BYTE attrib, BYTE colour, BYTE size) {
    return (DWORD)face | ((DWORD)attrib << 8) | ((DWORD)colour << 16) | ((DWORD)size << 24);
  }

  /* Parses the markup into the context (the head walk loads its styles). */
  void parse(const std::string& markup) {
    MarkweaveHold hold;
    // A second parse in one test (two imports into one note) replaces the first.
    FreeNode(import->document);
    FreeLexer(import->lexer);
    import->document = nullptr;
    import->lexer = nullptr;
    html = markup;
    ASSERT_EQ(NOERROR, LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), "indent", import, process.get()) & 0xFFFF);
    _node* head = FindHead(import->document);
    if (head != nullptr) RecurseOnParsedHTMLHead(process.get(), import, head, 1);
  }

  /* Parses and walks the body; the chain, read back. */
  std::vector<Rec> walk(const std::string& markup) {
    parse(markup);
    MarkweaveHold hold;
    _node* body = FindBody(import->document);
    RecurseOnParsedHTML(process.get(), import, body != nullptr ? body : import->document, 1);
    return chain();
  }

  std::vector<Rec> chain() const {
    std::vector<Rec> out;
    for (record_storage* n = import->first_record; n != nullptr; n = n->next)
      out.push_back(Rec{(WORD)n->signature, std::string(n->data, n->length)});
    return out;
  }

  static std::vector<WORD> signatures(const std::vector<Rec>& records) {
    std::vector<WORD> out;
    for (const Rec& r : records) out.push_back(r.signature);
    return out;
  }

  /* The text records that hold text, in order. */
  static std::vector<Rec> texts(const std::vector<Rec>& records) {
    std::vector<Rec> out;
    for (const Rec& r : records)
      if (r.isText() && !r.text().empty()) out.push_back(r);
    return out;
  }

  /* The text record holding exactly that text. */
  static const Rec* textOf(const std::vector<Rec>& records, const std::string& text) {
    for (const Rec& r : records)
      if (r.isText() && r.text() == text) return &r;
    return nullptr;
  }

  _node* element(const char* name, int nth = 0) {
    for (_node* n = import->document; n != nullptr; n = next(n))
      if (n->name != nullptr && wstrcasecmp(n->name, name) == 0 && nth-- == 0) return n;
    return nullptr;
  }
  static _node* next(_node* n) {
    if (n->first_child != nullptr) return n->first_child;
    while (n != nullptr && n->next == nullptr) n = n->parent;
    return n != nullptr ? n->next : nullptr;
  }

  std::unique_ptr<chunkprocess_info> process;
  std::unique_ptr<htmlimport_info> context;
  htmlimport_info* import = nullptr;
  std::string html;
};

}  // namespace qximport
