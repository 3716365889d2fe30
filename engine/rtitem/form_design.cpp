/*
 * Form design items and file resources of the bound note: the header and
 * footer items, the document's form name, removing a stored form, the web
 * events and head formula that put a web rich-text editor on a form, and
 * the file-resource body built from a data buffer.
 *
 * Records are built in host form and converted to their on-disk form by the
 * item, as every record the engine writes.
 */
#include <cstring>
#include <string>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/bytes.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/name_tables.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/nsf.h"
#include "platform/osmem.h"

namespace {

// Builds composite items of the bound note out of single records and stores each under its item
// name. A record is filled in host form, then appendCanonical gives it its header, converts it and
// adds it to a value buffer that begins with the type word. Once the buffer is complete, the old
// item is deleted and the new one appended. The web editor set-up stores two things that depend on
// each other: events that call script functions, and a head formula that defines those functions.
const char kFileTag[] = "rtitem5";

/* The value block of the file resource and its segments' data. */
const DWORD kValueBlockSize = 65406;
// Source bytes carried by one segment record: 25000 bytes make segments of 10240, 10240 and 4520.
const DWORD kFileSegmentData = 10240;

/* Web editor set-up. */
const WORD kEventLoad = 13;
const WORD kEventSubmit = 16;
const WORD kActionJavaScript = 4;
const WORD kBlobMax = 16000;
const WORD kEventPlatformWeb = 2;
const WORD kLanguageJavaScript = 7;
const char kDefaultToolbar[] = "SaffroluxDefault";
const char kEditorBase[] = "/Saffrolux/SXIntegration.nsf/ckeditor/";

/* Appends the on-disk form of a host-form record to value at *used (padded
 * to even). false when it does not convert or does not fit room. */
bool appendCanonical(OmbryRTItem* item, BYTE* host, WORD signature, DWORD hostLength, BYTE* value, DWORD* used,
                     DWORD room) {
  // The record table supplies the header form for the signature; a signature it does not know
  // cannot be written.
  const cd_record_kind* info = CdRecordKind(signature);
  if (info == nullptr || !WriteHostCdHeader(host, signature, info->headerKind, hostLength)) return false;
  // Goes in as the host length and comes back as the on-disk length, which is the one used from
  // here on.
  DWORD length = hostLength;
  const char* disk = item->ConvertToCanonicalData(reinterpret_cast<const char*>(host), signature, &length);
  if (disk == nullptr) return false;
  const DWORD even = length + (length & 1);
  // Tested before anything is copied, so after a false return the value and *used are as they were
  // and the caller can try again elsewhere.
  if (*used + even > room) return false;
  memcpy(value + *used, disk, length);
  // Records start at even offsets. A 27-byte record takes 28 bytes, the last one zero, and the
  // next record starts after it.
  if (length & 1) value[*used + length] = 0;
  *used += even;
  return true;
}

/* Text for a single-quoted JavaScript string inside a formula string:
 * backslash and quote escaped for the script, then backslash and double
 * quote escaped for the formula, so a name cannot end either string. */
std::string scriptLiteral(const char* text, size_t length) {
  // First pass, for the script: O'Brien becomes O\'Brien. Line ends are dropped, since they would
  // break a quoted script string, and reading stops at length or at a NUL, whichever comes first.
  std::string script;
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (c == '\\' || c == '\'') script += '\\';
    if (c == '\r' || c == '\n') continue;
    script += c;
  }
  // The second pass has to come after the first, because it also doubles the backslashes added
  // there: O\'Brien becomes O\\'Brien, which the formula evaluates back to O\'Brien for the
  // script.
  std::string formula;
  for (char c : script) {
    if (c == '\\' || c == '"') formula += '\\';
    formula += c;
  }
  return formula;
}

/* The $HTMLHeadTag formula of the web editor. */
std::string editorHeadFormula(const std::string& field, const std::string& toolbar) {
  // Both arguments are put inside nested quotes unchanged, so they must already have been through
  // scriptLiteral.
  std::string f;
  f += "br := @NewLine;\n";
  f += "\"<meta http-equiv='Cache-Control' content='no-cache'>\" + br + ";
  f += "\"<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\" + br + ";
  f += "\"<meta name='robots' content='noindex, nofollow'>\" + br + ";
  // The formula has one branch for a document being edited, which loads the editor, and one for
  // reading.
  f += "@If(@IsDocBeingEdited;\n";
  f += "\"<script type='text/javascript' src='";
  f += kEditorBase;
  f += "ckeditor.js'></script>\" + br + ";
  f += "\"<script type='text/javascript'>\" + br + ";
  f += "\"function doLoadAlternateEditor() { var oEditor = new CKeditor('" + field + "') ; ";
  f += "oEditor.BasePath = '";
  f += kEditorBase;
  f += "' ; oEditor.ToolbarSet = '" + toolbar + "' ; ";
  f += "oEditor.Height = '500' ; oEditor.Width = '100%' ; oEditor.ReplaceTextarea() ; return true ; }\" + br + ";
  f += "\"function doSubmit() { return true ; }\" + br + ";
  f += "\"function CKeditor_OnComplete( editorInstance ) { window.status = editorInstance.Description ; }\" + br + ";
  f += "\"var editmode = 'true' ; \" + br + ";
  f += "\"</script>\";\n";
  // The reading branch defines the same two functions as stubs, because the stored load and submit
  // events call them in either mode.
  f += "\"<script type='text/javascript'>\" + br + ";
  f += "\"function doLoadAlternateEditor() { return true ; }\" + br + ";
  f += "\"function doSubmit() { return true ; }\" + br + ";
  f += "\"</script>\")";
  return f;
}

}  // namespace

// Replaces the note's header item when header is nonzero, else its footer item. A null text counts
// as empty and still stores a record.
STATUS OmbryRTItem::ResetHeaderFooter(int header, const char* text, DWORD fontId, const char* fontName) {
  const char* itemName = header ? "$Header" : "$Footer";
  if (text == nullptr) text = "";
  const size_t textLength = strlen(text);
  // The length includes the text's terminating NUL: Draft adds 6 bytes to the fixed part, and 6 is
  // also what the record's head length says.
  const DWORD hostLength = (DWORD)(CDHEADER_SIZE + textLength + 1);
  // The record's lengths are 16-bit words.
  if (textLength + 1 > 0xFFFF || hostLength > CD_RECORD_MAX) {
    error = ENGERR_GENERAL;
    return ERR_GENERAL;
  }
  BYTE* host = static_cast<BYTE*>(OmbryAllocatePtr(session, __LINE__, kFileTag, hostLength + 1, TRUE));
  if (host == nullptr) return ERR_MEMORY;
  host[CDHEADER_PITCHFAMILY] = 0x20;
  // Takes no more than the field holds, so a long font name cannot run into the fields or text
  // behind it.
  if (fontName != nullptr) memcpy(host + CDHEADER_FONTNAME, fontName, strnlen(fontName, CDHEADER_FONTNAME_SIZE));
  qxbytes::putU32(host, CDHEADER_FONTID, fontId);
  qxbytes::putU16(host, CDHEADER_HEADLENGTH, (WORD)(textLength + 1));
  memcpy(host + CDHEADER_SIZE, text, textLength);
  // Two bytes more than the host record, which leaves space for the padding byte appendCanonical
  // may add.
  BYTE* value = static_cast<BYTE*>(OmbryAllocatePtr(session, __LINE__, kFileTag, hostLength + 2, TRUE));
  DWORD used = 0;
  STATUS st = ERR_MEMORY;
  if (value != nullptr) {
    // The new record is converted before the old item is deleted, so a record that does not
    // convert leaves the existing header or footer in place.
    if (appendCanonical(this, host, SIG_CDHEADER, hostLength, value, &used, hostLength + 2)) {
      const WORD nameLength = (WORD)strlen(itemName);
      st = NSFItemDelete(note, itemName, nameLength);
      if (st == NOERROR || st == ERR_ITEM_NOT_FOUND)
        st = NSFItemAppend(note, 0, itemName, nameLength, TYPE_COMPOSITE, value, used);
    } else {
      error = ENGERR_GENERAL;
      st = ERR_GENERAL;
    }
    OmbryDeallocatePtr(session, value);
  }
  OmbryDeallocatePtr(session, host);
  return st;
}

// Prefers the note's own Form item and falls back to the database's default form; retDefault,
// which may be null, becomes 1 only for the fallback. retName must have room for the 64 bytes
// passed to the item read.
STATUS OmbryRTItem::GetFormName(char* retName, int* retDefault) {
  if (!IsConnected) return ERR_BAD_ARGUMENT;
  if (retName == nullptr) return ENGERR_GENERAL;
  if (retDefault != nullptr) *retDefault = 0;
  retName[0] = '\0';
  if (NSFItemGetText(note, "Form", retName, 64) > 0) return NOERROR;
  const STATUS st = GetDefaultFormName(database, retName);
  if (st == NOERROR && retDefault != nullptr) *retDefault = 1;
  return st;
}

STATUS OmbryRTItem::UnstoreForm(const char* properties) {
  return UnstoreFormInternal(session, note, properties, FALSE);
}

// Stores the events in $HTMLCode, then the formula in $HTMLHeadTag that defines the functions they
// call. The function names in the scripts here and in editorHeadFormula must stay the same.
STATUS OmbryRTItem::SetupAlternateEditor(const char*, const char* fieldName, WORD fieldNameLength,
                                         const char* toolbar) {
  // The two web events, each a CDEVENT and a CDBLOBPART with its script,
  // then their language entries.
  static const char* const kScripts[2] = {"doLoadAlternateEditor() ; \n", "doSubmit() ; \n"};
  static const WORD kEvents[2] = {kEventLoad, kEventSubmit};
  DHANDLE block = NULLHANDLE;
  // The value is built in an OS memory block and not in session memory, because the item is
  // appended by BLOCKID.
  if (OSMemAlloc(0, kValueBlockSize, &block) != NOERROR) return ERR_MEMORY;
  BYTE* value = static_cast<BYTE*>(OSLockObject(block));
  if (value == nullptr) {
    OSMemFree(block);
    return ERR_MEMORY;
  }
  qxbytes::putU16(value, 0, TYPE_COMPOSITE);
  DWORD used = 2;
  bool built = true;
  for (int i = 0; i < 2 && built; ++i) {
    std::string script = kScripts[i];
    // The load script has 27 characters and loses its newline, leaving 26; the submit script has
    // 14 and keeps its newline, which the loop below turns into a NUL.
    if (script.size() & 1) script.pop_back();  // an even length: the last character goes
    for (char& c : script)
      if (c == '\r' || c == '\n') c = '\0';
    BYTE event[CDEVENT_SIZE] = {};
    qxbytes::putU16(event, CDEVENT_EVENTTYPE, kEvents[i]);
    qxbytes::putU16(event, CDEVENT_ACTIONTYPE, kActionJavaScript);
    qxbytes::putU32(event, CDEVENT_ACTIONLENGTH, (DWORD)script.size());
    built = appendCanonical(this, event, SIG_CDEVENT, CDEVENT_SIZE, value, &used, kValueBlockSize);
    // The 64 bytes behind the fixed part hold the script, 26 or 14 bytes here; a longer script
    // would need a larger array.
    BYTE blob[CDBLOBPART_SIZE + 64] = {};
    // Names the event record as the owner of this part, so the blob has to follow its CDEVENT
    // directly. The action length in the event equals the script length given here.
    qxbytes::putU16(blob, CDBLOBPART_OWNERSIG, SIG_CDEVENT);
    qxbytes::putU16(blob, CDBLOBPART_LENGTH, (WORD)script.size());
    qxbytes::putU16(blob, CDBLOBPART_BLOBMAX, kBlobMax);
    memcpy(blob + CDBLOBPART_SIZE, script.data(), script.size());
    built = built && appendCanonical(this, blob, SIG_CDBLOBPART, (DWORD)(CDBLOBPART_SIZE + script.size()), value,
                                     &used, kValueBlockSize);
  }
  for (int i = 0; i < 2 && built; ++i) {
    BYTE entry[CDEVENTENTRY_SIZE] = {};
    qxbytes::putU16(entry, CDEVENTENTRY_PLATFORM, kEventPlatformWeb);
    qxbytes::putU16(entry, CDEVENTENTRY_EVENTID, kEvents[i]);
    qxbytes::putU16(entry, CDEVENTENTRY_LANGUAGE, kLanguageJavaScript);
    built = appendCanonical(this, entry, SIG_CDEVENTENTRY, CDEVENTENTRY_SIZE, value, &used, kValueBlockSize);
  }
  // An incomplete set of records is not stored, and the $HTMLCode already in the note then stays.
  if (built) {
    BLOCKID valueBlock{block, 0};
    const WORD nameLength = (WORD)strlen("$HTMLCode");
    const STATUS st = NSFItemDelete(note, "$HTMLCode", nameLength);
    if (st == NOERROR || st == ERR_ITEM_NOT_FOUND)
      NSFItemAppendByBLOCKID(note, 0, "$HTMLCode", nameLength, valueBlock, used, nullptr);
  }
  OSUnlockObject(block);
  OSMemFree(block);

  // A null field name gives an empty literal whatever length came with it.
  const std::string field = scriptLiteral(fieldName != nullptr ? fieldName : "", fieldName != nullptr ? fieldNameLength : 0);
  const char* bar = toolbar != nullptr && toolbar[0] != '\0' ? toolbar : kDefaultToolbar;
  const std::string formula = editorHeadFormula(field, scriptLiteral(bar, strlen(bar)));
  // The length is handed over as a WORD, so a formula of 0xFFFF bytes or more is not set.
  if (formula.size() < 0xFFFF) SetFormulaItem("$HTMLHeadTag", formula.c_str(), (WORD)formula.size());
  return NOERROR;
}

// Replaces every item of the bound name with a file header record followed by the data in
// segments. Null data counts as an empty file, which is stored as a header with no segments.
STATUS OmbryRTItem::CreateFileResourceRichTextItemFromBuffer(const char* fileName, const char* data, DWORD length) {
  if (fileName == nullptr) fileName = "";
  if (data == nullptr) length = 0;
  const size_t nameLength = strlen(fileName);
  if (CDFILEHEADER_SIZE + nameLength + 1 > CD_RECORD_MAX) {
    error = ENGERR_GENERAL;
    return ERR_GENERAL;
  }
  const WORD itemNameLength = (WORD)strlen(item_name != nullptr ? item_name : "");
  if (itemNameLength == 0) {
    error = ENGERR_BAD_NAME;
    return ERR_GENERAL;
  }
  DHANDLE block = NULLHANDLE;
  if (OSMemAlloc(0, kValueBlockSize, &block) != NOERROR) return ERR_MEMORY;
  BYTE* value = static_cast<BYTE*>(OSLockObject(block));
  if (value == nullptr) {
    OSMemFree(block);
    return ERR_MEMORY;
  }
  BYTE* host = static_cast<BYTE*>(OmbryAllocatePtr(session, __LINE__, kFileTag,
                                                   CDFILESEGMENT_SIZE + kFileSegmentData + 2, TRUE));
  if (host == nullptr) {
    OSUnlockObject(block);
    OSMemFree(block);
    return ERR_MEMORY;
  }

  NUMBER size = (NUMBER)length;
  STATUS st = NSFItemSetNumber(note, "$FileSize", &size);
  if (st == NOERROR) {
    // All old items of the name have to go before the first append, since the new value may itself
    // be spread over several items of that name. Finding none is fine.
    st = NSFItemDelete(note, item_name, itemNameLength);
    if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
  }
  // Larger data goes into several items of the name, each at most as large
  // as the items a rich-text body is split into.
  DWORD used = 2;
  qxbytes::putU16(value, 0, TYPE_COMPOSITE);
  // Stores what the block holds and sets used back to just behind the type word, which stays in
  // place, so the same block can be filled for the next item.
  auto appendItem = [&]() -> STATUS {
    BLOCKID valueBlock{block, 0};
    const STATUS appended = NSFItemAppendByBLOCKID(note, 0, item_name, itemNameLength, valueBlock, used, nullptr);
    used = 2;
    return appended;
  };
  // Adds the record in host to the current item. When that fails and the item already holds
  // records, the item is stored and the record tried once more in an empty one; a record that
  // fails there too is an error. The retry works because the record is still in host.
  auto add = [&](WORD signature, DWORD hostLength) -> STATUS {
    const DWORD start = used;
    if (appendCanonical(this, host, signature, hostLength, value, &used, QX_SAVE_ITEM_LIMIT)) return NOERROR;
    used = start;
    if (used > 2) {
      const STATUS appended = appendItem();
      if (appended != NOERROR) return appended;
      if (appendCanonical(this, host, signature, hostLength, value, &used, QX_SAVE_ITEM_LIMIT)) return NOERROR;
    }
    error = ENGERR_GENERAL;
    return ERR_GENERAL;
  };

  if (st == NOERROR) {
    // Clears the name's area as well, so the padding byte after an odd-length name is zero.
    memset(host, 0, CDFILEHEADER_SIZE + nameLength + 1);
    qxbytes::putU16(host, CDFILEHEADER_EXTLENGTH, (WORD)nameLength);
    qxbytes::putU32(host, CDFILEHEADER_DATASIZE, length);
    // Rounds up: 25000 bytes give 3 segments, 0 bytes give 0. The count must agree with the number
    // of passes of the segment loop below.
    qxbytes::putU32(host, CDFILEHEADER_SEGCOUNT, (length + kFileSegmentData - 1) / kFileSegmentData);
    memcpy(host + CDFILEHEADER_SIZE, fileName, nameLength);
    // The record length is made even while the stored extension length stays exact: txt is stored
    // as length 3 but takes 4 bytes.
    st = add(SIG_CDFILEHEADER, (DWORD)(CDFILEHEADER_SIZE + nameLength + (nameLength & 1)));
  }
  for (DWORD at = 0; st == NOERROR && at < length; at += kFileSegmentData) {
    const DWORD piece = length - at < kFileSegmentData ? length - at : kFileSegmentData;
    memset(host, 0, CDFILESEGMENT_SIZE);
    qxbytes::putU16(host, CDFILESEGMENT_DATASIZE, (WORD)piece);
    // The data size is exact and the segment size even: a last piece of 4521 bytes is written as
    // 4521 and 4522. The padding byte itself comes from appendCanonical, so the length passed to
    // add leaves it out.
    qxbytes::putU16(host, CDFILESEGMENT_SEGSIZE, (WORD)(piece + (piece & 1)));
    memcpy(host + CDFILESEGMENT_SIZE, data + at, piece);
    st = add(SIG_CDFILESEGMENT, CDFILESEGMENT_SIZE + piece);
  }
  // The last item is still in the block at this point, because add stores an item only when the
  // next record does not fit.
  if (st == NOERROR) st = appendItem();
  // A resource written in part is none: what was appended goes again.
  if (st != NOERROR) NSFItemDelete(note, item_name, itemNameLength);
  OmbryDeallocatePtr(session, host);
  OSUnlockObject(block);
  OSMemFree(block);
  return st;
}
