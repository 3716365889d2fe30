/*
 * Attachments as base64 streams and attachments made from data: the bytes
 * of a note's file attachment encoded in the line modes of the base64
 * writers (the attachment streams fold mode 2 at 68 characters, every line
 * opening with a space) to a FILE, a caller's buffer or a named cache; and
 * new "$FILE" attachments made from a buffer or from a named cache that
 * mixes text with references to another note's attachments.
 *
 * A line is built in the stream state and handed to the sink whole, so a
 * line may span the pieces that the platform's extraction hands over.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/attachments.h"
#include "engine/session/attachments_internal.h"
#include "engine/session/base64.h"
#include "engine/session/caches.h"
#include "engine/session/json_text.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/scratch_names.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/nsfitem.h"
#include "platform/nsfobject.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

using qxattach::Attachment;

namespace {

/* Characters of a full line: 76, or the space and 68 in mode 2. */
int fullLine(const base64stream_info* s) { return s->line_mode == QX_B64_FOLDED ? 69 : 76; }

void emit(base64stream_info* s, const char* text, size_t n) {
  if (s->file != nullptr) {
    fwrite(text, 1, n, s->file);
  } else if (s->out != nullptr) {
    memcpy(s->out + s->position, text, n);
  } else if (s->session != nullptr) {
    s->session->CopyToCachedStuff(static_cast<DWORD>(n), s->cache_name, text, 0);
  }
  s->position += static_cast<int>(n);
}

/* Ends the current line (line end; escaped in mode 3) and hands it over. */
void finishLine(base64stream_info* s) {
  char line[sizeof s->line + 4];
  size_t n = static_cast<size_t>(s->line_chars);
  memcpy(line, s->line, n);
  memcpy(line + n, s->line_end, s->line_end_length);
  n += s->line_end_length;
  if (s->line_mode == QX_B64_JSON) {
    char escaped[sizeof line * 6 + 8];
    n = JSONEscapeText(line, n, escaped, sizeof escaped, nullptr);
    emit(s, escaped, n);
  } else {
    emit(s, line, n);
  }
  s->line_chars = 0;
  s->line[0] = '\0';
}

void openLine(base64stream_info* s) {
  if (s->line_chars == 0 && s->line_mode == QX_B64_FOLDED) s->line[s->line_chars++] = ' ';
}

void addChar(base64stream_info* s, char c) {
  openLine(s);
  s->line[s->line_chars++] = c;
  s->line[s->line_chars] = '\0';
  if (s->line_chars >= fullLine(s)) finishLine(s);
}

/* Adds bytes to the stream: whole three-byte groups through the pair table
 * while the accumulator is empty, single bytes through the accumulator. */
void feed(base64stream_info* s, const BYTE* p, size_t n) {
  while (n > 0) {
    if (s->bits == 0 && n >= 3) {
      openLine(s);
      const size_t room = static_cast<size_t>(fullLine(s) - s->line_chars) / 4;
      size_t groups = n / 3 < room ? n / 3 : room;
      if (groups > 0) {
        const size_t k = Base64EncodeRun(p, groups * 3, s->line + s->line_chars);
        s->line_chars += static_cast<int>(k);
        s->line[s->line_chars] = '\0';
        s->last_byte = static_cast<char>(p[groups * 3 - 1]);
        p += groups * 3;
        n -= groups * 3;
        if (s->line_chars >= fullLine(s)) finishLine(s);
        continue;
      }
    }
    s->last_byte = static_cast<char>(*p);
    s->accumulator = (s->accumulator << 8) | *p++;
    --n;
    s->bits += 8;
    while (s->bits >= 6) {
      s->bits -= 6;
      s->last_value = static_cast<int>((s->accumulator >> s->bits) & 63);
      addChar(s, alphabet[s->last_value]);
    }
    s->accumulator &= (1u << s->bits) - 1;
  }
}

/* The bits still held become the last character and its padding; the last
 * partial line gets its line end. */
void finish(base64stream_info* s) {
  if (s->bits > 0) {
    const int pads = s->bits == 2 ? 2 : 1;
    s->last_value = static_cast<int>((s->accumulator << (6 - s->bits)) & 63);
    s->saved_bits = s->bits;
    s->bits = 0;
    s->accumulator = 0;
    addChar(s, alphabet[s->last_value]);
    for (int i = 0; i < pads; ++i) addChar(s, '=');
  }
  if (s->line_chars > 0) finishLine(s);
  if (s->file == nullptr && s->out != nullptr) s->out[s->position] = '\0';
}

void startStream(base64stream_info* s, int lineMode) {
  memset(s, 0, sizeof *s);
  const base64_layout layout = Base64Layout(lineMode, 1, 68);
  s->line_mode = static_cast<WORD>(layout.mode);
  s->line_end = layout.mode == QX_B64_CRLF || layout.mode == QX_B64_JSON ? "\r\n" : "\n";
  s->line_end_length = static_cast<WORD>(strlen(s->line_end));
}

int bytesPerLine(const base64stream_info* s) { return s->line_mode == QX_B64_FOLDED ? 51 : 57; }

/* An attachment marked compressed whose stored object is not smaller than
 * the file is damaged: extract its bytes as stored into a private
 * directory, stream them from there, remove both. false when the file
 * could not be had (the normal extraction then runs). */
bool repairStream(LSXLsiSession* session, NOTEHANDLE note, const Attachment& a, base64stream_info* s) {
  const size_t block = static_cast<size_t>(512 * bytesPerLine(s));
  std::vector<BYTE> buffer;
  try {
    buffer.resize(block);
  } catch (...) {
    return false;
  }
  char directory[sizeof temp_directory + 32];
  if (!ScratchPattern(directory, sizeof directory, temp_directory, "qxdir") || mkdtemp(directory) == nullptr)
    return false;
  std::string path = std::string(directory) + "/attachment";
  const char* program = ProductLabel(session);
  AddInLogMessageText("%s: Defect detected! Attachment with incorrect compression size.", NOERROR, program);
  NSFNoteExtractFileExt(note, a.item, path.c_str(), nullptr, EXTRACT_RAW_IF_NOT_COMPRESSED);
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    unlink(path.c_str());
    rmdir(directory);
    return false;
  }
  // Never more than the file's size: the caller's buffer is sized from it.
  size_t left = a.object.FileSize;
  while (left > 0) {
    const size_t want = left < block ? left : block;
    const size_t got = fread(buffer.data(), 1, want, f);
    feed(s, buffer.data(), got);
    left -= got;
    if (got < want) break;
  }
  finish(s);
  AddInLogMessageText("%s: Defect corrected! Attachment compression size fixed.", NOERROR, program);
  fclose(f);
  unlink(path.c_str());
  rmdir(directory);
  return true;
}

/* Reads length bytes of an object at offset into bytes; a status. */
STATUS readObject(DBHANDLE db, DWORD id, DWORD offset, DWORD length, std::string* bytes) {
  DHANDLE h = NULLHANDLE;
  STATUS st = NSFDbReadObject(db, id, offset, length, &h);
  if (st != NOERROR) return st;
  const void* p = OSLockObject(h);
  if (p == nullptr) {
    OSMemFree(h);
    return ERR_MEMORY;
  }
  try {
    bytes->assign(static_cast<const char*>(p), length);
  } catch (...) {
    st = ERR_MEMORY;
  }
  OSUnlockObject(h);
  OSMemFree(h);
  return st;
}

/* A "$FILE" item value for the object: the type word, the FILEOBJECT in
 * on-disk form, the name. Appended to the note, which takes the memory. */
STATUS appendFileItem(NOTEHANDLE note, const FILEOBJECT& object, const char* name) {
  const DWORD valueLength = 2 + ODS_FILEOBJECT_SIZE + object.FileNameLength;
  DHANDLE h = NULLHANDLE;
  STATUS st = OSMemAlloc(0, valueLength, &h);
  if (st != NOERROR) return st;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  qxbytes::putU16(p, 0, TYPE_OBJECT);
  void* q = p + 2;
  ODSWriteMemory(&q, _FILEOBJECT, &object, 1);
  memcpy(p + 2 + ODS_FILEOBJECT_SIZE, name, object.FileNameLength);
  OSUnlockObject(h);
  st = NSFItemAppendObject(note, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, ITEM_NAME_ATTACHMENT,
                           sizeof ITEM_NAME_ATTACHMENT - 1, BLOCKID{h, 0}, valueLength, TRUE);
  if (st != NOERROR) OSMemFree(h);
  return st;
}

/* Writes length bytes at offset of the object through a memory block. */
STATUS writeObject(DBHANDLE db, DWORD id, DWORD offset, const void* bytes, DWORD length) {
  if (length == 0) return NOERROR;
  DHANDLE h = NULLHANDLE;
  STATUS st = OSMemAlloc(0, length, &h);
  if (st != NOERROR) return st;
  memcpy(OSLockObject(h), bytes, length);
  OSUnlockObject(h);
  st = NSFDbWriteObject(db, id, h, offset, length);
  OSMemFree(h);
  return st;
}

FILEOBJECT newFileObject(DWORD id, const char* name, DWORD size) {
  FILEOBJECT fo{};
  fo.Header.ObjectType = OBJECT_FILE;
  fo.Header.RRV = id;
  fo.FileNameLength = static_cast<WORD>(strlen(name));
  fo.HostType = HOST_BYTES;
  fo.CompressionType = COMPRESS_NONE;
  fo.FileSize = size;
  OSCurrentTIMEDATE(&fo.FileCreated);
  fo.FileModified = fo.FileCreated;
  return fo;
}

bool nameFits(const char* name) {
  const size_t n = name != nullptr ? strlen(name) : 0;
  return n > 0 && n <= 0xFFFF;
}

}  // namespace

STATUS GenerateBase64StreamFromAttachment_Fragment(const BYTE* bytes, DWORD length, void* state) {
  if (state != nullptr && bytes != nullptr) feed(static_cast<base64stream_info*>(state), bytes, length);
  return NOERROR;
}

int GenerateBase64StreamFromAttachment_Fragment_MultChunkSize(const unsigned char* bytes, int length,
                                                             base64stream_info* state) {
  if (state != nullptr && bytes != nullptr && length > 0) feed(state, bytes, static_cast<size_t>(length));
  return 0;
}

int GenerateBase64StreamFromAttachment_Fragment_UnderChunkSize(const unsigned char* bytes, int length,
                                                              base64stream_info* state) {
  if (state == nullptr) return 0;
  if (bytes != nullptr && length > 0) feed(state, bytes, static_cast<size_t>(length));
  finish(state);
  return 0;
}

int GenerateBase64StreamFromAttachment(LSXLsiSession* session, NOTEHANDLE note, char* out, const char* name,
                                       const ENCRYPTION_KEY* key, FILE* file, int lineMode) {
  if (name == nullptr) return ERR_NOT_FOUND;
  base64stream_info s;
  startStream(&s, lineMode);
  s.out = out;
  s.file = file;
  Attachment a;
  STATUS st = qxattach::find(note, name, strlen(name), &a);
  if (st != NOERROR) return st == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : st;
  if (a.object.FileSize == 0) return 0;
  if (out == nullptr && file == nullptr) return 0;  // no sink
  const DBHANDLE db = qxattach::noteDatabase(note);
  DWORD stored = 0;
  const STATUS sizeStatus = NSFDbGetObjectSize(db, a.object.Header.RRV, a.object.Header.ObjectType, &stored, nullptr,
                                               nullptr);

  if (a.object.CompressionType != COMPRESS_NONE) {
    if (sizeStatus == NOERROR && stored >= a.object.FileSize && repairStream(session, note, a, &s)) return s.position;
    st = NSFNoteExtractWithCallback(note, a.item, key, 0, GenerateBase64StreamFromAttachment_Fragment, &s);
    if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
    finish(&s);
    return s.position;
  }

  // Stored as it is: read whole, at most the file's size.
  std::string bytes;
  const DWORD length = sizeStatus == NOERROR && stored < a.object.FileSize ? stored : a.object.FileSize;
  if (sizeStatus != NOERROR || readObject(db, a.object.Header.RRV, 0, length, &bytes) != NOERROR) {
    qxattach::logReadError(session, note, name);
    return 0;
  }
  const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
  const size_t whole = bytes.size() / bytesPerLine(&s) * bytesPerLine(&s);
  GenerateBase64StreamFromAttachment_Fragment_MultChunkSize(p, static_cast<int>(whole), &s);
  GenerateBase64StreamFromAttachment_Fragment_UnderChunkSize(p + whole, static_cast<int>(bytes.size() - whole), &s);
  return s.position;
}

int GenerateBase64StreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* cacheName,
                                              const char* name, const ENCRYPTION_KEY* key, int lineMode) {
  if (name == nullptr) return ERR_NOT_FOUND;
  base64stream_info s;
  startStream(&s, lineMode);
  s.session = session;
  snprintf(s.cache_name, sizeof s.cache_name, "%s", cacheName != nullptr ? cacheName : "n/a");
  Attachment a;
  STATUS st = qxattach::find(note, name, strlen(name), &a);
  if (st != NOERROR) return st == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : st;
  if (session == nullptr) return 0;
  st = NSFNoteExtractWithCallback(note, a.item, key, 0, GenerateBase64StreamFromAttachment_Fragment, &s);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  finish(&s);
  return s.position;
}

STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char* name, const void* bytes,
                                         int length) {
  if (!nameFits(name) || length < 0 || (bytes == nullptr && length > 0)) return ERR_BAD_ARGUMENT;
  DWORD id = 0;
  STATUS st = NSFDbAllocObject(db, static_cast<DWORD>(length), NOTE_CLASS_DOCUMENT, 0, &id);
  if (st != NOERROR) return st & ERR_MASK;
  // The bytes go in before the item names them: a failed write leaves no
  // attachment without its file.
  st = writeObject(db, id, 0, bytes, static_cast<DWORD>(length));
  if (st == NOERROR) st = appendFileItem(note, newFileObject(id, name, static_cast<DWORD>(length)), name);
  if (st != NOERROR) NSFDbFreeObject(db, id);
  return st & ERR_MASK;
}

namespace {

/* The source attachment a kind 1 or 2 cache entry names: the entry's text
 * up to its NUL (a segment stored whole keeps the NUL it was given and its
 * own). */
bool entryAttachment(NOTEHANDLE source, const cachedstuff_info* entry, Attachment* out) {
  const size_t n = strnlen(entry->data, entry->used);
  return n > 0 && qxattach::find(source, entry->data, n, out) == NOERROR;
}

/* The file's bytes of a source attachment, decompressed when it is stored
 * compressed; false (logged) when they cannot be read. */
bool sourceBytes(LSXLsiSession* session, NOTEHANDLE source, const Attachment& a, std::string* bytes) {
  if (qxattach::readFile(source, a, nullptr, bytes) == NOERROR) return true;
  qxattach::logReadError(session, source, a.name.c_str());
  bytes->clear();
  return false;
}

}  // namespace

STATUS CreateAttachmentBackendFromCache(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE target, NOTEHANDLE source,
                                        const char* name, char* cacheName) {
  if (session == nullptr || cacheName == nullptr) return ERR_ITEM_NOT_FOUND;
  if (!nameFits(name)) return ERR_BAD_ARGUMENT;
  const DWORD cacheLength = session->LengthOfCachedStuff(cacheName);
  if (cacheLength == 0) return ERR_ITEM_NOT_FOUND;

  // Size pass: text as it stands, kind 1 the file, kind 2 its base64 text.
  uint64_t total = 0;
  for (cachedstuff_info* e = session->GetNextCache(cacheName, nullptr); e != nullptr;
       e = session->GetNextCache(cacheName, e)) {
    if (e->kind != 1 && e->kind != 2) {
      total += e->used;
      continue;
    }
    Attachment a;
    if (!entryAttachment(source, e, &a)) continue;
    if (e->kind == 1) {
      total += a.object.FileSize;
    } else {
      std::string bytes;
      if (sourceBytes(session, source, a, &bytes))
        total += static_cast<unsigned>(
            Base64StreamLengthFromBuffer(bytes.data(), static_cast<unsigned>(bytes.size()), QX_B64_CRLF, 1));
    }
  }
  if (total > OBJECT_SIZE_MAX) return ERR_TOO_BIG;

  DWORD id = 0;
  STATUS st = NSFDbAllocObject(db, static_cast<DWORD>(total), NOTE_CLASS_DOCUMENT, 0, &id);
  if (st != NOERROR) return st & ERR_MASK;
  st = appendFileItem(target, newFileObject(id, name, static_cast<DWORD>(total)), name);
  if (st != NOERROR) {
    NSFDbFreeObject(db, id);
    return st & ERR_MASK;
  }

  // Write pass, in cache order, never past the size counted. What is not
  // written stays zero (the object is made zero-filled).
  DWORD offset = 0;
  auto put = [&](const char* bytes, size_t n) {
    if (n > total - offset) n = static_cast<size_t>(total - offset);
    if (n == 0) return;
    st = writeObject(db, id, offset, bytes, static_cast<DWORD>(n));
    if (st == NOERROR) offset += static_cast<DWORD>(n);
  };
  for (cachedstuff_info* e = session->GetNextCache(cacheName, nullptr); e != nullptr;
       e = session->GetNextCache(cacheName, e)) {
    if (e->kind != 1 && e->kind != 2) {
      put(e->data, e->used);
      continue;
    }
    Attachment a;
    std::string bytes;
    if (!entryAttachment(source, e, &a) || !sourceBytes(session, source, a, &bytes)) continue;
    if (e->kind == 1) {
      put(bytes.data(), bytes.size());
    } else {
      const int n = Base64StreamLengthFromBuffer(bytes.data(), static_cast<unsigned>(bytes.size()), QX_B64_CRLF, 1);
      std::string text(static_cast<size_t>(n) + 1, '\0');
      GenerateBase64StreamFromBuffer(session, text.data(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                     QX_B64_CRLF, 1);
      put(text.data(), static_cast<size_t>(n));
    }
  }
  return st & ERR_MASK;
}
