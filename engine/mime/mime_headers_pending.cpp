/*
 * Header side of the MIME writer while it is being built: each call logs
 * what is missing and gives 1103 (or nothing), so the writer links.
 */
#include "engine/mime/mime_headers.h"

#include "platform/addin.h"

namespace {

// Hands back the status it logs, so a stub returning STATUS can pass it straight on. The status
// argument comes before the values for the format, so "what" must stay last to fill the %s.
STATUS missing(const char* what) {
  AddInLogMessageText("Quillonex Plenimar: %s is not supported by this build", ERR_NOT_SUPPORTED, what);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

STATUS WriteMIMEHeaderLines(mimeconvert_info*) { return missing("Writing MIME header lines"); }
STATUS DumpFieldsToMIME(NOTEHANDLE, FILE*) { return missing("Writing all fields as MIME headers"); }
STATUS DumpFieldsRoutineToMIME(NOTEHANDLE, const char*, WORD, WORD, FILE*) {
  return missing("Writing a field as a MIME header");
}
STATUS LookupItemForUser(LSXLsiSession*, const char*, const char*, const char*, const char*, char*, WORD, int, int,
                         int, WORD, const char*, const char*, LONG, int*, FILE*) {
  return missing("Directory lookup of a name");
}
WORD LookupItemForMultipleUsersInField(LSXLsiSession*, const char*, const char*, NOTEHANDLE, const char*,
                                       const char*, char* buffer, WORD capacity, WORD, WORD, int, int, WORD,
                                       const char*, FILE*, int* written) {
  // The status is dropped here because this function returns a text length, not a STATUS.
  missing("Directory lookup of recipients");
  // An empty string agrees with the returned length 0; the capacity test keeps a zero-size buffer
  // from being written.
  if (buffer && capacity) buffer[0] = '\0';
  if (written) *written = 0;
  return 0;
}
int StripToAddress(char*, int) { return 0; }
// By the header's contract 0 means failure. The output is not touched, so a caller must test the
// length before reading it.
WORD AbbreviateName(char*, char*, WORD) { return 0; }
WORD CommonName(char*, char*, WORD) { return 0; }
char* CompressGroupName(char* text) { return text; }
int GetServerHostName(char*, WORD) { return 0; }
char* FixUpLtGt(char* text, size_t) { return text; }
timezone_ics_info* GenerateICSTimeZone(LSXLsiSession*, DBHANDLE, NOTEHANDLE) {
  missing("iCalendar time zones");
  return nullptr;
}
// Both generators return NULL, so there is no record to find in a chain they made.
timezone_ics_info* FindICSTimeZone(NOTEHANDLE, timezone_ics_info*) { return nullptr; }
timezone_ics_info* GenerateICSTimeZones(OmbryCollection*, FILE*) {
  missing("iCalendar time zones");
  return nullptr;
}
// Returning NULL lets a caller clear its chain pointer by assigning the result.
timezone_ics_info* CleanupTimeZones(LSXLsiSession*, timezone_ics_info*) { return nullptr; }
