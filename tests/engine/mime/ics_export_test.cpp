/*
 * The iCalendar export of calendar notes: the calendar header, zones,
 * components, dates, summary, attendees, identifiers, the body's images,
 * link icons and the note's attachments, the three output targets, and
 * the calendar part of the MIME writer. Files are read back by an
 * independent reader (python3-icalendar, tests/support/check_ics.py).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/mime/ics_export.h"
#include "engine/mime/mime_headers.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "mime_fixture.h"
#include "platform/standin/nls.h"
#include "platform/standin/timedate.h"
#include "qxplenimar/base64.h"
#include "support/command_run.h"
#include "writer_fixture.h"

namespace mime_ics_export_test {

namespace {

using qxwriter::count;

/* The python3 that reads iCalendar, or "" when there is none. */
std::string pythonWithICalendar() {
  // The fixed path is tried before the one on PATH. Exit code 0 of the import shows that both the
  // interpreter and the module are there, and the string returned is used as the command itself.
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string command = std::string(candidate) + " -c 'import icalendar' >/dev/null 2>&1";
    if (system(command.c_str()) == 0) return candidate;
  }
  return "";
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: as a plain char the PNG byte 0x89 could be negative and
  // index in front of the digits. As it stands it gives "89".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Turns a local clock time into the stored form. The zone counts hours west of GMT, so 9:30 in
// zone 5 is 14:30 GMT and 14:00 in zone -1 is 13:00 GMT. Daylight time stays off, and
// TimeLocalToGM returns true on failure.
TIMEDATE at(int year, int month, int day, int hour, int minute, int zone) {
  TIME t{};
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.zone = zone;
  EXPECT_FALSE(TimeLocalToGM(&t));
  return t.GM;
}

// Holds one calendar note that the tests fill through set, list, time and attach. scratch and
// toFile then export it alone, and check passes the text to the outside reader. The ASSERTs in the
// void helpers end only the helper, not the test that called it.
class ICSExport : public qxwriter::WriterFixture {
 protected:
  void SetUp() override {
    // The base class goes first, since the lines below already use its directory and note.
    qxwriter::WriterFixture::SetUp();
    qxmime::buildDirectory();
    qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILResolveINET=2", "QUILJournalGroups=0",
                           "ServerName=mail1/Acme"});
    form("Appointment");
  }
  void TearDown() override {
    // Runs before the base class tears down, because freeing the zones still needs the session.
    CleanupTimeZones(session.get(), chain);
    qxwriter::WriterFixture::TearDown();
  }
  void form(const char* name) { ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", name, MAXWORD)); }
  void set(const char* name, const std::string& value) {
    ASSERT_EQ(NOERROR, NSFItemSetText(note, name, value.c_str(), (WORD)value.size()));
  }
  void list(const char* name, const std::vector<std::string>& values) {
    // Appending adds to a list that is already there, so the old one is dropped first. A test can
    // therefore call this twice for the same name.
    NSFItemDelete(note, name, (WORD)strlen(name));
    for (const std::string& v : values)
      ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, name, v.c_str(), (WORD)v.size(), TRUE));
  }
  void time(const char* name, const TIMEDATE& value) { ASSERT_EQ(NOERROR, NSFItemSetTime(note, name, &value)); }
  void attach(const char* name, const std::string& bytes) {
    ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, name, bytes.data(), (int)bytes.size()));
  }
  /* The note exported alone into the scratch text (no file, no buffer). */
  std::string scratch(int header = 1, int last = 1) {
    // The export clears the flag once it has written the calendar header. It works on a local
    // copy, so each call starts a calendar of its own.
    int flag = header;
    // The item is bound anew, so that it sees what the test changed in the note since the last
    // export.
    rebind();
    item->SaveAsICSInternal("", nullptr, "", 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                            &flag, chain, last);
    // Built from the recorded length and not up to a NUL, so a wrong length would show in the
    // tests.
    return std::string(session->scratch_text, session->scratch_text_length);
  }
  /* The note exported alone into a file. */
  std::string toFile(STATUS* result = nullptr, const char* properties = "") {
    // A FILE is the target without a size limit, which is why the tests with long or binary
    // content use this helper.
    FILE* file = tmpfile();
    int flag = 1;
    rebind();
    const STATUS st = item->GenerateICSForRTItem("HTML", properties, (WORD)strlen(properties), nullptr, 0, nullptr,
                                                 nullptr, file, &flag, chain, 1);
    if (result != nullptr) *result = st;
    const std::string text = qxmime::fileText(file);
    fclose(file);
    return text;
  }
  std::string check(const std::string& text) {
    const std::string python = pythonWithICalendar();
    // The callers compare with this exact text to skip their reader checks, so it must stay the
    // same in all of them.
    if (python.empty()) return "no python3-icalendar";
    const std::string file = path("check.ics");
    // Binary mode keeps the line ends as exported. The stream is a temporary that closes at the
    // end of the statement, so the file is complete before the reader starts.
    std::ofstream(file, std::ios::binary) << text;
    qxtest::Outcome r = qxtest::run(tempDir, python + " " + qxtest::quoted(std::string(QX_FIXTURES_DIR) +
                                                                           "/../support/check_ics.py") +
                                                 " " + qxtest::quoted(file));
    // The exit code comes first, so a caller can test the outcome by how the report begins and
    // then search the rest.
    return "exit " + std::to_string(r.code) + "\n" + r.out + r.err;
  }
  // The zones for the calendar header, linked through next. The fixture owns the list: whatever a
  // test puts here is freed in TearDown. While it is null, the exports are given no zones.
  timezone_ics_info* chain = nullptr;
};

/* ---- One file, several notes ---- */

TEST_F(ICSExport, TwoAppointmentsAndATaskShareOneCalendarAndEachZoneOnce) {
  // The contents hold control bytes, so they survive only if encoding and folding treat them as
  // binary. The GIF has 108 bytes, which is 144 characters of base64 and fills two lines of 72.
  // The PNG has 50 bytes, which is 68 characters with one "=" at the end and less than a line.
  const std::string pdf = std::string("%PDF-1.4\n") + std::string(300, '\x01') + "\n%%EOF\n";
  const std::string gif = std::string("GIF89a") + std::string(102, '\x07');
  const std::string png = std::string("\x89PNG\r\n\x1a\n") + std::string(42, '\x09');
  // Holds each character that needs escaping, and a line break followed by text that would close
  // the event if the break were written as it is.
  const std::string summary = "Plan; costs, \\ reviews\nEND:VEVENT";
  FILE* file = tmpfile();
  // Shared by the three exports: the first writes the calendar header and sets this to 0, so the
  // later ones add only their component.
  int header = 1;

  // The first appointment, Eastern time, with an awkward summary.
  set("StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern");
  set("Subject", summary);
  time("StartDateTime", at(2026, 12, 14, 9, 30, 5));
  time("EndDateTime", at(2026, 12, 14, 10, 0, 5));
  plainBody({"First meeting"});
  chain = GenerateICSTimeZone(session.get(), db, note);
  ASSERT_NE(chain, nullptr);
  // The last argument is 0 while more notes are to follow, which leaves the calendar open. Only
  // the call for the task passes 1 and closes it.
  ASSERT_EQ(NOERROR, item->GenerateICSForRTItem("HTML", "", 0, nullptr, 0, nullptr, nullptr, file, &header, chain, 0));
  EXPECT_EQ(header, 0);

  // The second, in Central Europe.
  delete item;
  item = nullptr;
  NSFNoteClose(note);
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  form("Appointment");
  set("StartTimeZone", "Z=-1$DO=1$DL=3 5 1 10 5 1$ZN=Central Europe");
  set("Subject", "Second meeting");
  time("StartDateTime", at(2026, 12, 15, 14, 0, -1));
  plainBody({"Second meeting"});
  timezone_ics_info* second = GenerateICSTimeZone(session.get(), db, note);
  ASSERT_NE(second, nullptr);
  // The new zone goes in front, so the list from chain on holds both and TearDown frees them
  // together.
  second->next = chain;
  chain = second;
  ASSERT_EQ(NOERROR, item->GenerateICSForRTItem("HTML", "", 0, nullptr, 0, nullptr, nullptr, file, &header, chain, 0));

  // A task in Eastern time again, with three attendees, an attachment and
  // an image of whole folded lines (108 bytes: two lines of 72).
  delete item;
  item = nullptr;
  NSFNoteClose(note);
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  form("Task");
  set("StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern");
  set("Subject", "Review the plan");
  time("DueDateTime", at(2026, 12, 20, 17, 0, 5));
  // The third name contains double quotes, which a quoted CN parameter cannot hold.
  list("RequiredAttendees", {"CN=Alice Smith/O=Acme", "CN=Bob/O=Acme", "CN=Erin \"E\" Jones/O=Acme"});
  attach("plan.pdf", pdf);
  {
    // One image of each format, each after its own text, so the export has to carry two pictures
    // of different types out of the same body.
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    b.pabDefinition(pab).pabReference(1).text("The chart:").image(1, 4, 4, {gif.begin(), gif.end()}).paragraph();
    b.pabReference(1).text("The photo:").image(3, 4, 4, {png.begin(), png.end()}).paragraph();
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  }
  // The body was appended through the builder and not through plainBody, so the item is bound by
  // hand.
  rebind();
  ASSERT_EQ(NOERROR, item->GenerateICSForRTItem("HTML", "", 0, nullptr, 0, nullptr, nullptr, file, &header, chain, 1));
  const std::string text = qxmime::fileText(file);
  fclose(file);

  EXPECT_EQ(count(text, "BEGIN:VCALENDAR"), 1u) << text;
  EXPECT_EQ(count(text, "END:VCALENDAR"), 1u);
  // Three notes but two zones: the task uses Eastern again and must refer to the block already
  // written. A second block with the same TZID would give the reader two definitions.
  EXPECT_EQ(count(text, "BEGIN:VTIMEZONE"), 2u);
  EXPECT_EQ(count(text, "TZID:Eastern\n"), 1u);
  EXPECT_NE(text.find("DTSTART;TZID=\"Eastern\":20261214T093000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DUE;TZID=\"Eastern\":20261220T170000\n"), std::string::npos);
  // Comes from the "3 2 1" in the zone setting: month 3, second week, day 1, which is the second
  // Sunday in March.
  EXPECT_NE(text.find("RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"), std::string::npos);
  EXPECT_NE(text.find("SUMMARY:Plan\\; costs\\, \\\\ reviews\\nEND:VEVENT\n"), std::string::npos);
  // A double quote cannot stand in a quoted parameter.
  EXPECT_NE(text.find("CN=\"Erin E Jones/Acme\""), std::string::npos);

  const std::string report = check(text);
  // The checks on the text above need no reader, so they have already run when the rest is
  // skipped.
  if (report == "no python3-icalendar") GTEST_SKIP() << report;
  // rfind with position 0 matches only at the very start, so this asks for a clean exit and a
  // single calendar.
  EXPECT_EQ(report.rfind("exit 0\ncalendars 1\n", 0), 0u) << report;
  EXPECT_EQ(count(report, "zone "), 2u) << report;
  EXPECT_EQ(count(report, "component VEVENT"), 2u) << report;
  EXPECT_EQ(count(report, "component VTODO"), 1u) << report;
  EXPECT_NE(report.find("summary 'Plan; costs, \\\\ reviews\\nEND:VEVENT'"), std::string::npos) << report;
  // The reader unfolds and decodes the attachment itself. Comparing the hex shows that no byte was
  // lost at a fold or in the padding.
  EXPECT_NE(report.find("attach plan.pdf " + hex(pdf)), std::string::npos) << report;
  EXPECT_NE(report.find(".gif " + hex(gif)), std::string::npos) << report;
  EXPECT_NE(report.find(".png " + hex(png)), std::string::npos) << report;
  EXPECT_NE(report.find("attendee 'Bob/Acme' REQ-PARTICIPANT mailto:bob@acme.example"), std::string::npos)
      << report;
}

/* ---- The Part's edge cases ---- */

TEST_F(ICSExport, TheKindGivesTheMethodAndTheComponent) {
  struct Case {
    const char* form;
    const char* method;
    const char* begin;
  } cases[] = {{"Appointment", "METHOD:REQUEST", "BEGIN:VEVENT"},
               {"notice", "METHOD:REQUEST", "BEGIN:VEVENT"},
               {"Task", "METHOD:PUBLISH", "BEGIN:VTODO"},
               {"JournalEntry", "METHOD:PUBLISH", "BEGIN:VJOURNAL"},
               {"Memo", "METHOD:PUBLISH", nullptr}};
  plainBody({"Body text"});
  // One note runs through all the forms, so each pass also shows that nothing is left over from
  // the form before it. The form is matched without regard to the order of the table: "notice"
  // gives a request like an appointment, and "Memo" gives a calendar without a component.
  for (const Case& c : cases) {
    form(c.form);
    const std::string text = scratch();
    EXPECT_NE(text.find(std::string(c.method) + "\n"), std::string::npos) << c.form << "\n" << text;
    if (c.begin != nullptr) {
      EXPECT_NE(text.find(std::string(c.begin) + "\n"), std::string::npos) << c.form;
    } else {
      EXPECT_EQ(text.find("BEGIN:V"), text.find("BEGIN:VCALENDAR")) << text;
      EXPECT_EQ(text.find("END:VEVENT"), std::string::npos);
    }
    // The test sets no subject; this one is already in the fixture's note. A summary is expected
    // even where no component is opened.
    EXPECT_NE(text.find("SUMMARY:Chain test\n"), std::string::npos);
    EXPECT_NE(text.find("END:VCALENDAR\n"), std::string::npos);
  }
}

TEST_F(ICSExport, DatesIdentifiersAndFolding) {
  plainBody({"Body text"});
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char unid[33];
  // The identifier is four 32-bit numbers in hex, for each half the high word before the low one.
  // Each is padded to 8 digits, so the result is 32 characters and the NUL makes 33.
  snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
           (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);

  // No StartDateTime: $Created in UTC; no $ICAL_UID: the generated one.
  time("$Created", at(2026, 1, 2, 3, 4, 0));
  std::string text = scratch();
  EXPECT_NE(text.find("\nDTSTART:20260102T030400Z\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("\nUID:") + unid + "-Zired_Iziza_Generated\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("\nX-VOVAR-CHILD-UID:") + unid + "\n"), std::string::npos);
  EXPECT_EQ(text.find("DTEND"), std::string::npos);
  EXPECT_NE(text.find("\nCLASS:PUBLIC\n"), std::string::npos);
  EXPECT_NE(text.find("\nTRANSP:OPAQUE\n"), std::string::npos);
  EXPECT_NE(text.find("\nSEQUENCE:0\n"), std::string::npos);

  // A UID of 71 characters is folded after its 68th; one of 70 is not.
  const std::string uid71(71, 'u'), uid70(70, 'v');
  set("$ICAL_UID", uid71);
  text = scratch();
  EXPECT_NE(text.find("\nUID:" + uid71.substr(0, 68) + "\n " + uid71.substr(68) + "\n"), std::string::npos) << text;
  set("$ICAL_UID", uid70);
  text = scratch();
  EXPECT_NE(text.find("\nUID:" + uid70 + "\n"), std::string::npos) << text;

  // CHAIR: a name of 43 characters folds before the quoted name; 42 not.
  const std::string name43 = std::string(38, 'c') + "/Acme", name42 = std::string(37, 'd') + "/Acme";
  // The item holds the full form with CN= and O=, while the calendar shows the short form, which
  // is the one whose length matters.
  list("Chair", {"CN=" + name43.substr(0, 38) + "/O=Acme"});
  text = scratch();
  EXPECT_NE(text.find("\nATTENDEE;ROLE=CHAIR;CN=\n \"" + name43 + "\":mailto"), std::string::npos) << text;
  list("Chair", {"CN=" + name42.substr(0, 37) + "/O=Acme"});
  text = scratch();
  EXPECT_NE(text.find("\nATTENDEE;ROLE=CHAIR;CN=\"" + name42 + "\":mailto"), std::string::npos) << text;
}

// Line ends depend on the target: CR LF in a caller's buffer, a bare LF in files and in the
// scratch text. The buffer also leaves out the attachment's content and only says that there is
// one.
TEST_F(ICSExport, ACallersBufferGetsNoAttachLinesAndEndsLinesWithCrLf) {
  plainBody({"Body text"});
  attach("notes.txt", "some notes");
  rebind();
  std::vector<char> buffer(65000, '\0');
  int header = 1;
  EXPECT_EQ(NOERROR, ExportICS(item, buffer.data(), (DWORD)buffer.size(), nullptr, 1, "", &header, 1, nullptr, 1));
  const std::string text = buffer.data();
  EXPECT_NE(text.find("\r\nX-VOVAR-HASATTACH:TRUE\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ATTACH;"), std::string::npos);
  // The closing line has 13 characters and its CR LF 2 more, so it must start 15 before the end,
  // with nothing after it.
  EXPECT_EQ(text.rfind("END:VCALENDAR\r\n"), text.size() - 15);
}

TEST_F(ICSExport, DocumentLinksGiveOneIconHoweverMany) {
  std::vector<BYTE> link(40, 0);
  for (int i = 0; i < 40; ++i) link[i] = (BYTE)(i + 1);
  // Like the first link in its first 24 bytes, but the last 16 stay zero. That difference is what
  // makes it a view link and not a document link.
  std::vector<BYTE> viewOnly(40, 0);
  for (int i = 0; i < 24; ++i) viewOnly[i] = (BYTE)(i + 1);
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  b.pabDefinition(pab).pabReference(1).text("See ");
  // The length is passed explicitly because the text contains NULs: 7 + 1 + 4 + 1 = 13. Without it
  // the string would end after "comment".
  b.linkExport2(link, std::string("comment\0hint\0", 13)).text(" and ");
  b.linkExport2(link, std::string("comment\0hint\0", 13)).text(" and the view ");
  b.linkExport2(viewOnly, std::string("c\0h\0", 4)).paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  const std::string text = toFile();
  // Two document links share one icon, and the view link brings its own. The text link's icon must
  // be missing, since the body has no such link.
  EXPECT_EQ(count(text, "X-FILENAME=\"doclink.gif\":"), 1u) << text;
  EXPECT_EQ(count(text, "X-FILENAME=\"viewlink.gif\":"), 1u) << text;
  EXPECT_EQ(count(text, "X-FILENAME=\"textlink.gif\""), 0u);

  const std::string report = check(text);
  if (report == "no python3-icalendar") GTEST_SKIP() << report;
  EXPECT_EQ(report.rfind("exit 0\n", 0), 0u) << report;
  const std::string icon = ICSLinkIconBase64(0);
  std::vector<char> bytes(icon.size());
  // Decoded data is never longer than its base64 text, so a buffer of the text's size is enough.
  // It is then cut to the length that the decoder returns.
  bytes.resize(B64ToBinaryL(icon.data(), bytes.data(), (unsigned)icon.size()));
  EXPECT_NE(report.find("attach doclink.gif " + hex(std::string(bytes.begin(), bytes.end()))), std::string::npos)
      << report;
}

TEST_F(ICSExport, TheZoneBlockOfTheNote) {
  set("StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern");
  // A stored time in July, so the export has to choose between the two halves of the zone.
  time("StartDateTime", at(2026, 7, 1, 8, 0, 5));
  plainBody({"Body text"});
  const std::string text = scratch();
  // The whole block is compared as one string, because the order of its lines matters too. The
  // start dates are the first days in 1950 that fit the rules: 5 November is the first Sunday of
  // its month and 12 March the second. Z=5 gives -0500 for standard time, and daylight time is one
  // hour less, -0400.
  EXPECT_NE(text.find("BEGIN:VTIMEZONE\nTZID:Eastern\nBEGIN:STANDARD\nDTSTART:19501105T020000\n"
                      "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
                      "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
                      "DTSTART:19500312T020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
                      "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\nEND:VTIMEZONE\n"),
            std::string::npos)
      << text;
  // Daylight time in July: the local clock of the stored time.
  EXPECT_NE(text.find("DTSTART;TZID=\"Eastern\":20260701T"), std::string::npos) << text;
}

/* ---- Faults mended ---- */

TEST_F(ICSExport, TextValuesAreEscapedAndCannotStartAProperty) {
  set("Topic", "Line one\r\nEND:VEVENT\nBEGIN:VEVENT");
  set("Location", "Room 1; floor 2, \\east");
  // Commas play two parts here: inside a value they are escaped, between two values they stand
  // bare. Escaping the joined list instead would turn two categories into one.
  list("Categories", {"a,b", "c;d"});
  plainBody({"Body text"});
  const std::string text = scratch();
  // The CR LF pair becomes a single \n and the bare LF another one, so the whole topic stays on
  // the SUMMARY line.
  EXPECT_NE(text.find("\nSUMMARY:Line one\\nEND:VEVENT\\nBEGIN:VEVENT\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLOCATION:Room 1\\; floor 2\\, \\\\east\n"), std::string::npos);
  EXPECT_NE(text.find("\nCATEGORIES:a\\,b,c\\;d\n"), std::string::npos);
  // The topic also contains "BEGIN:VEVENT". Only the real one may stand on a line of its own.
  EXPECT_EQ(count(text, "\nBEGIN:VEVENT\n"), 1u);
}

// Turns UTF-8 literals into the character set that the note's items are stored in. 0xFFFF lets the
// call find the length by the NUL, and the result is taken by the returned count because nothing
// here relies on a terminator.
std::string lmbcs(LSXLsiSession* session, const std::string& utf8) {
  std::vector<char> out(utf8.size() * 2 + 16);
  const WORD n = ConvertToLMBCS(session, utf8.c_str(), 0xFFFF, out.data(), (WORD)out.size(), NLS_CS_UTF8);
  return std::string(out.data(), n);
}

/* The first n characters of UTF-8 text. */
std::string firstChars(const std::string& text, size_t n) {
  // Steps over one lead byte and then over the continuation bytes, whose top bits are 10. For "é€"
  // and n = 1 it stops at byte 2, since é takes two. If the text is shorter than n characters, all
  // of it comes back.
  size_t at = 0;
  for (size_t i = 0; i < n && at < text.size(); ++i) {
    ++at;
    while (at < text.size() && ((unsigned char)text[at] & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

/* Text of every script leaves in UTF-8, as the calendar declares, and a
 * reader reads back the note's text; the cuts of the summary (131
 * characters) and of the zone name fall between whole characters, and the
 * zone's TZID and every TZID= parameter are the same text. */
TEST_F(ICSExport, TextOfEveryScriptIsUtf8AndCutBetweenCharacters) {
  const std::string zoneName = "Центральноевропейское время (Берлин)";  // 36 characters, 67 bytes
  set("StartTimeZone", lmbcs(session.get(), "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZN=" + zoneName));
  time("StartDateTime", at(2026, 7, 14, 9, 30, -1));
  time("EndDateTime", at(2026, 7, 14, 10, 30, -1));
  std::string summary;
  for (int i = 0; i < 20; ++i) summary += "会议é€Ж";  // 140 characters
  set("Topic", lmbcs(session.get(), summary));
  set("Location", lmbcs(session.get(), "Café Central, Σύνταγμα, 東京"));
  list("Categories", {lmbcs(session.get(), "Réunion"), lmbcs(session.get(), "Совещание")});
  list("RequiredAttendees", {lmbcs(session.get(), "CN=Jörg Müller/O=Acme")});
  attach(lmbcs(session.get(), "Отчёт.txt").c_str(), "report");
  plainBody({"Body text"});
  const std::string text = toFile();
  // The first prefix finds the zone's definition, the second a date that refers to it. Each value
  // runs to the next quote or line end, and both must equal the full name, or the reader could not
  // match them.
  for (const std::string& name : {std::string("TZID:"), std::string("TZID=\"")}) {
    const size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string value = text.substr(at + name.size(), text.find_first_of("\"\n", at + name.size()) - at -
                                                                name.size());
    EXPECT_EQ(value, zoneName) << text;  // the limit counts 39 characters, not bytes
  }
  const std::string result = check(text);
  EXPECT_NE(result.find("summary '" + firstChars(summary, 131) + "'"), std::string::npos) << result;
  EXPECT_NE(result.find("location 'Café Central, Σύνταγμα, 東京'"), std::string::npos) << result;
  EXPECT_NE(result.find("categories ['Réunion', 'Совещание']"), std::string::npos) << result;
  EXPECT_NE(result.find("attendee 'Jörg Müller/Acme' REQ-PARTICIPANT"), std::string::npos) << result;
  EXPECT_NE(result.find("attach Отчёт.txt " + hex("report")), std::string::npos) << result;
}

/* Events in zones with last-Sunday rules and with half and quarter hours:
 * the instant a reader makes of the calendar (its own VTIMEZONE) equals
 * the stored one, and equals what the local time means in the real zone. */
TEST_F(ICSExport, EventsKeepTheirInstantInEveryZone) {
  const std::string python = pythonWithICalendar();
  // Everything below depends on the reader's own arithmetic, so without it the whole test is
  // skipped.
  if (python.empty()) GTEST_SKIP() << "no python3-icalendar";
  struct Zone {
    const char* setting;
    const char* iana;
    // Hours and minutes are packed in one number: minutes times 100 plus hours, negative east of
    // GMT. So -3005 is 5:30 east, -4505 is 5:45 east and 3003 is 3:30 west. The Z= values in the
    // settings give only the whole hours.
    int zone;           // TIME.zone of the stored time
    bool summer[4];     // daylight time on 15 January, 20 March, 15 July, 15 October 2026
  } zones[] = {
      {"Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZN=W. Europe Standard", "Europe/Berlin", -1, {false, false, true, true}},
      {"Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", "America/New_York", 5, {false, true, true, true}},
      {"Z=-10$DO=1$DL=10 1 1 4 1 1$ZN=AUS Eastern", "Australia/Sydney", -10, {true, true, false, true}},
      {"Z=-5$DO=0$ZN=India Standard", "Asia/Kolkata", -3005, {false, false, false, false}},
      {"Z=-5$DO=0$ZN=Nepal Standard", "Asia/Kathmandu", -4505, {false, false, false, false}},
      {"Z=3$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland", "America/St_Johns", 3003, {false, true, true, true}},
  };
  // 20 March tells the rules apart: New York has already changed to daylight time, Berlin has not,
  // and Sydney is still in its summer. A zone exported with another zone's rule would be an hour
  // off on that day.
  const int days[4][2] = {{1, 15}, {3, 20}, {7, 15}, {10, 15}};
  std::string command = python + " " + qxtest::quoted(std::string(QX_FIXTURES_DIR) + "/../support/ics_instants.py");
  std::vector<std::string> expected;
  // Numbers the files across both loops, so the 24 calendars of 6 zones and 4 days have different
  // names.
  int n = 0;
  for (const Zone& z : zones) {
    for (int d = 0; d < 4; ++d) {
      set("StartTimeZone", z.setting);
      TIME t{};
      t.year = 2026;
      t.month = days[d][0];
      t.day = days[d][1];
      t.hour = 10;
      t.minute = 15;
      t.zone = z.zone;
      // The daylight flag is given by the table and not worked out, so the stored instant does not
      // depend on the rules under test. 10:15 in Berlin is 09:15 UTC in January and 08:15 UTC in
      // July.
      t.dst = z.summer[d] ? 1 : 0;
      ASSERT_FALSE(TimeLocalToGM(&t));
      time("StartDateTime", t.GM);
      plainBody({"Body text"});
      const std::string file = path("zone" + std::to_string(n++) + ".ics");
      std::ofstream(file, std::ios::binary) << toFile();
      command += " " + qxtest::quoted(file + "=" + z.iana);
      // Only GM is filled in. The zone and the daylight flag stay 0, so the converted clock is
      // UTC.
      TIME u{};
      u.GM = t.GM;
      ASSERT_FALSE(TimeGMToLocalZone(&u));
      char utc[32];
      snprintf(utc, sizeof utc, "%04d%02d%02dT%02d%02d%02dZ", u.year, u.month, u.day, u.hour, u.minute, u.second);
      // The reader prints two instants for each file: one from the calendar's own zone block and
      // one from the real zone named after the "=". Both must be the stored one, which is why the
      // same text stands here twice.
      expected.push_back(file + "\t" + utc + "\t" + utc);
    }
  }
  // All files go to the reader in a single run, so Python and its library start only once.
  qxtest::Outcome r = qxtest::run(tempDir, command);
  EXPECT_EQ(r.code, 0) << r.err;
  for (const std::string& line : expected) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
}

TEST_F(ICSExport, AFullBufferEndsAtTheLastWholeLineWithAStatus) {
  // Forty attendee lines are far more than 600 bytes can hold, so the export has to stop in the
  // middle of the list.
  list("RequiredAttendees", std::vector<std::string>(40, "CN=Somebody Withalongname/OU=Department/O=Acme"));
  plainBody({"Body text"});
  rebind();
  // The export is told of 600 bytes. The 100 behind them keep the fill value and show any write
  // past the limit.
  std::vector<char> buffer(700, '\x55');
  int header = 1;
  EXPECT_EQ(ERR_TOO_BIG, ExportICS(item, buffer.data(), 600, nullptr, 1, "", &header, 0, nullptr, 1));
  const std::string text = buffer.data();
  // Less than 600 leaves room for the terminating NUL inside the caller's size.
  EXPECT_LT(text.size(), 600u);
  // The text ends in a complete line: an attendee that does not fit is left out whole. The closing
  // line is missing as well, so a cut calendar cannot pass for a finished one.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find("END:VCALENDAR"), std::string::npos);
  for (size_t i = 600; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\x55') << i;

  // The scratch text is bounded the same way.
  list("RequiredAttendees", std::vector<std::string>(700, "CN=Somebody Withalongname/OU=Department/O=Acme"));
  int flag = 1;
  rebind();
  // Called directly and not through scratch(), because the test needs the returned status.
  EXPECT_EQ(ERR_TOO_BIG, item->SaveAsICSInternal("", nullptr, "", 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                                                 nullptr, 0, nullptr, &flag, nullptr, 1));
  EXPECT_EQ(item->error, ENGERR_OPERATION);
  const std::string stopped(session->scratch_text, session->scratch_text_length);
  // The scratch text ends its lines with a bare LF, so one character is compared here and not two.
  EXPECT_EQ(stopped.substr(stopped.size() - 1), "\n");
  EXPECT_EQ(stopped.find("END:VCALENDAR"), std::string::npos);

  // In a file the same note is written whole.
  const std::string whole = toFile();
  EXPECT_EQ(count(whole, "ATTENDEE;ROLE=REQ-PARTICIPANT"), 700u);
  EXPECT_NE(whole.find("END:VCALENDAR\n"), std::string::npos);
}

TEST_F(ICSExport, ACallersPropertyTextIsNeverWritten) {
  plainBody({"Body text"});
  const std::string given = "AttachmentLinks=No";
  // Exactly the text and its NUL: a write past it is caught by the
  // sanitizers, a change in place by the comparison.
  std::unique_ptr<char[]> properties(new char[given.size() + 1]);
  // The copy includes the NUL, so the array is filled to its last byte and no spare room hides a
  // write.
  memcpy(properties.get(), given.c_str(), given.size() + 1);
  rebind();
  int header = 1;
  FILE* file = tmpfile();
  EXPECT_EQ(NOERROR, ExportICS(item, nullptr, 0, file, 1, properties.get(), &header, 0, nullptr, 1));
  fclose(file);
  // Reading up to the first NUL also shows a separator that was overwritten with one: the text
  // would come back shorter.
  EXPECT_EQ(std::string(properties.get()), given);
}

TEST_F(ICSExport, WorkedAroundLookupsAreNoFailureAndAFailedWriteIs) {
  // The second person is not expected in the directory. The lookup then fails, and the name itself
  // stands in for the address after "mailto:".
  list("RequiredAttendees", {"CN=Bob/O=Acme", "CN=Nobody Known/O=Acme"});
  plainBody({"Body text"});
  // Starts as a failure value, so NOERROR below must come from the export.
  STATUS st = 1;
  const std::string text = toFile(&st);
  EXPECT_EQ(st, NOERROR);
  // Folded before the colon: the name and ":mailto" fill the line.
  EXPECT_NE(text.find("\"Nobody Known/Acme\":mailto\n :Nobody Known/Acme\n"), std::string::npos) << text;

  // This Linux device opens normally and refuses what is written to it as being out of space.
  // Since stdio buffers, the error may appear only at the flush, so the export has to notice it
  // before it returns.
  FILE* full = fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  int header = 1;
  rebind();
  EXPECT_EQ(ERR_IO, item->GenerateICSForRTItem("HTML", "", 0, nullptr, 0, nullptr, nullptr, full, &header, nullptr, 1));
  EXPECT_EQ(item->error, ENGERR_OPERATION);
  fclose(full);
}

TEST_F(ICSExport, NoFileAndNoItemNameGive546) {
  // An item made with nothing but the session: no note, no body and no name to write to. The call
  // must fail before any output, which the untouched header flag confirms.
  OmbryRTItem bare(session.get());
  int header = 1;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, bare.SaveAsICSInternal(nullptr, nullptr, "", 0, nullptr, 0, 0, 0, nullptr, nullptr,
                                                       nullptr, nullptr, 0, nullptr, &header, nullptr, 1));
  EXPECT_EQ(bare.error, ENGERR_OPERATION);
  EXPECT_EQ(header, 1);
}

TEST(ICSIcons, FourGifsOf12By14) {
  for (int i = 0; i < 4; ++i) {
    const std::string text = ICSLinkIconBase64(i);
    std::vector<char> bytes(text.size());
    bytes.resize(B64ToBinaryL(text.data(), bytes.data(), (unsigned)text.size()));
    // Fatal, because the size bytes up to index 9 are read next.
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(std::string(bytes.data(), 6), "GIF89a");
    // GIF stores its sizes low byte first, so 12 is the byte 12 followed by 0. The casts keep a
    // byte above 127 from becoming negative before the two are joined.
    EXPECT_EQ((unsigned char)bytes[6] | (unsigned char)bytes[7] << 8, 12);
    EXPECT_EQ((unsigned char)bytes[8] | (unsigned char)bytes[9] << 8, 14);
    EXPECT_EQ(bytes.back(), ';');
  }
  EXPECT_STREQ(ICSLinkIconFileName(1), "textlink.gif");
  // Valid indexes are 0 to 3. The next one gives a null pointer, not an empty string.
  EXPECT_EQ(ICSLinkIconBase64(4), nullptr);
}

/* ---- The MIME writer's calendar part ---- */

TEST_F(ICSExport, TheMessageOfAnAppointmentCarriesItsCalendar) {
  set("Subject", "Planning");
  // Zone 0 and no zone setting keep the zone handling out of this test, which is about how the
  // calendar is carried. The same message is then produced for all three targets of the MIME
  // writer.
  time("StartDateTime", at(2026, 12, 14, 9, 30, 0));
  plainBody({"Let us plan."});
  const std::string file = path("meeting.eml");
  ASSERT_EQ(NOERROR, item->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
  const std::string text = qxwriter::readText(file);
  EXPECT_NE(text.find("Content-Type: text/calendar; method=\"REQUEST\""), std::string::npos) << text;
  EXPECT_NE(text.find("BEGIN:VCALENDAR\nX-VOVAR-CHARSET:UTF-8\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SUMMARY:Planning\n"), std::string::npos);
  const std::string checker = std::string(QX_FIXTURES_DIR) + "/../support/check_message.py";
  // An outside parser reads the message as a whole, so the calendar part must also fit the
  // structure around it.
  EXPECT_EQ(0, system(("python3 '" + checker + "' '" + file + "' >/dev/null 2>&1").c_str())) << text;

  // Buffer output through a small buffer: the calendar comes in pieces.
  rebind();
  // The callback collects into storage shared by all tests, so pieces of an earlier run are
  // dropped first.
  qxwriter::Collected::clear();
  // The 16 bytes after the announced 1024 keep their '#' and show whether a piece was written past
  // the end.
  std::vector<char> buffer(1024 + 16, '#');
  DWORD length = 1024;
  ASSERT_EQ(NOERROR, item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                                                 qxwriter::Collected::callback, nullptr, nullptr, nullptr));
  for (size_t i = 1024; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]) << i;
  // The length goes in as the capacity and comes back as the size of the last piece. That piece
  // stays in the buffer and is not passed to the callback, so it is added here.
  const std::string pieces = qxwriter::Collected::text() + std::string(buffer.data(), length);
  EXPECT_NE(pieces.find("method=\"REQUEST\"; charset=\"utf-8\"\r\n\r\nBEGIN:VCALENDAR\r\n"), std::string::npos)
      << pieces;
  EXPECT_NE(pieces.find("\r\nEND:VCALENDAR\r\n"), std::string::npos);

  // Note output: the part holds the calendar with CR LF line ends.
  rebind();
  // The message replaces the note's own body, so the part is then read back from Body.
  ASSERT_EQ(NOERROR, item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
  bool found = false;
  for (const qxwriter::StoredPart& p : qxwriter::storedParts(note, "Body")) {
    if (p.headers.find("text/calendar") == std::string::npos) continue;
    found = true;
    EXPECT_NE(p.body.find("\r\nBEGIN:VEVENT\r\n"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("END:VCALENDAR\r\n"), std::string::npos);
  }
  // The loop passes over parts of other types, so without this a message with no calendar at all
  // would also succeed.
  EXPECT_TRUE(found);
}

}  // namespace

}  // namespace mime_ics_export_test
