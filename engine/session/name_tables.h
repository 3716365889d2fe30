/*
 * Name tables: target-type names and numbers, the settable properties of each
 * target type, file extensions and their MIME types, JavaScript reserved
 * words, and their lookups; with the small helpers of the same kind (quote
 * choice, default form of a database, in-place case conversion).
 */
#pragma once

#include <cstddef>
#include <strings.h>

#include "platform/global.h"

/* Target types: the index of a name in target_type_table. */
#define QX_TARGET_TYPE_COUNT 47
#define TARGET_EVERYTHING 0
#define TARGET_TABLE 1
#define TARGET_SECTION 4
#define TARGET_TEXT 9
#define TARGET_GRAPHIC 15
#define TARGET_FIELD 19
#define TARGET_PARAGRAPH 21
#define TARGET_HR 27
#define TARGET_LAYER 29
#define TARGET_IMAGEMAP 32
#define TARGET_GRAPHICHOTSPOT 33
#define TARGET_TEXTPARAGRAPH 40
#define TARGET_RTFIELD 46

extern const char* const target_type_table[QX_TARGET_TYPE_COUNT];

/* The settable properties of one target type; the property id of a name is
 * its index in names. An empty name is an unused slot; names is NULL for
 * types whose properties have no names. */
struct property_parameter_info {
  WORD target_type;
  WORD count;
  const char* const* names;
};
extern const property_parameter_info property_parameter_table[QX_TARGET_TYPE_COUNT];

/* File extension and MIME type, sorted by extension without regard to case,
 * ended by a row with no extension. */
struct content_type_info {
  const char* extension;
  const char* mime_type;
};
extern const content_type_info content_type_table[];

/* JavaScript reserved words in byte order, ended by NULL. */
extern const char* const javascript_restricted_table[];

WORD LookupTargetType(const char* name);
WORD LookupTargetTypeExact(const char* name);
const char* LookupTargetTypeName(WORD targetType, const char* fallback);
const char* LookupPropertyString(WORD targetType, WORD propertyId);
WORD LookupPropertyID(WORD targetType, const char* propertyName);
const char* LookupContentType(const char* fileName);
char ChooseDelimiter(const char* text, size_t length);
int ValidJSVarname(const char* name);

/* The name of a database's default form (destination of 64 bytes). */
#define QX_FORM_NAME_SIZE 64
STATUS GetDefaultFormName(DBHANDLE db, char* destination);
STATUS GetDefaultFormNameByPath(const char* server, const char* path, char* destination);

/* ASCII case conversion in place; return their argument. */
char* strlwr(char* text);
char* strupr(char* text);

/*
 * Sorted name tables whose rows begin with a name field (the item and chunk
 * property tables): the row with that name, compared without regard to case;
 * the walk stops at the first row that sorts after the name, at the row with
 * no name, or after 999 rows.
 */
template <typename Row>
const Row* LookupNamedRow(const Row* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < 999 && table[i].name != nullptr; ++i) {
    int order = strcasecmp(table[i].name, name);
    if (order == 0) return &table[i];
    if (order > 0) break;
  }
  return nullptr;
}

/* Rows of the item and chunk property tables; the tables and these two
 * lookups are defined with the item's and the chunk's property code, each as
 * LookupNamedRow over its table. */
struct rtitem_prop_info;
struct rtchunk_prop_info;
const rtitem_prop_info* LookupItemProperty(const char* name);
const rtchunk_prop_info* LookupChunkProperty(const char* name);
