/*
 * The walk order that several tree queries share, as a loop: the
 * recognisers of exported markup search in it too. Internal to the HTML
 * import.
 */
#pragma once

#include <strings.h>

#include <cstddef>

#include "html/cleaner/markweave.h"

namespace treewalk {

/* The node's name equals the text without regard to case (ASCII names: the
 * first letter settles most comparisons). */
inline bool named(const _node* n, const char* name) {
  if (n == nullptr || n->name == nullptr) return false;
  const char a = n->name[0], b = name[0];
  if (a != b && (a | 0x20) != (b | 0x20)) return false;
  return strcasecmp(n->name, name) == 0;
}
inline bool isElement(const _node* n) { return n != nullptr && (n->type == type_start || n->type == type_startend); }
inline bool startNamed(const _node* n, const char* name) { return isElement(n) && named(n, name); }

/* The node after n in document order among the walk's first node, its
 * following siblings and their subtrees (top: the first node's parent);
 * n's children are passed over unless descend. NULL at the end. */
inline _node* nextInDocument(_node* n, const _node* top, bool descend) {
  if (descend && n->first_child != nullptr) return n->first_child;
  while (n != nullptr && n->next == nullptr) {
    n = n->parent;
    if (n == top) return nullptr;
  }
  return n != nullptr ? n->next : nullptr;
}

inline _node* firstWithChildren(_node* node) {
  while (node != nullptr && node->first_child == nullptr) node = node->next;
  return node;
}

/* The first node the predicate takes among `first` and its following
 * siblings, then inside each of them in turn (the same order one level
 * down). */
template <typename Take>
inline _node* siblingsThenInside(_node* first, Take take) {
  _node* list = first;
  _node* from = nullptr; /* the node whose children `list` is; NULL at the top */
  size_t level = 0;
  while (list != nullptr) {
    for (_node* n = list; n != nullptr; n = n->next)
      if (take(n)) return n;
    _node* down = firstWithChildren(list);
    if (down != nullptr) {
      from = down;
      list = down->first_child;
      ++level;
      continue;
    }
    if (level == 0) return nullptr;
    _node* n = from;
    size_t nodeLevel = level - 1;
    list = nullptr;
    for (;;) {
      _node* across = firstWithChildren(n->next);
      if (across != nullptr) {
        from = across;
        list = across->first_child;
        level = nodeLevel + 1;
        break;
      }
      if (nodeLevel == 0) return nullptr;
      n = n->parent;
      --nodeLevel;
    }
  }
  return nullptr;
}

}  // namespace treewalk
