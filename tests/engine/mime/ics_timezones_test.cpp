/*
 * iCalendar time zones from a note's "StartTimeZone": the STANDARD and
 * DAYLIGHT lines, the chain of distinct zones and a collection's zones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/session/qxtext.h"
#include "engine/mime/mime_headers.h"
#include "mime_fixture.h"
#include "platform/standin/timedate.h"
#include "qxplenimar/collection.h"

namespace mime_ics_timezones_test {

namespace {

using qxmime::MimeFixture;

// Tests leave a zone in chain when it should live until the test ends; a zone kept elsewhere is
// released by the test itself, or it would leak between cases.
class TimeZones : public MimeFixture {
 protected:
  // Stores the setting on the note and builds the record from it. The caller owns the result,
  // which is null when the text holds no settings.
  timezone_ics_info* zoneOf(const std::string& setting) {
    qxmime::setItems(note, {{"StartTimeZone", {setting}}});
    return GenerateICSTimeZone(session.get(), db, note);
  }
  void TearDown() override {
    // Runs before the base class's TearDown because the cleanup still needs the session. Some
    // tests never set chain, so this call also happens with null.
    CleanupTimeZones(session.get(), chain);
    MimeFixture::TearDown();
  }
  timezone_ics_info* chain = nullptr;
};

TEST_F(TimeZones, DaylightRulesOfBothHalvesOfTheYear) {
  // Z counts hours west of GMT, so 5 becomes -0500. DL holds month, week and weekday for the start
  // of daylight time, then the same three for its end: "3 2 1" is the second Sunday of March, 12
  // March 1950, and "11 1 1" the first Sunday of November, 5 November 1950.
  timezone_ics_info* zone = zoneOf("Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern");
  ASSERT_NE(zone, nullptr);
  // Handed to the fixture before the checks, so that TearDown releases the record whatever they
  // find.
  chain = zone;
  EXPECT_STREQ(zone->name, "Eastern");
  EXPECT_STREQ(zone->standard,
               "DTSTART:19501105T020000\n"
               "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
               "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n");
  // The offsets mirror those of the standard part: daylight time starts from -0500 and lands one
  // hour further east, at -0400.
  EXPECT_STREQ(zone->daylight,
               "DTSTART:19500312T020000\n"
               "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
               "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n");
}

// The DTSTART dates are the rule applied to 1950: the last Sunday of October is the 29th, and the
// first Saturday of April is the 1st. Z=3.5 gives -0330 and, an hour further east, -0230. In the
// AUS Eastern case daylight time begins in October and ends in April, so the first three DL
// numbers belong to its start even when that month is the later one.
TEST_F(TimeZones, EdgeCasesOfTheSettings) {
  struct Case {
    const char* setting;
    const char* standard;  // DTSTART and RRULE lines and offsets
    const char* daylight;
  } cases[] = {
      // No daylight time: the zone's offset on both lines (readers need them).
      {"Z=-1$DO=0$ZN=Central Europe",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0100\n",
       ""},
      // No DL: the default months, the first Sunday.
      {"Z=0$DO=1$ZN=GMT",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0000\n",
       "DTSTART:19500305T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=3\n"
       "TZOFFSETFROM:+0000\nTZOFFSETTO:+0100\n"},
      // Week 5 and above: the last such weekday of the month.
      {"Z=-1$DO=1$DL=3 5 1 10 6 1$ZN=CET",
       "DTSTART:19501029T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10\n"
       "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n",
       "DTSTART:19500326T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=3\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"},
      // Week -1: the last such weekday, as week 5.
      {"Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZN=W. Europe",
       "DTSTART:19501029T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10\n"
       "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n",
       "DTSTART:19500326T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=3\n"
       "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"},
      // Hours with a fraction keep their minutes.
      {"Z=3.5$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0230\nTZOFFSETTO:-0330\n",
       "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0330\nTZOFFSETTO:-0230\n"},
      {"Z=-5.75$DO=0$ZN=Nepal",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:+0545\nTZOFFSETTO:+0545\n",
       ""},
      // Week 0 is the first; weekdays outside 1-7 are Sunday on both lines;
      // months outside 1-12 take the default.
      {"Z=8$DO=1$DL=14 0 9 0 0 0$ZN=Pacific",
       "DTSTART:19501105T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "TZOFFSETFROM:-0700\nTZOFFSETTO:-0800\n",
       "DTSTART:19500305T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=3\n"
       "TZOFFSETFROM:-0800\nTZOFFSETTO:-0700\n"},
      // A Saturday rule (weekday 7) in April.
      {"Z=-10$DO=1$DL=10 1 1 4 1 7$ZN=AUS Eastern",
       "DTSTART:19500401T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SA;BYMONTH=4\n"
       "TZOFFSETFROM:+1100\nTZOFFSETTO:+1000\n",
       "DTSTART:19501001T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=10\n"
       "TZOFFSETFROM:+1000\nTZOFFSETTO:+1100\n"},
  };
  for (const auto& c : cases) {
    timezone_ics_info* zone = zoneOf(c.setting);
    ASSERT_NE(zone, nullptr) << c.setting;
    EXPECT_STREQ(zone->standard, c.standard) << c.setting;
    EXPECT_STREQ(zone->daylight, c.daylight) << c.setting;
    // Released in each round, since the next one builds a new record and chain is not used here.
    CleanupTimeZones(session.get(), zone);
  }
  // Whole hours in the setting, the quarter hours in the start time's zone.
  TIME t{};
  t.year = 2026;
  t.month = 2;
  t.day = 2;
  t.hour = 9;
  // The last two digits are the hours and those before them the minutes, with a minus sign for
  // east: 30 and 05 make +05:30.
  t.zone = -3005;  // +05:30
  ASSERT_FALSE(TimeLocalToGM(&t));
  // Z=-5 alone would give +0500; the missing 30 minutes can come only from StartDateTime. With
  // DO=0 both offsets are the same.
  qxmime::setItems(note, {{"StartTimeZone", {"Z=-5$DO=0$ZN=India"}}});
  ASSERT_EQ(NOERROR, NSFItemSetTime(note, "StartDateTime", &t.GM));
  timezone_ics_info* india = GenerateICSTimeZone(session.get(), db, note);
  ASSERT_NE(india, nullptr);
  EXPECT_NE(std::string(india->standard).find("TZOFFSETFROM:+0530\nTZOFFSETTO:+0530\n"), std::string::npos)
      << india->standard;
  CleanupTimeZones(session.get(), india);
  // Removed so that its half hour cannot reach the zones built afterwards.
  NSFItemDelete(note, "StartDateTime", 13);
  EXPECT_EQ(zoneOf("no settings"), nullptr);
  // A note without the item gives null, just as text without settings does.
  qxmime::setItems(note, {});
  NSFItemDelete(note, "StartTimeZone", 13);
  EXPECT_EQ(GenerateICSTimeZone(session.get(), db, note), nullptr);
}

TEST_F(TimeZones, NamesAreCutAndKeptOnOneLine) {
  // The carriage return and the line feed become one space each, hence the two spaces expected.
  // The name is written on a TZID line, where a line break would let the rest pass for a calendar
  // line of its own.
  timezone_ics_info* zone = zoneOf("Z=0$ZN=Bad\r\nBEGIN:VEVENT");
  ASSERT_NE(zone, nullptr);
  EXPECT_STREQ(zone->name, "Bad  BEGIN:VEVENT");
  CleanupTimeZones(session.get(), zone);

  std::string longName(45, 'x');
  // Index 40 is the 41st character, past the 39 that are kept, so changing it later leaves the
  // stored name the same.
  longName[40] = 'A';
  chain = zoneOf("Z=0$ZN=" + longName);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(std::string(chain->name), longName.substr(0, 39));
  // A name that differs only after its 39th character finds the record.
  longName[40] = 'B';
  qxmime::setItems(note, {{"StartTimeZone", {"Z=0$ZN=" + longName}}});
  // The name on the note has to be cut like the stored one before the two are compared. The result
  // is the record in the chain itself, not a copy.
  EXPECT_EQ(FindICSTimeZone(note, chain), chain);
  qxmime::setItems(note, {{"StartTimeZone", {"Z=0$ZN=Other"}}});
  EXPECT_EQ(FindICSTimeZone(note, chain), nullptr);
  EXPECT_EQ(FindICSTimeZone(note, nullptr), nullptr);
}

TEST_F(TimeZones, NamesAreUtf8AndCutAtThirtyNineCharacters) {
  // Cyrillic keeps 39 characters as ASCII does; a character outside the BMP
  // stays whole, and what comes before it too.
  std::string cyrillic;
  // This letter takes two bytes in UTF-8, so 39 characters are 78 bytes: the limit counts
  // characters, not bytes.
  for (int i = 0; i < 45; ++i) cyrillic += "Ж";
  struct Case {
    std::string name;
    std::string kept;
  } cases[] = {
      {cyrillic, cyrillic.substr(0, 39 * 2)},
      {"Zeit \xF0\x9F\x98\x80 Grüße", "Zeit \xF0\x9F\x98\x80 Grüße"},
  };
  for (const Case& c : cases) {
    // The setting goes in as LMBCS, while the record's name is expected back in UTF-8.
    timezone_ics_info* zone = zoneOf("Z=0$ZN=" + qxtext::Utf8ToLmbcs(c.name));
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(c.kept, std::string(zone->name));
    CleanupTimeZones(session.get(), zone);
  }
}

TEST_F(TimeZones, ACollectionWritesEachZoneOnce) {
  DBREPLICAINFO replica;
  ASSERT_EQ(NSFDbReplicaInfoGet(db, &replica), NOERROR);
  OmbryCollection collection(session.get());
  collection.DatabaseCount = 1;
  // The entries below carry the same replica ID in Link.File, which ties them to this slot and its
  // path.
  collection.ReplicaID[0] = replica.ID;
  collection.DatabasePath[0] = new char[16];
  strcpy(collection.DatabasePath[0], "mail.nsf");
  // The empty string stands for a document without a zone. Five documents thus hold two distinct
  // zones, with repeats both next to each other and further apart.
  for (const char* zone : {"Z=5$DO=0$ZN=Eastern", "Z=5$DO=0$ZN=Eastern", "Z=-1$DO=0$ZN=CET", "", "Z=5$DO=0$ZN=Eastern"}) {
    NOTEHANDLE doc;
    ASSERT_EQ(NSFNoteCreate(db, &doc), NOERROR);
    if (zone[0]) qxmime::setItems(doc, {{"StartTimeZone", {zone}}});
    // Saved and closed here: the generator gets only the collection and the file, so it has to
    // find each document through its link.
    ASSERT_EQ(NSFNoteUpdate(doc, 0), NOERROR);
    ORIGINATORID oid;
    NSFNoteGetInfo(doc, _NOTE_OID, &oid);
    NSFNoteClose(doc);
    auto* entry = new ombry_collection();
    entry->Flags = 1;
    entry->Link.File = replica.ID;
    entry->Link.Note = UNID{oid.File, oid.Note};
    // Entries are appended at the tail, which keeps the order of the list above; the order of the
    // zones in the file depends on it.
    if (collection.LastEntry)
      collection.LastEntry->Next = entry;
    else
      collection.FirstEntry = entry;
    collection.LastEntry = entry;
  }
  FILE* file = tmpfile();
  chain = GenerateICSTimeZones(&collection, file);
  ASSERT_NE(chain, nullptr);
  // New zones go to the head of the chain, so it runs opposite to the file, where Eastern comes
  // first.
  EXPECT_STREQ(chain->name, "CET");
  ASSERT_NE(chain->next, nullptr);
  EXPECT_STREQ(chain->next->name, "Eastern");
  EXPECT_EQ(chain->next->next, nullptr);
  EXPECT_EQ(chain->written, 1);
  // Read before fclose, because a tmpfile is deleted once it is closed.
  std::string text = qxmime::fileText(file);
  fclose(file);
  EXPECT_EQ(text.find("BEGIN:VTIMEZONE\nTZID:Eastern\nBEGIN:STANDARD\nDTSTART:19501105T020000\n"), 0u) << text;
  EXPECT_NE(text.find("END:STANDARD\nEND:VTIMEZONE\nBEGIN:VTIMEZONE\nTZID:CET\n"), std::string::npos) << text;
  // DO=0 leaves the daylight text empty, and then the whole DAYLIGHT block is left out.
  EXPECT_EQ(text.find("DAYLIGHT"), std::string::npos);
  // "END:VTIMEZONE\n" is 14 characters long, so its last occurrence must also be the end of the
  // text.
  EXPECT_EQ(text.rfind("END:VTIMEZONE\n"), text.size() - 14);
}

}  // namespace

}  // namespace mime_ics_timezones_test
