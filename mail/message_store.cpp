/*
 * The message-store copy: the message as received, copied into a
 * message-store database before it is converted, readable only by its
 * sender and recipients.
 *
 * A copy is saved only when it is whole and restricted: its reader list
 * must hold at least one name (a copy without $Readers is readable by
 * all), and an attachment whose data could not be copied is taken out
 * again rather than saved damaged. The copy's UNID is handed back only
 * after its save, so that nothing links to a copy that does not exist.
 */
#include "mail/message_store.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/recipient_filters.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/names.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;

// Length limit for one name or address; buffers are declared one larger for the NUL. Entries are
// rewritten in place by helpers that assume a buffer of kEntryChars + 1 bytes, so a smaller one
// must not be passed to them.
constexpr WORD kEntryChars = 256;
constexpr WORD kItemNameChars = 63;
constexpr WORD kDepartmentsSize = 1024;
constexpr int kGroupDepthMax = 8; /* a ring of nested groups ends here */
constexpr WORD kReadersFlags = 0x0404;
// Offsets passed to getU16 and getU32 on the FILEOBJECT count from here. Its object id, at 2, thus
// lies at byte 4 of the item value, and its host type, at 8, at byte 10.
constexpr DWORD kValueFileObject = 2; /* the FILEOBJECT after the type word */

const char* const kRecipientItems[] = {"SendTo",      "CopyTo",           "BlindCopyTo", "EnterSendTo",
                                       "EnterCopyTo", "EnterBlindCopyTo", "Principal"};

bool begins_with_nocase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

bool is_internet_address(const char* text) {
  const char* at = strchr(text, '@');
  return at != nullptr && strchr(at + 1, '.') != nullptr;
}

void cut_at(char* text, char c) {
  char* p = strchr(text, c);
  if (p != nullptr) *p = '\0';
}

/* An at-sign part with no '.' after it (a platform domain) is cut off. */
void cut_platform_domain(char* text) {
  char* at = strrchr(text, '@');
  if (at != nullptr && strchr(at + 1, '.') == nullptr) *at = '\0';
}

// The tail is trimmed first, so n is already the new length when the head is moved. For " ab " n
// falls from 4 to 3 and start is 1, so 3 bytes move: two letters and the NUL. A blank text is
// emptied by the first loop and nothing moves.
void trim(char* text) {
  size_t n = strlen(text);
  while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  size_t start = 0;
  while (text[start] != '\0' && isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (start > 0) memmove(text, text + start, n - start + 1);
}

// FALSE refuses duplicates, so a person who is both sender and recipient is entered once.
STATUS add_reader(NOTEHANDLE copy, const char* name) {
  return NSFItemAppendTextList(copy, "$Readers", name, static_cast<WORD>(strlen(name)), FALSE);
}

// Packs the names as the directory lookup expects them, each ended by its own NUL. An explicit
// push_back is needed because append stops at the literal's NUL.
std::string packed_items(std::initializer_list<const char*> items) {
  std::string list;
  for (const char* item : items) list.append(item).push_back('\0');
  return list;
}

/* The state of one lookup_name_to_readers walk, nested groups included. */
struct ReaderWalk {
  MessageContext* context;
  NOTEHANDLE copy;
  // The last FullName added in this walk. It suppresses the same person matched twice in a row and
  // is set only after a successful append, so a failed name can be tried again.
  char last_added[kEntryChars + 1];
};

// Looks name up in the directory and handles each match by its form. With resolve set, the first
// usable Person's FullName overwrites name and nothing is added to the copy; otherwise Persons and
// Groups become readers, and nested groups call this function again with depth + 1. The caller's
// name buffer must hold MAXUSERNAME + 1 bytes when resolve is set.
STATUS lookup_readers(ReaderWalk* walk, char* name, char* departments, int resolve, int depth) {
  MessageContext* context = walk->context;
  const PreloadContext* preload = context->preload;
  const WORD logLevel = context->log_level;
  if (name == nullptr || name[0] == '\0') return ERR_NOT_FOUND;
  if (logLevel > 2) AddInLogMessageText("Quillonex: Lookup email address '%s'", 0, name);
  const bool jobTitles = resolve && departments != nullptr;
  const bool members = !jobTitles && preload->use_group_members;
  // The order of these items fixes the indexes used below: 0 is the form and 1 the FullName, while
  // 2 is the job title in one list and the members in another. The two uses of index 2 never meet,
  // because job titles are asked for only with resolve and groups are expanded only without it.
  // itemCount must change along with the lists.
  const std::string items = jobTitles ? packed_items({"Form", "FullName", "JobTitle", "Department"})
                            : members ? packed_items({"Form", "FullName", "Members"})
                                      : packed_items({"Form", "FullName"});
  const WORD itemCount = jobTitles ? 4 : members ? 3 : 2;
  const std::string names = std::string(name) + '\0';
  DHANDLE buffer = NULLHANDLE;
  // One name is looked up in one view, so a single name block comes back, possibly with several
  // matches.
  STATUS status = NAMELookup2(nullptr, 0, 1, "$Users", 1, names.data(), itemCount, items.data(), &buffer);
  if (status != NOERROR) {
    if (logLevel > 0) AddInLogMessageText("Quillonex: Failed in lookup of email address '%s'", status, name);
    return status;
  }
  bool found = false;
  const void* lookup = OSLockObject(buffer);
  if (lookup != nullptr) {
    WORD matches = 0;
    const void* nameBlock = NAMELocateNextName2(lookup, nullptr, &matches);
    if (logLevel > 2) AddInLogMessageText("Quillonex: Located %ld matches to email address", 0, (long)matches);
    const void* match = nameBlock ? NAMELocateNextMatch2(lookup, nameBlock, nullptr) : nullptr;
    bool done = false;
    for (; match != nullptr && !done; match = NAMELocateNextMatch2(lookup, nameBlock, match)) {
      char form[kEntryChars + 1];
      NAMEGetTextItem2(match, 0, 0, form, sizeof form);
      if (strlen(form) <= 4) continue;
      // Comparing 7 characters takes in the NUL of "Person", so a longer form name with the same
      // beginning does not match. "Group" below is compared past its end as well, which makes it
      // exact too.
      if (strncmp(form, "Person", 7) == 0) {
        if (jobTitles && preload->special_job_title[0] != '\0') {
          char jobTitle[kEntryChars + 1];
          if (NAMEGetTextItem2(match, 2, 0, jobTitle, sizeof jobTitle) == NOERROR &&
              strcasecmp(jobTitle, preload->special_job_title) == 0) {
            // The list starts afresh for each Person with the special title, so departments of two
            // matching people are not mixed.
            departments[0] = '\0';
            char department[kEntryChars + 1];
            for (WORD v = 0; NAMEGetTextItem2(match, 3, v, department, sizeof department) == NOERROR; ++v) {
              // Values are joined with commas, which the caller splits on again: "Sales" and then
              // "Legal" give "Sales,Legal". The size passed shrinks by what is used, so an
              // overlong list is cut off inside the buffer.
              const size_t used = strlen(departments);
              snprintf(departments + used, kDepartmentsSize - used, "%s%s", used ? "," : "", department);
            }
          }
        }
        char fullName[kEntryChars + 1];
        if (NAMEGetTextItem2(match, 1, 0, fullName, sizeof fullName) != NOERROR) {
          AddInLogMessageText("Quillonex: Unable to get first entry in FullName for email address '%s'", 0, name);
          continue;
        }
        // A hierarchical name loses its domain here: "CN=Clerk/O=Org@DOM" becomes
        // "CN=Clerk/O=Org". Other names keep their at sign and are turned down by the next test.
        if (begins_with_nocase(fullName, "CN=")) cut_at(fullName, '@');
        if (fullName[0] != '\0' && strcmp(fullName, walk->last_added) != 0 && strchr(fullName, '@') == nullptr &&
            strchr(fullName, '"') == nullptr) {
          if (logLevel > 2)
            AddInLogMessageText("%s: Adding first element of FullName to $Readers: '%s'", 0, gProgramName, fullName);
          if (resolve) {
            // The caller goes on with the directory's name in place of the address it passed.
            // Setting done ends the loop, so later matches cannot replace it.
            snprintf(name, MAXUSERNAME + 1, "%s", fullName);
            found = true;
            done = true;
          } else if (add_reader(walk->copy, fullName) == NOERROR) {
            snprintf(walk->last_added, sizeof walk->last_added, "%s", fullName);
            found = true;
          } else {
            AddInLogMessageText("%s: Failed to append to $Readers: '%s'", 0, gProgramName, fullName);
          }
        } else if (logLevel > 2) {
          AddInLogMessageText("Quillonex: First element of FullName unsuitable for $Readers: '%s'", 0, fullName);
        }
      } else if (strncmp(form, "Group", 7) == 0 && !resolve) {
        // Without expansion the group itself becomes the reader, under the name that was looked
        // up, and the server decides membership when the copy is opened.
        if (!preload->use_group_members) {
          AddInLogMessageText("%s: Adding group name to $Readers field: '%s'", 0, gProgramName, name);
          if (add_reader(walk->copy, name) == NOERROR) found = true;
          continue;
        }
        char member[kEntryChars + 1];
        // Reads the member values one by one until the lookup reports no further value.
        for (WORD v = 0; NAMEGetTextItem2(match, 2, v, member, sizeof member) == NOERROR; ++v) {
          if (begins_with_nocase(member, "CN=")) cut_at(member, '@');
          cut_platform_domain(member);
          if (member[0] == '\0') continue;
          // With nesting off, members are added as they stand. With it on, a "CN=" member is taken
          // as a final name, and others are looked up: all of them under setting 1, internet
          // addresses alone under setting 2.
          if (preload->allow_nested_groups == 0 || begins_with_nocase(member, "CN=")) {
            AddInLogMessageText("%s: Adding group member to $Readers: '%s'", 0, gProgramName, member);
            if (add_reader(walk->copy, member) == NOERROR)
              found = true;
            else if (logLevel > 0)
              AddInLogMessageText("Quillonex: Failed to append to $Readers: '%s'", 0, member);
          } else if (depth >= kGroupDepthMax) {
            AddInLogMessageText("%s: Nested groups deeper than %d not followed at '%s'", 0, gProgramName,
                                kGroupDepthMax, member);
          } else if (preload->allow_nested_groups == 1 ||
                     (preload->allow_nested_groups == 2 && is_internet_address(member))) {
            AddInLogMessageText("%s: Recursing to add  nested (%d) group member to $Readers field: '%s'", 0,
                                gProgramName, preload->allow_nested_groups, member);
            char nested[MAXUSERNAME + 1];
            snprintf(nested, sizeof nested, "%s", member);
            // The nested call shares the walk, and so its last_added. One nested name found is
            // enough for the outer group to count as found.
            if (lookup_readers(walk, nested, nullptr, 0, depth + 1) == NOERROR) found = true;
          }
        }
      }
    }
    OSUnlockObject(buffer);
  }
  OSMemFree(buffer);
  // ERR_NOT_FOUND also covers matches that yielded no usable name. For a recipient, the caller
  // then falls back to the address itself.
  return found ? NOERROR : ERR_NOT_FOUND;
}

/* An entry "Name <address>": the address inside the last brackets, cut at
 * a ',' or ';' that should not be there, when it holds an at sign. */
void take_bracketed_address(MessageContext* context, char* entry) {
  char* open = strrchr(entry, '<');
  if (open == nullptr) return;
  char* close = strchr(open + 1, '>');
  if (close == nullptr) return;
  char address[kEntryChars + 1];
  snprintf(address, sizeof address, "%.*s", static_cast<int>(close - open - 1), open + 1);
  for (char separator : {',', ';'}) {
    char* cut = strchr(address, separator);
    if (cut == nullptr) continue;
    if (context->log_level > 2) AddInLogMessageText("Quillonex: Malformed address '%s'", 0, address);
    *cut = '\0';
    if (context->log_level > 2) AddInLogMessageText("Quillonex: Address corrected to '%s'", 0, address);
  }
  trim(address);
  if (strchr(address, '@') != nullptr) snprintf(entry, kEntryChars + 1, "%s", address);
}

// Four 32-bit words at 8 digits each fill the 32 digits, the higher word of each pair first. Zero
// padding keeps the length fixed: 0x1A is written as 0000001A.
void unid_text(const ORIGINATORID& oid, char* out) {
  snprintf(out, QX_STORE_UNID_SIZE, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
}

/* Takes the $FILE item just appended (the last one) back out of the copy. */
void remove_last_file_item(NOTEHANDLE copy) {
  // Walks the attachment items and keeps the last one found before the search fails. The flag
  // guards against deleting through an empty block id when there is none.
  BLOCKID item{}, last{};
  bool any = false;
  STATUS status = NSFItemInfo(copy, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr);
  while (status == NOERROR) {
    last = item;
    any = true;
    status = NSFItemInfoNext(copy, item, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr);
  }
  if (any) NSFItemDeleteByBLOCKID(copy, last);
}

}  // namespace

STATUS lookup_name_to_readers(MessageContext* context, NOTEHANDLE copy, char* name, char* departments, int resolve) {
  if (context == nullptr || context->preload == nullptr) return ERR_BAD_ARGUMENT;
  // Each call starts with an empty last_added, so the repeat check does not reach from one
  // recipient to the next; add_reader's own duplicate check covers that.
  ReaderWalk walk{context, copy, ""};
  return lookup_readers(&walk, name, departments, resolve, 0);
}

// Allocates an object in the target database, appends a copy of the item value that points to it,
// then moves the data over in pieces. Each failure path undoes what was made so far, so a change
// to the order of steps needs matching changes in the cleanup.
STATUS copy_file_object(DBHANDLE sourceDb, DBHANDLE targetDb, NOTEHANDLE copy, BLOCKID value, DWORD valueLength) {
  const BYTE* base = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (base == nullptr) {
    AddInLogMessageText("Quillonex Plenimar: Unable to lock value of $File object", 0);
    return ERR_GENERAL;
  }
  const BYTE* source = base + value.block;
  // The length is checked before any field is read, so a short value is never read past its end. A
  // value that is not an object is skipped and reported as success.
  if (valueLength < kValueFileObject + ODS_FILEOBJECT_SIZE || getU16(source, 0) != TYPE_OBJECT) {
    OSUnlockObject(value.pool);
    return NOERROR;
  }
  const BYTE* fileObject = source + kValueFileObject;
  const WORD hostType = getU16(fileObject, 8) & HOST_MASK;
  if (hostType != HOST_OLE && hostType != HOST_FILE && hostType != HOST_STREAM) {
    OSUnlockObject(value.pool);
    return NOERROR;
  }
  const DWORD sourceObject = getU32(fileObject, 2);
  // The object holds the stored bytes: for a compressed attachment fewer
  // than FileSize. The FILEOBJECT is copied as it is.
  DWORD storedSize = 0;
  STATUS status = NSFDbGetObjectSize(sourceDb, sourceObject, OBJECT_FILE, &storedSize, nullptr, nullptr);
  DWORD newObject = 0;
  if (status == NOERROR) status = NSFDbAllocObject(targetDb, storedSize, 1, 0, &newObject);
  if (status != NOERROR) {
    AddInLogMessageText("Quillonex Plenimar: Failed call to NSFDbAllocObject", status);
    OSUnlockObject(value.pool);
    return ERR(status);
  }
  DHANDLE newValue = NULLHANDLE;
  status = OSMemAlloc(0, valueLength, &newValue);
  BYTE* target = status == NOERROR ? static_cast<BYTE*>(OSLockObject(newValue)) : nullptr;
  if (target == nullptr) {
    AddInLogMessageText("Quillonex Plenimar: Failed call to OSMemAlloc", status);
    if (newValue != NULLHANDLE) OSMemFree(newValue);
    NSFDbFreeObject(targetDb, newObject);
    OSUnlockObject(value.pool);
    return ERR(status != NOERROR ? status : ERR_MEMORY);
  }
  // The value is carried over byte for byte, keeping the file name and attributes, and then just
  // the object id is changed. The old id has meaning in the source database alone.
  memcpy(target, source, valueLength);
  OSUnlockObject(value.pool);
  putU16(target, 0, TYPE_OBJECT);
  putU32(target + kValueFileObject, 2, newObject);
  OSUnlockObject(newValue);
  // TRUE hands the value's memory to the note on success. That is why newValue is freed when the
  // append fails but not in the later failure paths.
  status = NSFItemAppendObject(copy, 7, ITEM_NAME_ATTACHMENT, 5, BLOCKID{newValue, 0}, valueLength, TRUE);
  if (status != NOERROR) {
    OSMemFree(newValue);
    NSFDbFreeObject(targetDb, newObject);
    return ERR(status);
  }

  // For 40000 stored bytes the pieces are 16000, 16000 and 8000, at offsets 0, 16000 and 32000. An
  // empty object skips the loop and keeps its item.
  for (DWORD offset = 0; offset < storedSize;) {
    const DWORD piece = storedSize - offset < QX_COPY_PIECE_SIZE ? storedSize - offset : QX_COPY_PIECE_SIZE;
    DHANDLE buffer = NULLHANDLE;
    status = NSFDbReadObject(sourceDb, sourceObject, offset, piece, &buffer);
    if (status != NOERROR) {
      AddInLogMessageText("Quillonex Plenimar: Failed call to NSFDbReadObject with %ld remaining of %ld bytes", status,
                          (long)(storedSize - offset), (long)storedSize);
    } else {
      status = NSFDbWriteObject(targetDb, newObject, buffer, offset, piece);
      if (status != NOERROR) AddInLogMessageText("Quillonex Plenimar: Failed call to NSFDbWriteObject", status);
      OSMemFree(buffer);
    }
    if (status != NOERROR) {
      // A $FILE whose data is incomplete must not be saved.
      remove_last_file_item(copy);
      // Freed after the item is gone, so the copy at no point refers to a freed object.
      NSFDbFreeObject(targetDb, newObject);
      return status;
    }
    offset += piece;
  }
  return NOERROR;
}

// Walks the note's items in order. A failed item is logged and the walk goes on, so the result is
// 0 even when some items are absent from the copy.
STATUS copy_all_items(MessageContext* context, NOTEHANDLE note, DBHANDLE targetDb, NOTEHANDLE copy) {
  (void)context;
  if (NSFItemIsPresent(copy, "$Readers", 8)) NSFItemDelete(copy, "$Readers", 8);
  DBHANDLE sourceDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &sourceDb);
  BLOCKID item{};
  BLOCKID valueBlock{};
  DWORD valueLength = 0;
  STATUS status = NSFItemInfo(note, nullptr, 0, &item, nullptr, &valueBlock, &valueLength);
  while (status == NOERROR) {
    char name[kItemNameChars + 1] = "";
    NSFItemQuery(note, item, name, sizeof name, nullptr, nullptr, nullptr, &valueBlock, &valueLength);
    // An attachment item holds just a reference to its object, so a plain item copy would leave
    // the new note pointing into the source database. $Readers is left out because
    // copy_all_names_to_readers builds it anew.
    if (strcasecmp(name, "$File") == 0) {
      const STATUS copied = copy_file_object(sourceDb, targetDb, copy, valueBlock, valueLength);
      if (copied != NOERROR) AddInLogMessageText("File object copy of %s", copied, name);
    } else if (strcasecmp(name, "$Readers") != 0) {
      const STATUS copied = NSFItemCopy(copy, item);
      if (copied != NOERROR) AddInLogMessageText("Item copy of %s", copied, name);
    }
    status = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, &valueBlock, &valueLength);
  }
  return NOERROR;
}

// Puts the sender, resolved where needed, and any departments into a new $Readers item, then
// appends the recipients one by one. A lookup or append that fails for one name is logged and does
// not end the build; the count at the end decides whether the copy may be saved.
STATUS copy_all_names_to_readers(MessageContext* context, NOTEHANDLE note, NOTEHANDLE copy) {
  if (context == nullptr || context->preload == nullptr) return ERR_BAD_ARGUMENT;
  const PreloadContext* preload = context->preload;
  // A whole copy brings the message's own items along. An old $Readers must go first, or its names
  // would stay among the new ones.
  NSFItemDelete(copy, "$Readers", 8);
  NSFItemDelete(copy, "$QuilServer", 11);
  DHANDLE list = NULLHANDLE;
  void* listPointer = nullptr;
  WORD listSize = 0;
  STATUS status = ListAllocate(0, 0, FALSE, &list, &listPointer, &listSize);
  if (status != NOERROR) {
    AddInLogMessageText("Quillonex Plenimar: Error creating list for $Readers field", status);
    return status;
  }

  char sender[MAXUSERNAME + 1] = "";
  NSFItemGetText(note, "From", sender, kEntryChars + 1);
  char departments[kDepartmentsSize] = "";
  const bool specialTitle = preload->special_job_title[0] != '\0';
  STATUS resolved = NOERROR;
  // A "CN=" sender with a domain is already a directory name once cut, so it is looked up only for
  // the special job title. An internet address is always looked up, to find the person's name. Any
  // other sender is looked up only for the job title.
  if (begins_with_nocase(sender, "CN=") && strchr(sender, '@') != nullptr) {
    cut_at(sender, '@');
    if (specialTitle) resolved = lookup_name_to_readers(context, copy, sender, departments, 1);
  } else if (!begins_with_nocase(sender, "CN=") && is_internet_address(sender)) {
    resolved = lookup_name_to_readers(context, copy, sender, specialTitle ? departments : nullptr, 1);
  } else if (specialTitle) {
    resolved = lookup_name_to_readers(context, copy, sender, departments, 1);
  }
  if (resolved != NOERROR && resolved != ERR_NOT_FOUND)
    AddInLogMessageText("Quillonex Plenimar: Error looking up '%s' for $Readers field", resolved, sender);

  WORD entries = 0;
  // entries is the position of the next entry and moves on only after a success, so a failed add
  // leaves no gap. An empty text, such as a missing sender, adds nothing.
  auto add_to_list = [&](const char* text) {
    if (text[0] == '\0') return;
    const STATUS added = ListAddEntry(list, FALSE, &listSize, entries, text, static_cast<WORD>(strlen(text)));
    if (added != NOERROR)
      AddInLogMessageText("Quillonex Plenimar: Error adding to list for $Readers field", added);
    else
      ++entries;
  };
  add_to_list(sender);
  char* rest = nullptr;
  for (char* part = strtok_r(departments, ",", &rest); part != nullptr; part = strtok_r(nullptr, ",", &rest)) {
    trim(part);
    add_to_list(part);
  }
  listPointer = OSLockObject(list);
  // The item is created here with kReadersFlags, before the recipients are appended to it below.
  // The sender lookups above ran with resolve set and so added nothing to the copy.
  status = listPointer ? NSFItemAppend(copy, kReadersFlags, "$Readers", 8, TYPE_TEXT_LIST, listPointer,
                                       ListGetSize(listPointer, FALSE))
                       : ERR_MEMORY;
  if (listPointer) OSUnlockObject(list);
  OSUnlockObject(list); /* ListAllocate handed it out locked */
  OSMemFree(list);
  if (status != NOERROR) {
    AddInLogMessageText("Quillonex Plenimar: Error appending $Readers field", status);
    return status;
  }
  NSFItemSetText(copy, "$QUILVersion", QX_MAIL_VERSION, MAXWORD);

  for (const char* itemName : kRecipientItems) {
    if (!NSFItemIsPresent(copy, itemName, static_cast<WORD>(strlen(itemName)))) continue;
    const WORD count = NSFItemGetTextListEntries(note, itemName);
    for (WORD e = 0; e < count; ++e) {
      char entry[kEntryChars + 1] = "";
      NSFItemGetTextListEntry(note, itemName, e, entry, sizeof entry);
      if (entry[0] == '\0') continue;
      STATUS added = NOERROR;
      if (begins_with_nocase(entry, "CN=") && strchr(entry, '@') != nullptr) {
        cut_at(entry, '@');
        added = add_reader(copy, entry);
      } else {
        take_bracketed_address(context, entry);
        if (!begins_with_nocase(entry, "CN=")) {
          cut_platform_domain(entry);
          char name[MAXUSERNAME + 1];
          snprintf(name, sizeof name, "%s", entry);
          const STATUS looked = lookup_name_to_readers(context, copy, name, nullptr, 0);
          // An address the directory does not know is made a reader as it stands. One with '*' is
          // left out, since a wildcard in a reader list can match many users. Any other lookup
          // failure adds nothing.
          if (looked == ERR_NOT_FOUND && entry[0] != '\0' && strchr(entry, '*') == nullptr)
            added = add_reader(copy, entry);
        } else {
          added = add_reader(copy, entry);
        }
      }
      if (added != NOERROR)
        AddInLogMessageText("Quillonex Plenimar: Error appending '%s' to $Readers field", added, entry);
    }
  }
  // A copy without readers would be open to everyone.
  if (NSFItemGetTextListEntries(copy, "$Readers") == 0) {
    AddInLogMessageText("Quillonex Plenimar: No names for the $Readers field", ERR_NOT_FOUND);
    return ERR_NOT_FOUND;
  }
  return NOERROR;
}

// Builds the copy in memory, restricts it, and saves it last. trace changes nothing but the
// database name in the log line.
STATUS copy_document_to_database(MessageContext* context, NOTEHANDLE note, DBHANDLE storeDb, int trace, char* unidOut,
                                 const char* reason, SWORD* kind) {
  // Preset before the early returns, which give 0 although no copy was made. A caller must
  // therefore look at unidOut, not at the status, to learn whether there is a copy to link to.
  if (unidOut != nullptr) snprintf(unidOut, QX_STORE_UNID_SIZE, "-");
  if (context == nullptr || storeDb == NULLHANDLE) return NOERROR;
  if (IncludesMessageStoreDomain(context, note, kind) != 1) return NOERROR;

  BOOL isSigned = FALSE, isSealed = FALSE;
  // A signature or seal covers the message's content, so such a message is copied as one piece
  // instead of being rebuilt from its items. When the setting already asks for whole copies, the
  // test is not run.
  const bool whole = context->msgstore_whole_copy || NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed);
  NOTEHANDLE copy = NULLHANDLE;
  ORIGINATORID oid{};
  STATUS status;
  if (whole) {
    status = NSFNoteCopy(note, &copy);
    if (status == NOERROR) {
      if (NSFDbGenerateOID(storeDb, &oid) != NOERROR) NSFNoteGetInfo(note, _NOTE_OID, &oid);
      const NOTEID none = 0;
      // The in-memory copy still carries the source message's identity and database. A new
      // originator id, a note id of 0 and the store's handle make the update below create a new
      // note there.
      NSFNoteSetInfo(copy, _NOTE_OID, &oid);
      NSFNoteSetInfo(copy, _NOTE_ID, &none);
      NSFNoteSetInfo(copy, _NOTE_DB, &storeDb);
    }
  } else {
    status = NSFNoteCreate(storeDb, &copy);
    if (status == NOERROR) NSFNoteGetInfo(copy, _NOTE_OID, &oid);
  }
  if (status != NOERROR) {
    AddInLogMessageText("%s: Warning. Cannot create note in %s database", status, gProgramName,
                        trace ? "Trace" : "Message Store");
    return status;
  }
  char unid[QX_STORE_UNID_SIZE];
  // Formatted while the id is at hand but kept in a local, and handed to the caller after the
  // update has succeeded.
  unid_text(oid, unid);

  if (!whole) copy_all_items(context, note, storeDb, copy);
  status = copy_all_names_to_readers(context, note, copy);
  if (status != NOERROR) {
    AddInLogMessageText("%s: Message store copy not saved: its reader list could not be built", status, gProgramName);
    // Closing without an update discards the note, so a message without a reader list never
    // appears in the store.
    NSFNoteClose(copy);
    return status;
  }
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  // Set after the items were copied, so the time of copying replaces any PostedDate brought over
  // from the message.
  NSFItemSetTime(copy, "PostedDate", &now);
  NSFItemSetText(copy, "$MsgStoreReason", (reason && reason[0]) ? reason : "Unknown", MAXWORD);
  status = NSFNoteUpdate(copy, UPDATE_FORCE);
  // Closed before the status is looked at, so the handle is released whether or not the save
  // worked.
  NSFNoteClose(copy);
  if (status == NOERROR && unidOut != nullptr) snprintf(unidOut, QX_STORE_UNID_SIZE, "%s", unid);
  return status;
}
