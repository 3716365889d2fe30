/*
 * Mail calls of the stand-in: address parsing for recipient filters, and
 * the local router hand-over. The router here is the mail box file itself:
 * a transferred message is a new note in mail.box, which routersim routes.
 */
#include "platform/mail.h"

#include <cstring>
#include <string>

#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"

namespace {

// Copies at most size - 1 bytes and always ends with a NUL: "alice" into 4 bytes gives "ali". A
// null or zero-sized output is skipped, which is what makes the callers' outputs optional.
void copyOut(const std::string &text, char *out, WORD size) {
  if (out == nullptr || size == 0) return;
  const size_t n = text.size() < size ? text.size() : size - 1u;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Text of blanks and tabs alone gives an empty string, which MailParseMailAddress then refuses.
std::string trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

STATUS MailParseMailAddress(const char *address, WORD addressLength, char *retLocalPart, WORD localPartSize,
                            char *retDomain, WORD domainSize) {
  // Both outputs are cleared first, so an error leaves them empty and an address without '@' needs
  // no further step for its domain.
  copyOut(std::string(), retLocalPart, localPartSize);
  copyOut(std::string(), retDomain, domainSize);
  if (address == nullptr) return ERR_BAD_ARGUMENT;
  // MAXWORD stands for a NUL-terminated address; any other length is an upper limit, and an
  // earlier NUL still ends the text.
  const size_t length = addressLength == MAXWORD ? strlen(address) : strnlen(address, addressLength);
  std::string text(address, length);
  // Only the text after the last '<' is kept, with its closing '>' still on it; both branches
  // below cut that off.
  const size_t open = text.rfind('<');
  if (open != std::string::npos)
    text = text.substr(open + 1);
  else
    text = trimmed(text);
  if (text.empty()) return ERR_BAD_ARGUMENT;
  // The last '@' splits, so "a@b@c" gives the local part "a@b" and the domain "c".
  const size_t at = text.rfind('@');
  if (at == std::string::npos) {
    const size_t close = text.find('>');
    copyOut(close == std::string::npos ? text : text.substr(0, close), retLocalPart, localPartSize);
    return NOERROR;
  }
  std::string domain = text.substr(at + 1);
  // Also drops whatever follows the bracket: "Ann <ann@host> x" gives the domain "host".
  const size_t close = domain.find('>');
  if (close != std::string::npos) domain.resize(close);
  copyOut(text.substr(0, at), retLocalPart, localPartSize);
  copyOut(domain, retDomain, domainSize);
  return NOERROR;
}

// Works on a copy, which is pointed at the mail box and saved there, so the caller's note keeps
// its database, OID and id.
STATUS MailTransferMessageLocal(NOTEHANDLE hNote) {
  NOTEHANDLE copy = NULLHANDLE;
  STATUS status = NSFNoteCopy(hNote, &copy);
  if (status != NOERROR) return status;
  DBHANDLE mailBox = NULLHANDLE;
  status = NSFDbOpen(QX_ROUTER_MAILBOX, &mailBox);
  if (status == NOERROR) {
    ORIGINATORID oid;
    status = NSFDbGenerateOID(mailBox, &oid);
    if (status == NOERROR) {
      const NOTEID none = 0;
      // These must precede the update: they tie the copy to the mail box, and the zero note id
      // makes the save create a new note.
      NSFNoteSetInfo(copy, _NOTE_DB, &mailBox);
      NSFNoteSetInfo(copy, _NOTE_OID, &oid);
      NSFNoteSetInfo(copy, _NOTE_ID, &none);
      status = NSFNoteUpdate(copy, 0);
    }
  }
  // Reached on success and failure alike; the copy is closed before the database it may now belong
  // to.
  NSFNoteClose(copy);
  if (mailBox != NULLHANDLE) NSFDbClose(mailBox);
  return status;
}

BOOL MailGetMessageAttachmentInfo(NOTEHANDLE hMessage, WORD num, BLOCKID *bhItem, char *fileName, DWORD *fileSize,
                                  WORD *fileAttributes, WORD *fileHostType, TIMEDATE *fileCreated,
                                  TIMEDATE *fileModified) {
  if (fileName != nullptr) fileName[0] = '\0';
  const WORD nameLength = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  // Finds the first attachment item; the loop then steps num times, each from the item found
  // before, so num 2 takes two steps. Running out of items ends it with an error status and FALSE.
  STATUS st = NSFItemInfo(hMessage, ITEM_NAME_ATTACHMENT, nameLength, &item, &type, &value, &length);
  for (WORD i = 0; st == NOERROR && i < num; ++i)
    st = NSFItemInfoNext(hMessage, item, ITEM_NAME_ATTACHMENT, nameLength, &item, &type, &value, &length);
  if (st != NOERROR) return FALSE;
  FILEOBJECT object{};
  char name[MAXPATH] = "";
  // Details go to locals first, so on FALSE no output but the cleared fileName has been touched.
  if (qxp::attachmentInfo(hMessage, item, &object, name, sizeof name) != NOERROR) return FALSE;
  if (bhItem != nullptr) *bhItem = item;
  if (fileName != nullptr) copyOut(name, fileName, MAXPATH);
  if (fileSize != nullptr) *fileSize = object.FileSize;
  if (fileAttributes != nullptr) *fileAttributes = object.FileAttributes;
  if (fileHostType != nullptr) *fileHostType = object.HostType;
  if (fileCreated != nullptr) *fileCreated = object.FileCreated;
  if (fileModified != nullptr) *fileModified = object.FileModified;
  return TRUE;
}
