/*
 * Rules the element importers share (element_import.h): when an import may
 * delete what its content names, how a document's value is quoted in a
 * property text, and which image source is the MIME converter's
 * attachment icon.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/session/import_output.h"
#include "engine/session/name_tables.h"
#include "html/import/element_import.h"

int ImportMayDeleteNotes(const htmlimport_info* import) {
  return import != nullptr && import->editor_flavour != 0 && import->preserve_image_notes == 0 ? 1 : 0;
}

int AppendQuotedProperty(char* out, size_t size, const char* name, const char* value) {
  if (out == nullptr || name == nullptr || value == nullptr || size == 0) return 0;
  const size_t length = strlen(value);
  const char quote = ChooseDelimiter(value, length);
  /* A value holding every delimiter cannot be quoted: it would end early. */
  if (memchr(value, quote, length) != nullptr) return 0;
  const size_t used = strnlen(out, size);
  if (used >= size) return 0;
  const size_t needed = strlen(name) + length + 4;
  if (needed >= size - used) return 0;
  snprintf(out + used, size - used, "%s=%c%s%c ", name, quote, value, quote);
  return 1;
}

int IsAttachmentIconSource(const char* src) {
  if (src == nullptr) return 0;
  const char* slash = strrchr(src, '/');
  const char* segment = slash != nullptr ? slash + 1 : src;
  const char* backslash = strrchr(segment, '\\');
  if (backslash != nullptr) segment = backslash + 1;
  const size_t n = strlen(segment);
  static const char kIcon[] = ".icon.gif";
  const size_t k = sizeof kIcon - 1;
  return n > k && strcasecmp(segment + n - k, kIcon) == 0 ? 1 : 0;
}
