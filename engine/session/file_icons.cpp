/*
 * Built-in attachment icons and the caption font choice (see file_icons.h).
 * The images themselves are in file_icon_images.inc, made by
 * make_file_icons.py.
 */
#include "engine/session/file_icons.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "platform/nls.h"
#include "platform/osenv.h"

const char* const icon_array_[QX_FILE_ICON_COUNT + 1] = {
#include "engine/session/file_icon_images.inc"
    nullptr,
};

namespace {

/* Longest extension looked up; longer ones get the default icon. */
constexpr size_t kMaxExtension = 10;
/* Entries searched at most, the default one excluded. */
constexpr int kMaxSearched = 98;

const char* afterComma(const char* entry) {
  const char* comma = strchr(entry, ',');
  return comma ? comma + 1 : entry;
}

const char* const kDefaultFont = "c:\\windows\\fonts\\arialuni.ttf";

/* The font file for the group byte of a caption's first multi-byte
 * character; NULL for a group that has none of its own. */
const char* fontForGroup(BYTE group) {
  switch (group) {
    case 1: case 2: case 3: case 4: case 5:
      return kDefaultFont;
    case 11:
      return "c:\\windows\\fonts\\angsa.ttf";
    case 16:
      return "c:\\windows\\fonts\\meiryo.ttc";
    case 17:
      return "c:\\windows\\fonts\\batang.ttc";
    case 18:
      return "c:\\windows\\fonts\\msjh.ttf";
    case 19:
      return "c:\\windows\\fonts\\msyh.ttf";
    default:
      return nullptr;
  }
}

/* The first byte of the caption's first character of two bytes or more;
 * 0 when it has none. */
BYTE firstMultibyteGroup(const char* caption, NLS_PINFO lmbcs) {
  const BYTE* p = reinterpret_cast<const BYTE*>(caption);
  size_t left = strlen(caption);
  while (left > 0) {
    WORD n = 0;
    if (NLS_string_bytes(p, 1, &n, lmbcs) != NLS_SUCCESS || n == 0) n = 1;
    if (n > left) n = (WORD)left;
    if (n >= 2) return p[0];
    p += n;
    left -= n;
  }
  return 0;
}

DWORD clampPointSize(const char* text) {
  long long size = text ? strtoll(text, nullptr, 10) : 0;
  if (size == 0) return 12;
  if (size > 72) return 72;
  if (size <= 7) return 8;
  return (DWORD)size;
}

}  // namespace

const char* FileIconByExtension(const char* fileName) {
  const char* fallback = afterComma(icon_array_[0]);
  if (fileName == nullptr) return fallback;
  const char* dot = strrchr(fileName, '.');
  if (dot == nullptr) return fallback;
  const char* extension = dot + 1;
  size_t length = strlen(extension);
  if (length > kMaxExtension) return fallback;
  for (int i = 1; i <= kMaxSearched && icon_array_[i] != nullptr; ++i) {
    const char* entry = icon_array_[i];
    if (strncasecmp(entry, extension, length) == 0 && entry[length] == ',') return entry + length + 1;
  }
  return fallback;
}

int IconFont(LSXLsiSession* session, const char* caption, const char* properties, int readOptions,
             char* fontPath, DWORD* pointSize) {
  if (fontPath == nullptr || pointSize == nullptr) return 0;

  char value[QX_ICON_FONT_MAX + 1];
  bool chosen = false;
  if (readOptions && ExtractProperty_s(properties, "IconFont=", value, QX_ICON_FONT_MAX) && value[0] != '\0') {
    snprintf(fontPath, QX_ICON_FONT_MAX + 1, "%s", value);
    chosen = true;
  } else if (OSGetEnvironmentString("QUILIconFont", value, QX_ICON_FONT_MAX + 1) && value[0] != '\0') {
    snprintf(fontPath, QX_ICON_FONT_MAX + 1, "%s", value);
    chosen = true;
  }

  if (!chosen) {
    NLS_PINFO lmbcs = (session && session->internal) ? session->internal->lmbcs : OSGetLMBCSCLS();
    const char* font = caption ? fontForGroup(firstMultibyteGroup(caption, lmbcs)) : nullptr;
    if (font == nullptr && readOptions) font = kDefaultFont;
    if (font != nullptr) snprintf(fontPath, QX_ICON_FONT_MAX + 1, "%s", font);
  }

  if (readOptions) {
    char size[16];
    if (ExtractProperty_s(properties, "IconPtSize=", size, 10) && size[0] != '\0') {
      *pointSize = clampPointSize(size);
    } else if (OSGetEnvironmentString("QUILIconPtSize", size, 4)) {
      *pointSize = clampPointSize(size);
    } else {
      *pointSize = 12;
    }
  }
  return 1;
}

const BYTE attachment_icon_gif[] = {
#include "engine/session/attachment_icon.inc"
};
const DWORD attachment_icon_gif_size = sizeof attachment_icon_gif;
