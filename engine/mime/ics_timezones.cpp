/*
 * iCalendar time zones: the "StartTimeZone" item of a calendar note (a
 * list of "key=value" settings separated by "$") turned into the lines of a
 * VTIMEZONE block, records kept in a chain so that an export writes each
 * distinct zone once, and the chain of a whole document collection.
 *
 * The rules are yearly recurrences starting in 1950. Offsets keep their
 * quarter hours (+0530, +0545, -0330): "Z=" counts hours, and where the
 * note's start time holds the same zone with its minutes, those are taken.
 * A week number of -1 or of 5 or more means the last such weekday of the
 * month (BYDAY=-1, and the last such day of the month in 1950); week 0
 * counts as the first, and a weekday outside 1-7 as Sunday, so every rule
 * written is one that readers accept.
 *
 * The zone name goes out as UTF-8 (the calendar declares it), cut between
 * whole characters; the name kept in the record is the one every TZID of
 * the export writes, and the chain's key.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/mime/mime_headers.h"
#include "engine/session/charsets.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/lsxsessi.h"

namespace {

constexpr WORD kItemRoom = 200;  // "StartTimeZone" is read to 199 characters
constexpr size_t kPropertyRoom = 255;
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char* const kDays[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

/* The zone name of the note: the text after the last "=" of its
 * "StartTimeZone" in UTF-8, cut to 39 characters, control characters as blanks (it
 * comes with received mail and goes onto a TZID line). false without "=". */
bool zoneName(NOTEHANDLE note, char* item, char* name) {
  item[0] = '\0';
  NSFItemGetText(note, "StartTimeZone", item, kItemRoom);
  // The last "=" that is a character of its own (a trail byte may be one).
  const char* eq = nullptr;
  const size_t length = strlen(item);
  for (size_t at = 0; at < length; at += qxtext::CharBytes(item + at, length - at))
    if (item[at] == '=') eq = item + at;
  if (eq == nullptr) return false;
  // Translated first, then cut after 39 whole characters, then control
  // characters blanked (none is made by the cut).
  const std::string utf8 = qxtext::LmbcsToUtf8(eq + 1);
  const size_t n = qxtext::CutCharsUtf8(utf8, QX_TZ_NAME_CHARS);
  memcpy(name, utf8.data(), n);
  name[n] = '\0';
  for (size_t i = 0; i < n; ++i)
    if ((unsigned char)name[i] < 0x20 || name[i] == 0x7F) name[i] = ' ';
  return true;
}

void appendOffset(std::string* out, const char* label, int minutes) {
  char text[32];
  snprintf(text, sizeof text, "%s%c%02d%02d\n", label, minutes >= 0 ? '+' : '-', abs(minutes) / 60,
           abs(minutes) % 60);
  *out += text;
}

/* The zone's standard offset from UTC in minutes: "Z=" (hours west, a
 * fraction allowed), refined by the start time's own zone when that is the
 * same zone with quarter hours (+05:30 kept as "Z=-5"). */
int standardOffset(NOTEHANDLE note, const char* z) {
  const double hours = z != nullptr && z[0] != '\0' ? -strtod(z, nullptr) : 0.0;
  int minutes = (int)(hours * 4 + (hours >= 0 ? 0.5 : -0.5)) * 15;
  TIMEDATE start;
  if (note != NULLHANDLE && NSFItemGetTime(note, "StartDateTime", &start)) {
    const DWORD high = start.Innards[1];
    const int zoneHours = (int)((high >> 24) & 0xF), quarters = (int)((high >> 28) & 0x3);
    const int stored = ((high >> 30) & 1 ? 1 : -1) * (zoneHours * 60 + quarters * 15);
    if (quarters != 0 && minutes % 60 == 0 && stored / 60 == minutes / 60) minutes = stored;
  }
  return minutes;
}

/* The lines of one component: its 1950 start and yearly rule. */
std::string componentLines(int month, int week, int weekday, int offsetFrom, int offsetTo) {
  int before = 0;
  for (int m = 0; m < month - 1; ++m) before += kMonthDays[m];
  int r = before % 7;
  int day = r < weekday ? weekday - r : weekday - r + 7;
  int byday = week;
  if (week >= 5) {
    while (day + 7 <= kMonthDays[month - 1]) day += 7;
    byday = -1;
  } else {
    day += 7 * (week - 1);
  }
  char text[160];
  snprintf(text, sizeof text,
           "DTSTART:1950%02d%02dT020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=%d%s;BYMONTH=%d\n", month, day,
           byday, kDays[weekday - 1], month);
  std::string out = text;
  appendOffset(&out, "TZOFFSETFROM:", offsetFrom);
  appendOffset(&out, "TZOFFSETTO:", offsetTo);
  return out;
}

void copyRule(char* out, const std::string& text) {
  size_t n = text.size() < QX_TZ_RULE_SIZE - 1 ? text.size() : QX_TZ_RULE_SIZE - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

/* The database of a collection entry made current by its replica id,
 * opened when it has no handle yet; NULLHANDLE when not found or not open. */
DBHANDLE entryDatabase(OmbryCollection* collection, const TIMEDATE& replica) {
  for (WORD i = 0; i < collection->DatabaseCount && i < QX_COLLECTION_DATABASES; ++i) {
    if (memcmp(&collection->ReplicaID[i], &replica, sizeof replica) != 0) continue;
    if (collection->DatabaseHandle[i] == NULLHANDLE && collection->DatabasePath[i] != nullptr) {
      DBHANDLE db = NULLHANDLE;
      if (NSFDbOpen(collection->DatabasePath[i], &db) == NOERROR) collection->DatabaseHandle[i] = db;
    }
    collection->CurrentDatabase = i;
    return collection->DatabaseHandle[i];
  }
  return NULLHANDLE;
}

void writeBlock(FILE* file, const timezone_ics_info* zone) {
  fprintf(file, "BEGIN:VTIMEZONE\nTZID:%s\n", zone->name);
  if (zone->standard[0]) fprintf(file, "BEGIN:STANDARD\n%sEND:STANDARD\n", zone->standard);
  if (zone->daylight[0]) fprintf(file, "BEGIN:DAYLIGHT\n%sEND:DAYLIGHT\n", zone->daylight);
  fputs("END:VTIMEZONE\n", file);
}

}  // namespace

timezone_ics_info* GenerateICSTimeZone(LSXLsiSession* session, DBHANDLE, NOTEHANDLE note) {
  if (session == nullptr) return nullptr;
  char item[kItemRoom];
  char name[QX_TZ_NAME_SIZE];
  if (!zoneName(note, item, name)) return nullptr;
  auto* zone = static_cast<timezone_ics_info*>(
      OmbryAllocatePtr(session, __LINE__, "ics_timezones", sizeof(timezone_ics_info), TRUE));
  if (zone == nullptr) return nullptr;
  memcpy(zone->name, name, sizeof name);

  // Each setting becomes a quoted option: Z="5" DO="1" DL="3 2 1 11 1 1" ...
  std::string properties;
  const size_t itemLength = strlen(item);
  for (size_t at = 0, n = 1; at < itemLength && properties.size() < kPropertyRoom - 3; at += n) {
    n = qxtext::CharBytes(item + at, itemLength - at);
    if (n == 1 && item[at] == '=')
      properties += "=\"";
    else if (n == 1 && item[at] == '$')
      properties += "\" ";
    else
      properties.append(item + at, n);
  }
  properties += '"';

  int dl[6] = {0, 0, 0, 0, 0, 0};
  if (ExtractProperty(properties.c_str(), "DL=", session->message2)) {
    char* p = session->message2;
    for (int i = 0; i < 6; ++i) {
      while (*p == ' ') ++p;
      if (*p == '\0') break;
      dl[i] = atoi(p);
      while (*p && *p != ' ') ++p;
    }
  }
  const bool zoneGiven = ExtractProperty(properties.c_str(), "Z=", session->message1);
  const int offset = standardOffset(note, zoneGiven ? session->message1 : nullptr);
  char observed[QX_MESSAGE_BUFFER_SIZE];
  bool daylight = ExtractProperty(properties.c_str(), "DO=", observed) && observed[0] == '1';

  // Months outside 1-12 take the default; week -1 (and any below) is the
  // last, as 5 is; week 0 the first; weekdays outside 1-7 Sunday.
  auto month = [](int m, int fallback) { return m >= 1 && m <= 12 ? m : fallback; };
  auto week = [](int w) { return w < 0 ? 5 : w < 1 ? 1 : w; };
  auto weekday = [](int d) { return d >= 1 && d <= 7 ? d : 1; };

  copyRule(zone->standard, componentLines(month(dl[3], 11), week(dl[4]), weekday(dl[5]),
                                          daylight ? offset + 60 : offset, offset));
  if (daylight)
    copyRule(zone->daylight, componentLines(month(dl[0], 3), week(dl[1]), weekday(dl[2]), offset, offset + 60));
  return zone;
}

timezone_ics_info* FindICSTimeZone(NOTEHANDLE note, timezone_ics_info* chain) {
  if (chain == nullptr) return nullptr;
  char item[kItemRoom];
  char name[QX_TZ_NAME_SIZE];
  if (!zoneName(note, item, name)) return nullptr;
  for (timezone_ics_info* zone = chain; zone; zone = zone->next)
    if (strcmp(zone->name, name) == 0) return zone;
  return nullptr;
}

timezone_ics_info* GenerateICSTimeZones(OmbryCollection* collection, FILE* file) {
  if (collection == nullptr) return nullptr;
  LSXLsiSession* session = collection->Session;
  timezone_ics_info* chain = nullptr;
  std::string previous;
  for (ombry_collection* entry = collection->FirstEntry; entry; entry = entry->Next) {
    DBHANDLE db = entryDatabase(collection, entry->Link.File);
    if (db == NULLHANDLE) continue;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpenByUNID(db, &entry->Link.Note, 0, &note) != NOERROR) continue;
    char item[kItemRoom];
    char name[QX_TZ_NAME_SIZE] = "";
    zoneName(note, item, name);
    if (name[0] == '\0' || previous == name) {
      NSFNoteClose(note);
      continue;
    }
    bool known = false;
    for (timezone_ics_info* zone = chain; zone; zone = zone->next)
      if (strcmp(zone->name, name) == 0) known = true;
    if (!known) {
      timezone_ics_info* zone = GenerateICSTimeZone(session, db, note);
      if (zone == nullptr) {
        CleanupTimeZones(session, chain);
        NSFNoteClose(note);
        return nullptr;
      }
      memcpy(zone->name, name, sizeof name);
      zone->next = chain;
      chain = zone;
      if (file != nullptr && !zone->written) {
        writeBlock(file, zone);
        zone->written = 1;
      }
    }
    previous = name;
    NSFNoteClose(note);
  }
  return chain;
}

timezone_ics_info* CleanupTimeZones(LSXLsiSession* session, timezone_ics_info* chain) {
  while (chain != nullptr) {
    timezone_ics_info* next = chain->next;
    chain->next = nullptr;
    OmbryDeallocatePtr(session, chain);
    chain = next;
  }
  return nullptr;
}
