/*
 * The CSS rule model: rule sets, rules and selectors.
 */
#include "html/import/css_rules.h"

#include <strings.h>

#include <cstring>

namespace {

char* copyOf(const char* text) {
  const size_t n = text != nullptr ? strlen(text) : 0;
  char* copy = new char[n + 1];
  if (n != 0) memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

void deleteRules(_CSSRules* rule) {
  while (rule != nullptr) {
    _CSSRules* following = rule->next;
    delete rule;
    rule = following;
  }
}

}  // namespace

_selector::~_selector() {
  delete[] element;
  while (first_condition != nullptr) {
    _selector_condition* following = first_condition->next;
    delete[] first_condition->name;
    delete[] first_condition->value;
    delete first_condition;
    first_condition = following;
  }
}

_CSSRules::~_CSSRules() {
  while (first_selector != nullptr) {
    _selector* following = first_selector->next;
    delete first_selector;
    first_selector = following;
  }
}

void _CSSRules::AddSelector(const char* elementName, const char* className, WORD selectorFlags) {
  const bool hasElement = elementName != nullptr && elementName[0] != '\0';
  const bool hasClass = className != nullptr && className[0] != '\0';
  if (!hasElement && !hasClass) return;
  auto* selector = new _selector;
  selector->element = copyOf(hasElement ? elementName : "");
  selector->flags = selectorFlags;
  if (hasClass) {
    selector->first_condition = new _selector_condition;
    selector->first_condition->name = copyOf("class");
    selector->first_condition->value = copyOf(className);
  }
  _selector** at = &first_selector;
  while (*at != nullptr) at = &(*at)->next;
  *at = selector;
}

_CSSSRuleHeader::~_CSSSRuleHeader() {
  deleteRules(by_id);
  deleteRules(by_class);
  deleteRules(other);
}

void _CSSSRuleHeader::AddRuleToOther(_CSSRules* rule) {
  if (rule == nullptr) return;
  const char* name = CSSRuleElement(rule);
  _CSSRules** at = &other;
  while (*at != nullptr && strcasecmp(CSSRuleElement(*at), name) <= 0) at = &(*at)->next;
  rule->next = *at;
  *at = rule;
}

const char* CSSRuleClass(const _CSSRules* rule) {
  if (rule == nullptr || rule->first_selector == nullptr) return nullptr;
  for (const _selector_condition* c = rule->first_selector->first_condition; c != nullptr; c = c->next)
    if (c->name != nullptr && strcasecmp(c->name, "class") == 0) return c->value;
  return nullptr;
}

const char* CSSRuleElement(const _CSSRules* rule) {
  if (rule == nullptr || rule->first_selector == nullptr || rule->first_selector->element == nullptr) return "";
  return rule->first_selector->element;
}
