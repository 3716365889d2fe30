/*
 * Clean-up operations on the parsed tree.
 */
#include <cstring>

#include "html/cleaner/markweave.h"

/* A class attribute without a value takes the name alone. */
void AddClass(_node* node, const char* class_name) {
  if (node == nullptr || class_name == nullptr) return;
  _attval* a = GetAttrByName(node, "class");
  if (a == nullptr) {
    AddAttribute(node, "class", class_name);
    return;
  }
  if (a->value == nullptr) {
    a->value = wstrdup(class_name);
    return;
  }
  const size_t old_length = strlen(a->value), added = strlen(class_name);
  char* value = static_cast<char*>(MemAlloc(old_length + 1 + added + 1));
  if (value == nullptr) return;
  memcpy(value, a->value, old_length);
  value[old_length] = ' ';
  memcpy(value + old_length + 1, class_name, added + 1);
  MemFree(a->value);
  a->value = value;
}
