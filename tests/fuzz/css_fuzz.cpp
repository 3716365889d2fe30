/*
 * libFuzzer target of the style-sheet parser and the style lookup. The input
 * is a style sheet: it is parsed into a fresh rule set (twice, so that the
 * second parse merges into the rules of the first), and then a fixed list
 * of lookups runs over every node of a small parsed document: longhands
 * derived from shorthands, integers, section containers and StyleAttrElem
 * walks. Everything is freed again; the sanitizers report any fault or leak.
 *
 * The same function runs every seed in the unit tests (css_seeds_test).
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/session/import_output.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_rules.h"
#include "html/import/css_style.h"

namespace {

const char kDocument[] =
    "<html><head><title>t</title></head><body class='page'>"
    "<div id='main' class='note big' style='margin: 1in 2in; border: 1px solid #ff0000'>"
    "<p class='lead' style='color: blue'>one <b>two <i>three</i></b></p>"
    "<table border='1'><tr><td style='border-top: thin dotted'>cell <span>four</span></td></tr></table></div>"
    "<div class='RTSection'><div class='sctnh-00000012'>title</div>"
    "<div class='sctnc1' style='background: url(a.gif) no-repeat red'>body</div></div>"
    "<ul><li id='x' lang='en-US'>item</li></ul><p align='right'>five</p></body></html>";

const char* const kNames[] = {
    "color",          "margin-top",       "margin-left",      "margin-xyz",          "padding-right",
    "border-width",   "border-style",     "border-color",     "border-top-width",    "border-top-style",
    "border-top-color", "border-left",    "border-left-width", "background-color",   "background-image",
    "background-repeat", "background-position", "font-weight", "text-align",         "font-size",
};

void collect(_node* node, std::vector<_node*>* out) {
  for (_node* n = node; n != nullptr; n = n->next) {
    out->push_back(n);
    collect(n->first_child, out);
  }
}

void release(char* value, DWORD allocated) {
  if (value != nullptr && allocated) MemFree(value);
}

}  // namespace

int CssFuzzOneInput(const uint8_t* data, size_t size) {
  auto import = std::make_unique<htmlimport_info>();
  if ((LoadAndParseHTMLInline(kDocument, 0, "", import.get(), nullptr) & 0xFFFF) != NOERROR) abort();
  /* An exact-size copy: a read past the end is a finding. */
  char* text = static_cast<char*>(malloc(size != 0 ? size : 1));
  if (size != 0) memcpy(text, data, size);
  ParseAndLoadCSS(import.get(), nullptr, text, size);
  ParseAndLoadCSS(import.get(), nullptr, text, size / 2);
  _CSSSRuleHeader* rules = import->rule_sets[0];
  if (rules == nullptr) abort();

  std::vector<_node*> nodes;
  collect(import->document, &nodes);
  for (_node* n : nodes) {
    for (const char* name : kNames) {
      DWORD allocated = 0;
      release(FindStyleValue(n, name, &allocated, rules, nullptr), allocated);
      release(FindStyleValueInSectionContainer(n, name, &allocated), allocated);
    }
    FindStyleInt(n, "z-index", rules, nullptr, -1);
    for (const char* property : {"font-weight", "text-align", "margin-left", "border-top-color"}) {
      WORD kind = 0;
      DWORD allocated = 0;
      for (int walk = 0; walk < 2; ++walk)
        release(StyleAttrElem(n, property, "align", "b", "i", "td", "p", &kind, walk, &allocated, rules, nullptr),
                allocated);
    }
    for (const _CSSRules* list : {rules->ids, rules->classes, rules->others})
      for (const _CSSRules* r = list; r != nullptr; r = r->next) {
        r->MatchCSSRules(n, 0, 0, 0);
        r->MatchCSSRules(n, 0, 0, 1);
      }
  }
  free(text);
  delete rules;
  FreeNode(import->document);
  FreeLexer(import->lexer);
  return 0;
}

#ifdef QX_LIBFUZZER_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return CssFuzzOneInput(data, size); }
#endif
