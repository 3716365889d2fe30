/*
 * The CSS rule model that the HTML import and the renderer share: a rule
 * set of three rule lists (by id, by class, other), rules with their
 * selectors, and the renderer's fields of a named paragraph style.
 *
 * Only what the renderer's named styles need is here so far: empty rules,
 * one selector per call of AddSelector, and the "other" list ordered by
 * element name. Rules and selectors are made with new and belong to their
 * set; deleting the set deletes them.
 */
#pragma once

#include "platform/global.h"

/* One condition of a selector on an attribute ("class" for a class). */
struct _selector_condition {
  char* name = nullptr;   /* new[] */
  char* value = nullptr;  /* new[] */
  _selector_condition* next = nullptr;
};

struct _selector {
  ~_selector();
  char* element = nullptr;  /* new[]; "" for any element */
  _selector_condition* first_condition = nullptr;
  WORD flags = 0;
  _selector* next = nullptr;
};

struct _CSSRules {
  _CSSRules() = default;
  ~_CSSRules();
  _CSSRules(const _CSSRules&) = delete;
  _CSSRules& operator=(const _CSSRules&) = delete;

  /* Adds one selector for the element, with a class condition when a class
   * is given; nothing when both are empty. */
  void AddSelector(const char* element, const char* className, WORD flags);

  _selector* first_selector = nullptr;
  _CSSRules* next = nullptr;
  /* Renderer fields of a named paragraph style. */
  WORD pab_id = 0;
  BYTE font_id[4] = {};
  DWORD rgb = 0;
  LONG named_style = 0;  /* made from a CDSTYLENAME record */
};

struct _CSSSRuleHeader {
  _CSSSRuleHeader() = default;
  ~_CSSSRuleHeader();
  _CSSSRuleHeader(const _CSSSRuleHeader&) = delete;
  _CSSSRuleHeader& operator=(const _CSSSRuleHeader&) = delete;

  /* Inserts the rule into the "other" list, ordered without regard to case
   * by the element name of its first selector (after rules of the same
   * name). The set owns it from then on. */
  void AddRuleToOther(_CSSRules* rule);

  _CSSRules* by_id = nullptr;
  _CSSRules* by_class = nullptr;
  _CSSRules* other = nullptr;
};

/* The class condition's value of the rule's first selector, or NULL. */
const char* CSSRuleClass(const _CSSRules* rule);
/* The element name of the rule's first selector ("" when none). */
const char* CSSRuleElement(const _CSSRules* rule);
