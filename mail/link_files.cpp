/*
 * Link files and link attachments (link_replace.h): the NDL text that
 * describes one replaced doclink, the files kept per message and attached
 * as "$FILE" items, the detection and numbering of a message's existing
 * link files, and the notice that tells the reader that links were
 * converted.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/hold.h"
#include "mail/link_replace.h"
#include "mail/link_walk.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/mail.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "platform/nsfobject.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

namespace {

// Turns replaced doclinks into NDL link files, held as text in the message context and later
// attached to a note. append_ndl_file composes one text per link and puts it in the next slot of
// link_files; append_attachments_to_note then names each held text by its slot and writes it as a
// database object with a "$FILE" item. The ids of those objects collect in made_objects, so
// free_objects_of_unsaved_note can release them when the note is not saved. Separate scans read
// the attachments a note already has, and PrependMessageText writes the reader's notice into the
// record walk.
const char kUnit[] = "QXlinks";

/* On-disk FILEOBJECT of a "$FILE" value, after its type word. */
#define FILEOBJECT_TYPE 0
// These offsets count from the start of the object, which lies 2 bytes into the item value, behind
// the type word.
#define FILEOBJECT_RRV 2
#define FILEOBJECT_NAMELENGTH 6
#define FILEOBJECT_HOSTTYPE 8
#define FILEOBJECT_COMPRESSION 10
#define FILEOBJECT_ATTRIBUTES 12
#define FILEOBJECT_FLAGS 14
#define FILEOBJECT_SIZE_FIELD 16
#define FILEOBJECT_CREATED 20
#define FILEOBJECT_MODIFIED 28
// Length of the fixed part, and so the place where the name begins; the attached file's own size
// is in FILEOBJECT_SIZE_FIELD.
#define FILEOBJECT_SIZE 36
#define ITEM_FLAGS_ATTACHMENT (ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY)
#define VIEW_TEXT_MAX 100

/* A text inside a link file's tag: no raw markup, no backslash. */
std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '\\': out += '/'; break;
      // The input is read once, character by character, so the ampersand of an inserted entity is
      // not escaped again: A&B\C becomes A&amp;B/C.
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p; break;
    }
  }
  return out;
}

/* The number in a link file's name: digits from the first digit, 0 when a
 * '.' comes before any digit. */
long link_file_number(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '.') return 0;
    if (isdigit(static_cast<unsigned char>(*p))) {
      long number = 0;
      // Stops as soon as the number passes 99999, so a long digit run cannot overflow: 1234567
      // yields 123456, which FirstAppropriateLinkNo then ignores as too large.
      for (; isdigit(static_cast<unsigned char>(*p)) && number <= 99999; ++p) number = number * 10 + (*p - '0');
      return number;
    }
  }
  return 0;
}

// Finds ".ndl" in either case anywhere in the name, so "a.NDL.txt" matches too. The tests run left
// to right and fail on the terminating NUL, which keeps the look-ahead inside the string.
bool contains_ndl(const char* name) {
  for (const char* p = name; p[0] != '\0'; ++p)
    if (p[0] == '.' && tolower(static_cast<unsigned char>(p[1])) == 'n' &&
        tolower(static_cast<unsigned char>(p[2])) == 'd' && tolower(static_cast<unsigned char>(p[3])) == 'l')
      return true;
  return false;
}

void free_entry(MessageContext* context, qx_link_file* entry) {
  if (entry->text != nullptr) OmbryQXDeallocatePtr(context, entry->text);
  // A cleared entry is passed over by append_attachments_to_note, while its slot still counts, so
  // the numbers of the other files do not shift.
  entry->text = nullptr;
  entry->length = 0;
}

/* Attaches one link file under name. */
STATUS attach_one(MessageContext* context, NOTEHANDLE note, DBHANDLE db, qx_link_file* entry, const char* name) {
  // Kept in a local because free_entry sets the entry's length to 0 before the object is written.
  const DWORD length = entry->length;
  DWORD objectId = 0;
  // The object comes first, since its id has to be stored in the item value that points to it.
  STATUS st = NSFDbAllocObject(db, length, NOTE_CLASS_DOCUMENT, 0, &objectId);
  if (st != NOERROR) {
    free_entry(context, entry);
    return ERR(st);
  }
  const DWORD nameLength = static_cast<DWORD>(strlen(name));
  // Type word, fixed part and name without a NUL: a name of 10 characters gives 2 + 36 + 10 = 48
  // bytes.
  const DWORD valueLength = 2 + FILEOBJECT_SIZE + nameLength;
  DHANDLE value = NULLHANDLE;
  st = OSMemAlloc(MEM_SHARE, valueLength, &value);
  BYTE* bytes = st == NOERROR ? static_cast<BYTE*>(OSLockObject(value)) : nullptr;
  if (bytes == nullptr) {
    if (value != NULLHANDLE) OSMemFree(value);
    // No item refers to the object yet, so it would stay behind in the database if it were not
    // freed here.
    NSFDbFreeObject(db, objectId);
    return st != NOERROR ? st : (STATUS)ERR_MEMORY;
  }
  // The times are those of attaching.
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  memset(bytes, 0, valueLength);
  qxbytes::putU16(bytes, 0, TYPE_OBJECT);
  BYTE* object = bytes + 2;
  qxbytes::putU16(object, FILEOBJECT_TYPE, OBJECT_FILE);
  qxbytes::putU32(object, FILEOBJECT_RRV, objectId);
  qxbytes::putU16(object, FILEOBJECT_NAMELENGTH, static_cast<WORD>(nameLength));
  qxbytes::putU16(object, FILEOBJECT_HOSTTYPE, 0);
  qxbytes::putU16(object, FILEOBJECT_COMPRESSION, COMPRESS_NONE);
  qxbytes::putU16(object, FILEOBJECT_ATTRIBUTES, 0);
  qxbytes::putU16(object, FILEOBJECT_FLAGS, 0);
  qxbytes::putU32(object, FILEOBJECT_SIZE_FIELD, length);
  for (size_t at : {static_cast<size_t>(FILEOBJECT_CREATED), static_cast<size_t>(FILEOBJECT_MODIFIED)}) {
    qxbytes::putU32(object, at, now.Innards[0]);
    qxbytes::putU32(object, at + 4, now.Innards[1]);
  }
  memcpy(object + FILEOBJECT_SIZE, name, nameLength);
  OSUnlockObject(value);
  // With TRUE the note takes over the value's memory on success; only the failure branch below
  // still has to free it.
  st = NSFItemAppendObject(note, ITEM_FLAGS_ATTACHMENT, ITEM_NAME_ATTACHMENT,
                           static_cast<WORD>(strlen(ITEM_NAME_ATTACHMENT)), BLOCKID{value, 0}, valueLength, TRUE);
  if (st != NOERROR) {
    OSMemFree(value);
    NSFDbFreeObject(db, objectId);
    return st;
  }
  DHANDLE text = NULLHANDLE;
  st = OSMemAlloc(MEM_SHARE, length, &text);
  BYTE* copy = st == NOERROR ? static_cast<BYTE*>(OSLockObject(text)) : nullptr;
  if (copy == nullptr) {
    if (text != NULLHANDLE) OSMemFree(text);
    free_entry(context, entry);
    return st != NOERROR ? st : (STATUS)ERR_MEMORY;
  }
  memcpy(copy, entry->text, length);
  OSUnlockObject(text);
  free_entry(context, entry);
  // Recorded before the write, so that an object whose write fails can also be released by
  // free_objects_of_unsaved_note.
  if (context->made_object_count < QX_LINK_FILES_MAX) context->made_objects[context->made_object_count++] = objectId;
  st = NSFDbWriteObject(db, objectId, text, 0, length);
  OSMemFree(text);
  return st;
}

}  // namespace

// The ten words of notelink are the replica id (0-1), the view id (2-5) and the note id (6-9).
// Which of them are zero decides the kind of link: without an anchor, a note id gives REPLICA,
// VIEW and NOTE lines, a view id alone gives REPLICA and VIEW, and neither gives REPLICA only.
size_t compose_ndl_text(MessageContext* context, const char* server, const char* comment, const char* anchor,
                        const BYTE* notelink, const char* forcedView, char* output, size_t size) {
  const PreloadContext* preload = context->preload;
  const bool hasNote = !notelink_note_zero(notelink), hasView = !notelink_view_zero(notelink);
  const bool withAnchor = hasNote && anchor != nullptr && anchor[0] != '\0';
  const bool document = hasNote && !withAnchor;
  const bool view = !hasNote && hasView;
  char replica[18], viewText[QX_LINK_URL_SIZE], noteText[40];
  get_timedate_text_full(notelink_word(notelink, 0), notelink_word(notelink, 1), replica);
  get_unid_text(notelink_word(notelink, 2), notelink_word(notelink, 3), notelink_word(notelink, 4),
                notelink_word(notelink, 5), viewText, 1, 0);
  get_unid_text(notelink_word(notelink, 6), notelink_word(notelink, 7), notelink_word(notelink, 8),
                notelink_word(notelink, 9), noteText, 1, 0);
  // A forced view takes the place of the view id's text. It may hold markup characters, which is
  // why the VIEW line is escaped.
  if (forcedView != nullptr && forcedView[0] != '\0') strdncpy(viewText, forcedView, VIEW_TEXT_MAX + 1);

  std::string text = "Auto-generated by Quillonex!<NDL>\n";
  if (!withAnchor) text += std::string("<REPLICA ") + replica + ">\n";
  if (document || view) text += "<VIEW " + escaped(viewText) + ">\n";
  if (document) text += std::string("<NOTE ") + noteText + ">\n";
  // The hint comes from the mail's records: it is escaped like the comment.
  const char* hint = server != nullptr && server[0] != '\0' ? server : preload->hint_server[0];
  if (hint[0] != '\0') text += "<HINT>" + escaped(hint) + "</HINT>\n";
  text += "<REM>" + escaped(comment != nullptr ? comment : "") + "</REM>\n";
  text += "</NDL>\n";
  strdncpy(output, text.c_str(), size);
  // Measured on output rather than on text, so the result matches what the caller's buffer really
  // holds.
  return strlen(output);
}

STATUS append_ndl_file(MessageContext* context, NOTEHANDLE note, WORD linkNumber, WORD* fileNumber,
                       const char* server, const char* comment, const char* anchor, const BYTE* notelink,
                       const char* forcedView) {
  (void)note;
  (void)linkNumber;
  *fileNumber = 0;
  char text[4096];
  const size_t length = compose_ndl_text(context, server, comment, anchor, notelink, forcedView, text, sizeof text);
  if (context->log_level >= 3) AddInLogMessageText("%s: Temp NDL file is stored in memory", 0, gProgramName);
  // A full table is not an error: the status is NOERROR and *fileNumber stays 0, so a caller must
  // look at the number to know whether a file is held.
  if (context->link_file_count >= QX_LINK_FILES_MAX) return NOERROR;
  ombry_qx_allocation* block = OmbryQXAllocate(context, __LINE__, kUnit, static_cast<DWORD>(length + 10));
  if (block == nullptr) {
    AddInLogMessageText("Quillonex: Memory could not be allocated at CDR1102", ERR_MEMORY);
    return ERR_MEMORY;
  }
  char* copy = static_cast<char*>(block->data);
  memcpy(copy, text, length + 1);
  qx_link_file& entry = context->link_files[context->link_file_count];
  entry.text = copy;
  // Fits a WORD because the text comes from a 4096-byte buffer.
  entry.length = static_cast<WORD>(length);
  // Raised only once the slot is filled. The new count is also the file's number, starting at 1
  // for slot 0.
  ++context->link_file_count;
  *fileNumber = context->link_file_count;
  return NOERROR;
}

STATUS append_attachments_to_note(MessageContext* context, NOTEHANDLE note) {
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  for (WORD i = 0; i < context->link_file_count && i < QX_LINK_FILES_MAX; ++i) {
    qx_link_file* entry = &context->link_files[i];
    if (entry->text == nullptr || entry->length == 0) continue;
    // Each file takes the number its reference in the body shows.
    char name[64];
    // With first_link_number 3, slot 0 becomes number 4 and slot 1 number 5.
    snprintf(name, sizeof name, "%s%d.ndl", context->preload->attachment_text,
             i + 1 + context->first_link_number);
    const STATUS st = attach_one(context, note, db, entry, name);
    // Stops at the first failure; files attached before it stay on the note, and their object ids
    // stay in made_objects.
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

// Meant for a note that will not be saved: the items of a saved note would be left pointing to
// freed objects. The count is reset, so a second call frees nothing twice.
void free_objects_of_unsaved_note(MessageContext* context, DBHANDLE db) {
  if (context == nullptr) return;
  for (WORD i = 0; i < context->made_object_count && i < QX_LINK_FILES_MAX; ++i)
    if (db != NULLHANDLE) NSFDbFreeObject(db, context->made_objects[i]);
  context->made_object_count = 0;
}

// Returns the highest link file number found on the note, not the next free one; 0 when there is
// none. Attachments numbered 3 and 12 give 12.
WORD FirstAppropriateLinkNo(NOTEHANDLE note) {
  long best = 0;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  const WORD nameLength = static_cast<WORD>(strlen(ITEM_NAME_ATTACHMENT));
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, nameLength, &item, &type, &value, &length);
  while (st == NOERROR) {
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
    if (bytes != nullptr) {
      const BYTE* data = bytes + value.block;
      if (length >= 2 + FILEOBJECT_SIZE && qxbytes::getU16(data, 0) == TYPE_OBJECT) {
        DWORD stored = qxbytes::getU16(data, 2 + FILEOBJECT_NAMELENGTH);
        // The stored name length is held to what the value contains: in a value of 48 bytes, a
        // stored length of 500 is cut to 10.
        if (stored > length - 2 - FILEOBJECT_SIZE) stored = length - 2 - FILEOBJECT_SIZE;
        std::string name(reinterpret_cast<const char*>(data + 2 + FILEOBJECT_SIZE), stored);
        // Cuts the name at its first NUL, if it has one.
        name = name.c_str();
        if (name.size() > 4 && contains_ndl(name.c_str())) {
          const long number = link_file_number(name.c_str());
          // The limit of 9999 keeps a date or other long number in a name from setting the
          // numbering, and the result within a WORD.
          if (number <= 9999 && number > best) best = number;
        }
      }
      OSUnlockObject(value.pool);
    }
    st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, nameLength, &item, &type, &value, &length);
  }
  return static_cast<WORD>(best);
}

int check_for_existing_ndl_files(MessageContext* context, NOTEHANDLE note) {
  // The scan is switched on by this setting; without it, 0 is returned and no attachment is looked
  // at.
  if (OSGetEnvironmentLong("QUILPreventMultipleProcessing") == 0) return 0;
  for (WORD i = 0;; ++i) {
    BLOCKID item{};
    char name[MAXPATH] = "";
    DWORD size = 0;
    if (!MailGetMessageAttachmentInfo(note, i, &item, name, &size, nullptr, nullptr, nullptr, nullptr)) break;
    char lower[257] = "";
    const WORD n = OSTranslate(OS_TRANSLATE_UPPER_TO_LOWER, name, static_cast<WORD>(strlen(name)), lower, 256);
    lower[n < 256 ? n : 256] = '\0';
    if (context->log_level > 2) AddInLogMessageText("%s: checking attachment name '%s'", 0, gProgramName, lower);
    const char* ndl = strstr(lower, ".ndl");
    // The name has to end right after ".ndl", which is stricter than contains_ndl: "a.ndl.txt"
    // does not count here.
    if (ndl != nullptr && ndl[4] == '\0') {
      char subject[256];
      note_subject_text(note, subject, sizeof subject);
      AddInLogMessageText("%s: found existing NDL file skipping message '%s'", 0, gProgramName, subject);
      return 1;
    }
  }
  return 0;
}

STATUS PrependMessageText(linkwalk_info* walk, int newParagraph) {
  STATUS st = NOERROR;
  if (newParagraph) {
    st = GenerateCDPabRefQX(walk, 1, 1);
    if (st == NOERROR) st = GenerateCDTextQX("", walk, 1, 0, 0);
    if (st != NOERROR) return st;
  }
  bool configured = false;
  for (int n = 1; n <= 20; ++n) {
    char key[40], text[257] = "";
    snprintf(key, sizeof key, "QUILPrependDocLinkText%d", n);
    // The first key that is missing or empty ends the list: with texts 1 and 3 set but not 2, only
    // text 1 is written.
    if (MyGetEnvironmentString(key, text, 256) == 0) break;
    text[256] = '\0';
    configured = true;
    // The last argument selects the typewriter face, and the pad of 1 adds a zero byte behind the
    // text.
    st = GenerateCDTextQX(text, walk, 1, 0, 1);
    if (st != NOERROR) break;
  }
  if (!configured) {
    const WORD type = walk->link_type;
    // Tested in this order, so a type of 6 gets the NDL notice. The 40 is decimal: bit 8 or bit 32
    // is enough for the hotspot notice.
    const char* notice = (type & 2)        ? "[NDL links attached at bottom]"
                         : (type & 4)      ? "[doclinks converted to URL text]"
                         : (type & 40)     ? "[doclinks converted to URL hotspots]"
                                           : "[doclinks converted]";
    st = GenerateCDTextQX(notice, walk, 1, 0, 1);
  }
  if (st == NOERROR) st = GenerateCDTextQX("", walk, 1, 0, 0);
  return st;
}

STATUS temp_store_attchment_name_to_note(NOTEHANDLE note, const char* name, WORD* count) {
  const char kItem[] = "QuillonexAttachments";
  const STATUS st = NSFItemAppendTextList(note, kItem, name, static_cast<WORD>(strlen(name)), TRUE);
  // Counts the whole list after the append, including names stored by earlier calls; 0 when the
  // append failed.
  if (count != nullptr) *count = st == NOERROR ? NSFItemGetTextListEntries(note, kItem) : 0;
  return st;
}
