/*
 * List rules shared by the paragraph start and the document head: the
 * run's table of list definitions and its lookups, the list stack, the
 * spacing of list paragraphs, and the indentation of nested list items.
 */
#include <cstring>

#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "platform/bytes.h"
#include "platform/cdrecords.h"

using qxp::getU16;

namespace {

/* Flag-word list bits of a paragraph definition. */
constexpr WORD kBulleted = 0x0400;
constexpr WORD kNumbered = 0x1000;

WORD field(const record_storage* node, DWORD offset) {
  return node != nullptr && node->data != nullptr && node->length >= offset + 2 ? getU16(node->data, offset) : 0;
}

record_storage* findListDefinition(xmlproperties_info* r, WORD id, WORD bit) {
  if (r == nullptr) return nullptr;
  const WORD mapped = ConvertPABIDToMapping(r, id);
  for (record_storage* definition : r->list_definitions) {
    if (definition == nullptr) break;
    if (field(definition, CDPABDEFINITION_PABID) == mapped)
      return (field(definition, CDPABDEFINITION_FLAGS) & bit) != 0 ? definition : nullptr;
  }
  return nullptr;
}

size_t append(char* out, size_t room, size_t used, const char* text) {
  const size_t n = strlen(text);
  if (used + n + 1 > room) return 0;
  memcpy(out + used, text, n + 1);
  return n;
}

}  // namespace

void AddToOrderedList(xmlproperties_info* r, record_storage* definition) {
  if (r == nullptr || definition == nullptr) return;
  for (record_storage*& slot : r->list_definitions) {
    if (slot == definition) return;
    if (slot == nullptr) {
      slot = definition;
      return;
    }
  }
}

record_storage* OrderedList(xmlproperties_info* r, WORD id) { return findListDefinition(r, id, kNumbered); }

record_storage* UnorderedList(xmlproperties_info* r, WORD id) { return findListDefinition(r, id, kBulleted); }

int PushXMLListLevel(xmlproperties_info* r, record_storage* definition) {
  if (r == nullptr || r->list_depth >= XML_LIST_DEPTH_MAX) return 0;
  r->list_stack[++r->list_depth] = definition;
  return 1;
}

void PopXMLListLevel(xmlproperties_info* r) {
  if (r == nullptr || r->list_depth == 0) return;
  if (r->list_depth <= XML_LIST_DEPTH_MAX) r->list_stack[r->list_depth] = nullptr;
  --r->list_depth;
}

size_t AppendXMLListSpacing(const record_storage* definition, int usePTags, int onlyWhenSpaced, char* out,
                            size_t room) {
  if (definition == nullptr || out == nullptr || room == 0) return 0;
  const WORD line = field(definition, CDPABDEFINITION_LINESPACING);
  const WORD above = field(definition, CDPABDEFINITION_SPACEBEFORE);
  const WORD below = field(definition, CDPABDEFINITION_SPACEAFTER);
  if (onlyWhenSpaced && line == 0 && above == 0 && below == 0) return 0;
  size_t used = strnlen(out, room);
  if (used >= room) return 0;
  const size_t start = used;
  // One-and-a-half spacing is 150%: a smaller line height overlaps the lines.
  if (line == 2) used += append(out, room, used, "line-height: 200%; ");
  else if (line != 0) used += append(out, room, used, "line-height: 150%; ");
  struct Side {
    WORD value;
    const char* two;
    const char* other;
    const char* none;
  };
  const Side sides[2] = {{above, "margin-top: 1em; ", "margin-top: 0.5em; ", "margin-top: 0em; "},
                         {below, "margin-bottom: 1em; ", "margin-bottom: 0.5em; ", "margin-bottom: 0em; "}};
  for (const Side& side : sides) {
    if (side.value == 2) used += append(out, room, used, side.two);
    else if (side.value != 0) used += append(out, room, used, side.other);
    else if (usePTags) used += append(out, room, used, side.none);
  }
  return used - start;
}

STATUS HandleSpecialListNesting(xmlproperties_info* record, record_storage*, const char*) {
  const LSXLsiSession* session = record != nullptr ? record->session : nullptr;
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED,
                      session != nullptr && session->product_label[0] != '\0' ? session->product_label
                                                                              : QX_PRODUCT_LABEL,
                      "The indentation of nested list items (HandleSpecialListNesting)");
  return ERR_NOT_SUPPORTED;
}
