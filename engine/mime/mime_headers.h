/*
 * What the MIME message writer calls of the header side: the RFC 822 header
 * lines of a message, the directory lookups that format names as internet
 * addresses, the small name-text utilities, and the iCalendar time zones
 * of calendar notes.
 *
 * All of it is plain functions; none keeps state between calls. The only
 * shared state they touch is the session's conversion name space (alias
 * table, blind-copy text, internet domain text), which only an outside
 * caller of the exported interface binds.
 */
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/global.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"

class LSXLsiSession;
class OmbryCollection;
struct mimeconvert_info;

/* ---- Header lines ---- */

/* Writes the RFC 822 header lines of the message (file and buffer output),
 * from the evaluation note's items and the header options of the MIME
 * option string, through the conversion's output. 0, or the status of a
 * write that failed (also recorded in the conversion). */
STATUS WriteMIMEHeaderLines(mimeconvert_info* ctx);

/* Writes every number, time and text item of the note as a header line
 * (AllFields=). 0. */
STATUS DumpFieldsToMIME(NOTEHANDLE note, FILE* file);
/* One item of the walk above. 0. */
STATUS DumpFieldsRoutineToMIME(NOTEHANDLE note, const char* itemName, WORD itemType, WORD flags, FILE* file);

/* ---- Directory lookups and address formatting ---- */

/* Resolves one name into the output buffer (an entry: the address, or with
 * a group and the default-directory flag, its members). 0 resolved, 725 a
 * group was expanded, 257 the entry does not fit, 1028 no entry for the
 * name (the buffer holds the name as given), or the status of a failed
 * directory read. */
STATUS LookupItemForUser(LSXLsiSession* session, const char* server, const char* nameSpace, const char* name,
                         const char* handOn, char* buffer, WORD capacity, int defaultDirectory, int noSeparator,
                         int addressMode, WORD envelope, const char* label, const char* groupAddress,
                         LONG handOnNumber, int* written, FILE* file);

/* Resolves every entry of a text-list item of the note into one header
 * text in the buffer; returns the length of the text left in it. */
WORD LookupItemForMultipleUsersInField(LSXLsiSession* session, const char* server, const char* nameSpace,
                                       NOTEHANDLE note, const char* itemName, const char* handOn, char* buffer,
                                       WORD capacity, WORD lookupLevel, WORD groupExpansion, int noSeparator,
                                       int addressMode, WORD envelope, const char* label, FILE* file, int* written);

/* Reduces an address text (1 to 255 characters) in place: mode 0 keeps the
 * address in angle brackets, other modes the display phrase or the local
 * part. 1 when something was kept, 0 when the text is unchanged. */
int StripToAddress(char* text, int mode);
/* The same for counted text (a zero trail byte is part of its character);
 * true when something was kept. */
bool StripToAddress(std::string& text, int mode);

/* The abbreviated form of a hierarchical name into output (over the name
 * when output is NULL), at most size-1 characters; the length, 0 on
 * failure. */
WORD AbbreviateName(char* name, char* output, WORD size);
/* The abbreviated form of a counted name: one holding a zero trail byte,
 * which the platform's call cannot take, has each component's key dropped
 * by character; a name of 256 bytes or more stays as it is. */
std::string AbbreviatedName(std::string_view name);
/* As AbbreviateName, cut at the first "/". */
WORD CommonName(char* name, char* output, WORD size);
/* Keeps letters, digits, "_" and "-" of a name, blanks as "_"; in place. */
char* CompressGroupName(char* text);
/* This server's internet host domain: 1 copied, 1028 no directory entry for
 * the server (output unchanged), 0 otherwise. */
int GetServerHostName(char* output, WORD size);
/* Escapes "<", ">" and the double quote as entities in place, within
 * capacity bytes (NUL included): an escape that does not fit ends the
 * escaping and the rest of the text is cut. Returns the text. */
char* FixUpLtGt(char* text, size_t capacity);

/* ---- iCalendar time zones ---- */

/* A zone name is shown to 39 characters, kept in UTF-8. */
#define QX_TZ_NAME_CHARS 39
#define QX_TZ_NAME_SIZE (QX_TZ_NAME_CHARS * 4 + 1)
#define QX_TZ_RULE_SIZE 256

struct timezone_ics_info {
  char name[QX_TZ_NAME_SIZE];          /* the zone name: TZID and the chain's key */
  char standard[QX_TZ_RULE_SIZE];      /* STANDARD component lines, each ended by "\n" */
  char daylight[QX_TZ_RULE_SIZE];      /* DAYLIGHT component lines; empty without daylight time */
  LONG written;                        /* set once the zone's block has been written */
  timezone_ics_info* next;
};

/* A new record for the note's zone (not linked), or NULL. */
timezone_ics_info* GenerateICSTimeZone(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note);
/* The chain's record of the note's zone, or NULL. */
timezone_ics_info* FindICSTimeZone(NOTEHANDLE note, timezone_ics_info* chain);
/* The distinct zones of a collection's documents (newest first); with a
 * file each new zone's VTIMEZONE block is written as it is found. NULL when
 * none was found or a record could not be made. */
timezone_ics_info* GenerateICSTimeZones(OmbryCollection* collection, FILE* file);
/* Frees every record of the chain; returns NULL. */
timezone_ics_info* CleanupTimeZones(LSXLsiSession* session, timezone_ics_info* chain);
