/*
 * The item's font table: loading $Fonts of the bound note, face lookups and
 * lists (also as an RTF font table), adding a face by name, and merging a
 * foreign font table into the note's with a face-id translation for the
 * record copies of the record engine.
 *
 * Face ids 0 to 4 are the platform's built-in faces. New faces get ids 5 to
 * 254: 255 marks "no target" in the session's translation table, so it is
 * never given out. When no id is free, a new face is not added: its text
 * keeps the item's default face, and a merged face stays untranslated.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unicode/uchar.h>
#include <vector>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/bytes.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/qxtext.h"
#include "platform/nsfitem.h"
#include "platform/ods.h"
#include "platform/osmem.h"

namespace {

const char kFontsItem[] = "$Fonts";
constexpr WORD kFontsItemLength = sizeof kFontsItem - 1;
constexpr int kCleanNameMax = 31;
/* Faces that fit in a CDFONTTABLE, whose length is a WORD. */
constexpr size_t kTableFacesMax = (0xFFFF - CDFONTTABLE_SIZE) / CDFACE_SIZE;

const char* const kWebFonts[] = {
    "Arial",          "Arial Black",  "Comic Sans MS", "Courier New",       "Georgia",           "Impact",
    "Lucida Console", "Lucida Sans Unicode",           "Palatino Linotype", "Tahoma",            "Times New Roman",
    "Trebuchet MS",   "Verdana",      "Symbol",        "MS Sans Serif",     "MS Serif",
};

/* One face as $Fonts holds it (CDFACE: id, family, 32-byte name). */
using FaceBytes = std::array<BYTE, CDFACE_SIZE>;

/* The name of a face as a terminated text. */
std::string faceName(const BYTE* face) {
  const char* name = reinterpret_cast<const char*>(face + CDFACE_NAME);
  return std::string(name, strnlen(name, CDFACE_NAME_SIZE));
}

/* Reads the faces of a canonical CDFONTTABLE of length bytes, at most
 * maxFaces of them and never past the bytes given. */
std::vector<FaceBytes> readFaces(const BYTE* table, DWORD length, size_t maxFaces) {
  std::vector<FaceBytes> faces;
  WORD headerSize = ODSLength(_CDFONTTABLE);
  if (table == nullptr || headerSize == 0 || length < headerSize) return faces;
  if (qxbytes::getU16(table, CD_SIGNATURE) != SIG_CDFONTTABLE) return faces;
  BYTE header[CDFONTTABLE_SIZE];
  void* src = const_cast<BYTE*>(table);
  ODSReadMemory(&src, _CDFONTTABLE, header, 1);
  size_t count = qxbytes::getU16(header, CDFONTTABLE_FONTS);
  count = std::min({count, maxFaces, (size_t)(length - headerSize) / CDFACE_SIZE});
  faces.resize(count);
  for (size_t i = 0; i < count; ++i) ODSReadMemory(&src, _CDFACE, faces[i].data(), 1);
  return faces;
}

/* A canonical CDFONTTABLE holding the faces, written into out (room bytes).
 * Returns its length, or 0 when it does not fit. */
DWORD writeFaces(const std::vector<FaceBytes>& faces, BYTE* out, DWORD room) {
  DWORD length = CDFONTTABLE_SIZE + (DWORD)faces.size() * CDFACE_SIZE;
  if (faces.size() > kTableFacesMax || out == nullptr || room < length) return 0;
  BYTE header[CDFONTTABLE_SIZE] = {};
  WriteHostCdHeader(header, SIG_CDFONTTABLE, CD_HEADER_WORD, length);
  qxbytes::putU16(header, CDFONTTABLE_FONTS, (WORD)faces.size());
  void* dst = out;
  ODSWriteMemory(&dst, _CDFONTTABLE, header, 1);
  for (const FaceBytes& f : faces) ODSWriteMemory(&dst, _CDFACE, f.data(), 1);
  return length;
}

FaceBytes makeFace(BYTE id, BYTE family, const char* name) {
  FaceBytes f{};
  f[CDFACE_FACE] = id;
  f[CDFACE_FAMILY] = family;
  strncpy(reinterpret_cast<char*>(f.data() + CDFACE_NAME), name, kCleanNameMax);
  return f;
}

/* The $Fonts item of a note. */
struct FontsItem {
  STATUS status = ERR_ITEM_NOT_FOUND;
  BLOCKID item{};
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;  // type word included
};

FontsItem findFonts(NOTEHANDLE note) {
  FontsItem f;
  f.status = NSFItemInfo(note, kFontsItem, kFontsItemLength, &f.item, &f.type, &f.value, &f.length);
  return f;
}

/* The faces of a present $Fonts (the lock is held only while reading). */
std::vector<FaceBytes> facesOf(const FontsItem& f, size_t maxFaces) {
  std::vector<FaceBytes> faces;
  BYTE* base = static_cast<BYTE*>(OSLockObject(f.value.pool));
  if (base == nullptr) return faces;
  if (f.length > 2) faces = readFaces(base + f.value.block + 2, f.length - 2, maxFaces);
  OSUnlockObject(f.value.pool);
  return faces;
}

/* Writes the faces as the note's new $Fonts, in place of the old one. */
STATUS replaceFonts(NOTEHANDLE note, WORD type, const BYTE* table, DWORD length) {
  STATUS status = NSFItemDelete(note, kFontsItem, kFontsItemLength);
  if (status != NOERROR && status != ERR_ITEM_NOT_FOUND) return status;
  return NSFItemAppend(note, 0, kFontsItem, kFontsItemLength, type, table, length);
}

/* Whether the face's name is name without regard to case, over the first
 * n bytes of each (cut at whole characters). */
bool sameName(const BYTE* face, const std::string& name, size_t n) {
  const std::string own = faceName(face);
  return qxtext::EqualNoCase(std::string_view(own).substr(0, qxtext::CutBytes(own, n)),
                             std::string_view(name).substr(0, qxtext::CutBytes(name, n)));
}

const FaceBytes* findByName(const std::vector<FaceBytes>& faces, const std::string& name, size_t n) {
  for (const FaceBytes& f : faces)
    if (sameName(f.data(), name, n)) return &f;
  return nullptr;
}

/* An id for a new face: one above the highest (at least 5), else the lowest
 * free one from 5 to 254; RTITEM_NO_FACE when none is free. */
BYTE newFaceId(const std::vector<FaceBytes>& faces) {
  int highest = 4;
  bool used[256] = {};
  for (const FaceBytes& f : faces) {
    highest = std::max<int>(highest, f[CDFACE_FACE]);
    used[f[CDFACE_FACE]] = true;
  }
  if (highest < RTITEM_LAST_NEW_FACE) return (BYTE)(highest + 1);
  for (int id = RTITEM_FIRST_NEW_FACE; id <= RTITEM_LAST_NEW_FACE; ++id)
    if (!used[id]) return (BYTE)id;
  return RTITEM_NO_FACE;
}

/* Generic family names map to built-in faces; -1 for any other name. */
int genericFamily(const char* name) {
  std::string raw(name, strcspn(name, "\r\n"));
  if (strcasecmp(raw.c_str(), "sans-serif") == 0) return 1;
  if (strcasecmp(raw.c_str(), "serif") == 0 || strcasecmp(raw.c_str(), "cursive") == 0 ||
      strcasecmp(raw.c_str(), "fantasy") == 0)
    return 0;
  if (strcasecmp(raw.c_str(), "monospace") == 0) return 4;
  return -1;
}

/* The name as the face table keeps it: every character up to a line end,
 * less control characters, at most 31 characters; a character is kept whole
 * or not at all, with its stored bytes, and the name fits the face's 31
 * bytes. A face name is text: its marks (guillemets, quotes, brackets) are
 * part of it. */
std::string cleanName(const char* name) {
  std::string_view given(name, strlen(name));
  given = given.substr(0, std::min(qxtext::FindAscii(given, '\n'), qxtext::FindAscii(given, '\r')));
  std::string out;
  int characters = 0;
  for (size_t i = 0; i < given.size() && characters < kCleanNameMax;) {
    size_t whole = 0;
    const char32_t code = qxtext::CodePointAt(given, i, &whole);
    if (whole == 0) break;
    if (!u_iscntrl((UChar32)code)) {
      if (out.size() + whole > (size_t)kCleanNameMax) break;
      out.append(given.substr(i, whole));
      ++characters;
    }
    i += whole;
  }
  return out;
}

const char* rtfFamily(BYTE family) {
  switch (family & 0xF0) {
    case 0x10: return "\\froman";
    case 0x20: return "\\fswiss";
    case 0x30: return "\\fmodern";
    case 0x40: return "\\fscript";
    case 0x50: return "\\fdecor";
    default: return "\\fnil";
  }
}

/* A face name in an RTF font table: "\\", "{" and "}" escaped and ";" (which
 * would end the name) as a hex escape, found by whole character (a trail
 * byte may equal them). */
std::string rtfFontName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const size_t n = qxtext::CharBytes(name.data() + i, name.size() - i);
    const char c = name[i];
    if (n == 1 && (c == '\\' || c == '{' || c == '}')) {
      out += '\\';
      out += c;
    } else if (n == 1 && c == ';') {
      out += "\\'3b";
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  return out;
}

/* Copies text into out (room bytes, NUL included): 1, or 0 with the text
 * cut when it does not fit. */
int copyOut(const char* text, size_t size, char* out, DWORD room) {
  if (out == nullptr || room == 0) return 0;
  size_t n = std::min<size_t>(size, room - 1);
  memcpy(out, text, n);
  out[n] = '\0';
  return n == size ? 1 : 0;
}

int copyOut(const std::string& text, char* out, DWORD room) { return copyOut(text.data(), text.size(), out, room); }

/* A block for a rewritten $Fonts: from the session's pool, or the heap for
 * an item without a session. */
struct MergeBlock {
  LSXLsiSession* session = nullptr;
  BYTE* data = nullptr;
  std::vector<BYTE> heap;
  bool get(LSXLsiSession* s, DWORD size) {
    session = s;
    if (s == nullptr) {
      heap.resize(size);
      data = heap.data();
    } else {
      data = static_cast<BYTE*>(OmbryAllocatePtr(s, __LINE__, "fonttable", size, TRUE));
    }
    return data != nullptr;
  }
  ~MergeBlock() {
    if (session != nullptr && data != nullptr) OmbryDeallocatePtr(session, data);
  }
};

/* Maps the foreign faces onto the note's faces (own), appending the missing
 * ones to $Fonts, and fills the session's translation table. */
STATUS mergeFaces(OmbryRTItem* item, std::vector<FaceBytes> own, WORD ownType,
                  const std::vector<FaceBytes>& foreign) {
  _internal_SESS* s = item->session ? item->session->internal : nullptr;
  bool missing = false;
  for (const FaceBytes& f : foreign) missing = missing || !findByName(own, faceName(f.data()), CDFACE_NAME_SIZE);

  MergeBlock block;
  size_t capacity = own.size() + foreign.size();
  if (missing && !block.get(item->session, (DWORD)(CDFONTTABLE_SIZE + capacity * CDFACE_SIZE + 1) & ~1u))
    return ERR_MEMORY;

  SWORD mergeCount = 0;
  bool appended = false;
  for (size_t i = 0; i < foreign.size(); ++i) {
    BYTE source = foreign[i][CDFACE_FACE];
    BYTE target = RTITEM_NO_FACE;
    std::string name = faceName(foreign[i].data());
    if (const FaceBytes* match = findByName(own, name, CDFACE_NAME_SIZE)) {
      target = (*match)[CDFACE_FACE];
      if (target != source) mergeCount = (SWORD)(i + 1);
    } else if (own.size() < kTableFacesMax) {
      BYTE id = newFaceId(own);
      if (id != RTITEM_NO_FACE) {
        FaceBytes face = foreign[i];
        face[CDFACE_FACE] = id;
        own.push_back(face);
        appended = true;
        target = id;
        mergeCount = (SWORD)(i + 1);
      }
    }
    if (s != nullptr) {
      s->font_merge_name1[i] = (char)source;
      s->font_merge_name2[i] = (char)target;
    }
  }
  if (s != nullptr) s->font_merge_count = mergeCount;

  STATUS status = NOERROR;
  if (appended) {
    DWORD room = (DWORD)(CDFONTTABLE_SIZE + capacity * CDFACE_SIZE + 1) & ~1u;
    DWORD length = writeFaces(own, block.data, room);
    status = replaceFonts(item->note, ownType, block.data, length);
    if (status == NOERROR) item->RecordFontFaces(block.data, length);
  }
  return status;
}

void resetMergeCount(OmbryRTItem* item) {
  if (item->session && item->session->internal) item->session->internal->font_merge_count = 0;
}

}  // namespace

STATUS OmbryRTItem::RecordFontFaces(const BYTE* fontTable, DWORD length) {
  if (internal == nullptr) return NOERROR;
  RTItemSetBuiltinFaces(internal);
  if (fontTable == nullptr) return NOERROR;
  std::vector<FaceBytes> faces = readFaces(fontTable, length, RTITEM_FONTS_FACES_MAX);
  for (size_t i = 0; i < faces.size(); ++i) {
    rtitem_face& slot = internal->faces[RTITEM_BUILTIN_FACES + i];
    slot.face = faces[i][CDFACE_FACE];
    slot.family = faces[i][CDFACE_FAMILY];
    memcpy(slot.name, faces[i].data() + CDFACE_NAME, CDFACE_NAME_SIZE);
  }
  internal->face_count = (WORD)(RTITEM_BUILTIN_FACES + faces.size());
  RTItemFacesChanged(internal);
  return NOERROR;
}

STATUS OmbryRTItem::InitialFontTable() {
  FontsItem f = findFonts(note);
  if (f.status == ERR_ITEM_NOT_FOUND) return RecordFontFaces(nullptr, 0);
  if (f.status != NOERROR) {
    RecordFontFaces(nullptr, 0);
    return f.status;
  }
  if (f.type != TYPE_COMPOSITE) return ERR_GENERAL;
  BYTE* base = static_cast<BYTE*>(OSLockObject(f.value.pool));
  if (base == nullptr) return ERR_BAD_HANDLE;
  RecordFontFaces(f.length > 2 ? base + f.value.block + 2 : nullptr, f.length > 2 ? f.length - 2 : 0);
  OSUnlockObject(f.value.pool);
  return NOERROR;
}

int OmbryRTItem::FindFaceByID(BYTE faceId, char* retName) {
  if (retName == nullptr) return 0;
  retName[0] = '\0';
  if (internal == nullptr) return 0;
  for (WORD i = 0; i < internal->face_count; ++i) {
    const rtitem_face& slot = internal->faces[i];
    if (slot.face != faceId) continue;
    // Asked for every run the renderer writes: no string is made.
    const size_t n = strnlen(slot.name, CDFACE_NAME_SIZE);
    size_t start = 0;
    while (start < n && slot.name[start] == ' ') ++start;
    copyOut(slot.name + start, n - start, retName, QX_FACE_NAME_ROOM);
    return 1;
  }
  return 0;
}

uint64_t OmbryRTItem::FaceTableStamp() const { return internal != nullptr ? internal->faces_stamp : 0; }

int OmbryRTItem::GetFaceBySlot(WORD slot, BYTE* retFace, char* retName) {
  if (retName != nullptr) retName[0] = '\0';
  if (internal == nullptr || slot >= internal->face_count) return 0;
  const rtitem_face& face = internal->faces[slot];
  if (retFace != nullptr) *retFace = face.face;
  if (retName != nullptr) copyOut(std::string(face.name, strnlen(face.name, CDFACE_NAME_SIZE)), retName, QX_FACE_NAME_ROOM);
  return 1;
}

int OmbryRTItem::ListFontFaces(char* retText, DWORD room) {
  std::string text;
  for (WORD i = 0; internal && i < internal->face_count; ++i) {
    if (i) text += ",";
    text.append(internal->faces[i].name, strnlen(internal->faces[i].name, CDFACE_NAME_SIZE));
  }
  return copyOut(text, retText, room);
}

int OmbryRTItem::ListFontFacesAsRTF(char* retText, DWORD room, WORD* retWingdings) {
  std::string text = "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}";
  int wingdingsSlot = -1;
  WORD count = internal ? internal->face_count : 0;
  if (retWingdings != nullptr) {
    *retWingdings = 3;
    for (WORD i = RTITEM_BUILTIN_FACES; i < count; ++i) {
      std::string name(internal->faces[i].name, strnlen(internal->faces[i].name, CDFACE_NAME_SIZE));
      if (strcasecmp(name.c_str(), "Wingdings") == 0) {
        wingdingsSlot = i;
        *retWingdings = (WORD)(i - 3);
        break;
      }
    }
    if (wingdingsSlot < 0) text += "{\\f3\\fnil\\fcharset2 \nWingdings;}";
  }
  char entry[128];
  for (WORD i = RTITEM_BUILTIN_FACES; i < count; ++i) {
    const rtitem_face& slot = internal->faces[i];
    if (i == wingdingsSlot) {
      snprintf(entry, sizeof entry, "{\\f%d\\fnil\\fcharset2 \nWingdings;}", i - 3);
      text += entry;
      continue;
    }
    snprintf(entry, sizeof entry, "{\\f%d%s \\fcharset0 \n", i - 3, rtfFamily(slot.family));
    text += entry;
    text += rtfFontName(std::string_view(slot.name, strnlen(slot.name, CDFACE_NAME_SIZE)));
    text += ";}";
  }
  text += "}";
  return copyOut(text, retText, room);
}

BYTE OmbryRTItem::AddToFontTable(const char* name, BYTE family) {
  if (name == nullptr || name[0] == '\0') return 0;
  int generic = genericFamily(name);
  if (generic >= 0) return (BYTE)generic;
  std::string clean = cleanName(name);
  if (clean.empty()) return 0;
  for (const char* web : kWebFonts)
    if (strcasecmp(web, clean.c_str()) == 0) clean = web;

  FontsItem f = findFonts(note);
  if (f.status == ERR_ITEM_NOT_FOUND) {
    BYTE* table = reinterpret_cast<BYTE*>(RTItemScratchBuffer(this));
    if (table == nullptr) return default_font_face;
    std::vector<FaceBytes> faces{makeFace(RTITEM_FIRST_NEW_FACE, family, clean.c_str())};
    DWORD length = writeFaces(faces, table, CD_CONVERSION_BUFFER_SIZE);
    if (NSFItemAppend(note, 0, kFontsItem, kFontsItemLength, TYPE_COMPOSITE, table, length) != NOERROR)
      return default_font_face;
    RecordFontFaces(table, length);
    return RTITEM_FIRST_NEW_FACE;
  }
  if (f.status != NOERROR || f.type != TYPE_COMPOSITE) return RTITEM_FIRST_NEW_FACE;

  std::vector<FaceBytes> faces = facesOf(f, kTableFacesMax);
  if (const FaceBytes* match = findByName(faces, clean, kCleanNameMax)) return (*match)[CDFACE_FACE];

  BYTE id = newFaceId(faces);
  if (id == RTITEM_NO_FACE || faces.size() >= kTableFacesMax) return default_font_face;
  faces.push_back(makeFace(id, family, clean.c_str()));
  std::vector<BYTE> table(CDFONTTABLE_SIZE + faces.size() * CDFACE_SIZE);
  DWORD length = writeFaces(faces, table.data(), (DWORD)table.size());
  if (replaceFonts(note, f.type, table.data(), length) != NOERROR) return default_font_face;
  RecordFontFaces(table.data(), length);
  return id;
}

BYTE OmbryRTItem::DefineFont(const char* name) { return IsConnected ? AddToFontTable(name, 0) : 0; }

STATUS OmbryRTItem::MergeWithCDFONTTABLE(const BYTE* fontTable, WORD unused, DWORD length) {
  resetMergeCount(this);
  WORD signature;
  DWORD recordLength;
  if (!ReadCanonicalCdHeader(fontTable, length, &signature, &recordLength, nullptr) ||
      signature != SIG_CDFONTTABLE)
    return ERR_CD_STRUCTURE;

  FontsItem own = findFonts(note);
  if (own.status == ERR_ITEM_NOT_FOUND) {
    STATUS status =
        NSFItemAppend(note, 0, kFontsItem, kFontsItemLength, TYPE_COMPOSITE, fontTable, recordLength);
    if (status == NOERROR) RecordFontFaces(fontTable, recordLength);
    return status;
  }
  if (own.status != NOERROR) return own.status;
  if (own.type != TYPE_COMPOSITE) return ERR_GENERAL;
  return mergeFaces(this, facesOf(own, kTableFacesMax), own.type,
                    readFaces(fontTable, recordLength, RTITEM_FACE_SLOTS));
}

STATUS OmbryRTItem::MergeFontTables(NOTEHANDLE sourceNote) {
  resetMergeCount(this);
  FontsItem own = findFonts(note);
  if (own.status != NOERROR && own.status != ERR_ITEM_NOT_FOUND) return own.status;
  if (own.status == NOERROR && own.type != TYPE_COMPOSITE) return ERR_GENERAL;

  FontsItem source = findFonts(sourceNote);
  if (source.status == ERR_ITEM_NOT_FOUND) return NOERROR;
  if (source.status != NOERROR) return source.status;
  if (source.type != TYPE_COMPOSITE) return ERR_GENERAL;

  if (own.status == ERR_ITEM_NOT_FOUND) {
    STATUS status = NSFItemCopy(note, source.item);
    return status == NOERROR ? InitialFontTable() : status;
  }

  std::vector<FaceBytes> ownFaces = facesOf(own, kTableFacesMax);
  std::vector<FaceBytes> foreign = facesOf(source, RTITEM_FACE_SLOTS);
  bool equal = foreign.size() <= ownFaces.size();
  for (size_t i = 0; equal && i < foreign.size(); ++i)
    equal = sameName(ownFaces[i].data(), faceName(foreign[i].data()), CDFACE_NAME_SIZE);
  if (equal) return NOERROR;
  return mergeFaces(this, std::move(ownFaces), own.type, foreign);
}

int OmbryRTItem::MapFontTable(void*, void*, void*, void*) { return 0; }
