/*
 * The walk order that several tree queries share, as a loop: the
 * recognisers of exported markup search in it too. Internal to the HTML
 * import.
 */
#pragma once

#include <cstddef>

#include "html/cleaner/markweave.h"

namespace treewalk {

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
