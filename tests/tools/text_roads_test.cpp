/*
 * Every text field on every road: one canary (tests/support/text_canary.h)
 * behind a tag of its own in each text-bearing field of a memo's and a
 * meeting's records and items, carried through each road of the tools
 * (qxconvert, the router with the hook library, the task's export) and
 * read back by a reader of the output's kind
 * (tests/support/check_text_roads.py).
 *
 * The fields are not picked by hand: the record types come from the
 * renderer's sources and the item names from the sources of the writers
 * that read them, and a type or item that the tables below do not name
 * fails the test. A field's cell on a road says what the reader must find:
 * the canary whole, the canary cut at a limit (the longest prefix of whole
 * characters that fits, no shorter), or nothing, with the reason.
 *
 * Cells that a fault still open breaks are listed in kKnownOpen: they are
 * printed, not required; one that holds again fails the test until its
 * entry goes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unicode/ucnv.h>

#include "cdkit/cdkit.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/test_env.h"
#include "support/text_canary.h"
#include "support/text_in_charset.h"

namespace tools_text_roads_test {

namespace {

namespace fs = std::filesystem;

using qxtest::CanaryTag;
using qxtest::Outcome;
using qxtest::PlatformLmbcs;
using qxtest::TaggedCanary;

/* ---- what a road does with a field ---- */

enum class Carry {
  Whole,     // the canary whole
  CutBytes,  // the longest prefix whose stored form fits in limit bytes
  CutChars,  // the first limit characters
  FileName,  // the first limit characters as a file name: each one not a
             // letter, digit, blank or '-' as '_', no blanks at the end
  Absent,    // not written by this road (because says why)
};

struct Cell {
  Carry carry = Carry::Whole;
  size_t limit = 0;
  const char* because = "";
};

/* ---- the fields ---- */

/* The address of the directory's person (field 65), and the bytes of its
 * common name (a longer name is not found by the directory's look-up). */
constexpr const char* kPersonAddress = "person65@example.org";
constexpr size_t kPersonNameRoom = 100;

/* The bytes of a cell background's name: written to disk, its path must fit
 * the renderer's path room below the test's folders. */
constexpr size_t kImageNameRoom = 60;

/* A text-bearing field: its tag number, what it is, the record type or the
 * item that holds it, and the room its stored form has (0: no limit of its
 * own; the canary fed to it is cut to fit, by whole characters). */
struct Field {
  int tag;
  const char* what;
  WORD record;       // 0: an item
  const char* item;  // the item ("" for a record of the Body)
  size_t room = 0;
  bool nulEnded = false;  // stored with a terminating zero: no zero trail byte
  bool noBlanks = false;  // a name without blanks: they are '_' in the canary fed
  unsigned char endsAt = 0;  // fed up to the canary's character of this trail byte (0: whole)
  bool windows1252 = false;  // only the canary's characters that windows-1252 holds
  const char* also = nullptr;  // text the road writes only when it read the field (ASCII)
};

const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      {1, "text run", SIG_CDTEXT, ""},
      {2, "text run of the other signature", SIG_CDTEXT_FFE4, ""},
      {3, "section title", SIG_CDBAR, "", 0, true},
      {4, "button label", SIG_CDBUTTON, ""},
      {5, "field name", SIG_CDFIELD, ""},
      {6, "field hint", SIG_CDFIELDHINT, ""},
      {7, "keyword choice", SIG_CDKEYWORD, ""},
      {8, "attachment name of a file hotspot", SIG_CDHOTSPOTBEGIN, "", 0, true},
      {9, "URL link text and address", SIG_CDV4HOTSPOTBEGIN, "", 0, true},
      {10, "image alt text", SIG_CDALTTEXT, ""},
      {11, "anchor name", SIG_CDANCHOR, ""},
      {12, "image map name", SIG_CDMAPELEMENT, ""},
      {13, "map area alt text", SIG_CDAREAELEMENT, ""},
      {14, "map area target", SIG_CDTARGET, "", 0, false, true},
      {15, "element title", SIG_CDIDNAME, ""},
      {16, "table row label", SIG_CDTABLELABEL, "", CDTABLELABEL_LABEL_SIZE - 1, true},
      {17, "pass-through HTML text", SIG_CDHTMLBEGIN, ""},
      {18, "image caption", SIG_CDCAPTION, ""},
      {19, "cell title", SIG_CDTABLECELL_IDNAME, ""},
      {20, "font face name", 0, "$Fonts", 31, true},
      {21, "subject", 0, "Subject"},
      {22, "sender's name", 0, "From"},
      {23, "recipient's name", 0, "SendTo"},
      {24, "copy recipient's name", 0, "CopyTo"},
      {25, "blind copy recipient's name", 0, "BlindCopyTo"},
      {26, "internet sender's name", 0, "INetFrom"},
      {27, "value of the field", 0, "FieldValue"},
      {28, "meeting location", 0, "Location"},
      {29, "chair", 0, "Chair"},
      {30, "required attendee", 0, "RequiredAttendees"},
      {31, "optional attendee", 0, "OptionalAttendees"},
      {32, "attendee for information", 0, "FYIAttendees"},
      {33, "category", 0, "Categories"},
      {34, "time-zone name", 0, "StartTimeZone"},
      {36, "image's own name", SIG_CDIDNAME, "", 0, true},
      {37, "name of an item", 0, "(an item's name)", 0, true, true},
      {38, "principal's name", 0, "Principal"},
      {39, "internet principal's name", 0, "$INETPrincipal"},
      {40, "internet recipient", 0, "INetSendTo"},
      {41, "internet copy recipient", 0, "INetCopyTo"},
      {42, "internet blind copy recipient", 0, "INetBlindCopyTo"},
      {43, "calendar summary", 0, "Topic"},
      {44, "doclink comment", SIG_CDLINKEXPORT2, "", 0, true},
      {45, "doclink anchor", SIG_CDLINKEXPORT2, "", 0, true},
      {46, "doclink server hint", SIG_CDLINKEXPORT2, "", 0, true, true},
      {47, "comment of a doclink by the link table", SIG_CDLINK2, "", 0, true},
      {48, "address of a link resource", SIG_CDRESOURCE, "", 0, true},
      {49, "address of a stored image link", SIG_CDSTORAGELINK, "", 0, true},
      {50, "comment of a resource doclink", SIG_CDRESOURCE_FF71, "", 0, true},
      {51, "value of a keyword choice that has a label", SIG_CDKEYWORD, ""},
      // Cell backgrounds: image resources named by the canary.
      {66, "name of a cell's background image", SIG_CDRESOURCE_FF78, "", kImageNameRoom, true, true},
      {67, "name of a cell's background image, the other signature", SIG_CDRESOURCE_FF5A, "", kImageNameRoom, true,
       true},
      // A named style "p.<class>": the class is the canary's characters of
      // windows-1252, without blanks, in the 36-byte name field.
      {68, "class of a named style", SIG_CDSTYLENAME, "", 24, true, true, 0, true},
      // Fed by the edit roads (on notes of their own), not by the memo.
      {52, "text put at a run found by its end without regard to case", 0, "(a match text)", 0, true},
      {53, "text put at a run found whole without regard to case", 0, "(a match text)", 0, true},
      {54, "attachment name taken from a file's path", 0, "(a file's path)", 0, true},
      {55, "text file in UTF-8", 0, "(a text file)", 0, true},
      {56, "text file in UTF-16 with a byte-order mark", 0, "(a text file)", 0, true},
      {57, "text file in windows-1252", 0, "(a text file)", 0, true, false, 0, true},
      {58, "text file's line under LineLength=", 0, "(a text file)", 0, true},
      {59, "text before a pass-through marker", 0, "(pass-through markers)", 0, true, false, '{'},
      {60, "text inside pass-through markers", 0, "(pass-through markers)", 0, true, false, '}'},
      {61, "plain-text alternative", 0, "PlainBody"},
      {62, "page's file name", 0, "(the page's file name)", 0, true},
      {63, "text of a wiki link to a web search or help", 0, "(a wiki link's text)"},
      // A person of the directory, named as a recipient by the canary: its
      // address is written only when the look-up finds the person.
      {65, "full name of a person in the directory", 0, "FullName", kPersonNameRoom, true, false, 0, false,
       kPersonAddress},
  };
  return all;
}

/* The room of a section title the import stores (bytes, with the
 * terminating zero's left out). */
constexpr size_t SECTION_TITLE_ROOM = 99;

/* The notes that carry the fields: a memo, and a meeting whose calendar
 * items take the memo header's place. The internet items name sender and
 * recipients only where the note names none otherwise, so the meeting,
 * which has no memo header, carries them. */
enum class NoteKind {
  Memo,
  Meeting,
  Edit,      // a short memo the edit roads change through the chunk API
  Passthru,  // a memo whose Body text holds HTML with pass-through markers
  Person,    // a meeting whose invitee is a person of the directory, by name
  Wiki,      // a memo whose Body holds wiki links
};

bool carries(NoteKind note, int tag) {
  if (note == NoteKind::Edit) return tag >= 52 && tag <= 58;
  if (note == NoteKind::Passthru) return tag == 59 || tag == 60;
  if (note == NoteKind::Person) return tag == 65;
  if (note == NoteKind::Wiki) return tag == 63;
  if (tag == 61 || tag == 62) return note == NoteKind::Memo;
  if (tag >= 52 && (tag < 66 || tag > 68)) return false;
  if (tag <= 21 || tag == 36 || (tag >= 44 && tag <= 51) || (tag >= 66 && tag <= 68))
    return true;  // the body, its fonts and the subject
  if (tag == 37 || tag == 38) return note == NoteKind::Memo;
  if (tag >= 39 && tag <= 43) return note == NoteKind::Meeting;
  return note == NoteKind::Memo ? tag <= 27 : tag >= 28;
}

/* Record types the renderer reads that hold no text of their own (or whose
 * text another row feeds), with the reason. */
const std::map<std::string, const char*>& recordsWithoutText() {
  static const std::map<std::string, const char*> m = {
      {"SIG_CDBACKGROUNDCOLOR", "a colour"},
      {"SIG_CDBEGIN", "brackets a construct"},
      {"SIG_CDEND", "brackets a construct"},
      {"SIG_CDBITMAPHEADER", "image data"},
      {"SIG_CDBITMAPSEGMENT", "image data"},
      {"SIG_CDIMAGEHEADER", "image data"},
      {"SIG_CDIMAGESEGMENT", "image data"},
      {"SIG_CDCOLORTABLE", "image data"},
      {"SIG_CDPATTERNTABLE", "image data"},
      {"SIG_CDGRAPHIC", "image geometry; its texts are the alt, caption and name rows"},
      {"SIG_CDBORDERINFO", "border widths"},
      {"SIG_CDBOXSIZE", "sizes"},
      {"SIG_CDCELLBACKGROUNDDATA", "a repeat mode"},
      {"SIG_CDCOLOR", "a colour"},
      {"SIG_CDDATAFLAGS", "flags"},
      {"SIG_CDFLOAT", "a float side"},
      {"SIG_CDHORIZONTALRULE", "a rule's geometry"},
      {"SIG_CDHOTSPOTEND", "ends a hotspot"},
      {"SIG_CDV4HOTSPOTEND", "ends a hotspot"},
      {"SIG_CDV5HOTSPOTEND", "ends a hotspot"},
      {"SIG_CDHTMLEND", "ends pass-through HTML (its text is row 17's)"},
      {"SIG_CDLARGEPARAGRAPH", "flags"},
      {"SIG_CDLAYER", "positioning"},
      {"SIG_CDLAYOUT", "a layout region's geometry"},
      {"SIG_CDLAYOUTEND", "ends a layout region"},
      {"SIG_CDLAYOUTFIELD", "a box's geometry"},
      {"SIG_CDLAYOUTTEXT", "a box's geometry"},
      {"SIG_CDNESTEDTABLEBEGIN", "table geometry"},
      {"SIG_CDNESTEDTABLECELL", "table geometry"},
      {"SIG_CDNESTEDTABLEEND", "table geometry"},
      {"SIG_CDTABLEBEGIN", "table geometry"},
      {"SIG_CDTABLECELL", "table geometry"},
      {"SIG_CDTABLEEND", "table geometry"},
      {"SIG_CDTABLECELL_COLOR", "a colour"},
      {"SIG_CDTABLECELL_DATAFLAGS", "flags"},
      {"SIG_CDTABLEDATAEXTENSION", "a tab font and colour"},
      {"SIG_CDPABDEFINITION", "paragraph geometry"},
      {"SIG_CDPABREFERENCE", "a paragraph id"},
      {"SIG_CDPARAGRAPH", "a paragraph break"},
      {"SIG_CDPABFORMULAREF", "a compiled formula"},
      {"SIG_CDPABHIDE", "a compiled formula"},
      {"SIG_CDPLACEHOLDER", "sizes and colours"},
      {"SIG_CDPOSITIONING", "positioning"},
      {"SIG_CDTEXTEFFECT", "an effect id"},
      {"SIG_CDVERTICALALIGN", "an alignment"},
      {"SIG_CDEMBEDDEDCTL", "a control's kind and flags; its text is the field's"},
      {"SIG_CDEMBEDDEDVIEW", "flags"},
      {"SIG_CDEVENT", "the renderer reads an event's language only, never its script"},
      {"SIG_CDPRETABLEBEGIN", "the renderer reads a table's geometry and colours, never its name"},
      {"SIG_CDV5HOTSPOTBEGIN", "opens a resource link; its texts are the resource's and the runs'"},
  };
  return m;
}

/* Text-bearing record types the renderer reads that this test does not yet
 * feed: printed, so the gap stays in sight. */
const std::map<std::string, const char*>& recordsNotYetFed() {
  static const std::map<std::string, const char*> m = {
  };
  return m;
}

/* Items the writers read that hold no text a reader sees, with the reason. */
const std::map<std::string, const char*>& itemsWithoutText() {
  static const std::map<std::string, const char*> m = {
      {"$DelayedImagesOK", "a flag"},
      {"$MIMETrack", "a trace the message does not carry"},
      {"$MessageID", "an ASCII message id"},
      {"$Users", "names the writers only compare"},
      {"DeliveredDate", "a time"},
      {"Importance", "a number"},
      {"InternetAddress", "an address of the directory"},
      {"MIME_Version", "a version token"},
      {"Owner", "names the writers only compare"},
      {"Precedence", "a token"},
      {"Received", "trace headers copied as they are"},
      {"Received_SPF", "trace headers copied as they are"},
      {"X_MSMail_Priority", "a token"},
      {"X_Priority", "a number"},
      {"Logo", "an image name"},
      {"$CSVersion", "a version number"},
      {"$Created", "a time"},
      {"$FromPreferredLanguage", "a language tag"},
      {"$ICAL_UID", "an ASCII calendar id"},
      {"BookFreeTime", "a flag"},
      {"DueDateTime", "a time"},
      {"EndDateTime", "a time"},
      {"OrgConfidential", "a flag"},
      {"PostedDate", "a time"},
      {"SequenceNum", "a number"},
      {"StartDateTime", "a time"},
  };
  return m;
}

/* Text-bearing items the writers read that this test does not yet feed. */
const std::map<std::string, const char*>& itemsNotYetFed() {
  static const std::map<std::string, const char*> m = {
  };
  return m;
}

/* The sources whose item reads make the item rows. */
const std::vector<std::string>& itemReaders() {
  static const std::vector<std::string> files = {"engine/mime/mime_headers.cpp", "engine/mime/memo_header.cpp",
                                                  "engine/mime/ics_export.cpp", "engine/mime/ics_timezones.cpp"};
  return files;
}

/* ---- the roads ---- */

struct Road {
  std::string name;
  std::vector<std::string> command;  // qxconvert's arguments: DB, NOTE, OUT and =FILES filled in
  std::string output;                // the output's file name ("" standard output)
  std::string reader;                // the checker's KIND
  NoteKind note = NoteKind::Memo;    // the note the road takes
  std::string listing = {};          // a folder whose file names are read too ("" none)
  std::vector<int> listed = {};      // the fields whose canary names a file there
};

const std::vector<Road>& roads() {
  static const std::vector<Road> all = {
      {"html", {"html", "DB", "NOTE"}, "", "html"},
      {"html-utf8", {"html", "DB", "NOTE", "Body", "Charset=UTF-8"}, "", "html"},
      {"html-1251", {"html", "DB", "NOTE", "Body", "Charset=windows-1251"}, "", "html"},
      {"html-sjis", {"html", "DB", "NOTE", "Body", "Charset=Shift_JIS"}, "", "html"},
      // Named styles written as the elements and classes they name.
      {"html-styles", {"html", "DB", "NOTE", "Body", "Charset=UTF-8 RestoreCSSRefs=Yes"}, "", "html"},
      {"mime", {"mime", "DB", "NOTE"}, "", "mail"},
      {"mime-utf8", {"mime", "DB", "NOTE", "Charset=UTF-8"}, "", "mail"},
      {"mime-qp", {"mime", "DB", "NOTE", "Charset=UTF-8 ContentTransferEncoding=quoted-printable QuotedPrintable=Yes"}, "", "mail"},
      {"mime-base64", {"mime", "DB", "NOTE", "ContentTransferEncoding=base64"}, "", "mail"},
      {"mime-1251", {"mime", "DB", "NOTE", "Charset=windows-1251"}, "", "mail"},
      {"mime-sjis", {"mime", "DB", "NOTE", "Charset=Shift_JIS"}, "", "mail"},
      // A plain-text part made of the item the options name.
      {"mime-alt", {"mime", "DB", "NOTE", "AltMimeField=PlainBody"}, "", "mail"},
      {"mime-alt-1251", {"mime", "DB", "NOTE", "AltMimeField=PlainBody Charset=windows-1251"}, "", "mail"},
      {"exporthtml", {"exporthtml", "DB", "NOTE", "OUT"}, "page.html", "page"},
      {"exporthtml-1251", {"exporthtml", "DB", "NOTE", "OUT", "Charset=windows-1251"}, "page.html", "page"},
      // A page named by the canary (NAMED) in the folder the command runs
      // in: its images go into a folder named after it, which it must name.
      {"exporthtml-named", {"exporthtml", "DB", "NOTE", "OUT"}, "NAMED.html", "page", NoteKind::Memo, ".", {62}},
      // Attachments and images written to disk under their own names.
      {"exporthtml-disk",
       {"exporthtml", "DB", "NOTE", "OUT", "AttachmentHandling=DISK AttachmentDirectory=FILES"},
       "page.html", "page", NoteKind::Memo, "files", {8}},
      {"exporthtml-images",
       {"exporthtml", "DB", "NOTE", "OUT",
        "ImageHandling=DISK ImageUseName=Yes ImageDirectory=FILES ImageURLDirectory=files"},
       "page.html", "page", NoteKind::Memo, "files", {36}},
      // The same, with the names of the files written beside the page:
      // the cell background images under their own names.
      {"exporthtml-cellimages", {"exporthtml", "DB", "NOTE", "OUT"}, "page.html", "page", NoteKind::Memo, ".",
       {66, 67}},
      {"epub", {"epub", "DB", "NOTE", "OUT"}, "book.epub", "zip"},
      // Charset=UTF-8 names the book's page set; the titles and contents
      // are UTF-8 whatever it says.
      {"epub-utf8", {"epub", "DB", "NOTE", "OUT", "Charset=UTF-8"}, "book.epub", "zip"},
      {"collect-json", {"collect", "DB", "json", "OUT"}, "docs.json", "json", NoteKind::Memo, "docs_files", {8}},
      {"collect-csv", {"collect", "DB", "csv", "OUT", "FieldTitles=Yes"}, "docs.csv", "csv"},
      {"collect-csv-utf8", {"collect", "DB", "csv", "OUT", "FieldTitles=Yes Charset=UTF-8"}, "docs.csv", "csv"},
      {"collect-html", {"collect", "DB", "html", "OUT", "Capsule=1"}, "docs.html", "page"},
      {"collect-xhtml", {"collect", "DB", "xhtml", "OUT", "Capsule=1"}, "docs.xhtml", "page"},
      {"collect-epub", {"collect", "DB", "epub", "OUT"}, "docs.epub", "zip", NoteKind::Memo, "docs.epub", {8}},
      {"collect-epub-utf8", {"collect", "DB", "epub", "OUT", "Charset=UTF-8"}, "docs.epub", "zip"},
      {"collect-mht", {"collect", "DB", "mht", "OUT"}, "docs.mht", "mail"},
      {"collect-eml", {"collect", "DB", "eml", "OUT"}, "docs.eml", "mail"},
      // The router: the hook library converts the memo of the mail box on
      // its update, and the router delivers the message it made.
      {"router", {"router"}, "out", "mails"},
      // The same memo held on its update, released and converted by the
      // task's monitor, and delivered by the router.
      {"router-held", {"router", "--held"}, "out", "mails"},
      // The MIME message read back as a mailbox into a MIME note, and that
      // note exported as a page.
      {"mailbox-read", {"mailbox-read"}, "page.html", "page"},
      // A message in UTF-8 read back so, and its page written under a name
      // of the canary (NAMED): its images go into a folder named after it,
      // which the page must name.
      {"mailbox-read-named", {"mailbox-read", "Charset=UTF-8"}, "NAMED.html", "page", NoteKind::Memo, ".", {62}},
      // The MIME message read back as a mailbox, its MIME Body turned into
      // rich text, and the note converted to MIME again.
      {"richtext", {"richtext"}, "", "mail"},
      // The page of the html road (in UTF-8, and as the default writes it)
      // imported into an empty note by path and in memory, and rendered.
      {"import", {"import"}, "page.html", "html"},
      {"import-default", {"import", "--default"}, "page.html", "html"},
      {"import-inline", {"import", "--inline"}, "page.html", "html"},
      // Wiki links to a web search and to help, made by the chunk's wiki
      // matching in this process, and the note rendered.
      {"wiki", {"wiki"}, "page.html", "html", NoteKind::Wiki},
      // The meeting as an iCalendar object, and as a meeting mail.
      {"ics", {"ics", "DB", "NOTE"}, "", "ics", NoteKind::Meeting},
      // The same meeting without its Topic: the subject names the event.
      {"ics-subject", {"ics", "DB", "NOTE", "--no-topic"}, "", "ics", NoteKind::Meeting},
      {"mime-meeting", {"mime", "DB", "NOTE"}, "", "mail", NoteKind::Meeting},
      // The task's batch export in each format (-export FORMAT): every
      // file it writes into the folder.
      {"export-mbox", {"export", "mbox"}, "export", "mbox"},
      {"export-eml", {"export", "eml"}, "export", "mail"},
      // The message in a journal envelope: the rendering goes as an
      // attachment named after the subject.
      {"export-eml-envelope", {"export", "eml", "QUILJournalingWithEnvelope=3"}, "export", "mail"},
      {"export-mht", {"export", "mht"}, "export", "mail"},
      {"export-htm", {"export", "htm"}, "export", "page"},
      {"export-ics", {"export", "ics"}, "export", "ics", NoteKind::Meeting},
      // A short memo changed through the chunk API in this process, then
      // converted by qxconvert (the rest of the command): text put at runs
      // found by a match without regard to case; a file attached by its
      // path; text files imported in three sets and under LineLength=.
      {"edit-match", {"edit", "match", "html", "DB", "NOTE", "Body", "Charset=UTF-8"}, "", "html", NoteKind::Edit},
      {"edit-attach", {"edit", "attach", "mime", "DB", "NOTE"}, "", "mail", NoteKind::Edit},
      {"edit-textfile", {"edit", "textfile", "html", "DB", "NOTE", "Body", "Charset=UTF-8"}, "", "html",
       NoteKind::Edit},
      // A meeting inviting a person of the directory by name, as a calendar
      // object: the writer looks the person up for the address.
      {"ics-person", {"ics", "DB", "NOTE"}, "", "ics", NoteKind::Person},
      // HTML held as the text of an item, imported into the Body with its
      // pass-through stretches marked by "{{" and "}}".
      {"edit-passthru", {"edit", "passthru", "html", "DB", "NOTE", "Body", "Charset=UTF-8"}, "", "html",
       NoteKind::Passthru},
  };
  return all;
}

/* The LineLength= of the text file that field 58 fills. */
constexpr size_t kTextFileLineLength = 40;

/* What a road does with a field beyond carrying it whole. A road name that
 * ends with '*' covers every road that begins so. */
struct Exception {
  int tag;
  const char* road;
  Cell cell;
};

const std::vector<Exception>& exceptions() {
  static const char* const kHeader = "a page carries the body, not the memo's header items";
  static const char* const kEmptyField = "a field of the body renders as an empty form input, not the note's item";
  static const char* const kNoTextFields = "books and collection pages leave the body's text fields out";
  static const char* const kTitleOnly = "a book or collection page names a document by its subject only";
  static const char* const kNoImportedFields = "the import makes no field of a form input";
  static const char* const kNoImportedMap = "the import keeps no image map";
  static const char* const kBookImage = "a book names an image by its entry, and its page gives it no name";
  static const char* const kMailLink =
      "the mail layer rewrites a doclink as a notes:// link naming server, database, view and note only";
  static const char* const kImportedDoclink =
      "the page's doclink holds only the platform's link icon, which the import leaves out, and its address names "
      "no database the import knows: the link is not kept";
  static const char* const kCollectionLink = "a book or collection links a document by its place in the output";
  static const char* const kChoiceLabel = "a book shows a keyword choice by its label, without the input holding its value";
  static const char* const kTopic = "the note's Topic names the event in the calendar object";
  static const char* const kOtherEdit = "another edit road feeds it";
  static const char* const kMailOnly = "a calendar object names its organizer by the chair and its attendees by their lists";
  static const std::vector<Exception> all = {
      {21, "export-eml-envelope", {Carry::FileName, 39, "a journal envelope names its attachment by the subject"}},
      {61, "mime-alt*", {}},
      {61, "*", {Carry::Absent, 0, "only a road whose AltMimeField= names the item writes it"}},
      {62, "mailbox-read-named", {}},
      {62, "exporthtml-named", {}},
      {62, "*", {Carry::Absent, 0, "only the road that names its page so writes the name"}},
      // Only the collection's JSON and CSV name the items of a note.
      {37, "collect-json", {}},
      {37, "collect-csv*", {}},
      {37, "*", {Carry::Absent, 0, "only the collection's JSON and CSV name a note's items"}},
      // The principal names the sender of mail; pages show the memo
      // header's From, or none.
      {38, "mime*", {}},
      {38, "export-mbox", {}},
      {38, "export-eml*", {}},
      {38, "export-mht", {}},
      {38, "collect-json", {}},
      {38, "collect-csv*", {}},
      {38, "collect-mht", {}},
      {38, "collect-eml", {}},
      {38, "richtext", {}},
      {38, "*", {Carry::Absent, 0, "pages and the routed message name the sender by From, or not at all"}},
      {36, "epub*", {Carry::Absent, 0, kBookImage}},
      {36, "collect-epub*", {Carry::Absent, 0, kBookImage}},
      {36, "import*", {Carry::Absent, 0, "the import keeps no image's name"}},
      {36, "richtext", {Carry::Absent, 0, "the import keeps no image's name"}},
      {18, "*", {Carry::Absent, 0, "the renderer keeps an image's caption record but writes no text of it"}},
      {27, "html*", {Carry::Absent, 0, "a field of the body renders as an empty form input, not the note's item"}},
      {27, "mime*", {Carry::Absent, 0, "a field of the body renders as an empty form input, not the note's item"}},
      {14, "*", {Carry::Absent, 0, "a page whose links stand alone keeps only the _blank, _top, _self and _parent targets"}},
      {21, "html*", {Carry::Absent, 0, kHeader}},
      {22, "html*", {Carry::Absent, 0, kHeader}},
      {23, "html*", {Carry::Absent, 0, kHeader}},
      {24, "html*", {Carry::Absent, 0, kHeader}},
      {25, "html*", {Carry::Absent, 0, kHeader}},
      {26, "html*", {Carry::Absent, 0, kHeader}},
      {22, "mime*", {Carry::Absent, 0, "the principal or INetFrom names the sender when there is one"}},
      {21, "exporthtml*", {Carry::Absent, 0, kHeader}},
      {22, "exporthtml*", {Carry::Absent, 0, kHeader}},
      {23, "exporthtml*", {Carry::Absent, 0, kHeader}},
      {24, "exporthtml*", {Carry::Absent, 0, kHeader}},
      {25, "exporthtml*", {Carry::Absent, 0, kHeader}},
      {26, "exporthtml*", {Carry::Absent, 0, kHeader}},
      {27, "exporthtml*", {Carry::Absent, 0, kHeader}},
      {21, "epub*", {Carry::CutChars, 59, "a one-chapter book's title shows 59 characters"}},
      {21, "collect-epub*", {Carry::CutChars, 62, "a collection's titles show 62 characters"}},
      {21, "collect-html", {Carry::CutChars, 62, "a collection's titles show 62 characters"}},
      {21, "collect-xhtml", {Carry::CutChars, 62, "a collection's titles show 62 characters"}},
      {27, "epub*", {Carry::Absent, 0, kEmptyField}},
      {27, "collect-html", {Carry::Absent, 0, kEmptyField}},
      {27, "collect-xhtml", {Carry::Absent, 0, kEmptyField}},
      {27, "collect-epub*", {Carry::Absent, 0, kEmptyField}},
      {27, "collect-mht", {Carry::Absent, 0, kEmptyField}},
      {27, "collect-eml", {Carry::Absent, 0, kEmptyField}},
      {5, "epub*", {Carry::Absent, 0, kNoTextFields}},
      {6, "epub*", {Carry::Absent, 0, kNoTextFields}},
      {22, "epub*", {Carry::Absent, 0, kTitleOnly}},
      {23, "epub*", {Carry::Absent, 0, kTitleOnly}},
      {24, "epub*", {Carry::Absent, 0, kTitleOnly}},
      {25, "epub*", {Carry::Absent, 0, kTitleOnly}},
      {26, "epub*", {Carry::Absent, 0, kTitleOnly}},
      {5, "collect-html", {Carry::Absent, 0, kNoTextFields}},
      {6, "collect-html", {Carry::Absent, 0, kNoTextFields}},
      {22, "collect-html", {Carry::Absent, 0, kTitleOnly}},
      {23, "collect-html", {Carry::Absent, 0, kTitleOnly}},
      {24, "collect-html", {Carry::Absent, 0, kTitleOnly}},
      {25, "collect-html", {Carry::Absent, 0, kTitleOnly}},
      {26, "collect-html", {Carry::Absent, 0, kTitleOnly}},
      {5, "collect-xhtml", {Carry::Absent, 0, kNoTextFields}},
      {6, "collect-xhtml", {Carry::Absent, 0, kNoTextFields}},
      {22, "collect-xhtml", {Carry::Absent, 0, kTitleOnly}},
      {23, "collect-xhtml", {Carry::Absent, 0, kTitleOnly}},
      {24, "collect-xhtml", {Carry::Absent, 0, kTitleOnly}},
      {25, "collect-xhtml", {Carry::Absent, 0, kTitleOnly}},
      {26, "collect-xhtml", {Carry::Absent, 0, kTitleOnly}},
      {5, "collect-epub*", {Carry::Absent, 0, kNoTextFields}},
      {6, "collect-epub*", {Carry::Absent, 0, kNoTextFields}},
      {22, "collect-epub*", {Carry::Absent, 0, kTitleOnly}},
      {23, "collect-epub*", {Carry::Absent, 0, kTitleOnly}},
      {24, "collect-epub*", {Carry::Absent, 0, kTitleOnly}},
      {25, "collect-epub*", {Carry::Absent, 0, kTitleOnly}},
      {26, "collect-epub*", {Carry::Absent, 0, kTitleOnly}},
      {20, "collect-html", {Carry::Absent, 0, "collection pages do not read the note's font table"}},
      {20, "collect-xhtml", {Carry::Absent, 0, "collection pages do not read the note's font table"}},
      {22, "collect-mht", {Carry::Absent, 0, "the principal or INetFrom names the sender when there is one"}},
      {22, "collect-eml", {Carry::Absent, 0, "the principal or INetFrom names the sender when there is one"}},
      {21, "mailbox-read*", {Carry::Absent, 0, "the page of the MIME note carries its HTML part, not its headers"}},
      {22, "mailbox-read*", {Carry::Absent, 0, "the page of the MIME note carries its HTML part, not its headers"}},
      {23, "mailbox-read*", {Carry::Absent, 0, "the page of the MIME note carries its HTML part, not its headers"}},
      {24, "mailbox-read*", {Carry::Absent, 0, "the page of the MIME note carries its HTML part, not its headers"}},
      {25, "mailbox-read*", {Carry::Absent, 0, "the page of the MIME note carries its HTML part, not its headers"}},
      {26, "mailbox-read*", {Carry::Absent, 0, "the page of the MIME note carries its HTML part, not its headers"}},
      {27, "mailbox-read*", {Carry::Absent, 0, "the page of the MIME note carries its HTML part, not its headers"}},
      {25, "router*", {Carry::Absent, 0, "a blind copy's recipient is not shown to the others"}},
      {26, "router*", {Carry::Absent, 0, "the routed message names its sender by the From item"}},
      {27, "router*", {Carry::Absent, 0, kEmptyField}},

      // The page imported is the body's; the import keeps text, links,
      // images and tables, not what only a form or a map holds.
      {3, "import*", {Carry::CutBytes, SECTION_TITLE_ROOM, ""}},
      {5, "import*", {Carry::Absent, 0, kNoImportedFields}},
      {6, "import*", {Carry::Absent, 0, kNoImportedFields}},
      {11, "import*", {Carry::Absent, 0, "an element's id is no anchor to the import"}},
      {12, "import*", {Carry::Absent, 0, kNoImportedMap}},
      {13, "import*", {Carry::Absent, 0, kNoImportedMap}},
      {15, "import*", {Carry::Absent, 0, "the import keeps no link's title"}},
      {19, "import*", {Carry::Absent, 0, "the import keeps no cell's title"}},
      {21, "import*", {Carry::Absent, 0, kHeader}},
      {22, "import*", {Carry::Absent, 0, kHeader}},
      {23, "import*", {Carry::Absent, 0, kHeader}},
      {24, "import*", {Carry::Absent, 0, kHeader}},
      {25, "import*", {Carry::Absent, 0, kHeader}},
      {26, "import*", {Carry::Absent, 0, kHeader}},
      {27, "import*", {Carry::Absent, 0, kHeader}},
      // The message's HTML part turned into rich text: an import too.
      {3, "richtext", {Carry::CutBytes, SECTION_TITLE_ROOM, ""}},
      {5, "richtext", {Carry::Absent, 0, kNoImportedFields}},
      {6, "richtext", {Carry::Absent, 0, kNoImportedFields}},
      {11, "richtext", {Carry::Absent, 0, "an element's id is no anchor to the import"}},
      {12, "richtext", {Carry::Absent, 0, kNoImportedMap}},
      {13, "richtext", {Carry::Absent, 0, kNoImportedMap}},
      {15, "richtext", {Carry::Absent, 0, "the import keeps no link's title"}},
      {19, "richtext", {Carry::Absent, 0, "the import keeps no cell's title"}},
      {22, "richtext", {Carry::Absent, 0, "the principal or INetFrom names the sender when there is one"}},
      {27, "richtext", {Carry::Absent, 0, kEmptyField}},
      // Doclinks: a message's links are relative (they name no server); the
      // mail layer's rewrite keeps the server hint's common name in 79
      // bytes with "CN=" (a QX_LINK_SERVER_SIZE buffer).
      {44, "router*", {Carry::Absent, 0, kMailLink}},
      {45, "router*", {Carry::Absent, 0, kMailLink}},
      {46, "router*", {Carry::CutBytes, 76, ""}},
      {47, "router*", {Carry::Absent, 0, kMailLink}},
      {44, "export-*", {Carry::Absent, 0, kMailLink}},
      {45, "export-*", {Carry::Absent, 0, kMailLink}},
      {46, "export-*", {Carry::CutBytes, 76, ""}},
      {47, "export-*", {Carry::Absent, 0, kMailLink}},
      {44, "import*", {Carry::Absent, 0, kImportedDoclink}},
      {45, "import*", {Carry::Absent, 0, kImportedDoclink}},
      {46, "import*", {Carry::Absent, 0, kImportedDoclink}},
      {47, "import*", {Carry::Absent, 0, kImportedDoclink}},
      {44, "richtext", {Carry::Absent, 0, kImportedDoclink}},
      {46, "richtext", {Carry::Absent, 0, kImportedDoclink}},
      {47, "richtext", {Carry::Absent, 0, kImportedDoclink}},
      {46, "mime*", {Carry::Absent, 0, "a message's doclinks are relative: they name no server"}},
      {46, "mailbox-read*", {Carry::Absent, 0, "a message's doclinks are relative: they name no server"}},
      {45, "collect-html", {Carry::Absent, 0, kCollectionLink}},
      {45, "collect-xhtml", {Carry::Absent, 0, kCollectionLink}},
      {45, "collect-epub*", {Carry::Absent, 0, kCollectionLink}},
      {45, "collect-mht", {Carry::Absent, 0, kCollectionLink}},
      {45, "collect-eml", {Carry::Absent, 0, kCollectionLink}},
      {45, "epub*", {Carry::Absent, 0, kCollectionLink}},
      {46, "collect-*", {Carry::Absent, 0, kCollectionLink}},
      {46, "epub*", {Carry::Absent, 0, kCollectionLink}},
      {51, "epub*", {Carry::Absent, 0, kChoiceLabel}},
      {51, "collect-epub*", {Carry::Absent, 0, kChoiceLabel}},
      {50, "*", {Carry::Absent, 0, "the renderer takes a resource of signature 0xFFF6 only: a note-link resource of "
                                   "this signature renders as its text, without link or comment"}},
      // The calendar: a zone's name is cut to the characters a TZID shows.
      {34, "*", {Carry::CutChars, 39, ""}},
      // A calendar object names the event by the Topic when the note has
      // one, its organizer by the chair and its attendees by their lists;
      // the internet items name the sender and recipients of the mail.
      {21, "ics", {Carry::Absent, 0, kTopic}},
      {43, "ics-subject", {Carry::Absent, 0, "this road's meeting has no Topic"}},
      {21, "export-ics", {Carry::Absent, 0, kTopic}},
      {39, "ics*", {Carry::Absent, 0, kMailOnly}},
      {39, "export-ics", {Carry::Absent, 0, kMailOnly}},
      {40, "ics*", {Carry::Absent, 0, kMailOnly}},
      {40, "export-ics", {Carry::Absent, 0, kMailOnly}},
      {41, "ics*", {Carry::Absent, 0, kMailOnly}},
      {41, "export-ics", {Carry::Absent, 0, kMailOnly}},
      {42, "ics*", {Carry::Absent, 0, kMailOnly}},
      {42, "export-ics", {Carry::Absent, 0, kMailOnly}},
      // The task's export: mail as the mime road writes it; the page has
      // the memo header, which names the sender by From.
      {22, "export-mbox", {Carry::Absent, 0, "the principal or INetFrom names the sender when there is one"}},
      {22, "export-eml*", {Carry::Absent, 0, "the principal or INetFrom names the sender when there is one"}},
      {22, "export-mht", {Carry::Absent, 0, "the principal or INetFrom names the sender when there is one"}},
      {26, "export-htm", {Carry::Absent, 0, "the memo header names the sender by From"}},
      {27, "export-*", {Carry::Absent, 0, kEmptyField}},
      // A named style's class is written only under RestoreCSSRefs=Yes.
      {68, "html-styles", {}},
      {68, "*", {Carry::Absent, 0, "the renderer writes a named style only under RestoreCSSRefs=Yes"}},
      // The edit roads each feed their own fields.
      {52, "edit-match", {}},
      {53, "edit-match", {}},
      {54, "edit-attach", {}},
      {55, "edit-textfile", {}},
      {56, "edit-textfile", {}},
      {57, "edit-textfile", {}},
      {58, "edit-textfile", {Carry::CutBytes, kTextFileLineLength - 1, "a line keeps LineLength= less one bytes"}},
      {52, "*", {Carry::Absent, 0, kOtherEdit}},
      {53, "*", {Carry::Absent, 0, kOtherEdit}},
      {54, "*", {Carry::Absent, 0, kOtherEdit}},
      {55, "*", {Carry::Absent, 0, kOtherEdit}},
      {56, "*", {Carry::Absent, 0, kOtherEdit}},
      {57, "*", {Carry::Absent, 0, kOtherEdit}},
      {58, "*", {Carry::Absent, 0, kOtherEdit}},
  };
  return all;
}

/* Cells a fault still open breaks: field, road (a trailing '*' covers
 * every road that begins so), the fault in words. */
struct Open {
  int tag;
  const char* road;
  const char* fault;
};

const std::vector<Open>& kKnownOpen() {
  // Messages and books: the writer that makes the image's part does not find
  // the resource the page writer finds.
  static const char* const kNoBackground =
      "the cell's background is left out: the message's or book's writer does not find the image resource";
  static const std::vector<Open> all = {
      {66, "mime", kNoBackground},
      {67, "mime", kNoBackground},
      {66, "mime-utf8", kNoBackground},
      {67, "mime-utf8", kNoBackground},
      {66, "mime-qp", kNoBackground},
      {67, "mime-qp", kNoBackground},
      {66, "mime-base64", kNoBackground},
      {67, "mime-base64", kNoBackground},
      {66, "mime-1251", kNoBackground},
      {67, "mime-1251", kNoBackground},
      {66, "mime-sjis", kNoBackground},
      {67, "mime-sjis", kNoBackground},
      {66, "collect-eml", kNoBackground},
      {67, "collect-eml", kNoBackground},
      {66, "collect-mht", kNoBackground},
      {67, "collect-mht", kNoBackground},
      {66, "epub*", kNoBackground},
      {67, "epub*", kNoBackground},
      {66, "mime-alt*", kNoBackground},
      {67, "mime-alt*", kNoBackground},
      {66, "export-eml", kNoBackground},
      {67, "export-eml", kNoBackground},
      {66, "export-mbox", kNoBackground},
      {67, "export-mbox", kNoBackground},
      {66, "export-mht", kNoBackground},
      {67, "export-mht", kNoBackground},
      {66, "mailbox-read*", kNoBackground},
      {67, "mailbox-read*", kNoBackground},
      {66, "richtext", kNoBackground},
      {67, "richtext", kNoBackground},
      {66, "router*", kNoBackground},
      {67, "router*", kNoBackground},
  };
  return all;
}

bool roadMatches(const std::string& pattern, const std::string& road) {
  if (!pattern.empty() && pattern.back() == '*') return road.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return pattern == road;
}

Cell cellOf(int tag, const std::string& road) {
  for (const Exception& e : exceptions())
    if (e.tag == tag && roadMatches(e.road, road)) return e.cell;
  return {};
}

const Open* openOf(int tag, const std::string& road) {
  for (const Open& o : kKnownOpen())
    if (o.tag == tag && roadMatches(o.road, road)) return &o;
  return nullptr;
}

/* ---- the sources the rows are generated from ---- */

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* The record types the renderer's sources name. */
std::set<std::string> rendererRecordTypes() {
  std::set<std::string> found;
  const std::regex sig(R"(\bSIG_CD[A-Z0-9_]+)");
  for (const auto& e : fs::directory_iterator(fs::path(QX_SOURCE_DIR) / "engine" / "render")) {
    const std::string text = readFile(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), sig); it != std::sregex_iterator(); ++it)
      found.insert(it->str());
  }
  return found;
}

/* The item names the header writers read: quoted names handed to a call
 * that reads an item's text or entries. */
std::set<std::string> itemNamesRead() {
  std::set<std::string> found;
  const std::regex call(R"re(\b[A-Za-z_.>-]*(?:[Ii]tem|text|utf8|Entries|recipientList|Text)[A-Za-z]*\([^;()]*?"([A-Za-z$][A-Za-z0-9_$]*)")re");
  const std::regex quoted(R"re("([A-Za-z$][A-Za-z0-9_$]*)")re");
  for (const std::string& file : itemReaders()) {
    const std::string text = readFile(fs::path(QX_SOURCE_DIR) / file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
      const std::string matched = it->str();
      for (auto q = std::sregex_iterator(matched.begin(), matched.end(), quoted); q != std::sregex_iterator(); ++q)
        found.insert((*q)[1].str());
    }
  }
  return found;
}

std::string recordName(WORD sig) {
  static const std::map<WORD, std::string> names = {
      {SIG_CDTEXT, "SIG_CDTEXT"},           {SIG_CDTEXT_FFE4, "SIG_CDTEXT_FFE4"},
      {SIG_CDBAR, "SIG_CDBAR"},             {SIG_CDBUTTON, "SIG_CDBUTTON"},
      {SIG_CDFIELD, "SIG_CDFIELD"},         {SIG_CDFIELDHINT, "SIG_CDFIELDHINT"},
      {SIG_CDKEYWORD, "SIG_CDKEYWORD"},     {SIG_CDHOTSPOTBEGIN, "SIG_CDHOTSPOTBEGIN"},
      {SIG_CDV4HOTSPOTBEGIN, "SIG_CDV4HOTSPOTBEGIN"}, {SIG_CDALTTEXT, "SIG_CDALTTEXT"},
      {SIG_CDANCHOR, "SIG_CDANCHOR"},       {SIG_CDMAPELEMENT, "SIG_CDMAPELEMENT"},
      {SIG_CDAREAELEMENT, "SIG_CDAREAELEMENT"}, {SIG_CDTARGET, "SIG_CDTARGET"},
      {SIG_CDIDNAME, "SIG_CDIDNAME"},       {SIG_CDTABLELABEL, "SIG_CDTABLELABEL"},
      {SIG_CDHTMLBEGIN, "SIG_CDHTMLBEGIN"}, {SIG_CDCAPTION, "SIG_CDCAPTION"},
      {SIG_CDTABLECELL_IDNAME, "SIG_CDTABLECELL_IDNAME"},
      {SIG_CDLINKEXPORT2, "SIG_CDLINKEXPORT2"}, {SIG_CDLINK2, "SIG_CDLINK2"},
      {SIG_CDRESOURCE, "SIG_CDRESOURCE"},   {SIG_CDSTORAGELINK, "SIG_CDSTORAGELINK"},
      {SIG_CDRESOURCE_FF71, "SIG_CDRESOURCE_FF71"}, {SIG_CDRESOURCE_FF78, "SIG_CDRESOURCE_FF78"},
      {SIG_CDRESOURCE_FF5A, "SIG_CDRESOURCE_FF5A"}, {SIG_CDSTYLENAME, "SIG_CDSTYLENAME"},
  };
  auto it = names.find(sig);
  return it == names.end() ? "" : it->second;
}

/* ---- the memo ---- */

const Field& field(int tag) {
  for (const Field& f : fields())
    if (f.tag == tag) return f;
  throw std::logic_error("no field " + std::to_string(tag));
}

/* The characters of UTF-8 text that windows-1252 holds (each written in
 * that set and read back whole). */
std::string inWindows1252(const std::string& utf8) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    const std::string c = qxtest::Utf8PrefixChars(utf8.substr(at), 1);
    at += c.size();
    UErrorCode e = U_ZERO_ERROR;
    char one[8], back[8];
    const int32_t n = ucnv_convert("windows-1252", "UTF-8", one, sizeof one, c.data(), (int32_t)c.size(), &e);
    const int32_t m = U_SUCCESS(e) ? ucnv_convert("UTF-8", "windows-1252", back, sizeof back, one, n, &e) : 0;
    if (U_SUCCESS(e) && std::string(back, (size_t)m) == c) out += c;
  }
  return out;
}

/* The canary of a field in UTF-8, cut to the field's own room. */
std::string fed(int tag) {
  const Field& f = field(tag);
  std::string text = TaggedCanary(tag);
  if (f.noBlanks) std::replace(text.begin(), text.end(), ' ', '_');
  if (f.endsAt != 0)
    for (const qxtest::TrailCharacter& t : qxtest::CanaryTrailCharacters())
      if (t.trail == f.endsAt && !t.utf8.empty()) text = text.substr(0, text.find(t.utf8) + t.utf8.size());
  if (f.windows1252) text = inWindows1252(text);
  return f.room > 0 ? qxtest::Utf8PrefixWithinLmbcsBytes(text, f.room) : text;
}

std::string lm(int tag) { return field(tag).nulEnded ? PlatformLmbcs(fed(tag)) : qxtest::CanaryLmbcs(fed(tag)); }

std::vector<BYTE> gif() { return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}; }

/* A link to a note of another database: replica, view and note ids. */
std::vector<BYTE> otherNote() {
  std::vector<BYTE> out(NOTELINK_SIZE);
  for (size_t i = 0; i < out.size(); ++i) out[i] = (BYTE)(0x31 + i);
  return out;
}

/* The Body: one paragraph per text-bearing record. */
std::vector<BYTE> body() {
  using qxcdkit::HostImage;
  qxcdkit::RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{});
  {
    qxcdkit::Pab styled;
    styled.id = 2;
    const std::string name = "p." + lm(68);
    HostImage style(SIG_CDSTYLENAME, CDSTYLENAME_SIZE + 4);
    style.u16(CDSTYLENAME_PABID, 2).put(CDSTYLENAME_NAME, name.data(), name.size());
    b.pabDefinition(styled).record(style);
  }
  b.pabReference(1).text(lm(1));
  b.paragraph().text(lm(2), {}, SIG_CDTEXT_FFE4);
  b.paragraph().bar(0, lm(3));
  b.paragraph().text("after the section");
  // A button hotspot.
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 3, 0x10).button(lm(4)).hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.paragraph().field("FieldValue").fieldHint(lm(6));
  b.paragraph().field(lm(5));
  b.paragraph().keyword({lm(7), "plain", "label|" + lm(51)}, "1");
  // A file hotspot: the attachment's name, twice (stored and shown).
  const std::string file = lm(8);
  b.paragraph().hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0x10000000, file + std::string(1, '\0') + file + std::string(1, '\0'));
  b.text("(icon)");
  b.hotspotEnd(SIG_CDHOTSPOTEND);
  // A URL link with a title.
  {
    std::string url = "https://example.org/" + lm(9);
    url.push_back('\0');
    b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x00001008, url);
    b.idName("", "", "", lm(15));
    b.text(lm(9)).hotspotEnd(SIG_CDV4HOTSPOTEND);
  }
  // Doclinks to a note of another database: one carried whole in its
  // record (comment, server hint, anchor), one by the link table, one as a
  // resource of a hotspot; and a URL link as a resource.
  {
    const std::string z(1, '\0');
    b.paragraph().linkExport2(otherNote(), lm(44) + z + "CN=" + lm(46) + "/O=Acme" + z + lm(45) + z);
    b.text(" and ").link2(0, lm(47) + z);
    const std::vector<BYTE> link = otherNote();
    b.text(" and ").hotspotBegin(SIG_CDV5HOTSPOTBEGIN, 32, 8);
    b.resource(CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, "", lm(50) + z, link, "", -1,
               SIG_CDRESOURCE_FF71);
    b.text("resource doclink").hotspotEnd(SIG_CDV4HOTSPOTEND);
    b.paragraph().hotspotBegin(SIG_CDV5HOTSPOTBEGIN, 32, 8).resourceUrl("https://example.org/" + lm(48));
    b.text("resource link").hotspotEnd(SIG_CDV4HOTSPOTEND);
  }
  // An image with its alt text, caption and map.
  b.paragraph().begin(SIG_CDGRAPHIC).image(1, 1, 1, gif()).idName("", "", "", "", "", lm(36));
  {
    const std::string alt = lm(10);
    b.record(HostImage(SIG_CDALTTEXT, CDALTTEXT_SIZE).u16(CDALTTEXT_LENGTH, (WORD)alt.size()).append(alt));
    const std::string caption = lm(18);
    b.record(HostImage(SIG_CDCAPTION, CDCAPTION_SIZE).u16(CDCAPTION_LENGTH, (WORD)caption.size()).append(caption));
  }
  b.end(SIG_CDGRAPHIC);
  // An image stored elsewhere, named by its address.
  {
    const std::string address = "https://example.org/" + lm(49) + std::string(1, '\0');
    b.paragraph().begin(SIG_CDGRAPHIC).graphic();
    b.record(HostImage(SIG_CDSTORAGELINK, CDSTORAGELINK_SIZE)
                 .u16(CDSTORAGELINK_TYPE, 4)
                 .u16(CDSTORAGELINK_LENGTH, (WORD)address.size())
                 .append(address));
    b.end(SIG_CDGRAPHIC);
  }
  {
    const std::string name = lm(12);
    b.begin(SIG_CDMAPELEMENT);
    b.record(HostImage(SIG_CDMAPELEMENT, CDMAPELEMENT_SIZE).u16(CDMAPELEMENT_NAMELENGTH, (WORD)name.size()).append(name));
    b.begin(SIG_CDAREAELEMENT);
    HostImage area(SIG_CDAREAELEMENT, CDAREAELEMENT_SIZE);
    area.u16(CDAREAELEMENT_SHAPE, 1);
    BYTE rect[AREA_RECT_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    area.append(rect, sizeof rect);
    b.record(area);
    const std::string alt = lm(13);
    b.record(HostImage(SIG_CDALTTEXT, CDALTTEXT_SIZE).u16(CDALTTEXT_LENGTH, (WORD)alt.size()).append(alt));
    b.target(lm(14));
    b.end(SIG_CDAREAELEMENT);
    b.end(SIG_CDMAPELEMENT);
  }
  {
    const std::string name = lm(11);
    b.paragraph().record(HostImage(SIG_CDANCHOR, 12).u16(4, (WORD)name.size()).append(name));
  }
  // A tabbed table whose row label and cell title hold the canary.
  {
    qxcdkit::PreTable pre;
    pre.viewerType = 4;
    b.paragraph().preTable(pre).tableBegin();
    qxcdkit::Cell cell;
    b.cell(cell).pabReference(1);
    b.tableLabel(lm(16));
    b.cellIdName("", "", "", lm(19));
    b.text("cell").paragraph();
    b.tableEnd();
  }
  // A table whose two cells have background images, named by the canary
  // in the two signatures of the resource.
  {
    b.paragraph().tableBegin();
    for (int tag : {66, 67}) {
      const std::string name = lm(tag) + ".gif";  // a message carries only an image by its type
      HostImage resource(tag == 66 ? SIG_CDRESOURCE_FF78 : SIG_CDRESOURCE_FF5A, CDRESOURCE_SIZE);
      resource.u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19);
      resource.u16(CDRESOURCE_LENGTH1, (WORD)name.size());
      const BYTE replica[8] = {};
      resource.append(replica, sizeof replica).append(name);
      qxcdkit::Cell cell;
      cell.column = (BYTE)(tag - 66);
      b.cell(cell).record(resource).cellBackground(4);
      b.pabReference(1).text("cell").paragraph();
    }
    b.tableEnd();
  }
  b.paragraph().begin(SIG_CDHTMLBEGIN).record(HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE));
  b.text("<span>" + lm(17) + "</span>");
  b.record(HostImage(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE)).end(SIG_CDHTMLBEGIN);
  b.paragraph().pabReference(2).text("styled").paragraph().pabReference(1);
  b.paragraph().text("end", qxcdkit::Font{5});
  const std::vector<BYTE>& bytes = b.bytes();
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

/* The runs the edit road's matches find: upper-case texts, and the
 * lower-case texts that find them (by the run's end, and whole). In the
 * stored form the whole one's upper case is a byte longer: Ÿ takes two
 * bytes, ÿ one. */
constexpr const char* kRunEnds = "\xD0\xA1\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xB0: "       // Сводка:
                                 "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 "        // ПРИВЕТ
                                 "\xC3\x89" "COLE \xCE\x9A\xCE\x91\xCE\x9B\xCE\x97\xCE\x9C";  // ÉCOLE ΚΑΛΗΜ
constexpr const char* kMatchEnds = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "      // привет
                                   "\xC3\xA9" "cole \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC";  // école καλημ
constexpr const char* kRunWhole = "\xC5\xB8VES \xC3\x89" "COLE";    // ŸVES ÉCOLE
constexpr const char* kMatchWhole = "\xC3\xBFves \xC3\xA9" "cole";  // ÿves école

/* The Body of the edit road's note: the runs its matches find. */
std::vector<BYTE> editBody() {
  qxcdkit::RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{});
  b.pabReference(1).text("Edits");
  b.paragraph().text(PlatformLmbcs(kRunEnds));
  b.paragraph().text(PlatformLmbcs(kRunWhole));
  b.paragraph().text("end");
  return b.bytes();
}

/* The Source of the pass-through road's note: HTML as text, with a
 * character whose stored form ends in '{' just before the start marker
 * and one whose form ends in '}' just before the end marker. */
std::vector<BYTE> passthruBody() {
  qxcdkit::RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{});
  b.pabReference(1).text("<html><body><p>" + lm(59) + "{{<b>" + lm(60) + "}}</b> after</p></body></html>");
  return b.bytes();
}

/* The $Fonts value: face 5 named by the canary. */
std::vector<BYTE> fonts() {
  qxcdkit::RecordBuilder b;
  b.fontTable({{5, 0, lm(20)}});
  return b.bytes();
}

/* The $Links value: its count, then the link. */
std::vector<BYTE> links() {
  std::vector<BYTE> out = {1, 0};
  const std::vector<BYTE> link = otherNote();
  out.insert(out.end(), link.begin(), link.end());
  return out;
}

std::string hex(const std::vector<BYTE>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (BYTE c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

/* A text list item's value in its stored form: the count, the lengths,
 * the entries. */
std::vector<BYTE> textList(const std::vector<std::string>& entries) {
  std::vector<BYTE> out;
  auto word = [&out](size_t n) {
    out.push_back((BYTE)(n & 0xFF));
    out.push_back((BYTE)(n >> 8));
  };
  word(entries.size());
  for (const std::string& e : entries) word(e.size());
  for (const std::string& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

/* A text item in its stored form (a zero trail byte cannot be written as
 * UTF-8 text): the canary of field tag, then tail. */
std::string storedText(int tag, const std::string& tail = "") {
  const std::string stored = lm(tag) + tail;
  return "raw 1280 " + hex(std::vector<BYTE>(stored.begin(), stored.end()));
}

/* ---- the test ---- */

class TextRoadsTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / qxtest::testTag("text-roads"));
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = qxtest::testTag("text-roads") + ".nsf";
    fs::remove(fs::path(qxtest::dataDir()) / db_);
    ASSERT_EQ(0, qxtest::run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    // The image resources the cell backgrounds name.
    for (int tag : {66, 67}) {
      qxcdkit::RecordBuilder image;
      image.image(1, 1, 1, gif());
      const fs::path data = work_ / ("resource" + std::to_string(tag) + ".cd");
      std::ofstream(data, std::ios::binary)
          .write(reinterpret_cast<const char*>(image.bytes().data()), (long)image.bytes().size());
      const std::string name = lm(tag) + ".gif";
      const std::string resource = "class form\n$TITLE raw 1280 " + hex(std::vector<BYTE>(name.begin(), name.end())) +
                                   "\n$Flags text 34CiQP\n$ImageData richtext-file " + data.string() + "\n";
      ASSERT_FALSE(put(work_, resource).empty());
    }
    const std::vector<BYTE> records = body();
    const fs::path file = work_ / "body.cd", attached = work_ / "attached.txt", description = work_ / "memo.txt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(records.data()), (long)records.size());
    std::ofstream(attached) << "attached text\n";
    std::ofstream d(description);
    auto text = [](int tag, const std::string& tail = "") { return storedText(tag, tail); };
    d << "Form text Memo\n"
      << "Subject " << text(21) << "\n"
      << "From " << text(22, " <renee@example.org>") << "\n"
      << "SendTo " << text(23, " <bob@example.org>") << "\n"
      << "CopyTo " << text(24, " <dov@example.org>") << "\n"
      << "BlindCopyTo " << text(25, " <hidden@example.org>") << "\n"
      << "INetFrom " << text(26, " <oystein@example.org>") << "\n"
      << "FieldValue " << text(27) << "\n"
      << "PostedDate time 2026-12-14 14:00:00Z\n"
      << "Principal " << text(38, " <renee@example.org>") << "\n"
      << "PlainBody " << text(61) << "\n"
      << fed(37) << " text an item named by the canary\n"
      << "$Fonts raw 1 " << hex(fonts()) << "\n"
      << "$Links raw 7 " << hex(links()) << "\n"
      << "Body richtext-file " << file.string() << "\n"
      << "attach " << attached.string() << " " << fed(8) << "\n";
    d.close();
    description_ = description;
    if (GetParam().note == NoteKind::Meeting) {
      const std::vector<std::string>& command = GetParam().command;
      const bool topic = std::find(command.begin(), command.end(), "--no-topic") == command.end();
      // The meeting: the same body, the subject, and the calendar items.
      const fs::path meeting = work_ / "meeting.txt";
      std::ofstream m(meeting);
      const std::string zone = "Z=-1$DO=0$ZN=" + lm(34);
      m << "Form text Appointment\n"
        << "AppointmentType text 3\n"
        << "Subject " << text(21) << "\n"
        << (topic ? "Topic " + text(43) + "\n" : std::string())
        << "$INETPrincipal " << text(39, " <pat@example.org>") << "\n"
        << "INetSendTo " << text(40, " <ines@example.org>") << "\n"
        << "INetCopyTo " << text(41, " <carl@example.org>") << "\n"
        << "INetBlindCopyTo " << text(42, " <bea@example.org>") << "\n"
        << "Location " << text(28) << "\n"
        << "Chair " << text(29) << "\n"
        << "RequiredAttendees raw 1281 " << hex(textList({lm(30)})) << "\n"
        << "OptionalAttendees raw 1281 " << hex(textList({lm(31)})) << "\n"
        << "FYIAttendees raw 1281 " << hex(textList({lm(32)})) << "\n"
        << "Categories raw 1281 " << hex(textList({lm(33)})) << "\n"
        << "StartTimeZone raw 1280 " << hex(std::vector<BYTE>(zone.begin(), zone.end())) << "\n"
        << "StartDateTime time 2026-12-14 14:30:00Z\n"
        << "EndDateTime time 2026-12-14 15:30:00Z\n"
        << "$Fonts raw 1 " << hex(fonts()) << "\n"
        << "$Links raw 7 " << hex(links()) << "\n"
        << "Body richtext-file " << file.string() << "\n"
        << "attach " << attached.string() << " " << fed(8) << "\n";
      m.close();
      const Outcome made = qxtest::run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + qxtest::quoted(meeting.string()));
      ASSERT_EQ(0, made.code) << made.err;
      meeting_ = made.out.substr(0, made.out.find('\n'));
    }
    const Outcome put = qxtest::run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + qxtest::quoted(description.string()));
    ASSERT_EQ(0, put.code) << put.err;
    note_ = put.out.substr(0, put.out.find('\n'));
    if (GetParam().note == NoteKind::Person) {
      // The person, in the directory by its hierarchical and its common
      // name; the meeting names it by the hierarchical one.
      directory_ = true;
      const std::string person = "CN=" + fed(65) + "/O=Acme";
      const std::string stored = PlatformLmbcs(person);
      const fs::path entry = work_ / "person.txt";
      std::ofstream(entry) << "Form text Person\nType text Person\n"
                           << "FullName raw 1281 " << hex(textList({stored, lm(65)})) << "\n"
                           << "InternetAddress text " << kPersonAddress << "\n";
      const std::string qxdb = std::string(QXDB_PROGRAM);
      fs::remove(fs::path(qxtest::dataDir()) / "names.nsf");
      ASSERT_EQ(0, qxtest::run(work_, qxdb + " create names.nsf").code);
      const Outcome listed = qxtest::run(work_, qxdb + " put names.nsf " + qxtest::quoted(entry.string()));
      ASSERT_EQ(0, listed.code) << listed.err;
      const std::string name = "raw 1280 " + hex(std::vector<BYTE>(stored.begin(), stored.end()));
      other_ = this->put(work_, "Form text Appointment\nAppointmentType text 3\nSubject text Invitation\n"
                                "Chair text CN=Chair/O=Acme\n"
                                "SendTo " + name + "\nRequiredAttendees " + name + "\n"
                                "StartDateTime time 2026-12-14 14:30:00Z\nEndDateTime time 2026-12-14 15:30:00Z\n");
      ASSERT_FALSE(other_.empty());
    }
    if (GetParam().note == NoteKind::Edit || GetParam().note == NoteKind::Passthru) {
      const fs::path own = work_ / "own.cd";
      const std::vector<BYTE> records = GetParam().note == NoteKind::Edit ? editBody() : passthruBody();
      std::ofstream(own, std::ios::binary).write(reinterpret_cast<const char*>(records.data()), (long)records.size());
      const char* item = GetParam().note == NoteKind::Edit ? "Body" : "Source";
      other_ = this->put(work_, "Form text Memo\nSubject text Edits\n" + std::string(item) + " richtext-file " +
                                    own.string() + "\n");
      ASSERT_FALSE(other_.empty());
    }
  }

  /* The edit road's changes, made through the chunk API on the note's
   * Body and saved: kind "match", "attach", "textfile" or "passthru". */
  void edit(const fs::path& dir, const std::string& kind) {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    const STATUS connected =
        item->Connect("", db_.c_str(), (NOTEID)strtoul(other_.c_str(), nullptr, 16), "Body", 1, nullptr);
    if (connected != NOERROR) {
      delete item;
      FAIL() << "the edit road cannot open the Body: " << connected;
    }
    // A status the edit returns is printed: a field it leaves out is
    // named by the reader.
    auto said = [](int tag, const char* what, WORD status) {
      if (status != NOERROR) std::cout << CanaryTag(tag) << " " << what << ": status " << status << "\n";
    };
    if (kind == "passthru") {
      const char* options = "MarkPassthruHTML=Yes PassthruHTMLStart={{ PassthruHTMLEnd=}}";
      said(60, "the import", item->ConvertFromHTMLBackend(NULLHANDLE, "Source", options, 0, nullptr, 0));
    } else if (kind == "match") {
      // Each run of editBody() found by a lower-case text, and the field's
      // text put before it.
      const struct {
        const char* kind;
        const char* text;
        int tag;
      } finds[] = {{"Text Ends", kMatchEnds, 52}, {"Text", kMatchWhole, 53}};
      for (const auto& f : finds) {
        const std::string definition = std::string(f.kind) + " '" + PlatformLmbcs(f.text) + "' *";
        OmbryRTChunk* chunk = item->DefineChunk(definition.c_str());
        if (chunk == nullptr) {
          said(f.tag, "no chunk for the match", 1);
          continue;
        }
        const std::string text = lm(f.tag);
        said(f.tag, "the text put at the match", chunk->InsertText(text.data(), (WORD)text.size(), nullptr));
      }
    } else {
      OmbryRTChunk* end = item->DefineChunk("Everything");
      if (end == nullptr) {
        delete item;
        FAIL() << "no chunk of the whole Body";
      }
      if (kind == "attach") {
        // The file's name on disk is the field's canary, in UTF-8.
        const fs::path file = dir / (fed(54) + ".txt");
        std::ofstream(file) << "attached text\n";
        said(54, "the attachment", end->AppendFileAttachment(file.c_str(), nullptr, 0, nullptr));
      } else {
        const std::string whole = "OmbryText LineLength=32000 .txt";
        const std::string cut = "OmbryText LineLength=" + std::to_string(kTextFileLineLength) + " .txt";
        const struct {
          int tag;
          std::string bytes;
          std::string type;
        } files[] = {
            {55, fed(55) + "\n", whole},
            {56, "\xFF\xFE" + qxtest::TextInCharset(fed(56) + "\n", "UTF-16LE"), whole},
            {57, qxtest::TextInCharset(fed(57) + "\n", "windows-1252"), whole},
            {58, fed(58) + "\n", cut},
        };
        for (const auto& f : files) {
          const fs::path file = dir / ("text" + std::to_string(f.tag) + ".txt");
          std::ofstream(file, std::ios::binary) << f.bytes;
          said(f.tag, "the text file", end->AppendImportFile(file.c_str(), f.type.c_str()));
        }
      }
    }
    const STATUS saved = NSFNoteUpdate(item->note, 0);
    delete item;
    ASSERT_EQ(NOERROR, saved);
  }

  /* The memo in a mail box, converted on its update by the hook library
   * and delivered by routersim as "router" into dir/out; or, held, kept
   * on its update for the task, whose monitor (qxcorvale) releases and
   * converts it before the router delivers it. */
  void route(const fs::path& dir, bool held) {
    routed_ = true;
    std::vector<std::string> ini = {"KitType=2", "ServerName=CN=mail1/O=Acme"};
    if (held) ini.push_back("QUILMode=1");
    qxtest::writeNotesIni(ini);
    const fs::path directory = dir / "names.txt";
    std::ofstream(directory) << "Form text Server\nServerName text CN=mail1/O=Acme\n"
                                "SMTPFullHostDomain text mail1.acme.example\n";
    const std::string qxdb = std::string(QXDB_PROGRAM);
    for (const char* db : {"names.nsf", "mail.box"}) fs::remove(fs::path(qxtest::dataDir()) / db);
    ASSERT_EQ(0, qxtest::run(dir, qxdb + " create names.nsf").code);
    ASSERT_EQ(0, qxtest::run(dir, qxdb + " put names.nsf " + qxtest::quoted(directory.string())).code);
    ASSERT_EQ(0, qxtest::run(dir, qxdb + " create mail.box").code);
    const Outcome put = qxtest::run(dir, qxdb + " put mail.box " + qxtest::quoted(description_.string()));
    ASSERT_EQ(0, put.code) << put.err;
    const std::string memo = put.out.substr(0, put.out.find('\n'));
    fs::create_directories(dir / "bin");
    fs::copy_file(ROUTERSIM_PROGRAM, dir / "bin" / "router", fs::copy_options::overwrite_existing);
    for (const char* step : {"update", "route"}) {
      if (held && std::string(step) == "route") {
        ASSERT_NE(std::string::npos, qxtest::run(dir, qxdb + " show mail.box " + memo).out.find("QUILRoutingState"))
            << "the memo was not held on its update";
        release(dir, memo);
        if (HasFatalFailure()) return;
      }
      const Outcome r = qxtest::run(dir, "cd " + qxtest::quoted(dir.string()) + " && " +
                                             qxtest::quoted((dir / "bin" / "router").string()) + " --lib " +
                                             qxtest::quoted(TEXT_ROADS_HOOK_LIBRARY) + " " + step);
      ASSERT_EQ(0, r.code) << step << ": " << r.out << r.err;
    }
  }

  /* Runs the task's monitor until it has released and converted the held
   * memo (its saved routing items gone, its version stamped), then asks
   * it to stop. */
  void release(const fs::path& dir, const std::string& memo) {
    const std::string log = (dir / "task.log").string();
    const pid_t task = fork();
    ASSERT_GE(task, 0);
    if (task == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      setenv("QX_IDLE_DELAY_MS", "20", 1);
      execl(QXCORVALE_PROGRAM, "qxcorvale", static_cast<char*>(nullptr));
      _exit(127);
    }
    auto released = [&] {
      const std::string shown = qxtest::run(dir, std::string(QXDB_PROGRAM) + " show mail.box " + memo).out;
      return shown.find("QUILRoutingState") == std::string::npos && shown.find("$QUILVersion") != std::string::npos;
    };
    bool done = false, ended = false;
    int status = -1;
    for (int i = 0; i < 1200 && !(done = released()); ++i) {
      // A task that ended will not release the memo.
      if ((ended = waitpid(task, &status, WNOHANG) == task)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A task still starting removes a request left for its process id: the
    // request is made again until the task is gone.
    const std::string stop = qxp::stopRequestPath(task);
    for (int i = 0; i < 1200 && !ended; ++i) {
      if (!fs::exists(stop)) std::ofstream{stop};
      if ((ended = waitpid(task, &status, WNOHANG) == task)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(task, SIGKILL);
      waitpid(task, &status, 0);
    }
    ASSERT_TRUE(done) << "the task did not release the held memo\n" << qxtest::readAll(dir / "task.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qxtest::readAll(dir / "task.log");
  }
  void TearDown() override {
    // QX_KEEP_TEXT_ROADS=DIR keeps the outputs there, to look at.
    if (const char* keep = getenv("QX_KEEP_TEXT_ROADS")) {
      std::error_code ignored;
      fs::copy(work_, fs::path(keep) / work_.filename(), fs::copy_options::recursive, ignored);
    }
    fs::remove_all(work_);
    fs::remove(fs::path(qxtest::dataDir()) / db_);
    if (routed_)
      for (const char* db : {"names.nsf", "mail.box"}) fs::remove(fs::path(qxtest::dataDir()) / db);
    if (directory_) fs::remove(fs::path(qxtest::dataDir()) / "names.nsf");
    if (routed_ || settings_) qxtest::writeNotesIni({});
  }

  /* Runs qxconvert; its standard output, or a failure. */
  std::string convert(const fs::path& dir, const std::vector<std::string>& args) {
    const Outcome r = qxtest::runProgram(dir, QXCONVERT_PROGRAM, args);
    EXPECT_EQ(0, r.code) << args[0] << ": " << r.err;
    return r.out;
  }

  /* A new note of the database made of the description's lines; its id. */
  std::string put(const fs::path& dir, const std::string& lines) {
    const fs::path description = dir / "note.txt";
    std::ofstream(description) << lines;
    const Outcome r = qxtest::run(dir, std::string(QXDB_PROGRAM) + " put " + db_ + " " + qxtest::quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  /* A note whose body holds wiki links to a web search and to help for
   * the canary, turned into links by the chunk's wiki
   * matching and rendered into out. */
  void wiki(const fs::path& dir, const std::string& out) {
    qxcdkit::RecordBuilder b;
    // The links show words of their own: the canary is only in the URLs.
    b.paragraph().text("see ((google:" + lm(63) + "|search)) and ((tarvo:" + lm(63) + "|help)) now");
    const fs::path file = dir / "wiki.cd";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.bytes().data()), (long)b.bytes().size());
    const std::string id = put(dir, "Form text Memo\nSubject text Wiki\nBody richtext-file " + file.string() + "\n");
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen(db_.c_str(), &db));
    ASSERT_EQ(NOERROR, qxp::createView(db, "Pages", nullptr, nullptr, nullptr));
    NSFDbClose(db);
    {
      LSXLsiSession session;
      session.StartSession();
      std::unique_ptr<OmbryRTItem> item(new OmbryRTItem(&session));
      ASSERT_EQ(NOERROR, item->Connect("", db_.c_str(), (NOTEID)strtoul(id.c_str(), nullptr, 16), "Body", 0, nullptr));
      OmbryRTChunk* everything = item->DefineChunk("Everything");
      ASSERT_NE(nullptr, everything);
      ASSERT_EQ(NOERROR, everything->WikiMatching("", db_.c_str(), "Pages", "Subject", nullptr, nullptr));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    }
    std::ofstream(out, std::ios::binary) << convert(dir, {"html", db_, id, "Body", "Charset=UTF-8"});
  }

  /* The memo's message read back from a mailbox into a MIME note; its id. */
  std::string mimeNote(const fs::path& dir, const std::string& properties = "") {
    const fs::path mailbox = dir / "memo.mbox";
    std::ofstream(mailbox, std::ios::binary) << convert(dir, {"mime", db_, note_, properties});
    const std::string read = convert(dir, {"mbox", db_, mailbox.string()});
    return read.substr(0, read.find('\n'));
  }

  fs::path work_, description_;
  std::string db_, note_, meeting_, other_;
  bool routed_ = false, settings_ = false, directory_ = false;
};

/* Every record type the renderer reads and every item the header writers
 * read has a row. */
TEST(TextRoadsFields, EveryRecordTypeAndItemReadHasARow) {
  std::set<std::string> rows;
  for (const Field& f : fields()) rows.insert(f.record != 0 ? recordName(f.record) : f.item);
  for (const auto& [name, why] : recordsWithoutText()) rows.insert(name);
  for (const auto& [name, why] : recordsNotYetFed()) rows.insert(name);
  for (const auto& [name, why] : itemsWithoutText()) rows.insert(name);
  for (const auto& [name, why] : itemsNotYetFed()) rows.insert(name);
  EXPECT_EQ(0u, rows.count("")) << "a field's record type has no name in recordName()";
  for (const std::string& sig : rendererRecordTypes()) EXPECT_EQ(1u, rows.count(sig)) << sig << " has no row";
  for (const std::string& item : itemNamesRead()) EXPECT_EQ(1u, rows.count(item)) << item << " has no row";
  for (const auto& [name, why] : recordsNotYetFed()) std::cout << "not yet fed: record " << name << ": " << why << "\n";
  for (const auto& [name, why] : itemsNotYetFed()) std::cout << "not yet fed: item " << name << ": " << why << "\n";
}

/* A field no road writes would be a row that proves nothing, unless its
 * cell on every road ("*") says why. */
TEST(TextRoadsFields, EveryFieldIsWrittenBySomeRoad) {
  for (const Field& f : fields()) {
    bool written = cellOf(f.tag, "*").carry == Carry::Absent;
    for (const Road& road : roads())
      written = written || (carries(road.note, f.tag) && cellOf(f.tag, road.name).carry != Carry::Absent);
    EXPECT_TRUE(written) << CanaryTag(f.tag) << " " << f.what << " is written by no road";
  }
}

/* The canary holds each trail byte that byte scanners take for ASCII, and
 * every script it names, as the platform stores it. */
TEST(TextRoadsFields, TheCanaryHoldsEveryTroublesomeTrailByte) {
  for (const qxtest::TrailCharacter& t : qxtest::CanaryTrailCharacters())
    EXPECT_NE(0u, (unsigned)t.code) << "no character found whose stored form has trail byte " << (int)t.trail;
  const std::string stored = qxtest::CanaryLmbcs(qxtest::CanaryUtf8());
  const std::string trails = qxtest::LmbcsTrailBytes(stored);
  for (unsigned char trail : qxtest::CanaryTrailBytes())
    EXPECT_NE(std::string::npos, trails.find((char)trail)) << "trail byte " << (int)trail << " is not in the canary";
  EXPECT_EQ(qxtest::CanaryUtf8(), qxtest::PlatformUtf8(stored)) << "the platform does not keep the canary whole";
}

TEST_P(TextRoadsTest, EveryFieldReadsBackAsItsCellSays) {
  const Road& road = GetParam();
  const fs::path dir = work_ / road.name;
  fs::create_directories(dir);
  std::string output = road.output.empty() ? "written.out" : road.output;
  const bool byName = output.rfind("NAMED", 0) == 0;
  if (byName) output.replace(0, 5, fed(62));
  const std::string out = (dir / output).string();
  std::vector<std::string> args;
  for (std::string arg : road.command) {
    if (arg == "DB") arg = db_;
    if (arg == "--no-topic") continue;
    if (arg == "NOTE") arg = road.note == NoteKind::Meeting ? meeting_ : road.note == NoteKind::Memo ? note_ : other_;
    if (arg == "OUT") arg = byName ? output : out;
    const size_t files = arg.find("=FILES");
    if (files != std::string::npos) arg.replace(files + 1, 5, (dir / "files").string());
    args.push_back(arg);
  }
  if (road.command[0] == "router") {
    route(dir, road.command.back() == "--held");
    if (HasFatalFailure()) return;
  } else if (road.command[0] == "edit") {
    edit(dir, road.command[1]);
    if (HasFatalFailure()) return;
    const Outcome converted =
        qxtest::runProgram(dir, QXCONVERT_PROGRAM, std::vector<std::string>(args.begin() + 2, args.end()));
    ASSERT_EQ(0, converted.code) << converted.err;
    std::ofstream(out, std::ios::binary) << converted.out;
  } else if (road.command[0] == "mailbox-read") {
    convert(dir, {"exporthtml", db_, mimeNote(dir, road.command.size() > 1 ? road.command[1] : ""), out});
  } else if (road.command[0] == "wiki") {
    wiki(dir, out);
    if (HasFatalFailure()) return;
  } else if (road.command[0] == "richtext") {
    const std::string note = mimeNote(dir);
    convert(dir, {"richtext", db_, note});
    std::ofstream(out, std::ios::binary) << convert(dir, {"mime", db_, note});
  } else if (road.command[0] == "import") {
    const std::string properties = road.command.back() == "--default" ? "" : "Charset=UTF-8";
    const fs::path page = dir / "source.html";
    std::ofstream(page, std::ios::binary) << convert(dir, {"html", db_, note_, "Body", properties});
    const std::string empty = put(dir, "Form text Memo\n");
    if (road.command.back() == "--inline")
      convert(dir, {"import", "--inline", db_, empty, page.string()});
    else
      convert(dir, {"import", db_, empty, page.string()});
    std::ofstream(out, std::ios::binary) << convert(dir, {"html", db_, empty, "Body", "Charset=UTF-8"});
  } else if (road.command[0] == "export") {
    const std::string& format = road.command[1];
    settings_ = true;
    std::vector<std::string> ini = {format == "ics" ? "QUILIncludeCalendarMsgs=1" : "QUILIncludeCalendarMsgs=0"};
    ini.insert(ini.end(), road.command.begin() + 2, road.command.end());
    qxtest::writeNotesIni(ini);
    const Outcome exported = qxtest::runProgram(
        dir, QXCORVALE_PROGRAM, {"-scope:all", "-fmt:" + format, "-dir:" + out + "/", "-export", db_});
    ASSERT_EQ(0, exported.code) << exported.out << exported.err;
  } else if (byName) {
    // The page named as a user names it, in the folder the command runs in.
    std::string line = "cd " + qxtest::quoted(dir.string()) + " && " + qxtest::quoted(QXCONVERT_PROGRAM);
    for (const std::string& arg : args) line += " " + qxtest::quoted(arg);
    const Outcome converted = qxtest::run(dir, line);
    ASSERT_EQ(0, converted.code) << converted.err;
  } else {
    const Outcome converted = qxtest::runProgram(dir, QXCONVERT_PROGRAM, args);
    ASSERT_EQ(0, converted.code) << converted.err;
    if (road.output.empty()) std::ofstream(out, std::ios::binary) << converted.out;
  }

  if (HasFailure()) return;

  // The cells: what the reader must find, and the known-open ones apart.
  const fs::path expected = dir / "cells.txt";
  std::ofstream e(expected);
  for (const Field& f : fields()) {
    const Cell cell = cellOf(f.tag, road.name);
    if (cell.carry == Carry::Absent || !carries(road.note, f.tag)) continue;
    std::string text = fed(f.tag), mode = "whole", next;
    if (cell.carry == Carry::CutBytes || cell.carry == Carry::CutChars) {
      const std::string cut = cell.carry == Carry::CutBytes ? qxtest::Utf8PrefixWithinLmbcsBytes(text, cell.limit)
                                                            : qxtest::Utf8PrefixChars(text, cell.limit);
      next = text.substr(cut.size(), qxtest::Utf8PrefixChars(text.substr(cut.size()), 1).size());
      text = cut;
      mode = "cut";
    }
    if (cell.carry == Carry::FileName) {
      text = qxtest::Utf8PrefixChars(text, cell.limit);
      mode = "name";
    }
    const Open* known = openOf(f.tag, road.name);
    e << CanaryTag(f.tag) << "\t" << mode << "\t" << text << "\t" << next << "\n";
    if (f.also != nullptr) e << CanaryTag(f.tag) << "\twhole\t" << f.also << "\n";
    if (known != nullptr) std::cout << "known open: " << CanaryTag(f.tag) << " " << f.what << " on " << road.name << ": " << known->fault << "\n";
  }
  e.close();
  // The output, and the files a road writes beside it under names that
  // begin with its own (one per document).
  std::vector<std::string> check = {CHECK_TEXT_ROADS_SCRIPT, road.reader, expected.string()};
  const std::string stem = fs::path(out).stem().string();
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(stem, 0) == 0 && (entry.is_regular_file() || road.reader == "mails"))
      check.push_back(entry.path().string());
  // A folder of outputs: each file in it.
  if (fs::is_directory(out) && road.reader != "mails") {
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.is_regular_file()) check.push_back(entry.path().string());
  }
  const Outcome read = qxtest::runProgram(dir, "python3", check);
  ASSERT_NE(2, read.code) << read.err;
  // Each line the reader prints names its field ("MISSING «F7» ...",
  // "FAULT [F7] ..."): a known-open cell's lines are expected, and a
  // known-open cell without one holds again.
  std::istringstream lines(read.out);
  std::set<int> named;
  std::string unexpected;
  const std::regex which(R"(^(?:MISSING \xC2\xABF|FAULT \[F)(\d+))");
  std::string line, last;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("  ", 0) == 0) {
      if (!last.empty()) unexpected += line + "\n";
      continue;
    }
    last.clear();
    const int tag = std::regex_search(line, m, which) ? std::stoi(m[1].str()) : -1;
    if (tag >= 0) named.insert(tag);
    if (tag < 0 || openOf(tag, road.name) == nullptr) unexpected += (last = line) + "\n";
  }
  if (!unexpected.empty() || !read.err.empty()) ADD_FAILURE() << "road " << road.name << ":\n" << unexpected << read.err;
  // The names of the files the road writes into its folder.
  if (!road.listing.empty()) {
    const fs::path names = dir / "listed.txt";
    {
      std::ofstream l(names);
      for (int tag : road.listed) l << CanaryTag(tag) << "\twhole\t" << fed(tag) << "\n";
    }
    const Outcome listed =
        qxtest::runProgram(dir, "python3", {CHECK_TEXT_ROADS_SCRIPT, "files", names.string(), (dir / road.listing).string()});
    EXPECT_EQ(0, listed.code) << "road " << road.name << ", the file names in " << road.listing << ":\n"
                              << listed.out << listed.err;
  }
  for (const Field& f : fields())
    if (carries(road.note, f.tag) && openOf(f.tag, road.name) != nullptr && named.count(f.tag) == 0)
      ADD_FAILURE() << CanaryTag(f.tag) << " " << f.what << " holds on " << road.name << ": remove its known-open entry";
}

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

INSTANTIATE_TEST_SUITE_P(Roads, TextRoadsTest, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           std::string name;
                           for (char c : info.param.name) name += isalnum((unsigned char)c) ? c : '_';
                           return name;
                         });

}  // namespace

}  // namespace tools_text_roads_test
