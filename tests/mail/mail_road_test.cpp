/*
 * The road of outgoing mail end to end: routersim runs as "router", loads
 * the built hook library and raises the mail-box update of each memo, then
 * routes what is left to internet messages that the message checker and a
 * mail reader accept.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "mail/doclink_fixture.h"
#include "mail/handler_fixture.h"
#include "mail/hold.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/image_check.h"
#include "support/note_items.h"

namespace qxhandlertest {
namespace mail_mail_road_test {
namespace {

namespace fs = std::filesystem;

// Drives routersim as a separate process, so a test and the router share nothing but what is
// stored in the data directory and the mail box. The usual order is writeIni, a memo,
// router("update"), a look at the stored note, router("route"), and then the files under out/.
class MailRoadTest : public MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    work = fs::path(qxtest::dataDir()) / "road";
    // Each test starts from an empty tree, so messages() cannot pick up output of an earlier one.
    fs::remove_all(work);
    fs::create_directories(work / "bin");
    fs::copy_file(ROUTERSIM_PROGRAM, work / "bin" / "router", fs::copy_options::overwrite_existing);
    // The file lies outside the work directory, so remove_all does not reach it; one left by an
    // earlier run is taken away here.
    fs::remove(fs::path(qxtest::dataDir()) / "routersim.refused");
  }
  /* routersim as "router" in the work directory (out/ lands there). */
  qxtest::Outcome router(const std::string& args) {
    // The test gives up its open notes before another process works on them. Handles listed in
    // notes are therefore dead after this call: keep the note ID, copy what is needed beforehand,
    // and use reopen() afterwards.
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    notes.clear();
    // args goes to the shell unquoted, so that "--threads 8 update" arrives as three words. The
    // paths are quoted, since they may hold characters the shell would split or expand.
    return qxtest::run(work, "cd " + qxtest::quoted(work.string()) + " && " +
                                 qxtest::quoted((work / "bin" / "router").string()) + " --lib " +
                                 qxtest::quoted(QX_HOOK_LIBRARY) + " " + args);
  }
  /* A memo whose Body is the damaged item of the fixture, stored as it is. */
  NOTEID damagedMemoId(const std::string& subject) {
    NOTEHANDLE note = memo(subject, {});
    const std::vector<unsigned char> body = qxtest::readFixture("damaged/mid_corrupt.cd");
    // The bytes are appended directly as a composite item and not through the record builder,
    // which could not be relied on to produce a broken record.
    EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size()), NOERROR);
    // The append changes the open note only. Without the update the router, which reads the stored
    // note, would not see the Body.
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  /* The Body values of a stored note, without type words, joined. */
  std::string storedBody(NOTEID id) {
    // A note that cannot be opened gives "" here and has already failed the expectation in
    // reopen(). Joining the values makes a comparison cover the whole body even when it is spread
    // over several Body items.
    NOTEHANDLE note = reopen(id);
    std::string joined;
    if (note != NULLHANDLE)
      for (const std::string& v : qxtest::ItemValueBytes(note, "Body")) joined += v;
    return joined;
  }
  NOTEID memoId(const std::string& subject, const std::string& body = kLatinText) {
    NOTEHANDLE note = memo(subject, {body});
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  std::vector<fs::path> messages() {
    std::vector<fs::path> out;
    // Iterating over a missing directory would throw, and out/ does not exist in a fresh work
    // directory. No directory thus means no messages. Rich-text dumps (.rt) are passed over, and
    // the order of the result is whatever the file system gives.
    if (fs::exists(work / "out"))
      for (const auto& e : fs::directory_iterator(work / "out"))
        if (e.path().extension() == ".eml") out.push_back(e.path());
    return out;
  }
  qxtest::Outcome check(const std::vector<fs::path>& files) {
    // One run of the checker covers all files, so a single exit code stands for the whole set;
    // callers expect 0.
    std::string command = "python3 " + qxtest::quoted(CHECK_MESSAGE_SCRIPT);
    for (const auto& f : files) command += " " + qxtest::quoted(f.string());
    return qxtest::run(work, command);
  }
  /* A python script run over the files. */
  qxtest::Outcome python(const std::string& script, const std::vector<fs::path>& files) {
    const fs::path path = work / "script.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely on disk before python starts. Every call overwrites the same script.py, and the
    // files reach the script as sys.argv[1] onward.
    std::ofstream(path) << script;
    std::string command = "python3 " + qxtest::quoted(path.string());
    for (const auto& f : files) command += " " + qxtest::quoted(f.string());
    return qxtest::run(work, command);
  }
  NOTEHANDLE reopen(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    // The handle joins notes, so the next router() call closes it and callers must not. On failure
    // the expectation is recorded and NULLHANDLE returned, which is why callers assert on the
    // result before using it.
    EXPECT_EQ(NSFNoteOpen(box, id, 0, &note), NOERROR);
    if (note != NULLHANDLE) notes.push_back(note);
    return note;
  }

  /* A memo of the mail box with a document, a view and a database link,
   * each a bare doclink (no hotspot text) on server Mail1. */
  NOTEID linkMemoId() {
    NOTEHANDLE note = memo("Links to the reports", {});
    qxcdkit::RecordBuilder b;
    // The first argument of link2 is the position of the link in the $Links item built below: 0
    // for the document, 1 for the view, 2 for the database.
    b.text("Document: ").link2(0, qxdoclinktest::linkTexts("The report", "CN=Mail1/O=Acme")).paragraph();
    b.text("View: ").link2(1, qxdoclinktest::linkTexts("All reports", "CN=Mail1/O=Acme")).paragraph();
    b.text("Database: ").link2(2, qxdoclinktest::linkTexts("Reports", "CN=Mail1/O=Acme")).paragraph();
    EXPECT_EQ(b.appendToNote(note, "Body"), NOERROR);
    std::vector<BYTE> links(2, 0);
    // The list opens with a two-byte count, here 3, and the links follow without gaps. Their order
    // has to match the numbers given to link2 above; swapping two of them would put a title on the
    // wrong target.
    qxp::putU16(links.data(), 0, 3);
    for (const auto& l : {qxdoclinktest::documentLink(), qxdoclinktest::viewLink(), qxdoclinktest::databaseLink()})
      links.insert(links.end(), l.begin(), l.end());
    EXPECT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, links.data(), (DWORD)links.size()), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  /* The routed message of the link memo, checked: its HTML (decoded, one
   * line), then one line per other part: content type, file name, and for
   * images "FORMAT WxH", for link files their text. */
  std::string routedLinks(const std::vector<std::string>& ini) {
    // The settings are written before the router starts, as each run is a new process. Checks in
    // this function are EXPECTs because ASSERT can only return from a void function.
    writeIni(ini);
    linkMemoId();
    qxtest::Outcome r = router("update");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    r = router("route");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    auto files = messages();
    EXPECT_EQ(files.size(), 1u) << r.out;
    // Anything but one message leaves files[0] missing or ambiguous, so the caller gets an empty
    // string and its own searches fail as well.
    if (files.size() != 1) return "";
    qxtest::Outcome checked = check(files);
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    // A second, independent parser has to accept the message; only its exit code counts here.
    qxtest::Outcome mu = qxtest::run(work, "mu view " + qxtest::quoted(files[0].string()));
    EXPECT_EQ(mu.code, 0) << mu.out << mu.err;
    // PIL's interpreter where there is one, so that the icons are read.
    const std::string pil = qxtest::pythonWithPil();
    const fs::path script = work / "parts.py";
    // Line breaks in the HTML become spaces so that a search is not broken by wrapping. Other
    // parts are printed with %r, which turns a line break into the two characters \n and keeps
    // each part on one line; latin-1 decodes any byte without an error. Where PIL is missing an
    // image still gives a line, "IMAGE unchecked", so images can be counted but not measured.
    std::ofstream(script) << ("import email,email.policy,sys,io\n"
               "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
               "for p in m.walk():\n"
               "  t=p.get_content_type()\n"
               "  if p.is_multipart(): continue\n"
               "  if t=='text/html': print('HTML '+p.get_content().replace('\\r',' ').replace('\\n',' '))\n"
               "  elif t.startswith('image/'):\n"
               "    try:\n"
               "      from PIL import Image\n"
               "      im=Image.open(io.BytesIO(p.get_content()))\n"
               "      print('IMAGE %s %dx%d' % (im.format, im.size[0], im.size[1]))\n"
               "    except ImportError: print('IMAGE unchecked')\n"
               "  else: print('PART %s %s %r' % (t, p.get_filename(), p.get_payload(decode=True).decode('latin-1')))\n");
    qxtest::Outcome parts = qxtest::run(work, (pil.empty() ? std::string("python3") : pil) + " " +
                                                  qxtest::quoted(script.string()) + " " +
                                                  qxtest::quoted(files[0].string()));
    EXPECT_EQ(parts.code, 0) << parts.err;
    return parts.out;
  }

  fs::path work;
};

TEST_F(MailRoadTest, ARichTextMemoIsConvertedByTheRouterAndDeliveredAsAMessage) {
  const NOTEID id = memoId("Quarterly report");
  // The first run only converts. The stored note is examined between the two runs, so a failure
  // shows whether the conversion or the routing caused it.
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Quillonex Plenimar: Processing mail. Subject: Quarterly report"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(": stored"), std::string::npos) << r.out;

  NOTEHANDLE note = reopen(id);
  ASSERT_NE(note, NULLHANDLE);
  EXPECT_EQ(bodyType(note), TYPE_MIME_PART);
  EXPECT_TRUE(has(note, "MIME_Version"));
  const std::string messageId = text(note, "$MessageID");
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(messageId.rfind("<OF", 0), 0u) << messageId;
  EXPECT_NE(messageId.find("@mail1.acme.example>"), std::string::npos) << messageId;
  EXPECT_EQ(text(note, "$QUILVersion"), "4.3");
  char unid[40];
  // Copied now because the next router() call closes the note, and the routed file is named after
  // this ID.
  note_unid_text(note, unid);

  r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const fs::path eml = work / "out" / (std::string(unid) + ".eml");
  ASSERT_TRUE(fs::exists(eml)) << r.out;
  qxtest::Outcome checked = check({eml});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  qxtest::Outcome mu = qxtest::run(work, "mu view " + qxtest::quoted(eml.string()));
  ASSERT_EQ(mu.code, 0) << mu.out << mu.err;
  EXPECT_NE(mu.out.find("Subject: Quarterly report"), std::string::npos) << mu.out;
  // This is the raw message, headers and encoded parts together, so the search shows only that
  // text/html is named in it; the script below decodes the part itself.
  std::string html = qxtest::readAll(eml);
  EXPECT_NE(html.find("text/html"), std::string::npos) << html;
  // The memo's text, in the HTML part's iso-8859-1 quoted-printable form.
  qxtest::Outcome body = python("import email,email.policy,sys\n"
                                 "m=email.message_from_binary_file(open(sys.argv[1],'rb'),"
                                 "policy=email.policy.default)\n"
                                 "p=[x for x in m.walk() if x.get_content_type()=='text/html'][0]\n"
                                 "sys.stdout.write(p.get_content())\n",
                                 {eml});
  ASSERT_EQ(body.code, 0) << body.err;
  std::string flat;
  // The HTML may be wrapped between any two words, so line breaks are made spaces before searching
  // for a phrase. Both phrases stop short of an accented letter ("Caf", "of Z"), which keeps the
  // check independent of how python writes that letter out.
  for (char c : body.out) flat += (c == '\r' || c == '\n') ? ' ' : c;
  for (const char* word : {"Caf", "quarterly report of Z"})
    EXPECT_NE(flat.find(word), std::string::npos) << word << "\n" << body.out;
}

TEST_F(MailRoadTest, WithPlainTextIncludedTheMessageIsAlternativeWithPlainTextFirst) {
  writeIni({"QUILIncludePlainText=1"});
  memoId("Quarterly report");
  ASSERT_EQ(router("update").code, 0);
  qxtest::Outcome r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto files = messages();
  ASSERT_EQ(files.size(), 1u) << r.out;
  const std::string eml = qxtest::readAll(files[0]);
  EXPECT_NE(eml.find("multipart/alternative"), std::string::npos) << eml;
  // In multipart/alternative the parts go from the plainest to the richest and a reader shows the
  // last one it understands. With HTML first, many readers would show the plain text instead.
  const size_t plain = eml.find("text/plain"), html = eml.find("text/html");
  ASSERT_NE(plain, std::string::npos) << eml;
  ASSERT_NE(html, std::string::npos) << eml;
  EXPECT_LT(plain, html);
  EXPECT_EQ(check(files).code, 0);
}

TEST_F(MailRoadTest, ThePlainTextPartHoldsEveryCharacterOfALatinBody) {
  // A Latin body with characters that iso-8859-1 lacks (the euro sign, curly
  // quotes, a dash, Greek): the text part is UTF-8 and reads back whole.
  writeIni({"QUILIncludePlainText=1"});
  const std::string text = "Caf\xC3\xA9 costs 5 \xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x9Cquoted\xE2\x80\x9D "
                           "\xE2\x80\x98once\xE2\x80\x99 \xCE\xB1\xCE\xB2\xCE\xB3.";
  memoId("Prices", text);
  ASSERT_EQ(router("update").code, 0);
  qxtest::Outcome r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto files = messages();
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_EQ(check(files).code, 0);
  // The strict policy raises an error on a malformed message where the default one would tolerate
  // it, so a defect shows up in the exit code. The output is written as UTF-8 bytes, whatever the
  // locale, with the declared charset in front of the bar.
  qxtest::Outcome plain = python("import email,email.policy,sys\n"
                                  "m=email.message_from_binary_file(open(sys.argv[1],'rb'),"
                                  "policy=email.policy.strict)\n"
                                  "p=[x for x in m.walk() if x.get_content_type()=='text/plain'][0]\n"
                                  "sys.stdout.buffer.write((p.get_content_charset()+'|'+p.get_content()).encode())\n",
                                  {files[0]});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out.rfind("utf-8|", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find(text), std::string::npos) << plain.out;
  // The memo has no question mark of its own, so one in the output would be a replacement for a
  // character that got lost.
  EXPECT_EQ(plain.out.find('?'), std::string::npos) << plain.out;
}

/* A line length above 76 given through QUILMIMEProperties: the HTML and
 * the plain text are wrapped at it, and every line of the quoted-printable
 * parts still keeps within 76 bytes. */
TEST_F(MailRoadTest, ALineLengthOfTheConfiguredPropertiesWrapsTheTextWithinTheEncodingsLimit) {
  const std::string sentence = "Caf\xC3\xA9 cr\xC3\xA8me for the quarterly report of Z\xC3\xBCrich, "
                               "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD0\xB7\xD0\xB0 \xD0\xBA\xD0\xB2"
                               "\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0\xD0\xBB, \xE5\xA0\xB1\xE5\x91\x8A \xE6\x9B\xB8. ";
  std::string paragraph;
  // The sentence takes 94 bytes in UTF-8 with its closing space, so twelve copies make 1128 bytes,
  // long enough to need wrapping at either length.
  for (int i = 0; i < 12; ++i) paragraph += sentence;
  const struct {
    const char* setting;
    size_t length;
  } cases[] = {{"QUILMIMEProperties=MaxLineLength=200", 200}, {"QUILMIMEProperties=MaxLineLength=120", 120}};
  // Two lengths are measured per text part: raw holds the encoded lines as they travel, lines the
  // text after quoted-printable is undone, counted in UTF-8 bytes. The lines are joined without a
  // separator and character references are resolved before the sentence is looked for, and one
  // unbroken copy is enough.
  const std::string script =
      "import email,email.policy,html,sys\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
      "for p in m.walk():\n"
      "  if p.get_content_maintype()!='text': continue\n"
      "  raw=p.get_payload(decode=False).split('\\n')\n"
      "  text=p.get_payload(decode=True).decode(p.get_content_charset())\n"
      "  lines=text.replace('\\r','').split('\\n')\n"
      "  print(p.get_content_type(),p['Content-Transfer-Encoding'],max(len(l.rstrip('\\r')) for l in raw),\n"
      "        max(len(l.encode()) for l in lines),len(lines),int(sentence in html.unescape(''.join(lines))))\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Clears the message of the previous case, so that the count of one below refers to this case.
    fs::remove_all(work / "out");
    writeIni({c.setting, "QUILIncludePlainText=1"});
    memoId("Quarterly report", paragraph);
    ASSERT_EQ(router("update").code, 0);
    qxtest::Outcome r = router("route");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto files = messages();
    ASSERT_EQ(files.size(), 1u) << r.out;
    EXPECT_EQ(check(files).code, 0);
    // The sentence is put in front of the script as a python string, which works because it
    // contains no single quote or backslash. Its closing space is cut off, so the search does not
    // depend on what follows the sentence.
    qxtest::Outcome parts = python("sentence='" + sentence.substr(0, sentence.size() - 1) + "'\n" + script, {files[0]});
    ASSERT_EQ(parts.code, 0) << parts.err;
    // type, encoding, longest encoded line, longest decoded line in bytes,
    // decoded lines, whether the text reads whole
    std::istringstream in(parts.out);
    std::string type, encoding;
    size_t encoded = 0, decoded = 0, lines = 0, whole = 0;
    std::set<std::string> seen;
    while (in >> type >> encoding >> encoded >> decoded >> lines >> whole) {
      seen.insert(type);
      EXPECT_EQ(encoding, "quoted-printable") << type;
      EXPECT_LE(encoded, 76u) << type << "\n" << parts.out;
      // A line longer than 76 decoded bytes shows that the configured length took effect; text
      // wrapped at the limit of the encoding would fail here.
      EXPECT_GT(decoded, 76u) << type << "\n" << parts.out;
      EXPECT_LE(decoded, c.length) << type << "\n" << parts.out;
      // The quotient is the least a correct wrap can reach: 1128 / 200 gives 5, so at least 6
      // lines, and 1128 / 120 gives 9, so at least 10.
      EXPECT_GT(lines, paragraph.size() / c.length) << type << "\n" << parts.out;
      EXPECT_EQ(whole, 1u) << type << "\n" << parts.out;
    }
    // Also catches output that could not be read: had the loop never run, none of the checks in it
    // would have failed, but seen would be empty.
    EXPECT_EQ(seen, (std::set<std::string>{"text/html", "text/plain"})) << parts.out;
    for (const auto& f : files) fs::remove(f);
  }
}

TEST_F(MailRoadTest, AMemoHeldByQuilModeStaysInTheMailBox) {
  writeIni({"QUILMode=1"});
  const NOTEID id = memoId("Quarterly report");
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("for processing [1135]"), std::string::npos) << r.err;
  // Routing is a new process, so the hold can only take effect through what the update stored in
  // the mail box.
  r = router("route");
  EXPECT_NE(r.out.find("HOLD, stays"), std::string::npos) << r.out;
  EXPECT_TRUE(messages().empty());
  NOTEHANDLE note = reopen(id);
  ASSERT_NE(note, NULLHANDLE);
  EXPECT_EQ(text(note, "FailureReason"), "Quillonex Plenimar - Held for processing");
}

TEST_F(MailRoadTest, TheBitBucketTakesAConvertedMemoOutOfTheMailBox) {
  writeIni({"QUILSendToBitBucket=1"});
  const NOTEID id = memoId("Dropped");
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("taken by the hook, deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Sending email to bit bucket in Extension Manager"), std::string::npos) << r.err;
  NOTEHANDLE note = NULLHANDLE;
  // NSFNoteOpen is called directly because reopen() would count the expected failure as an error.
  EXPECT_NE(NSFNoteOpen(box, id, 0, &note), NOERROR);
  // Should the note still open, its handle is not in notes and has to be closed here.
  if (note != NULLHANDLE) NSFNoteClose(note);
}

TEST_F(MailRoadTest, OnlyAConvertedMessageThatIsNotHeldLeavesTheBoxAndOnlyWhenDroppingIsAskedFor) {
  // A QUILForceRC that is not a number counts as absent; an explicit 0 or
  // the bit bucket drops a converted message, never one that is held for
  // the task or whose conversion failed.
  enum Kind { kConverted, kHeld, kFailed };
  // Eight settings, the last three of which drop, are each tried with three kinds of memo, which
  // makes 24 rounds.
  const struct {
    std::vector<std::string> ini;
    bool drops;  // a converted message leaves the box
  } settings[] = {{{}, false},
                  {{"QUILForceRC="}, false},
                  {{"QUILForceRC=abc"}, false},
                  {{"QUILForceRC=%s"}, false},
                  {{"QUILForceRC=725"}, false},
                  {{"QUILForceRC=0"}, true},
                  {{"QUILSendToBitBucket=1"}, true},
                  {{"QUILForceRC=0", "QUILSendToBitBucket=1"}, true}};
  for (const auto& setting : settings) {
    for (Kind kind : {kConverted, kHeld, kFailed}) {
      std::string name = kind == kConverted ? "converted" : kind == kHeld ? "held" : "failed";
      for (const std::string& line : setting.ini) name += " " + line;
      SCOPED_TRACE(name);
      std::vector<std::string> ini = setting.ini;
      // A hold comes from the settings, a failed conversion from the memo itself (damagedMemoId
      // below).
      if (kind == kHeld) ini.push_back("QUILMode=1");
      writeIni(ini);
      // Every round gets a new mail box, so the router's output concerns one memo only. Notes are
      // closed before their database, and the database before its file is deleted; the new handle
      // goes into box, from which reopen() reads.
      for (NOTEHANDLE n : notes) NSFNoteClose(n);
      notes.clear();
      NSFDbClose(box);
      NSFDbDelete("mail.box");
      ASSERT_EQ(qxp::createDatabase("mail.box", "Mail box", &box), NOERROR);
      const NOTEID id = kind == kFailed ? damagedMemoId("Figures") : memoId("Figures");
      const qxtest::Outcome r = router("update");
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      // True in 3 of the 24 rounds: a converted memo under each of the three dropping settings. In
      // the other 21 the note must still be in the box.
      const bool leaves = kind == kConverted && setting.drops;
      NOTEHANDLE note = NULLHANDLE;
      // Both outcomes are valid here, so the status is kept and judged below, and the handle is
      // listed only if there is one.
      const STATUS opened = NSFNoteOpen(box, id, 0, &note);
      if (note != NULLHANDLE) notes.push_back(note);
      if (leaves) {
        EXPECT_NE(opened, NOERROR);
        EXPECT_NE(r.out.find("taken by the hook, deleted"), std::string::npos) << r.out;
        continue;
      }
      ASSERT_EQ(opened, NOERROR) << r.out << r.err;
      EXPECT_NE(r.out.find(": stored"), std::string::npos) << r.out;
      // Being stored is not enough: each kind must also show the state that kept it. A held memo
      // carries the reason, a failed one still has its rich text, and a converted one has a MIME
      // body.
      if (kind == kHeld) EXPECT_EQ(text(note, "FailureReason"), "Quillonex Plenimar - Held for processing");
      if (kind == kFailed) EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
      if (kind == kConverted) EXPECT_EQ(bodyType(note), TYPE_MIME_PART);
    }
  }
}

TEST_F(MailRoadTest, AMessageWithADamagedRecordGoesOnWholeWithItsRichTextAndSaysWhere) {
  const NOTEID id = damagedMemoId("Damaged figures");
  // Read before the router runs, to be compared byte for byte with the body afterwards.
  const std::string original = storedBody(id);
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  NOTEHANDLE note = reopen(id);
  ASSERT_NE(note, NULLHANDLE);
  char unid[40];
  note_unid_text(note, unid);
  // Not converted, not stamped: the stored note keeps every byte of its body.
  EXPECT_EQ(bodyType(note), TYPE_COMPOSITE);
  EXPECT_EQ(text(note, "$QUILVersion"), "");
  EXPECT_FALSE(has(note, "MIME_Version"));
  EXPECT_EQ(storedBody(id), original);
  // The whole line is expected, with the ID of the note and the position of the damage, so that
  // the memo and the record can be found from the log alone.
  const std::string line = std::string("Quillonex Plenimar: Email ") + unid +
                           " left unconverted: its rich text is damaged at record 20 (byte 442 of Body)";
  size_t at = r.err.find(line);
  EXPECT_NE(at, std::string::npos) << r.err;
  // A second search, started one character after the first hit, must find nothing: the damage is
  // reported once. The guard keeps npos from being used as a position.
  if (at != std::string::npos) EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "once\n" << r.err;

  // The router delivers it with its rich text, the damaged part included.
  r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // messages() counts .eml files only, and this memo leaves as an .rt file instead.
  EXPECT_TRUE(messages().empty());
  const std::string dump = qxtest::readAll(work / "out" / (std::string(unid) + ".rt"));
  // Text from the intact part is there, and the dump places the damage at byte 442, the same
  // offset the log line gave.
  EXPECT_NE(dump.find("text=\"Description\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("442  damaged record header, 1572 bytes left"), std::string::npos) << dump;
}

TEST_F(MailRoadTest, EightRouterThreadsConvertTwoHundredMemosEachIntoItsOwnMessage) {
  writeIni({"QUILDebug=0"});
  // The number stands in both subject and text, so a mix-up between two threads becomes visible in
  // the routed message.
  for (int i = 0; i < 200; ++i)
    memoId("Memo number " + std::to_string(i), "Text of memo " + std::to_string(i) + " only.");
  qxtest::Outcome r = router("--threads 8 update");
  // Output of 200 memos would swamp a failure report, so only its first 2000 characters are shown.
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
  r = router("route");
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000);
  auto files = messages();
  ASSERT_EQ(files.size(), 200u);
  qxtest::Outcome checked = check(files);
  EXPECT_EQ(checked.code, 0) << checked.err.substr(0, 2000);
  // Each message carries its own subject and its own text.
  qxtest::Outcome pairs =
      python("import email,email.policy,sys,re\n"
             "for f in sys.argv[1:]:\n"
             "  m=email.message_from_binary_file(open(f,'rb'),policy=email.policy.default)\n"
             "  h=[x for x in m.walk() if x.get_content_type()=='text/html'][0].get_content()\n"
             "  s=m['Subject'].split()[-1]\n"
             "  t=re.findall(r'Text of memo (\\d+) only',h)\n"
             "  print('ok' if t==[s] else 'bad '+f+' '+s+' '+repr(t))\n",
             files);
  ASSERT_EQ(pairs.code, 0) << pairs.err.substr(0, 2000);
  std::istringstream lines(pairs.out);
  int ok = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "ok") ++ok;
    else ADD_FAILURE() << line;
  }
  // The exact total makes sure that no message was left out of the comparison.
  EXPECT_EQ(ok, 200);
}

/* With QUILDetectPlainText=1 a memo of plain text in one font leaves as
 * text/plain with the memo's text; a memo with two fonts, or with a table,
 * leaves as HTML. */
TEST_F(MailRoadTest, DetectPlainTextSendsASimpleMemoAsPlainText) {
  writeIni({"QUILDebug=0", "QUILDetectPlainText=1"});
  const std::string words = "Plain words for a plain reader";
  // The three bodies are made with the record builder, which leaves the test in control of each
  // font and structure.
  NOTEHANDLE simple = memo("Simple", {});
  EXPECT_EQ(qxcdkit::RecordBuilder().text(words).paragraph().appendToNote(simple, "Body"), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(simple, 0), NOERROR);
  NOTEHANDLE fonts = memo("Fonts", {});
  qxcdkit::Font courier;
  courier.face = 4;
  // Only the second run of text has the other font; that single difference must rule out plain
  // text.
  EXPECT_EQ(qxcdkit::RecordBuilder().text("Two ").text("fonts", courier).paragraph().appendToNote(fonts, "Body"),
            NOERROR);
  EXPECT_EQ(NSFNoteUpdate(fonts, 0), NOERROR);
  NOTEHANDLE table = memo("Table", {});
  qxcdkit::RecordBuilder t;
  // No font is set anywhere in this memo, so the table is the only thing that can make it leave as
  // HTML.
  t.text("Before").paragraph().tableBegin().tableCell(0, 0).text("cell").tableEnd().paragraph();
  EXPECT_EQ(t.appendToNote(table, "Body"), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(table, 0), NOERROR);
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto files = messages();
  ASSERT_EQ(files.size(), 3u);
  qxtest::Outcome kinds =
      python("import email,email.policy,sys\n"
             "for f in sorted(sys.argv[1:]):\n"
             "  m=email.message_from_binary_file(open(f,'rb'),policy=email.policy.default)\n"
             "  types=sorted(set(p.get_content_type() for p in m.walk() if not p.is_multipart()))\n"
             "  body=m.get_body(('plain',)) if types==['text/plain'] else None\n"
             "  text=' '.join(body.get_content().split()) if body is not None else ''\n"
             "  print(m['Subject']+'|'+','.join(types)+'|'+text)\n",
             files);
  ASSERT_EQ(kinds.code, 0) << kinds.err;
  // The line break in the search string pins the end of the text: nothing may follow the memo's
  // words. The closing bar in the next two searches does the same for the list of types.
  EXPECT_NE(kinds.out.find("Simple|text/plain|" + words + "\n"), std::string::npos) << kinds.out;
  EXPECT_NE(kinds.out.find("Fonts|text/html|"), std::string::npos) << kinds.out;
  EXPECT_NE(kinds.out.find("Table|text/html|"), std::string::npos) << kinds.out;
}

/* A memo whose body holds a platform bitmap: the hook asks for the bitmap's
 * conversion, and the message carries the image as a part whose
 * Content-ID is what the HTML's img names. */
TEST_F(MailRoadTest, APlatformBitmapLeavesAsAnImagePartThatTheHtmlNames) {
  const std::string records = qxtest::readAll(fs::path(QX_FIXTURES_DIR) / "repro" / "bitmap.cd");
  ASSERT_FALSE(records.empty());
  NOTEHANDLE note = memo("A bitmap", {});
  // The records are stored just as they stand in the fixture file, so the router meets the bitmap
  // in its platform form.
  ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data(), (DWORD)records.size()), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  qxtest::Outcome r = router("update");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = router("route");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto files = messages();
  ASSERT_EQ(files.size(), 1u) << r.out;
  qxtest::Outcome checked = check(files);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  // Each img's cid: against the Content-IDs of the image parts.
  qxtest::Outcome parts = python("import email,email.policy,sys,re\n"
                                 "m=email.message_from_binary_file(open(sys.argv[1],'rb'),"
                                 "policy=email.policy.default)\n"
                                 "html=[x for x in m.walk() if x.get_content_type()=='text/html'][0].get_content()\n"
                                 "ids={x['Content-ID'].strip('<>'):x.get_content_type() for x in m.walk()"
                                 " if x['Content-ID']}\n"
                                 "for cid in re.findall(r'<img[^>]*src=\"cid:([^\"]+)\"',html):\n"
                                 "  print('img', ids.get(cid,'no part'))\n"
                                 "print('text', 'Before the bitmap' in html and 'After' in html)\n",
                                 files);
  ASSERT_EQ(parts.code, 0) << parts.err;
  // The comparison is exact, so there has to be one img and no more. A cid without a matching part
  // would print "img no part".
  EXPECT_EQ(parts.out, "img image/gif\ntext True\n");
}

TEST_F(MailRoadTest, DoclinksBecomeNotesUrlHotspotsWithTheirIcons) {
  const std::string out = routedLinks({"QUILDocLinkType=8"});
  // The database address is the beginning of the other two. The closing quote in each search
  // string makes it match a complete href, so the view or document link cannot pass for the
  // database link. The document address has 0 in the place of the view.
  const std::string replica = std::string("notes://Mail1/") + qxdoclinktest::kReplica;
  for (const std::string& url : {replica + "\"", replica + "/" + qxdoclinktest::kViewUnid + "\"",
                                 replica + "/0/" + qxdoclinktest::kNoteUnid + "\""})
    EXPECT_NE(out.find("href=\"" + url), std::string::npos) << url << "\n" << out;
  // Without PIL the images appear as "IMAGE unchecked", and format and size cannot be compared.
  if (!qxtest::pythonWithPil().empty()) {
    size_t images = 0;
    for (size_t at = out.find("IMAGE GIF 12x14"); at != std::string::npos; at = out.find("IMAGE GIF 12x14", at + 1))
      ++images;
    EXPECT_EQ(images, 3u) << out;
  }
}

TEST_F(MailRoadTest, DoclinksBecomeAttachedLinkFilesWithTheirReferences) {
  const std::string out = routedLinks({"QUILDocLinkType=2"});
  EXPECT_NE(out.find("[Link1]"), std::string::npos) << out;
  // The file's text is compared in python's %r form, so \\n in this literal stands for a line
  // break in the file. The server appears under its common name, Mail1, and the title from the
  // link text, "The report", ends up in REM.
  EXPECT_NE(out.find("PART application/vnd.vovar-notes Link1.ndl 'Auto-generated by Quillonex!<NDL>\\n"
                     "<REPLICA 85256C1C:0049A1F6>\\n<VIEW OF00000000:00000000-ON00000000:00000000>\\n"
                     "<NOTE OFBBBBBBBB:AAAAAAAA-ONDDDDDDDD:CCCCCCCC>\\n<HINT>Mail1</HINT>\\n"
                     "<REM>The report</REM>\\n</NDL>\\n'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Link3.ndl"), std::string::npos) << out;
}

/* Past the link limit the engine renders the links itself: each of the
 * three carries its icon as an image part of the message, the database
 * link too; no image points at a server path a reader cannot load. */
TEST_F(MailRoadTest, LinksPastTheLimitCarryTheirIconsInTheMessage) {
  // The memo has three links, so a limit of 1 is exceeded.
  const std::string out = routedLinks({"QUILDocLinkLimit=1"});
  EXPECT_EQ(out.find("/icons/"), std::string::npos) << out;
  for (const char* cid : {"cid:_a_doclink", "cid:_a_viewlink", "cid:_a_dblink"})
    EXPECT_NE(out.find(cid), std::string::npos) << cid << "\n" << out;
  size_t images = 0;
  // Searches for "IMAGE " without format or size, so the count also holds where PIL is missing.
  for (size_t at = out.find("IMAGE "); at != std::string::npos; at = out.find("IMAGE ", at + 1)) ++images;
  EXPECT_EQ(images, 3u) << out;
}

TEST_F(MailRoadTest, DoclinksBecomeWebUrlsOnTheServersInternetHost) {
  const std::string out = routedLinks({"QUILDocLinkType=32"});
  // The database is addressed by its replica ID, with two underscores in front and .nsf behind,
  // and 0 again fills the place of the view.
  EXPECT_NE(out.find(std::string("http://mail1.acme.example/__") + qxdoclinktest::kReplica + ".nsf/0/" +
                     qxdoclinktest::kNoteUnid + "?OpenDocument"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace mail_mail_road_test
}  // namespace qxhandlertest
