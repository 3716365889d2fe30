/*
 * Directory look-up of one item of a name's "$Users" entry: the journal
 * recipient's address, and the internet addresses the reply-to rewrites
 * need.
 */
#include "mail/journal_lookup.h"

#include <cstring>
#include <string>

#include "mail/message_context.h"
#include "platform/addin.h"
#include "platform/names.h"
#include "platform/osmem.h"

namespace {

/* A packed list of one entry: the text and its NUL. */
std::string packed(const char* text) { return std::string(text) + '\0'; }

}  // namespace

int LookupJournalRecipient(MessageContext* context, const char* name, const char* item, char* result, WORD resultSize) {
  if (result != nullptr && resultSize > 0) result[0] = '\0';
  // The result was emptied above, so these early returns already leave "" for a caller that passed
  // a buffer.
  if (name == nullptr || name[0] == '\0' || item == nullptr || result == nullptr || resultSize == 0) return 0;
  const WORD logLevel = context != nullptr ? context->log_level : 0;
  if (logLevel > 2) AddInLogMessageText("Quillonex: Lookup email address '%s'", 0, name);

  // The three strings are named locals because the lookup is given pointers into them, which must
  // stay valid during the call. Each list holds one entry, matching the counts of 1.
  const std::string nameSpaces = packed("$Users");
  const std::string names = packed(name);
  const std::string items = packed(item);
  DHANDLE buffer = NULLHANDLE;
  STATUS status = NAMELookup2(nullptr, 0, 1, nameSpaces.data(), 1, names.data(), 1, items.data(), &buffer);
  if (status != NOERROR) {
    if (logLevel) AddInLogMessageText("Quillonex: Failed in lookup of email address '%s'", status, name);
    return 0;
  }
  const void* lookup = OSLockObject(buffer);
  // Preset to failure: a failed lock, no matches or no match record all end as not found, and only
  // NAMEGetTextItem2 can change that.
  status = ERR_NOT_FOUND;
  if (lookup != nullptr) {
    WORD matches = 0;
    const void* entry = NAMELocateNextName2(lookup, nullptr, &matches);
    if (logLevel > 2) AddInLogMessageText("Quillonex: Located %ld matches to email address", 0, (long)matches);
    if (entry != nullptr && matches > 0) {
      // Only the first match is read, even if several were found. Item index 0 is the single item
      // asked for.
      const void* match = NAMELocateNextMatch2(lookup, entry, nullptr);
      if (match != nullptr) status = NAMEGetTextItem2(match, 0, 0, result, resultSize);
    }
    // entry and match point into the locked buffer, so it is released only after the text has been
    // copied out.
    OSUnlockObject(buffer);
  }
  OSMemFree(buffer);
  // Removes any text left by a failed read, so that a return of 0 goes with an empty result.
  if (status != NOERROR) result[0] = '\0';
  return status == NOERROR && result[0] != '\0' ? 1 : 0;
}
