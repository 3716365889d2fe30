/*
 * Rendering of notes opened by web clients: which opens are rendered, that
 * the opened note gets a MIME body while the stored note stays as it was,
 * and the same through routersim playing the web processes.
 */
#include <filesystem>

#include "mail/doclink_fixture.h"
#include "mail/open_event.h"
#include "platform/standin/nsfobject.h"
#include "support/command_run.h"

namespace qxdoclinktest {
namespace mail_open_event_test {
namespace {

namespace fs = std::filesystem;
using qxcdkit::RecordBuilder;

constexpr const char* kUserMail = "mail/alice.nsf";

// The address expected for the memo's document link: server, replica id, 0 in the place of the
// view, then the document's unid. The link names the server as CN=Mail1/O=Acme, of which Mail1
// alone appears here.
std::string docUrl() { return std::string("notes://Mail1/") + kReplica + "/0/" + kNoteUnid; }

// Each test works with a new mail file for one user. userMemo stores a memo and closes it,
// openNote loads it again, and renderOpen runs the open handler on that loaded note. Opening the
// same id once more afterwards shows what is really stored.
class OpenEventTest : public DoclinkFixture {
 protected:
  void SetUp() override {
    DoclinkFixture::SetUp();
    writeIni({"QUILiNotesRendering=1"});
    NSFDbDelete(kUserMail);
    ASSERT_EQ(qxp::createDatabase(kUserMail, "Alice", &userDb), NOERROR);
    strcpy(stored_quilclient, "HTTP");
  }
  // Notes are closed before the database they were opened from. The list is emptied so that a
  // later pass over it cannot close the handles twice.
  void TearDown() override {
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    notes.clear();
    if (userDb != NULLHANDLE) NSFDbClose(userDb);
    DoclinkFixture::TearDown();
  }
  /* A saved rich-text memo of the user's mail file; form "" leaves Form out. */
  NOTEID userMemo(const std::string& form, const std::string& text = "Hello from Alice.", bool withLink = false) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(userDb, &note), NOERROR);
    if (!form.empty()) setText(note, "Form", form);
    setText(note, "From", "CN=Alice Smith/O=Acme");
    setText(note, "Subject", "Opened");
    RecordBuilder b;
    b.text(text);
    if (withLink) b.text(" ").link2(0, linkTexts("c", "CN=Mail1/O=Acme"));
    EXPECT_EQ(b.appendToNote(note, "Body"), NOERROR);
    if (withLink) addLinks(note, {documentLink()});
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    // The save assigns the note id, so it is read after NSFNoteUpdate and before the handle is
    // closed.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }
  NOTEHANDLE openNote(DBHANDLE db, NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    // TearDown closes the handles in this list, so callers must not close the returned note
    // themselves.
    notes.push_back(note);
    return note;
  }
  /* The handler's context for an open in the user's mail file. */
  STATUS renderOpen(DBHANDLE db, NOTEHANDLE note, const char* label) {
    fillContext(&context, note, properties);
    context.properties = nullptr;
    context.db_handle = db;
    char buffer[QX_PROCESS_LABEL_SIZE];
    strdncpy(buffer, label, sizeof buffer);
    const STATUS st = ProcessOpenEvent(&context, db, note, buffer, 1, 0);
    // What the handler left in the context is released here, because a test may render several
    // times with this one context.
    OmbryQXDeallocateAndFreeAll(&context);
    return st;
  }
  /* The values of the note's Body items, joined, without the soft line
   * breaks of quoted-printable text. */
  static std::string bodyBytes(NOTEHANDLE note) {
    const std::vector<BYTE> r = records(note);
    std::string out(r.begin(), r.end());
    // The search goes on from the place just cut, because the following text has moved there. A
    // line "Hel=" followed by "lo" becomes "Hello"; left split, an expected text would not be
    // found.
    for (size_t at = out.find("=\r\n"); at != std::string::npos; at = out.find("=\r\n", at)) out.erase(at, 3);
    return out;
  }

  DBHANDLE userDb = NULLHANDLE;
};

TEST_F(OpenEventTest, AWebOpenRendersTheOpenedNoteAndLeavesTheStoredOne) {
  for (const char* label : {"HTTP:Open", "Traveler:OpenByID"}) {
    SCOPED_TRACE(label);
    const NOTEID id = userMemo("Memo", "Hello from Alice.", true);
    NOTEHANDLE opened = openNote(userDb, id);
    EXPECT_EQ(renderOpen(userDb, opened, label), NOERROR);
    EXPECT_EQ(bodyType(opened), TYPE_MIME_PART);
    const std::string mime = bodyBytes(opened);
    EXPECT_NE(mime.find("Hello from Alice."), std::string::npos);
    EXPECT_NE(mime.find(docUrl()), std::string::npos) << mime;
    // A second open reads the note from the database again. It still has its rich text and its
    // link record, so the rendering changed the first handle's note in memory and nothing else.
    NOTEHANDLE stored = openNote(userDb, id);
    EXPECT_EQ(bodyType(stored), TYPE_COMPOSITE);
    EXPECT_EQ(count(dump(stored), "CDLINK2"), 1u);
  }
}

/* The link files a web open attaches belong to a note the web process
 * closes unsaved: their objects go with it, and a compact finds nothing
 * left over. */
TEST_F(OpenEventTest, WebOpensLeaveNoObjectsBehindInTheMailFile) {
  writeIni({"QUILiNotesRendering=1", "QUILDocLinkType=2"});
  const NOTEID id = userMemo("Memo", "Hello from Alice.", true);
  for (int i = 0; i < 30; ++i) {
    // Opened directly and not through openNote, which would keep all thirty notes open until
    // TearDown, while this test depends on closing each one unsaved.
    NOTEHANDLE opened = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(userDb, id, 0, &opened), NOERROR);
    EXPECT_EQ(renderOpen(userDb, opened, "HTTP:Open"), NOERROR);
    // Shows that a link file really was attached; without this check, a run that made no objects
    // at all would pass as well.
    if (i == 0) EXPECT_EQ(NSFItemIsPresent(opened, "$FILE", 5), TRUE);
    NSFNoteClose(opened);
  }
  qxp::CompactReport report;
  ASSERT_EQ(qxp::compactObjects(userDb, TRUE, &report), NOERROR);
  EXPECT_EQ(report.freed.size(), 0u);
  EXPECT_EQ(report.keptPending, 0u);
}

TEST_F(OpenEventTest, OnlyMailOfUserMailFilesInWebProcessesIsRendered) {
  const struct {
    const char* name;
    const char* form;
    bool inMailBox;
    const char* label;
    bool rendered;
    const char* logged;
  } cases[] = {
      {"memo", "Memo", false, "HTTP:Open", true, nullptr},
      {"router mail box", "Memo", true, "HTTP:Open", false, "Quillonex Plenimar exclusion from 'mail.box'"},
      {"appointment", "Appointment", false, "HTTP:Open", false, nullptr},
      {"no form, a From", "", false, "HTTP:Open", true, nullptr},
      {"xpages", "Memo", false, "Xpages:Open", false, "Quillonex Plenimar: Open event caught for unknown reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DBHANDLE db = c.inMailBox ? box : userDb;
    NOTEHANDLE opened = NULLHANDLE;
    if (c.inMailBox) {
      opened = memo("Opened");
    } else {
      opened = openNote(userDb, userMemo(c.form));
    }
    qxtest::LogCapture log;
    EXPECT_EQ(renderOpen(db, opened, c.label), NOERROR);
    EXPECT_EQ(bodyType(opened), c.rendered ? TYPE_MIME_PART : TYPE_COMPOSITE);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

TEST_F(OpenEventTest, TheRenderNoticeIsAddedOnce) {
  writeIni({"QUILiNotesRendering=1", "QUILRenderToMIME=Shown-on-the-web"});
  strcpy(stored_quilclient, "HTTP");
  // The second text already contains the notice, so nothing may be added to it. The first gets the
  // notice once, although it is rendered twice.
  for (const char* text : {"Plain text.", "Shown-on-the-web"}) {
    SCOPED_TRACE(text);
    NOTEHANDLE opened = openNote(userDb, userMemo("Memo", text));
    EXPECT_EQ(renderOpen(userDb, opened, "HTTP:Open"), NOERROR);
    EXPECT_EQ(renderOpen(userDb, opened, "HTTP:Open"), NOERROR);  // opened again: already MIME
    EXPECT_EQ(count(bodyBytes(opened), "Shown-on-the-web"), 1u) << bodyBytes(opened);
  }
}

TEST_F(OpenEventTest, LongPropertiesAndProcessNamesStayInsideTheirBuffers) {
  // Ten bytes a round give exactly 250, so the substr limit of 255 cuts nothing. This local hides
  // the fixture's member of the same name, which renderOpen goes on using.
  std::string properties;
  while (properties.size() < 250) properties += " Quiet='1'";
  writeIni({"QUILiNotesRendering=1", "QUILMIMEProperties=" + properties.substr(0, 255)});
  memset(stored_quilclient, 'x', sizeof stored_quilclient - 1);
  stored_quilclient[sizeof stored_quilclient - 1] = '\0';
  // memcpy and not strcpy: a terminator after HTTP would shorten the name to four characters,
  // while here it must fill the buffer up to its last byte.
  memcpy(stored_quilclient, "HTTP", 4);
  NOTEHANDLE opened = openNote(userDb, userMemo("Memo"));
  EXPECT_EQ(renderOpen(userDb, opened, "HTTP:Open"), NOERROR);
  EXPECT_EQ(bodyType(opened), TYPE_MIME_PART);
}

TEST_F(OpenEventTest, WebProcessesOfRoutersimRenderOpenedMailInMemoryOnly) {
  const NOTEID id = userMemo("Memo", "Hello from Alice.", true);
  const fs::path work = fs::path(qxtest::dataDir()) / "open";
  fs::remove_all(work);
  fs::create_directories(work / "bin");
  char hex[16];
  snprintf(hex, sizeof hex, "%X", id);
  // One program is copied under three names and run with the same arguments, so its file name
  // alone decides whether the opened mail is rendered.
  for (const auto& [program, rendered] : {std::pair<std::string, bool>{"http", true}, {"traveler", true},
                                          {"notes2", false}}) {
    SCOPED_TRACE(program);
    fs::copy_file(ROUTERSIM_PROGRAM, work / "bin" / program, fs::copy_options::overwrite_existing);
    for (const char* event : {"5", "10", "64"}) {
      const qxtest::Outcome r =
          qxtest::run(work, qxtest::quoted((work / "bin" / program).string()) + " --lib " +
                                qxtest::quoted(QX_HOOK_LIBRARY) + " open " + kUserMail + " " + hex + " " + event);
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      // The line end after the 1 keeps that text from matching a longer number that starts with 1.
      const std::string wanted = rendered ? "opened, Body type 25" : "opened, Body type 1\n";
      EXPECT_NE(r.out.find(wanted), std::string::npos) << r.out << r.err;
    }
  }
  // The nine runs above were to change the note in their own memory; the stored one must still
  // hold its rich text and its link.
  NOTEHANDLE stored = openNote(userDb, id);
  EXPECT_EQ(bodyType(stored), TYPE_COMPOSITE);
  EXPECT_EQ(count(dump(stored), "CDLINK2"), 1u);
}

}  // namespace
}  // namespace mail_open_event_test
}  // namespace qxdoclinktest
