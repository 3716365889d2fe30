/*
 * File attachments of a note (attachments.h): lookups by name, extraction
 * to files, buffers and caches, the text writers, copying with a free
 * name, detaching, and the chain of user attachments for MIME output.
 *
 * Every name a caller gets back is cut to the room of the caller's text;
 * file bytes are always read through the platform's extraction, so an
 * attachment stored compressed gives its file, never its stored object.
 */
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/session/attachments.h"
#include "engine/session/attachments_internal.h"
#include "engine/session/caches.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "engine/session/output_files.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/nsfobject.h"
#include "platform/osmem.h"

using qxattach::Attachment;

namespace {

// A room of 0 means the caller's buffer has the default size, so a caller passing 0 must really
// own QX_ATTACHMENT_NAME_ROOM bytes.
WORD roomOr(WORD room) { return room == 0 ? QX_ATTACHMENT_NAME_ROOM : room; }

bool endsWithCase(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && strncasecmp(s.data() + s.size() - n, tail, n) == 0;
}

/* A part of a stored MIME rendering, not a user file. */
bool isSystemAttachment(const Attachment& a) {
  // The shortest match is "mime.htm", 8 bytes. Case does not matter, but "mime.html" is no match
  // because the tail must be exactly ".htm".
  return a.name.size() >= 8 && strncasecmp(a.name.data(), "mime", 4) == 0 && endsWithCase(a.name, ".htm");
}

/* An empty file whose name does not end in a letter. */
bool isEmptyPlaceholder(const Attachment& a) {
  // An empty "notes.txt" is kept as a real file, while an empty "file.001" or an empty file
  // without a name counts as a placeholder. CreateAttachmentChain and RemoveEmptyAttachments
  // detach what this accepts, so widening the test deletes more from notes.
  if (a.object.FileSize != 0) return false;
  return a.name.empty() || !isalpha(static_cast<unsigned char>(a.name.back()));
}

STATUS firstAttachment(NOTEHANDLE note, Attachment* out) {
  return qxattach::walk(note, [&](const Attachment& a) {
    *out = a;
    return true;
  });
}

}  // namespace

/* ---- lookups ---- */

STATUS FileCompressionFromInternal(void*, NOTEHANDLE note, const char* name, WORD* retCompression) {
  // Missing arguments count as success with nothing written, so NOERROR alone does not prove that
  // the attachment exists.
  if (retCompression == nullptr || name == nullptr) return NOERROR;
  Attachment a;
  const STATUS st = qxattach::find(note, name, strlen(name), &a);
  if (st == NOERROR) *retCompression = a.object.CompressionType;
  return st;
}

STATUS FileSizeFromInternal(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* retSize, int storedSize) {
  if (retSize == nullptr || name == nullptr) return NOERROR;
  Attachment a;
  const STATUS st = qxattach::find(note, name, strlen(name), &a);
  if (st != NOERROR) return st;
  // FileSize is the size of the file itself. With storedSize set, the database is asked for the
  // size of the object instead, which differs when the attachment is stored compressed.
  if (!storedSize) {
    *retSize = a.object.FileSize;
    return NOERROR;
  }
  return NSFDbGetObjectSize(db, a.object.Header.RRV, a.object.Header.ObjectType, retSize, nullptr, nullptr);
}

STATUS FileTimeDatesSizeFromInternal(NOTEHANDLE note, const char* name, TIMEDATE* retCreated,
                                     TIMEDATE* retModified, DWORD* retSize) {
  if (note == NULLHANDLE || name == nullptr || (retCreated == nullptr && retModified == nullptr && retSize == nullptr))
    return NOERROR;
  const size_t n = strlen(name);
  bool found = false;
  // Every match copies: the last one wins.
  const STATUS st = qxattach::walk(note, [&](const Attachment& a) {
    if (!qxattach::nameMatches(a, name, n)) return false;
    found = true;
    if (retCreated != nullptr) *retCreated = a.object.FileCreated;
    if (retModified != nullptr) *retModified = a.object.FileModified;
    if (retSize != nullptr) *retSize = a.object.FileSize;
    // Returning false keeps the walk going even after a match. Returning true would make the first
    // match win instead of the last.
    return false;
  });
  // A found attachment is a success, whatever ended the walk.
  return found ? NOERROR : st;
}

STATUS ExternalFileNameFromInternal(NOTEHANDLE note, const char* name, WORD length, char* out, WORD room) {
  if (name == nullptr) return ERR_GENERAL;
  Attachment a;
  // A length of 0 means that name ends with a NUL; any other length is taken as given, so name
  // then needs no terminator.
  const STATUS st = qxattach::find(note, name, length == 0 ? strlen(name) : length, &a);
  if (st == NOERROR) qxattach::copyCut(out, roomOr(room), a.name.data(), a.name.size());
  return st;
}

// Tells whether the named attachment exists. A UTF-8 name is first translated to LMBCS, the form
// in which the stored names are compared; if the character set cannot be loaded or the name cannot
// be measured, the bytes are used as they came. With an empty name and takeFirst set, the first
// attachment answers and its name is written back into name.
int FileAttachmentExistsFromInternal(NOTEHANDLE note, char* name, int takeFirst, int nameIsUTF8) {
  if (name == nullptr) return 0;
  char wanted[256];
  size_t n = strlen(name);
  bool translated = false;
  if (nameIsUTF8 && n > 0) {
    NLS_PINFO utf8 = NULLHANDLE;
    if (NLS_load_charset(NLS_CS_UTF8, &utf8) == NLS_SUCCESS) {
      WORD bytes = 0;
      if (NLS_string_bytes(reinterpret_cast<const BYTE*>(name), NLS_NULLTERM, &bytes, utf8) == NLS_SUCCESS &&
          bytes > 0) {
        WORD size = sizeof wanted;
        NLS_translate(reinterpret_cast<const BYTE*>(name), n > 0xFFFE ? 0xFFFE : static_cast<WORD>(n),
                      reinterpret_cast<BYTE*>(wanted), &size, NLS_TARGETISLMBCS, utf8);
        // A NUL the platform ends the name with goes; a zero trail byte stays.
        size = (WORD)qxtext::BytesBeforeTrailingNuls(std::string_view(wanted, size));
        // At most 255 bytes are kept so that the NUL written below still fits into wanted, which
        // has 256.
        n = size > 255 ? 255 : size;
        translated = true;
      }
      NLS_unload_charset(utf8);
    }
  }
  if (!translated) {
    if (n > 255) n = 255;
    memcpy(wanted, name, n);
  }
  wanted[n] = '\0';

  // Also reached when a translation left no bytes, since n then holds the translated length and
  // not the original one.
  if (n == 0) {
    if (!takeFirst) return 0;
    Attachment a;
    if (firstAttachment(note, &a) != NOERROR) return 0;
    // name is an output here, so a caller that sets takeFirst must pass a writable buffer of
    // QX_ATTACHMENT_NAME_ROOM bytes, even though the text in it is empty.
    qxattach::copyCut(name, QX_ATTACHMENT_NAME_ROOM, a.name.data(), a.name.size());
    return 1;
  }
  Attachment a;
  return qxattach::find(note, wanted, n, &a) == NOERROR ? 1 : 0;
}

STATUS GetFirstFileAttachmentName(NOTEHANDLE note, char* out, WORD room) {
  Attachment a;
  const STATUS st = firstAttachment(note, &a);
  if (st == NOERROR) qxattach::copyCut(out, roomOr(room), a.name.data(), a.name.size());
  return st;
}

namespace {

STATUS writeToDescriptor(const BYTE* bytes, DWORD length, void* param) {
  const int fd = *static_cast<const int*>(param);
  // write may take fewer bytes than offered, so the loop goes on with the rest: of 1000 bytes with
  // 600 taken, the next call offers 400. The error returned to the extraction becomes the status
  // that extractToNewFile sees.
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n <= 0) return ERR_IO;
    bytes += n;
    length -= (DWORD)n;
  }
  return NOERROR;
}

/* The attachment's file made anew at path (never written through a link
 * at its name or at a folder below root); a failed extraction leaves no
 * file. */
STATUS extractToNewFile(NOTEHANDLE note, BLOCKID item, const char* root, const char* path) {
  int fd = CreateOutputFile(root, path, 0666);
  if (fd < 0) return ERR_CREATE;
  STATUS st = NSFNoteExtractWithCallback(note, item, nullptr, 0, writeToDescriptor, &fd);
  // A failing close can be the first sign that data did not reach the disk, so it counts as a
  // write error. An earlier error is kept, being the more exact one.
  if (close(fd) != 0 && st == NOERROR) st = ERR_IO;
  if (st != NOERROR) unlink(path);
  return st;
}

}  // namespace

STATUS ExtractFirstFileCopyingName(NOTEHANDLE note, const char* prefix, char* out, WORD room) {
  Attachment a;
  STATUS st = firstAttachment(note, &a);
  if (st != NOERROR) return st;
  // The stored name may come from mail: only its last path component goes
  // under the prefix.
  const size_t cut = a.name.find_last_of("/\\");
  const std::string leaf = cut == std::string::npos ? a.name : a.name.substr(cut + 1);
  // Rejects names that are no plain file name once the folders are cut off: "docs/" leaves nothing
  // and "a/.." leaves "..". A NUL inside the name would end the path early at c_str() below and
  // create a different file.
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('\0') != std::string::npos) return ERR_BAD_ARGUMENT;
  // The prefix is joined as it stands, with no separator added: a folder must come with its
  // trailing slash, and "/tmp/x_" gives "/tmp/x_report.pdf" for report.pdf.
  const std::string path = std::string(prefix != nullptr ? prefix : "") + leaf;
  qxattach::copyCut(out, roomOr(room), path.data(), path.size());
  // The path and its NUL must both fit, so a path of exactly room bytes is too long. out already
  // holds the cut text at this point, and callers should use it only on success.
  if (path.size() >= roomOr(room)) return ERR_TOO_BIG;  // never a file other than the one named
  return extractToNewFile(note, a.item, nullptr, path.c_str());
}

STATUS ExtractFileGivenName(NOTEHANDLE note, const char* name, const char* path, const char* root) {
  if (name == nullptr || path == nullptr) return ERR_BAD_ARGUMENT;
  Attachment a;
  const STATUS st = qxattach::find(note, name, strlen(name), &a);
  if (st != NOERROR) return st;
  return extractToNewFile(note, a.item, root, path);
}

// Hands the caller a new[] buffer that the caller must release with delete[]. Both outputs are
// cleared first, so after any error the buffer is null and the size 0.
STATUS ExtractFileToBuffer(NOTEHANDLE note, const char* name, char** retBuffer, DWORD* retSize, int deleteAfter) {
  if (retBuffer != nullptr) *retBuffer = nullptr;
  if (retSize != nullptr) *retSize = 0;
  if (name == nullptr || retBuffer == nullptr) return ERR_BAD_ARGUMENT;
  Attachment a;
  STATUS st = qxattach::find(note, name, strlen(name), &a);
  if (st != NOERROR) return st;
  std::string bytes;
  st = qxattach::readFile(note, a, nullptr, &bytes);
  if (st != NOERROR) return st;
  // The extra byte guarantees a NUL after the contents, so a text file can be read as a C string.
  // It is not counted in retSize.
  char* buffer = new (std::nothrow) char[static_cast<size_t>(a.object.FileSize) + 1];
  if (buffer == nullptr) return ERR_MEMORY;
  memcpy(buffer, bytes.data(), bytes.size());
  // If the extraction delivered less than FileSize, the rest is zeroed: 90 bytes of a 100-byte
  // file are followed by 11 zero bytes, the terminator included. retSize still reports 100.
  memset(buffer + bytes.size(), 0, a.object.FileSize + 1 - bytes.size());
  *retBuffer = buffer;
  if (retSize != nullptr) *retSize = a.object.FileSize;
  // The item goes only after the bytes are in the caller's buffer, so a failed read never costs
  // the attachment.
  if (deleteAfter) NSFItemDeleteByBLOCKID(note, a.item);
  return NOERROR;
}

STATUS ExtractFileToZip(NOTEHANDLE note, const char* name, const char* entryName, zipstorage* zip, int deleteAfter) {
  if (name == nullptr || *name == '\0') return NOERROR;
  Attachment a;
  STATUS st = qxattach::find(note, name, strlen(name), &a);
  if (st != NOERROR) return st;
  std::string bytes;
  st = qxattach::readFile(note, a, nullptr, &bytes);
  if (st != NOERROR) return st;
  // Without an entry name the file goes into the archive under its stored name, spelled as in the
  // note and not as the caller wrote it.
  const std::string entry = entryName != nullptr && *entryName != '\0' ? entryName : a.name;
  const bool deflate = entry.find(".zip") != std::string::npos && entry.find(".gz") != std::string::npos;
  // An entry the archive did not take is no success.
  if (OmbryAddToZipFile(zip, entry.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()), 1, 1, !deflate) != 0)
    return ERR_GENERAL;
  if (deleteAfter) NSFItemDeleteByBLOCKID(note, a.item);
  return NOERROR;
}

/* ---- the text writers ---- */

namespace {

/* A run of bytes without a line end is written in pieces of this size. */
const DWORD kRunMax = 4096;

// The one outlet of the export writers: an open file takes precedence over the session's cache.
// Empty runs are dropped here, so exportPiece need not test for them.
void put(exportstream_info* s, const char* text, size_t n) {
  if (n == 0) return;
  if (s->file != nullptr) {
    fwrite(text, 1, n, s->file);
  } else if (s->session != nullptr) {
    s->session->CopyToCachedStuff(static_cast<DWORD>(n), QX_ACTONTEXT_CACHE, text, 0);
  }
}

/* Writes a piece: each CR LF as LF, a CR that ends the piece held over to
 * see whether the next piece opens with LF. */
STATUS exportPiece(const BYTE* bytes, DWORD length, exportstream_info* s) {
  const char* p = reinterpret_cast<const char*>(bytes);
  DWORD i = 0;
  // Settles the CR held over from the previous piece. With "a\r" followed by "\nb", the first call
  // writes "a" and holds the CR; this one writes a single LF and goes on from index 1. If no LF
  // opens the piece, the CR was a character of its own and is written as such.
  if (s->pending_cr) {
    s->pending_cr = 0;
    if (length > 0 && p[0] == '\n') {
      put(s, "\n", 1);
      i = 1;
    } else {
      put(s, "\r", 1);
    }
  }
  DWORD start = i;
  while (i < length) {
    if (p[i] == '\r') {
      // The next byte is not known yet, so everything before the CR is written and the CR is only
      // remembered. exportStream writes it if no further piece arrives.
      if (i + 1 == length) {
        put(s, p + start, i - start);
        s->pending_cr = 1;
        return NOERROR;
      }
      if (p[i + 1] == '\n') {
        put(s, p + start, i - start);
        put(s, "\n", 1);
        i += 2;
        start = i;
        continue;
      }
    }
    // A CR with no LF behind it also gets here and stays in the run unchanged.
    ++i;
    if (i - start == kRunMax) {
      put(s, p + start, kRunMax);
      start = i;
    }
  }
  // Writes what follows the last line end or full run; nothing is kept between pieces except a CR.
  put(s, p + start, length - start);
  return NOERROR;
}

STATUS exportStream(NOTEHANDLE note, const char* name, const ENCRYPTION_KEY* key, exportstream_info* s,
                    NOTEEXTRACTCALLBACK step) {
  if (name == nullptr) return ERR_NOT_FOUND;
  Attachment a;
  STATUS st = qxattach::find(note, name, strlen(name), &a);
  // Callers of the export functions see a missing attachment as ERR_NOT_FOUND, the same answer as
  // for a null name; other errors pass through.
  if (st != NOERROR) return st == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : st;
  st = NSFNoteExtractWithCallback(note, a.item, key, 0, step, s);
  if (s->pending_cr) put(s, "\r", 1);  // a CR that ended the file
  s->pending_cr = 0;
  return st;
}

}  // namespace

STATUS ExportStreamFromAttachment_Fragment(const BYTE* bytes, DWORD length, void* param) {
  exportstream_info* s = static_cast<exportstream_info*>(param);
  // A null argument skips the piece but returns NOERROR, so the extraction carries on.
  if (s == nullptr || s->file == nullptr || bytes == nullptr) return NOERROR;
  return exportPiece(bytes, length, s);
}

STATUS ExportStreamFromAttachmentToCache_Fragment(const BYTE* bytes, DWORD length, void* param) {
  exportstream_info* s = static_cast<exportstream_info*>(param);
  if (s == nullptr || s->session == nullptr || bytes == nullptr) return NOERROR;
  return exportPiece(bytes, length, s);
}

STATUS ExportStreamFromAttachment(NOTEHANDLE note, const char* name, const ENCRYPTION_KEY* key, FILE* file) {
  if (file == nullptr) return NOERROR;
  // Exactly one of file and session is set in the stream, here the file and in the cache variant
  // the session. The matching callback checks that its own one is there.
  exportstream_info s{file, nullptr, 0};
  return exportStream(note, name, key, &s, ExportStreamFromAttachment_Fragment);
}

STATUS ExportStreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                                         const ENCRYPTION_KEY* key) {
  if (session == nullptr) return NOERROR;
  exportstream_info s{nullptr, session, 0};
  return exportStream(note, name, key, &s, ExportStreamFromAttachmentToCache_Fragment);
}

// Stops at the first attachment that counts as a user's file. The walk's status is dropped, so a
// note that cannot be read gives 0, just like one without attachments.
int NonSystemAttachmentsExist(void*, NOTEHANDLE note) {
  int found = 0;
  qxattach::walk(note, [&](const Attachment& a) {
    if (isSystemAttachment(a) || isEmptyPlaceholder(a)) return false;
    if (a.name.size() == 13 && strncasecmp(a.name.data(), "unchecked.gif", 13) == 0) return false;
    found = 1;
    return true;
  });
  return found;
}

STATUS ReportAttachmentSizes(NOTEHANDLE note) {
  return qxattach::walk(note, [](const Attachment&) { return false; });
}

/* ---- changing attachments ---- */

namespace {

bool targetHas(NOTEHANDLE note, const std::string& name) {
  Attachment a;
  return qxattach::find(note, name.data(), name.size(), &a) == NOERROR;
}

/* A name the target does not have yet: the name itself, else stem_N.ext
 * (attN.ext for long names) for N from 2; the candidate of 999 when all
 * are taken. */
std::string freeName(NOTEHANDLE target, const std::string& name) {
  // A free name is returned unchanged. If report.pdf is taken, report_2.pdf is tried, then
  // report_3.pdf; a taken name of more than 23 bytes ending in .pdf becomes att2.pdf, att3.pdf and
  // so on. A name without a dot has an empty ext, so "notes" becomes "notes_2".
  if (!targetHas(target, name)) return name;
  // The last '.' that is a character of its own (a trail byte may be one).
  size_t dot = std::string::npos;
  for (size_t at = qxtext::FindAscii(name, '.'); at != std::string::npos; at = qxtext::FindAscii(name, '.', at + 1))
    dot = at;
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string candidate;
  for (int n = 2; n <= 999; ++n) {
    candidate = name.size() > 23 ? "att" + std::to_string(n) + ext : stem + "_" + std::to_string(n) + ext;
    // Keeps the candidate within the 255-byte limit that CopyAttachmentBackend also applies to the
    // original name. The cut comes before the lookup, so the name tested is the name that will be
    // stored.
    candidate.resize(qxtext::CutBytes(candidate, 255));
    if (!targetHas(target, candidate)) break;
  }
  return candidate;
}

}  // namespace

// Copies the stored object byte for byte within db, without unpacking it, then appends a "$FILE"
// item for it to target and saves target. A caller must therefore expect the target note to be
// written, not just changed in memory.
STATUS CopyAttachmentBackend(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name, char* newName) {
  if (name == nullptr) return ERR_NOT_FOUND;
  Attachment a;
  STATUS st = qxattach::find(source, name, strlen(name), &a);
  if (st != NOERROR) return ERR_NOT_FOUND;
  std::string chosen = freeName(target, a.name.substr(0, qxtext::CutBytes(a.name, 255)));
  // Set before any data is copied, so newName may be filled although the copy fails later; only
  // the status tells. The buffer must have QX_ATTACHMENT_NEW_NAME_ROOM bytes.
  if (newName != nullptr) qxattach::copyCut(newName, QX_ATTACHMENT_NEW_NAME_ROOM, chosen.data(), chosen.size());

  // The copy gets the stored object's size: a compressed object may be
  // larger than the file it holds.
  DWORD stored = 0;
  st = NSFDbGetObjectSize(db, a.object.Header.RRV, a.object.Header.ObjectType, &stored, nullptr, nullptr);
  if (st != NOERROR) return st & ERR_MASK;
  DWORD id = 0;
  st = NSFDbAllocObject(db, stored, NOTE_CLASS_DOCUMENT, 0, &id);
  if (st != NOERROR) return st & ERR_MASK;

  // The bytes first: the item that names them is saved only once they are
  // all there.
  const DWORD kPiece = 16384;
  // An object of 40000 bytes goes over in pieces of 16384, 16384 and 7232. A failed read or write
  // ends the loop, and the item below is then not made.
  for (DWORD at = 0; at < stored && st == NOERROR;) {
    const DWORD n = stored - at < kPiece ? stored - at : kPiece;
    DHANDLE h = NULLHANDLE;
    st = NSFDbReadObject(db, a.object.Header.RRV, at, n, &h);
    if (st != NOERROR) {
      qxattach::logReadError(nullptr, source, a.name.c_str());
      break;
    }
    st = NSFDbWriteObject(db, id, h, at, n);
    // The memory block from the read is released whether or not the write succeeded.
    OSMemFree(h);
    at += n;
  }

  if (st == NOERROR) {
    FILEOBJECT fo{};
    fo.Header.ObjectType = a.object.Header.ObjectType;
    fo.Header.RRV = id;
    fo.FileNameLength = static_cast<WORD>(chosen.size());
    fo.HostType = a.object.HostType;
    // Compression type and attributes must match the source, because the bytes were copied in
    // their stored form and are unpacked by what this descriptor says. Only the object id and the
    // name are new.
    fo.CompressionType = a.object.CompressionType;
    fo.FileAttributes = a.object.FileAttributes;
    fo.Flags = a.object.Flags;
    fo.FileSize = a.object.FileSize;
    // The item value is a two-byte type word, the FILEOBJECT in its on-disk size and the name
    // without a NUL. ODS_FILEOBJECT_SIZE is used instead of sizeof because the structure in memory
    // may be padded.
    const DWORD valueLength = 2 + ODS_FILEOBJECT_SIZE + fo.FileNameLength;
    DHANDLE h = NULLHANDLE;
    st = OSMemAlloc(0, valueLength, &h);
    if (st == NOERROR) {
      BYTE* p = static_cast<BYTE*>(OSLockObject(h));
      p[0] = TYPE_OBJECT & 0xFF;
      p[1] = TYPE_OBJECT >> 8;
      void* q = p + 2;
      ODSWriteMemory(&q, _FILEOBJECT, &fo, 1);
      memcpy(p + 2 + ODS_FILEOBJECT_SIZE, chosen.data(), chosen.size());
      OSUnlockObject(h);
      st = NSFItemAppendObject(target, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, ITEM_NAME_ATTACHMENT,
                               sizeof ITEM_NAME_ATTACHMENT - 1, BLOCKID{h, 0}, valueLength, TRUE);
      // On success the platform owns the block, since the append was told to deallocate it; it is
      // freed here only when the append failed.
      if (st != NOERROR) OSMemFree(h);
    }
    if (st == NOERROR) st = NSFNoteUpdate(target, UPDATE_FORCE);
  }
  if (st != NOERROR) NSFDbFreeObject(db, id);
  return st & ERR_MASK;
}

namespace {

/* stored is a renamed copy of wanted: stem_N.ext with N decimal digits. */
bool isRenamedCopy(const std::string& stored, const std::string& stem, const std::string& ext) {
  // The 2 stands for the underscore and at least one digit. For plan.doc, "plan_2.doc" has 4 + 4 +
  // 2 = 10 bytes and passes, while "plan_.doc" is too short. The check also keeps the offsets
  // below inside the string.
  if (stored.size() < stem.size() + ext.size() + 2) return false;
  if (strncasecmp(stored.data(), stem.data(), stem.size()) != 0) return false;
  if (strncasecmp(stored.data() + stored.size() - ext.size(), ext.data(), ext.size()) != 0) return false;
  if (stored[stem.size()] != '_') return false;
  for (size_t i = stem.size() + 1; i < stored.size() - ext.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(stored[i]))) return false;
  return true;
}

}  // namespace

// Returns 1 only if an attachment was really detached. An empty name does nothing unless takeFirst
// is set; then the first attachment goes and its name is written into name, which needs
// QX_ATTACHMENT_NAME_ROOM bytes.
int RemoveAttachmentByInternal(NOTEHANDLE note, char* name, int takeFirst) {
  if (name == nullptr) return 0;
  Attachment hit;
  bool found = false;
  const size_t n = strlen(name);
  if (n == 0) {
    if (!takeFirst || firstAttachment(note, &hit) != NOERROR) return 0;
    qxattach::copyCut(name, QX_ATTACHMENT_NAME_ROOM, hit.name.data(), hit.name.size());
    found = true;
  } else {
    // The exact name wins; only without it a renamed copy of it goes.
    found = qxattach::find(note, name, n, &hit) == NOERROR;
    const size_t dot = qxtext::FindLastAscii(std::string_view(name, n), '.');
    // A name without a dot has no extension to split off, so for it only an exact match is
    // removed.
    if (!found && dot != std::string_view::npos) {
      // ext keeps its dot: "plan.doc" splits into "plan" and ".doc". The first stored name of the
      // form plan_N.doc in walk order is taken, not the one with the lowest number.
      const std::string stem(name, dot);
      const std::string ext(name + dot);
      found = qxattach::walk(note, [&](const Attachment& a) {
                if (!isRenamedCopy(a.name, stem, ext)) return false;
                hit = a;
                return true;
              }) == NOERROR;
    }
  }
  if (!found) return 0;
  return NSFNoteDetachFile(note, hit.item) == NOERROR ? 1 : 0;
}

STATUS RemoveEmptyAttachments(NOTEHANDLE note, int enable) {
  const STATUS st = qxattach::walk(note, [&](const Attachment& a) {
    if (enable && isEmptyPlaceholder(a)) NSFNoteDetachFile(note, a.item);
    // Returning false visits every item, so all placeholders go in one call. With enable off the
    // walk still runs but changes nothing.
    return false;
  });
  // Running out of items is the normal end of this walk, so it is reported as success, as is a
  // note with no attachments at all.
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

/* ---- the attachment chain ---- */

namespace {

/* The MIME name of a stored name with a numbered second extension
 * (report.001.pdf becomes report.pdf); else the name itself. */
std::string mimeNameOf(const std::string& stored) {
  const size_t last = stored.rfind('.');
  // A leading dot as the only one leaves no room for a second extension. It must also stop here
  // because last - 1 would wrap for 0 and make the next search cover the whole string.
  if (last == std::string::npos || last == 0) return stored;
  const size_t before = stored.rfind('.', last - 1);
  if (before == std::string::npos) return stored;
  // A distance of 4 means exactly three characters between the dots: report.001.pdf has its dots
  // at 6 and 10. "report.01.pdf" keeps its name, and so does "report.abc.pdf" because of the digit
  // test below.
  if (last - before != 4) return stored;
  for (size_t i = before + 1; i < last; ++i)
    if (!isdigit(static_cast<unsigned char>(stored[i]))) return stored;
  return stored.substr(0, before) + stored.substr(last);
}

}  // namespace

// Builds a list of the note's user attachments in walk order, which the caller frees with
// FreeAttachmentChain. It also changes the note: empty placeholders are detached on the way. A
// note without user attachments gives NOERROR and a null chain.
STATUS CreateAttachmentChain(LSXLsiSession* session, NOTEHANDLE note, WORD csid, attachmentchain_info** retChain,
                             int mimeNames) {
  if (retChain == nullptr) return ERR_GENERAL;
  *retChain = nullptr;
  attachmentchain_info* head = nullptr;
  // tail points at the link to be filled next, first head and then the next field of the last
  // node, so appending needs no special case for the first node.
  attachmentchain_info** tail = &head;
  bool outOfMemory = false;
  STATUS st = qxattach::walk(note, [&](const Attachment& a) {
    if (isSystemAttachment(a)) return false;
    if (isEmptyPlaceholder(a)) {
      NSFNoteDetachFile(note, a.item);  // the walk already holds the next item
      return false;
    }
    attachmentchain_info* node = new (std::nothrow) attachmentchain_info();
    if (node == nullptr) {
      // Returning true only stops the walk, which does not tell this apart from a finished search;
      // the flag carries the failure to the code after it.
      outOfMemory = true;
      return true;
    }
    qxattach::copyCut(node->stored_name, sizeof node->stored_name, a.name.data(), a.name.size());
    ConvertFromLMBCS(session, node->stored_name, static_cast<WORD>(strlen(node->stored_name)),
                     node->stored_name_target, sizeof node->stored_name_target, csid);
    if (mimeNames) {
      const std::string stored(node->stored_name);
      // Only names whose converted form is longer than 5 bytes are tried for a numbered extension;
      // shorter ones keep their stored name.
      const std::string mime = strlen(node->stored_name_target) > 5 ? mimeNameOf(stored) : stored;
      if (mime == stored) {
        memcpy(node->mime_name, node->stored_name, sizeof node->mime_name);
        memcpy(node->mime_name_target, node->stored_name_target, sizeof node->mime_name_target);
      } else {
        qxattach::copyCut(node->mime_name, sizeof node->mime_name, mime.data(), mime.size());
        ConvertFromLMBCS(session, node->mime_name, static_cast<WORD>(strlen(node->mime_name)),
                         node->mime_name_target, sizeof node->mime_name_target, csid);
      }
    }
    *tail = node;
    tail = &node->next;
    return false;
  });
  if (outOfMemory) {
    // The nodes built so far are released and retChain stays null, so the caller has nothing to
    // free after ERR_MEMORY.
    FreeAttachmentChain(head);
    return ERR_MEMORY;
  }
  *retChain = head;
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

void FreeAttachmentChain(attachmentchain_info* chain) {
  while (chain != nullptr) {
    // The link is read before the node is deleted, as it lies inside the node. A null chain is
    // allowed and does nothing.
    attachmentchain_info* next = chain->next;
    delete chain;
    chain = next;
  }
}
