/*
 * List rules shared by the paragraph start and the document head: the
 * run's table of list definitions and its lookups, the list stack, the
 * spacing of list paragraphs, and the indentation of nested list items.
 */
#include <strings.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;

namespace {

/* Flag-word list bits of a paragraph definition. */
constexpr WORD kBulleted = 0x0400;
constexpr WORD kNumbered = 0x1000;

WORD field(const record_storage* node, DWORD offset) {
  return node != nullptr && node->data != nullptr && node->length >= offset + 2 ? getU16(node->data, offset) : 0;
}

record_storage* findListDefinition(xmlproperties_info* r, WORD id, WORD bit) {
  // Most runs hold no list definition: their paragraphs need no mapping.
  if (r == nullptr || r->list_definitions[0] == nullptr) return nullptr;
  const WORD mapped = ConvertPABIDToMapping(r, id);
  for (record_storage* definition : r->list_definitions) {
    if (definition == nullptr) break;
    if (field(definition, CDPABDEFINITION_PABID) == mapped)
      return (field(definition, CDPABDEFINITION_FLAGS) & bit) != 0 ? definition : nullptr;
  }
  return nullptr;
}

/* Second flag word bits. */
constexpr WORD kDiscBullets = 0x0002;
constexpr WORD kLeftOffsetValid = 0x0004;
constexpr WORD kCircleBullets = 0x2000;

bool isList(const record_storage* definition) {
  return (field(definition, CDPABDEFINITION_FLAGS) & (kBulleted | kNumbered)) != 0;
}

bool hasOffsetFields(const record_storage* definition) {
  return definition->length >= CDPABDEFINITION_LEFTOFFSET + 2;
}

/* A list definition's left margin: its offset form when that is valid and
 * the record carries it, else the left margin of the fixed part. */
WORD listMargin(const record_storage* definition) {
  if ((field(definition, CDPABDEFINITION_FLAGS2) & kLeftOffsetValid) && hasOffsetFields(definition))
    return field(definition, CDPABDEFINITION_LEFTOFFSET);
  return field(definition, CDPABDEFINITION_LEFTMARGIN);
}

/* The definition a paragraph reference names: the nearest one before it
 * with its id (ids not mapped). */
const record_storage* definitionOf(const record_storage* reference) {
  if (reference->length < CDPABREFERENCE_SIZE || reference->data == nullptr) return nullptr;
  const WORD id = getU16(reference->data, CDPABREFERENCE_PABID);
  for (const record_storage* node = reference->previous; node != nullptr; node = node->previous)
    if (node->signature == SIG_CDPABDEFINITION && node->length >= CDPABDEFINITION_SIZE &&
        field(node, CDPABDEFINITION_PABID) == id)
      return node;
  return nullptr;
}

/* Whether the list item of the reference (own margin) is nested under an
 * earlier item, and by how much. Walking backward, the earlier paragraphs
 * are judged nearest first: a paragraph without a list definition makes
 * the item a top-level one, a list definition with a smaller margin the
 * parent; any other goes on. Each earlier reference's definition is the
 * nearest one before it with its id, so the walk resolves them as it meets
 * the definitions instead of searching back from every reference. */
bool nestedIndent(const record_storage* reference, WORD own, DWORD* indent) {
  struct Earlier {
    WORD id;
    const record_storage* definition;
  };
  std::vector<Earlier> earlier;  // nearest first
  std::unordered_map<WORD, std::vector<size_t>> unresolved;
  size_t next = 0;  // the nearest paragraph not yet judged
  for (const record_storage* node = reference->previous; node != nullptr; node = node->previous) {
    if (node->signature == SIG_CDPABREFERENCE && node->data != nullptr && node->length >= CDPABREFERENCE_SIZE) {
      const WORD id = getU16(node->data, CDPABREFERENCE_PABID);
      unresolved[id].push_back(earlier.size());
      earlier.push_back({id, nullptr});
      continue;
    }
    if (node->signature != SIG_CDPABDEFINITION || node->length < CDPABDEFINITION_SIZE) continue;
    auto waiting = unresolved.find(field(node, CDPABDEFINITION_PABID));
    if (waiting == unresolved.end()) continue;
    for (size_t i : waiting->second) earlier[i].definition = node;
    unresolved.erase(waiting);
    for (; next < earlier.size() && earlier[next].definition != nullptr; ++next) {
      const record_storage* d = earlier[next].definition;
      if (!isList(d)) return false;
      const WORD margin = listMargin(d);
      if (margin < own) {
        *indent = (DWORD)(own - margin);
        return true;
      }
    }
  }
  // The nearest paragraph left is one without a definition, or there is none.
  return false;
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

STATUS HandleSpecialListNesting(xmlproperties_info* r, record_storage* reference, const char* classText) {
  if (r == nullptr || reference == nullptr || r->buffer == nullptr) return ERR_NOT_FOUND;
  const bool hasPadding = classText != nullptr && strstr(classText, "padding-left") != nullptr;
  const bool hasMargin = classText != nullptr && strstr(classText, "margin-left") != nullptr;
  if (hasPadding && hasMargin) return NOERROR;
  const record_storage* definition = definitionOf(reference);
  if (definition == nullptr || !isList(definition)) return ERR_NOT_FOUND;

  char* const end = r->buffer + r->capacity;
  if (r->write_position == nullptr || r->write_position < r->buffer || r->write_position >= end)
    r->write_position = r->buffer + MeasureXMLText(r);
  const WORD flags2 = field(definition, CDPABDEFINITION_FLAGS2);
  const bool opened = *r->write_position == '\0';
  STATUS st = NOERROR;
  if (opened) {
    st = strcpy_stay(r, 3, " style=\"");
  } else if (strcasecmp(r->write_position, "<ul style=\"") == 0) {
    if (flags2 & kCircleBullets) st = strcpy_stay(r, 3, "<ul type=\"circle\" style=\"");
    else if (flags2 & kDiscBullets) st = strcpy_stay(r, 3, "<ul type=\"disc\" style=\"");
  }
  if (st != NOERROR) return st;

  const WORD own = listMargin(definition);
  DWORD indent = 0;
  const bool nested = nestedIndent(reference, own, &indent);
  // A top-level item is indented by its offset form; a definition too
  // short to carry one is indented by its own margin.
  if (!nested) indent = hasOffsetFields(definition) ? field(definition, CDPABDEFINITION_LEFTOFFSET) : own;

  r->write_position += strnlen(r->write_position, (size_t)(end - r->write_position - 1));
  double margin;
  if (nested || r->table_depth != 0 || r->layer_depth != 0) margin = indent >= 360 ? indent / 1440.0 : 0.25;
  else margin = indent >= 1800 ? ((double)indent - 1440) / 1440.0 : 0.25;
  if (!hasPadding) st = sprintf_shift(r, 3, "padding-left: %4.2fin; ", 0.0);
  if (st == NOERROR && !hasMargin) st = sprintf_shift(r, 3, "margin-left: %4.2fin; ", margin);
  if (st == NOERROR && opened) st = strcat_shift(r, 3, "\"");
  return st;
}
