/*
 * Order of a collection: by title, or by first and second category and by
 * title within each category. Every list is sorted in place by a stable
 * merge sort of its links, so equal keys keep their gathering order.
 */
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/collections/sorting.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"

namespace {

/* How one key compares: the words of its sort option. */
struct sort_key {
  bool off = false;  /* "no": every pair compares equal */
  bool descending = false;
  bool caseSensitive = false;
  bool numeric = false;
};

sort_key sortKeyOf(const char* value) {
  sort_key key;
  if (value == nullptr || value[0] == '\0') return key;
  if (stristr(value, "no") != nullptr) {
    key.off = true;
    return key;
  }
  key.descending = stristr(value, "desc") != nullptr;
  key.caseSensitive = stristr(value, "case") != nullptr || stristr(value, "sens") != nullptr;
  key.numeric = stristr(value, "num") != nullptr;
  return key;
}

int compareTexts(const sort_key& key, const char* a, const char* b) {
  if (key.off) return 0;
  if (key.numeric) {
    const double x = atof(a), y = atof(b);
    return x > y ? 1 : (x < y ? -1 : 0);
  }
  return key.caseSensitive ? strcmp(a, b) : strcasecmp(a, b);
}

/* Whether an element compared so belongs after its neighbour. */
bool belongsAfter(const sort_key& key, int comparison) { return key.descending ? comparison < 0 : comparison > 0; }

/*
 * Stable merge sort of a singly linked list. link(node) gives the node's
 * next pointer (by reference); after(a, b) is true when a belongs after b.
 * Runs of 2^i nodes wait in bins, the earlier run always merged as the
 * left one: no recursion, n log n comparisons. Returns the new head and
 * the last node in *tail.
 */
template <typename Node, typename Link, typename After>
Node* mergeSortList(Node* head, Link link, After after, Node** tail) {
  auto merge = [&](Node* left, Node* right) {
    Node* first = nullptr;
    Node** end = &first;
    while (left != nullptr && right != nullptr) {
      if (after(left, right)) {
        *end = right;
        right = link(right);
      } else {
        *end = left;
        left = link(left);
      }
      end = &link(*end);
    }
    *end = left != nullptr ? left : right;
    return first;
  };
  constexpr int kBins = 64;
  Node* bins[kBins] = {};
  int used = 0;
  while (head != nullptr) {
    Node* carry = head;
    head = link(head);
    link(carry) = nullptr;
    int i = 0;
    for (; i < kBins - 1 && bins[i] != nullptr; ++i) {
      carry = merge(bins[i], carry);
      bins[i] = nullptr;
    }
    bins[i] = bins[i] != nullptr ? merge(bins[i], carry) : carry;
    if (i + 1 > used) used = i + 1;
  }
  Node* result = nullptr;
  for (int i = 0; i < used; ++i)
    if (bins[i] != nullptr) result = result != nullptr ? merge(bins[i], result) : bins[i];
  Node* last = result;
  while (last != nullptr && link(last) != nullptr) last = link(last);
  if (tail != nullptr) *tail = last;
  return result;
}

const char* titleOf(const ombry_collection* entry) {
  const collannotation_info* annotation = CollectionAnnotation(entry);
  return annotation != nullptr ? annotation->Title : "";
}

}  // namespace

void SortCollectionEntries(OmbryCollection* collection, const char* titleSort, const char* category1Sort,
                           const char* category2Sort) {
  if (collection == nullptr || collection->FirstEntry == nullptr) return;
  const sort_key titleKey = sortKeyOf(titleSort);
  auto titleAfter = [&](const ombry_collection* a, const ombry_collection* b) {
    return belongsAfter(titleKey, compareTexts(titleKey, titleOf(a), titleOf(b)));
  };

  if (collection->FirstCategory == nullptr) {
    if (titleKey.off) return;
    auto next = [](ombry_collection* e) -> ombry_collection*& { return e->Next; };
    collection->FirstEntry = mergeSortList(collection->FirstEntry, next, titleAfter, &collection->LastEntry);
    return;
  }

  const sort_key cat1Key = sortKeyOf(category1Sort), cat2Key = sortKeyOf(category2Sort);
  auto categoryAfter = [&](const collcategory_info* a, const collcategory_info* b) {
    const int first = compareTexts(cat1Key, a->Category1, b->Category1);
    if (first != 0) return belongsAfter(cat1Key, first);
    return belongsAfter(cat2Key, compareTexts(cat2Key, a->Category2, b->Category2));
  };
  auto nextCategory = [](collcategory_info* c) -> collcategory_info*& { return c->Next; };
  collection->FirstCategory =
      mergeSortList(collection->FirstCategory, nextCategory, categoryAfter, &collection->LastCategory);

  auto nextInCategory = [](ombry_collection* e) -> ombry_collection*& {
    return static_cast<collannotation_info*>(e->Source)->NextInCategory;
  };
  if (!titleKey.off)
    for (collcategory_info* c = collection->FirstCategory; c != nullptr; c = c->Next)
      c->FirstEntry = mergeSortList(c->FirstEntry, nextInCategory, titleAfter, &c->LastEntry);

  // The entries of no category (an empty category, a document that could
  // not be opened) keep their order and follow the categorised ones.
  ombry_collection* rest = nullptr;
  ombry_collection** restEnd = &rest;
  for (ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next) {
    const collannotation_info* annotation = CollectionAnnotation(e);
    if (annotation != nullptr && annotation->Category != nullptr) continue;
    *restEnd = e;
    restEnd = &e->Next;
  }
  *restEnd = nullptr;

  ombry_collection* first = nullptr;
  ombry_collection** end = &first;
  ombry_collection* last = nullptr;
  for (collcategory_info* c = collection->FirstCategory; c != nullptr; c = c->Next)
    for (ombry_collection* e = c->FirstEntry; e != nullptr; e = nextInCategory(e)) {
      *end = e;
      end = &e->Next;
      last = e;
    }
  *end = rest;
  for (ombry_collection* e = rest; e != nullptr; e = e->Next) last = e;
  collection->FirstEntry = first;
  collection->LastEntry = last;
}

WORD OmbryCollection::SortCollection(const char* title, const char* category1, const char* category2,
                                     const char* options) {
  const WORD st = SetTitleAndCats(title, category1, category2, options);
  if (st != NOERROR) return st;
  // Four property values: off the stack, whose threads may be small.
  std::vector<char> values(4 * QX_MESSAGE_BUFFER_SIZE, '\0');
  char* value = values.data();
  if (ExtractProperty(options, "Sort=", value) && strcasecmp(value, "Yes") != 0) return NOERROR;
  char* titleSort = value + QX_MESSAGE_BUFFER_SIZE;
  char* cat1Sort = titleSort + QX_MESSAGE_BUFFER_SIZE;
  char* cat2Sort = cat1Sort + QX_MESSAGE_BUFFER_SIZE;
  ExtractProperty(options, "TitleSort=", titleSort);
  ExtractProperty(options, "Cat1Sort=", cat1Sort);
  ExtractProperty(options, "Cat2Sort=", cat2Sort);
  SortCollectionEntries(this, titleSort, cat1Sort, cat2Sort);
  return NOERROR;
}
