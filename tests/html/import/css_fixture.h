/*
 * Shared helpers of the CSS tests: parsed documents with their import
 * context and rule set, hand-built nodes, and rule-set listings.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/import_output.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_rules.h"
#include "html/import/css_style.h"

namespace qxcss {

/* A parsed HTML document with the import context that holds it. */
struct Doc {
  explicit Doc(const std::string& html) : import(std::make_unique<htmlimport_info>()) {
    EXPECT_EQ(NOERROR, LoadAndParseHTMLInline(html.c_str(), 0, "", import.get(), nullptr) & 0xFFFF);
  }
  ~Doc() {
    FreeNode(import->document);
    FreeLexer(import->lexer);
    delete import->rule_sets[0];
    delete import->rule_sets[1];
  }
  void css(const std::string& text) { ParseAndLoadCSS(import.get(), nullptr, text.data(), text.size()); }
  _CSSSRuleHeader* rules() const { return import->rule_sets[0]; }

  /* The nth element of that name in document order (any case). */
  _node* find(const char* name, int nth = 0) const {
    std::vector<_node*> all;
    collect(import->document, &all);
    for (_node* n : all)
      if (n->name != nullptr && strcasecmp(n->name, name) == 0 && nth-- == 0) return n;
    return nullptr;
  }
  /* The first text node below the node. */
  static _node* textBelow(_node* node) {
    for (_node* c = node->first_child; c != nullptr; c = c->next) {
      if (c->type == type_text) return c;
      if (_node* t = textBelow(c)) return t;
    }
    return nullptr;
  }
  static void collect(_node* node, std::vector<_node*>* out) {
    for (_node* n = node; n != nullptr; n = n->next) {
      out->push_back(n);
      collect(n->first_child, out);
    }
  }

  std::unique_ptr<htmlimport_info> import;
};

/* A hand-built element with attributes (a NULL value: written bare). */
inline _node* element(const char* name, std::vector<std::pair<const char*, const char*>> attributes = {},
                      _node* parent = nullptr) {
  _node* node = NewNode();
  node->type = type_start;
  node->name = name != nullptr ? wstrdup(name) : nullptr;
  _attval** at = &node->attributes;
  for (const auto& a : attributes) {
    _attval* attribute = NewAttribute();
    attribute->name = wstrdup(a.first);
    attribute->value = a.second != nullptr ? wstrdup(a.second) : nullptr;
    *at = attribute;
    at = &attribute->next;
  }
  if (parent != nullptr) InsertNodeAtEnd(parent, node);
  return node;
}

/* A value a lookup gave, released as its flag says. */
struct Value {
  Value() = default;
  Value(char* text, DWORD allocated) : text(text), allocated(allocated) {}
  ~Value() {
    if (allocated && text != nullptr) MemFree(text);
  }
  Value(Value&& other) noexcept : text(other.text), allocated(other.allocated) { other.text = nullptr; }
  Value(const Value&) = delete;
  std::string str() const { return text != nullptr ? text : "(null)"; }
  char* text = nullptr;
  DWORD allocated = 0;
};

/* The keys or element names of a rule list, in order. */
inline std::vector<std::string> keys(const _CSSRules* list) {
  std::vector<std::string> out;
  for (const _CSSRules* r = list; r != nullptr; r = r->next) {
    const _attribmatch* first = r->selector->attribs;
    out.push_back(first != nullptr && first->value != nullptr && r->selector->element[0] == '\0'
                      ? first->value
                      : r->selector->element);
  }
  return out;
}

/* A compound chain written subject first, as "p < div" lists it. */
inline std::string chain(const _selector* s) {
  std::string out;
  for (; s != nullptr; s = s->next) {
    if (!out.empty()) out += " < ";
    out += s->element;
    for (const _attribmatch* m = s->attribs; m != nullptr; m = m->next)
      out += std::string(m->kind == CSS_MATCH_EQUALS ? "#" : m->kind == CSS_MATCH_WORD ? "." : "?") +
             (m->value != nullptr ? m->value : "");
    for (const _attribmatch* m = s->pseudos; m != nullptr; m = m->next) out += std::string(":") + m->name;
  }
  return out;
}

inline int countRules(const _CSSSRuleHeader* set) {
  int n = 0;
  if (set == nullptr) return 0;
  for (const _CSSRules* list : {set->ids, set->classes, set->others})
    for (; list != nullptr; list = list->next) ++n;
  return n;
}

}  // namespace qxcss
