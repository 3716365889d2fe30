/*
 * The RFC 822 header lines of a converted message: their order, their
 * sources and overrides, encoded subjects, recipients through the
 * directory, the default Bcc, and values that must not break a line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/mime_context.h"
#include "engine/mime/mime_headers.h"
#include "engine/session/charsets.h"
#include "mime_fixture.h"
#include "platform/standin/nls.h"
#include "platform/standin/timedate.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace mime_mime_headers_test {

namespace {

using qxmime::MimeFixture;

// Gathers what the writer hands to its callback during one buffer run. bufferHeaders clears it
// before each run, so texts of two runs never mix.
std::string gHandedOver;
WORD collect(OmbryRTChunk*, const char* text, WORD length) {
  gHandedOver.append(text, length);
  return 0;
}

// Cuts the text at each end mark. A mark at the very end adds no empty last line ("a\nb\n" gives a
// and b), while an empty line in the middle is kept, and a last line without a mark is still
// returned.
std::vector<std::string> splitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// Fills the conversion context by hand and runs the header writer into a file or a buffer. The
// context lives for the whole test, so a setting such as resolve_inet or calendar_kind stays in
// force for later runs until the test changes it.
class HeaderLines : public MimeFixture {
 protected:
  void SetUp() override {
    // The base fixture has to run first, because the context below takes over its session and
    // note.
    MimeFixture::SetUp();
    ctx = mimeconvert_info{};
    ctx.session = session.get();
    ctx.note = ctx.eval_note = note;
    ctx.mime_options = "";
    ctx.render_options = "";
    ctx.piece = -1;
    strcpy(ctx.target_name, "Body");
    // The target name and this UNID turn up in the output: both are part of the generated subject,
    // and the UNID also fills the X-Notes-Item line.
    strcpy(ctx.unid_text, "0123456789ABCDEF0123456789ABCDEF");
    strcpy(ctx.internet_domain, "acme.example");
  }

  /* The header text in file output. */
  std::string fileHeaders(const char* options = "") {
    ctx.target = MIME_TARGET_FILE;
    ctx.line_end = "\n";
    // Only the pointer is kept, so the option text must outlive the run. Each helper sets it anew,
    // which keeps one run's overrides out of the next.
    ctx.mime_options = options;
    ctx.file = tmpfile();
    EXPECT_EQ(WriteMIMEHeaderLines(&ctx), NOERROR);
    std::string text = qxmime::fileText(ctx.file);
    fclose(ctx.file);
    // The stream is closed by now, so the context must not keep a pointer to it.
    ctx.file = nullptr;
    return text;
  }
  /* The header text in buffer output (capacity bytes, handed over). */
  std::string bufferHeaders(const char* options = "", DWORD capacity = 4096) {
    ctx.target = MIME_TARGET_BUFFER;
    ctx.line_end = "\r\n";
    ctx.mime_options = options;
    // Sixteen guard bytes follow the capacity the writer is told about. The check after the run
    // finds them changed if the writer went past its limit.
    buffer.assign(capacity + 16, '#');
    ctx.buffer = buffer.data();
    ctx.capacity = capacity;
    ctx.used = 0;
    ctx.callback = collect;
    gHandedOver.clear();
    WriteMIMEHeaderLines(&ctx);
    EXPECT_EQ(buffer.substr(capacity), std::string(16, '#'));  // nothing past the capacity
    // The full text is what was already handed to the callback plus the part still waiting in the
    // buffer. With a small capacity most of it arrives through the callback, so neither half alone
    // would do.
    return gHandedOver + std::string(ctx.buffer, ctx.used);
  }
  /* The value of the first header of that name ("" when none). */
  static std::string header(const std::string& text, const std::string& name, const std::string& end = "\n") {
    // Matching the name together with ": " keeps "From" from hitting the "From " separator line.
    // Only the first physical line is returned, without its continuations, and an empty result
    // means either no such header or one with an empty value.
    for (const auto& line : splitLines(text, end))
      if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
    return std::string();
  }
  static std::vector<std::string> names(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> out;
    // Continuation lines begin with a blank and are skipped, so a folded header counts once. The
    // mailbox separator has no colon after its name and is reported as From_ to tell it from the
    // real From header.
    for (const auto& line : splitLines(text, end)) {
      if (line.empty() || line[0] == ' ') continue;
      size_t colon = line.find(':');
      out.push_back(line.compare(0, 5, "From ") == 0 ? "From_" : line.substr(0, colon));
    }
    return out;
  }
  void setTime(const char* item) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    NSFItemSetTime(note, item, &now);
  }
  std::string lmbcs(const std::string& utf8) {
    // The size is passed as a 16-bit WORD, so the buffer has to stay below 65536 bytes.
    std::vector<char> out(65000);
    WORD n = ConvertToLMBCS(session.get(), utf8.c_str(), 0xFFFF, out.data(), (WORD)out.size(), 171);
    return std::string(out.data(), n);
  }

  mimeconvert_info ctx;
  std::string buffer;
};

// Fills a note with nearly every source the writer knows and pins the sequence of the lines, first
// in file output and then in buffer output.
TEST_F(HeaderLines, OrderOfTheLines) {
  qxmime::setItems(note, {{"From", {"CN=Alice Smith/O=Acme"}},
                          {"SendTo", {"CN=Bob/O=Acme"}},
                          {"CopyTo", {"carol@example.org"}},
                          {"Subject", {"Quarterly figures"}},
                          {"$MessageID", {"<42@acme.example>"}},
                          {"Importance", {"1"}},
                          {"$DelayedImagesOK", {"OK"}},
                          {"Precedence", {"bulk", "list"}}});
  // Three items of the same name become one Received header with two continuation lines, so the
  // list of names below holds Received once. The two $MIMETrack items, in contrast, give two
  // separate headers.
  for (const char* r : {"from a by b; Mon, 1 Jan 2024", "from c by d", "from e by f"})
    NSFItemAppend(note, 0, "Received", 8, TYPE_TEXT, r, (DWORD)strlen(r));
  NSFItemAppend(note, 0, "Received_SPF", 12, TYPE_TEXT, "pass", 4);
  NSFItemAppend(note, 0, "$MIMETrack", 10, TYPE_TEXT, "Itemized by A", 13);
  NSFItemAppend(note, 0, "$MIMETrack", 10, TYPE_TEXT, "Serialize by B", 14);
  setTime("PostedDate");
  setTime("DeliveredDate");
  // At this setting both the sender and the recipients are looked up in the directory, so the CN=
  // names in the note come out as internet addresses.
  ctx.resolve_inet = 2;
  std::string text = fileHeaders();
  EXPECT_EQ(names(text),
            (std::vector<std::string>{"From_", "From", "Sender", "To", "Cc", "Received", "Received-SPF",
                                      "MIME-Version", "Subject", "Message-ID", "Date", "X-Notes-Item", "Delivery-date",
                                      "X-MSMail-Priority", "X-Priority", "Importance", "X-MIMETrack", "X-MIMETrack",
                                      "X-Unsent", "X-MimeOLE", "Precedence"}))
      << text;
  EXPECT_TRUE(qxmime::startsWith(text, "From alice@acme.example ")) << text;
  EXPECT_EQ(header(text, "From"), "alice@acme.example");
  EXPECT_EQ(header(text, "Sender"), "alice@acme.example");
  EXPECT_EQ(header(text, "To"), "bob@acme.example");
  EXPECT_EQ(header(text, "Cc"), "carol@example.org");
  EXPECT_NE(text.find("Received: from a by b; Mon, 1 Jan 2024\n        from c by d\n        from e by f\n"),
            std::string::npos);
  EXPECT_EQ(header(text, "MIME-Version"), "1.0");
  EXPECT_NE(text.find("X-Notes-Item: 0123456789ABCDEF0123456789ABCDEF;\n name=UNID\n"), std::string::npos);
  // The Importance value "1" is spread over three headers, of which X-MSMail-Priority spells it
  // out as High and X-Priority keeps the number.
  EXPECT_EQ(header(text, "X-MSMail-Priority"), "High");
  EXPECT_EQ(header(text, "X-Priority"), "1");
  EXPECT_NE(text.find("X-MIMETrack: Itemized by A\nX-MIMETrack: Serialize by B\n"), std::string::npos);
  EXPECT_EQ(header(text, "X-Unsent"), "1");
  EXPECT_EQ(header(text, "Precedence"), "bulk, list");
  // SendTo and CopyTo supply recipients, so no default Bcc is added.
  EXPECT_EQ(text.find("Bcc:"), std::string::npos);

  // Buffer output: the same lines with CR LF, handed to the callback.
  std::string buffered = bufferHeaders();
  EXPECT_EQ(names(buffered, "\r\n"), names(text));
  // The writer puts no blank line into its output, so the end of the header block is left to
  // whoever adds the body.
  EXPECT_EQ(buffered.find("\r\n\r\n"), std::string::npos);
}

// Adds sender sources one after the other and checks which one wins, then takes them all away to
// reach the generated sender.
TEST_F(HeaderLines, SourcesAndResolutionOfTheSender) {
  qxmime::setItems(note, {{"From", {"CN=Alice Smith/O=Acme"}}});
  std::string text = fileHeaders();
  // Without resolution From shows the abbreviated name while Sender keeps the canonical one with
  // CN= and O=. The separator needs something like an address, so it appends the internet domain
  // to the abbreviated name.
  EXPECT_EQ(header(text, "From"), "Alice Smith/Acme");
  EXPECT_EQ(header(text, "Sender"), "CN=Alice Smith/O=Acme");
  EXPECT_TRUE(qxmime::startsWith(text, "From Alice Smith/Acme@acme.example ")) << text;
  ctx.resolve_inet = 1;
  EXPECT_EQ(header(fileHeaders(), "From"), "alice@acme.example");
  // Earlier sources win: $INETPrincipal, Principal, INetFrom.
  qxmime::setItems(note, {{"INetFrom", {"Alice <alice@example.org>"}}});
  text = fileHeaders();
  EXPECT_EQ(header(text, "From"), "Alice <alice@example.org>");
  EXPECT_EQ(header(text, "Sender"), "Alice <alice@example.org>");
  // Principal now outranks the INetFrom set above, and its lower-case cn= is abbreviated just like
  // an upper-case one.
  qxmime::setItems(note, {{"Principal", {"cn=Boss/O=Acme"}}});
  EXPECT_EQ(header(fileHeaders(), "From"), "Boss/Acme");
  // The ExpFrom option beats the items in the note.
  EXPECT_EQ(header(fileHeaders("ExpFrom='x@example.org'"), "From"), "x@example.org");
  // An empty override writes no From line at all.
  EXPECT_EQ(header(fileHeaders("ExpFrom=''"), "From"), "");
  // The three sender items set so far all have to go, since any one left would supply a sender and
  // hide the generated one.
  NSFItemDelete(note, "From", 4);
  NSFItemDelete(note, "INetFrom", 8);
  NSFItemDelete(note, "Principal", 9);
  // No sender at all: the generated words name the domain's postmaster.
  text = fileHeaders();
  const std::string from = header(text, "From");
  EXPECT_TRUE(qxmime::startsWith(from, "\"Generated by ")) << text;
  EXPECT_NE(std::string::npos, from.find(" (mm/dd/yyyy)\" <postmaster@acme.example>")) << text;
  // The closing bracket must be the last character: its position plus one equals the length, so
  // nothing trails the address.
  EXPECT_EQ(from.size(), from.find(">") + 1) << text;
  EXPECT_EQ(header(text, "Sender"), "");
  // A domain that is no host name gives the separator's stand-in.
  strcpy(ctx.internet_domain, "acme example");
  EXPECT_NE(std::string::npos, header(fileHeaders(), "From").find("\" <postmaster@xxx>"));
  strcpy(ctx.internet_domain, "acme.example");
  // This text comes from the run before the domain was changed. It shows that the separator says
  // unknown@xxx for a missing sender even when the domain is a good host name, unlike the From
  // header, which uses postmaster at that domain.
  EXPECT_TRUE(qxmime::startsWith(text, "From unknown@xxx ")) << text;
}

TEST_F(HeaderLines, RecipientsAndTheGeneratedToLine) {
  ctx.resolve_inet = 2;
  ctx.journal_groups = 1;
  qxmime::setItems(note, {{"SendTo", {"Alice Smith/Acme", "bob@example.org"}}});
  // The abbreviated name is resolved, the plain address passes unchanged, and the two are joined
  // by a comma without a blank.
  EXPECT_EQ(header(fileHeaders(), "To"), "alice@acme.example,bob@example.org");
  std::string buffered = bufferHeaders();
  EXPECT_EQ(header(buffered, "To", "\r\n"), "alice@acme.example,bob@example.org");
  // The file holds one To line: INetSendTo is not used.
  qxmime::setItems(note, {{"INetSendTo", {"other@example.org"}}});
  std::string text = fileHeaders();
  auto lines = names(text);
  // Counting the names catches a second To line, which header() would miss because it stops at the
  // first.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "To"), 1);
  EXPECT_EQ(text.find("other@example.org"), std::string::npos);

  NSFItemDelete(note, "SendTo", 6);
  NSFItemDelete(note, "INetSendTo", 10);
  // No recipients: an empty group, named by the calendar kind.
  EXPECT_EQ(header(fileHeaders(), "To"), "undisclosed-recipients:;");
  EXPECT_EQ(header(bufferHeaders(), "To", "\r\n"), "undisclosed-recipients:;");
  // The group name follows the calendar kind. "To Do" is written in quotes because it holds a
  // blank, while Calendar and Journal stand bare.
  ctx.calendar_kind = MIME_CALENDAR_ENTRY;
  EXPECT_EQ(header(fileHeaders(), "To"), "Calendar:;");
  ctx.calendar_kind = MIME_CALENDAR_TODO;
  EXPECT_EQ(header(fileHeaders(), "To"), "\"To Do\":;");
  ctx.calendar_kind = MIME_CALENDAR_JOURNAL;
  EXPECT_EQ(header(fileHeaders(), "To"), "Journal:;");
}

// Climbs through the sources of the default Bcc from weakest to strongest: the calendar profile's
// owner, the "for <...>" address of a Received item, then the DefaultBCC option. A real recipient
// in SendTo switches the line off.
TEST_F(HeaderLines, DefaultBlindCopy) {
  // The test owns this item and deletes it at the end. It is given the database so that the
  // calendar profile added below can be found.
  ctx.item = new OmbryRTItem(session.get());
  ctx.item->database = db;
  qxmime::addDocument(db, {{"$ProfileName", {"CalendarProfile"}}, {"Owner", {"CN=Alice Smith/O=Acme"}}});
  // Received mail without recipients: the profile's owner, resolved.
  setTime("DeliveredDate");
  NSFItemAppend(note, 0, "Received", 8, TYPE_TEXT, "from a by b", 11);
  ctx.resolve_inet = 1;
  EXPECT_EQ(header(fileHeaders(), "Bcc"), "alice@acme.example");
  // "for <...>" in a Received value names the recipient.
  NSFItemAppend(note, 0, "Received", 8, TYPE_TEXT, "from c by d for <dan@example.org>; Mon", 38);
  EXPECT_EQ(header(fileHeaders(), "Bcc"), "dan@example.org");
  EXPECT_EQ(header(fileHeaders("DefaultBCC='audit@example.org'"), "Bcc"), "audit@example.org");
  // An undisclosed To override leaves the recipients flag clear.
  std::string text = fileHeaders("ExpTo='\"undisclosed-recipients\" <x@y.example>'");
  EXPECT_EQ(header(text, "To"), "\"undisclosed-recipients\" <x@y.example>");
  // The override does put a To line into the text, yet Bcc is still written, because an
  // undisclosed To does not count as a recipient.
  EXPECT_EQ(header(text, "Bcc"), "dan@example.org");
  qxmime::setItems(note, {{"SendTo", {"bob@example.org"}}});
  EXPECT_EQ(header(fileHeaders(), "Bcc"), "");
  // The database belongs to the fixture, so the handle is taken out of the item before the item is
  // destroyed.
  ctx.item->database = NULLHANDLE;
  delete ctx.item;
}

TEST_F(HeaderLines, SubjectsAreEncodedWords) {
  qxmime::setItems(note, {{"Subject", {lmbcs("Café")}}});
  // "Café" is the UTF-8 bytes 43 61 66 C3 A9, whose Base64 is Q2Fmw6k=. Plain ASCII, checked next,
  // is left readable.
  EXPECT_EQ(header(fileHeaders(), "Subject"), "=?UTF-8?B?Q2Fmw6k=?=");
  qxmime::setItems(note, {{"Subject", {"Plain text"}}});
  EXPECT_EQ(header(fileHeaders(), "Subject"), "Plain text");
  // A long subject: words of at most 75 characters, cut between whole
  // characters, continued on lines that begin with a blank.
  std::string longSubject;
  // "Grüße " takes 8 bytes in UTF-8, so the subject has 320. A word of 75 characters spends 12 on
  // its frame and has room for 60 Base64 characters, or 45 bytes, so at least eight words are
  // needed.
  for (int i = 0; i < 40; ++i) longSubject += "Grüße ";
  qxmime::setItems(note, {{"Subject", {lmbcs(longSubject)}}});
  std::string text = bufferHeaders();
  size_t at = text.find("Subject: ");
  ASSERT_NE(at, std::string::npos);
  std::string decoded;
  bool firstLine = true;
  // The offset of 9 skips "Subject: ". The loop takes the first line and then the lines that begin
  // with a blank, and stops at the next header.
  for (const auto& line : splitLines(text.substr(at + 9), "\r\n")) {
    if (!firstLine && (line.empty() || line[0] != ' ')) break;
    std::string word = firstLine ? line : line.substr(1);
    firstLine = false;
    ASSERT_LE(word.size(), 75u) << word;
    ASSERT_EQ(word.compare(0, 10, "=?UTF-8?B?"), 0) << word;
    // Twelve characters are frame: ten for "=?UTF-8?B?" in front and two for "?=" behind.
    std::string b64 = word.substr(10, word.size() - 12);
    std::vector<char> bytes(b64.size());
    int n = B64ToBinaryL(b64.c_str(), bytes.data(), (unsigned)b64.size());
    std::string piece(bytes.data(), n);
    // Each word holds whole UTF-8 characters.
    EXPECT_NE((unsigned char)piece[0] & 0xC0, 0x80);
    decoded += piece;
  }
  // The pieces were joined without the blanks that fold the lines. Those blanks are not part of
  // the text, so any blank of the subject itself must be inside the encoded words.
  EXPECT_EQ(decoded, longSubject);
  // Without a Subject: the Title, else a generated text.
  NSFItemDelete(note, "Subject", 7);
  // With Subject gone the Title takes its place, and with both gone the text is made from the
  // target name and the UNID set in SetUp.
  qxmime::setItems(note, {{"Title", {"A title"}}});
  EXPECT_EQ(header(fileHeaders(), "Subject"), "A title");
  NSFItemDelete(note, "Title", 5);
  EXPECT_EQ(header(fileHeaders(), "Subject"), "Export of Body from 0123456789ABCDEF0123456789ABCDEF");
}

// Tries to start a new header from inside note items and from an option value. Such text may stay
// in the value but must not reach the start of a line.
TEST_F(HeaderLines, LineBreaksInValuesBecomeBlanks) {
  qxmime::setItems(note, {{"Subject", {"Hello\r\nBcc: victim@example.org"}},
                          {"From", {"a@example.org\nX-Evil: 1"}},
                          {"Precedence", {"bulk\r\nX-Evil: 2"}},
                          {"X_Mailer", {"ABC"}}});
  std::string text = fileHeaders("ExpDate='Mon, 1 Jan 2024 10:00:00 +0000\r\nX-Evil: 3'");
  // CR and LF are replaced one for one, which is why two blanks stand where the line break was.
  EXPECT_EQ(header(text, "Subject"), "Hello  Bcc: victim@example.org");
  // The leading newline in the search matters: "Bcc:" is still present inside the Subject value,
  // and only a line that starts with it would be a header.
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("\nX-Evil"), std::string::npos) << text;
  EXPECT_EQ(header(text, "Date"), "Mon, 1 Jan 2024 10:00:00 +0000  X-Evil: 3");
  std::string buffered = bufferHeaders();
  EXPECT_EQ(header(buffered, "Subject", "\r\n"), "Hello  Bcc: victim@example.org");
}

TEST_F(HeaderLines, OverridesAndFixedLines) {
  // Several of these overrides, such as ExpMimeVer and MimeTrack, bring the header name along in
  // their value, while others, such as ExpSubject, give the value alone. The checks below expect
  // the name just once in either case.
  std::string text = fileHeaders(
      "ExpMimeVer='MIME-Version: 1.0 (test)' ExpDate='' MimeTrack='X-MIMETrack: mine' ExpUnsent='X-Unsent: 0' "
      "ExpMimeOLE='X-MimeOLE: none' ExpImportance='Low' ExpReceived='from here' ExpSubject='Given'");
  EXPECT_EQ(header(text, "MIME-Version"), "1.0 (test)");
  // An empty ExpDate does not remove the line but writes this fixed text, unlike an empty ExpFrom,
  // which removes the From header.
  EXPECT_EQ(header(text, "Date"), "<Not successfully retrieved>");
  EXPECT_EQ(header(text, "X-MIMETrack"), "mine");
  EXPECT_EQ(header(text, "X-Unsent"), "0");
  EXPECT_EQ(header(text, "X-MimeOLE"), "none");
  EXPECT_EQ(header(text, "X-MSMail-Priority"), "Low");
  // The word Low goes to X-MSMail-Priority as it is and becomes the number 3 in X-Priority.
  EXPECT_EQ(header(text, "X-Priority"), "3");
  EXPECT_EQ(header(text, "Received"), "from here");
  EXPECT_EQ(header(text, "Subject"), "Given");
  // An empty MIME_Version item.
  qxmime::setItems(note, {{"MIME_Version", {""}}});
  EXPECT_EQ(header(fileHeaders(), "MIME-Version"), "<Not successfully retrieved>");
  // A Date line always stands.
  EXPECT_FALSE(header(fileHeaders(), "Date").empty());
  EXPECT_TRUE(qxmime::startsWith(header(fileHeaders(), "X-MimeOLE"), "Produced By "));
}

// Forty values of 300 bytes make 12000 bytes for a buffer of 1024, so the writer has to empty the
// buffer through the callback many times without losing or cutting a value.
TEST_F(HeaderLines, ManyReceivedLinesStayInsideASmallBuffer) {
  std::string value(300, 'r');
  for (int i = 0; i < 40; ++i) NSFItemAppend(note, 0, "Received", 8, TYPE_TEXT, value.data(), (DWORD)value.size());
  std::string text = bufferHeaders("", 1024);
  EXPECT_EQ(ctx.failed, 0);
  size_t count = 0;
  // The search moves on by one byte only, so a value run together with its neighbour would be
  // counted many times over. Exactly 40 therefore means that each value is whole and stands apart.
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) ++count;
  EXPECT_EQ(count, 40u);
  // 998 bytes is the longest line the mail format allows, not counting CR LF.
  for (const auto& line : splitLines(text, "\r\n")) EXPECT_LE(line.size(), 998u);
}

/* Header texts as a strict reader decodes them, one run of the reader for
 * all: per text, "Subject\ttext", "To\tname\taddress" lines and
 * "LONGEST\tn" (the longest physical line). */
std::vector<std::vector<std::string>> decodedHeaders(const std::vector<std::string>& texts) {
  std::vector<std::string> files;
  std::string command = "python3 " + qxtest::quoted(DECODED_HEADERS_SCRIPT);
  for (size_t i = 0; i < texts.size(); ++i) {
    // The index keeps the files of one run apart, and their order on the command line is the order
    // of the reader's answers.
    files.push_back(qxtest::dataDir() + "/" + qxtest::testTag("headers") + "-" + std::to_string(i) + ".eml");
    FILE* f = fopen(files.back().c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return {};
    fwrite(texts[i].data(), 1, texts[i].size(), f);
    // The writer ends after its last header line, so the blank line that closes the header block
    // is added here, with a small body after it.
    fputs("\nbody\n", f);
    fclose(f);
    command += " " + qxtest::quoted(files.back());
  }
  qxtest::Outcome o = qxtest::run(qxtest::dataDir(), command);
  for (const auto& file : files) remove(file.c_str());
  EXPECT_EQ(o.code, 0) << o.err;
  std::vector<std::vector<std::string>> out;
  for (const auto& line : splitLines(o.out, "\n")) {
    // A line starting with "== " opens the answer for the next file. Output before the first such
    // line belongs to no text and is dropped.
    if (line.compare(0, 3, "== ") == 0)
      out.emplace_back();
    else if (!out.empty())
      out.back().push_back(line);
  }
  EXPECT_EQ(out.size(), texts.size());
  // Callers index the result by text number, so it gets one entry per text even when the reader
  // failed. Missing answers are then empty lists, and the checks fail instead of reading past the
  // end.
  out.resize(texts.size());
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives 0 when the reader reported no length, which would pass an upper limit. The callers
// therefore also look for expected lines in the same answer.
size_t longest(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (line.compare(0, 8, "LONGEST\t") == 0) return std::stoul(line.substr(8));
  return 0;
}

/* Display names in every script come out as encoded words a reader decodes
 * to the note's text; the addresses stay as they are; the mailbox
 * separator carries the address, never the platform set's bytes. */
TEST_F(HeaderLines, DisplayNamesAreEncodedWordsAndAddressesStay) {
  struct Case {
    const char* name;
    const char* address;
  } cases[] = {{"Renée Dupont", "renee@example.org"}, {"Jörg Müller, Ø", "jm@example.de"},
               {"Иван Петров", "ivan@example.ru"},    {"李雷 会议", "li@example.cn"},
               {"Σωκράτης", "sokrates@example.gr"},   {"דוד €“quoted”", "david@example.il"}};
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    // The name is put in quotes because one of them, "Jörg Müller, Ø", holds a comma that would
    // otherwise part the address in two.
    const std::string quotedName = std::string("\"") + c.name + "\" <" + c.address + ">";
    qxmime::setItems(note, {{"From", {lmbcs(std::string("CN=") + c.name + "/O=Acme")}},
                            {"INetFrom", {lmbcs(quotedName)}},
                            {"SendTo", {lmbcs(quotedName), "plain@example.org"}},
                            {"CopyTo", {lmbcs(quotedName)}},
                            {"Subject", {lmbcs(c.name)}}});
    // Each case adds two texts, file output first and buffer output second, so i / 2 finds the
    // case again in the loop below.
    texts.push_back(fileHeaders());
    texts.push_back(bufferHeaders());
  }
  std::vector<std::vector<std::string>> decoded = decodedHeaders(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    const Case& c = cases[i / 2];
    const std::string& text = texts[i];
    const std::vector<std::string>& lines = decoded[i];
    // The whole header text has to be ASCII, so a single byte from 0x80 up, whether UTF-8 or
    // LMBCS, fails the test.
    for (char ch : text) ASSERT_LT((unsigned char)ch, 0x80) << text;
    const std::string entry = std::string("\t") + c.name + "\t" + c.address;
    EXPECT_TRUE(has(lines, "From" + entry)) << text;
    EXPECT_TRUE(has(lines, "Sender" + entry)) << text;
    EXPECT_TRUE(has(lines, "To" + entry)) << text;
    // The name field between the two tabs is empty for an address that has no display name.
    EXPECT_TRUE(has(lines, "To\t\tplain@example.org")) << text;
    EXPECT_TRUE(has(lines, "Cc" + entry)) << text;
    EXPECT_TRUE(has(lines, std::string("Subject\t") + c.name)) << text;
    EXPECT_TRUE(qxmime::startsWith(text, std::string("From ") + c.address + " ")) << text;
  }
  // A directory name with no internet address anywhere: the separator
  // still carries no byte of the platform set.
  qxmime::setItems(note, {{"From", {lmbcs("CN=Renée Dupont/O=Acme")}}});
  // With INetFrom deleted below, only a directory name is left for the sender. The separator
  // cannot hold encoded words, so it is expected to carry the name in UTF-8.
  NSFItemDelete(note, "INetFrom", 8);
  std::string text = fileHeaders();
  const std::string separator = text.substr(0, text.find('\n'));
  EXPECT_EQ(separator.find(lmbcs("é")), std::string::npos) << separator;
  EXPECT_NE(separator.find("Renée"), std::string::npos) << separator;
}

/* The mailbox separator reads a sender's name whole: a zero trail byte (一
 * stored as 14 4E 00) is part of its letter, not the end of the name. */
TEST_F(HeaderLines, TheSeparatorReadsANameWithAZeroTrailByteWhole) {
  // The length is given because the literal ends in a zero byte, which a constructor working from
  // a terminator would leave out.
  const std::string zero("\x14\x4E\x00", 3);
  // The x after the zero byte is the proof: a reader that stopped at the zero would lose it
  // together with the organization.
  const std::string from = "CN=Mail" + zero + "x/O=Acme";
  NSFItemDelete(note, "From", 4);
  NSFItemDelete(note, "INetFrom", 8);
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "From", from.data(), (WORD)from.size()));
  for (const std::string& text : {fileHeaders(), bufferHeaders()}) {
    const std::string separator = text.substr(0, text.find('\n'));
    // E4 B8 80 is the UTF-8 form of U+4E00, the letter stored as 14 4E 00. Only this prefix is
    // compared, because a date follows it.
    const std::string wanted = "From Mail\xE4\xB8\x80x/Acme@acme.example ";
    EXPECT_EQ(wanted, separator.substr(0, wanted.size()));
  }
}

/* A subject of any length is written whole, folded only where a reader
 * keeps the text, no line over 998 bytes; a word no fold can shorten goes
 * out as encoded words. */
TEST_F(HeaderLines, LongSubjectsAreKeptWholeAndFolded) {
  // The subjects cover the different ways to fold: one word of 5000 letters, 7893 bytes of ASCII
  // with many blanks to fold at, 30000 bytes of UTF-8 with no blank at all, a mix of scripts
  // around a long word, and a short text that needs no folding.
  std::string words;
  for (int i = 0; i < 1000; ++i) words += "word" + std::to_string(i) + " ";
  words += "end";
  std::string pairs;
  for (int i = 0; i < 6000; ++i) pairs += "é€";
  const std::string subjects[] = {std::string(5000, 'x'), words, pairs, "Привет " + std::string(3000, 'y') + " 会议",
                                  "short"};
  std::vector<std::string> texts;
  for (const auto& subject : subjects) {
    qxmime::setItems(note, {{"Subject", {lmbcs(subject)}}});
    texts.push_back(fileHeaders());
    // The large capacity leaves room for the longest subject, whose 30000 bytes grow by a third in
    // Base64 and gain a frame for each word.
    texts.push_back(bufferHeaders("", 65000));
  }
  std::vector<std::vector<std::string>> decoded = decodedHeaders(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& subject = subjects[i / 2];
    SCOPED_TRACE(subject.substr(0, 20));
    EXPECT_TRUE(has(decoded[i], "Subject\t" + subject)) << texts[i].substr(0, 400);
    EXPECT_LE(longest(decoded[i]), 998u);
    // Lines past 78 bytes hold a single encoded word.
    for (const auto& line : splitLines(texts[i], i % 2 == 0 ? "\n" : "\r\n")) {
      // 78 is the length lines should keep to, and the separator is not a header and is exempt. A
      // first line may pass it, since "Subject: " and a full word of 75 characters make 84.
      if (line.size() <= 78 || line.compare(0, 5, "From ") == 0) continue;
      if (line.compare(0, 9, "Subject: ") != 0 && line[0] != ' ') continue;
      // Takes off the one blank of a continuation line or the nine characters of "Subject: ". What
      // is left has to be one encoded word without a blank in it.
      std::string word = line.substr(line[0] == ' ' ? 1 : 9);
      EXPECT_TRUE(qxmime::startsWith(word, "=?UTF-8?B?") && word.find(' ') == std::string::npos) << line;
    }
  }
}

/* A display name holding a comma or another special stays one address in
 * From, Sender, To and Cc, ASCII (a quoted string) or not (encoded words
 * that carry the special), and a display name longer than a line is
 * folded as encoded words, never cut. */
TEST_F(HeaderLines, DisplayNamesWithSpecialsStayOneAddress) {
  // Three times the longest line allowed, with no blank inside, so it cannot be folded as it
  // stands.
  const std::string longName(3000, 'N');
  const struct {
    std::string name;
    const char* address;
  } cases[] = {{"Mueller, Joerg", "a@example.de"},   {"Müller, Jörg", "b@example.de"},
               {"Dr. Who", "c@example.org"},          {"Smith; Jones: Team", "d@example.org"},
               {"Anna (Sales) Berg", "e@example.org"}, {longName, "f@example.org"}};
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    const std::string entry = lmbcs(c.name + " <" + c.address + ">");
    qxmime::setItems(note, {{"From", {entry}},
                            {"INetFrom", {entry}},
                            {"SendTo", {entry, "plain@example.org"}},
                            {"CopyTo", {entry}}});
    texts.push_back(fileHeaders());
    texts.push_back(bufferHeaders("", 65000));
  }
  std::vector<std::vector<std::string>> decoded = decodedHeaders(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& c = cases[i / 2];
    SCOPED_TRACE(c.name.substr(0, 20));
    // An empty name marks the long-name case from here on. The comparison of addresses works
    // because c is a reference into the array, not a copy.
    std::string name = c.name;
    // The reader joins the encoded words of one long name with blanks.
    if (&c == &cases[5]) name.clear();
    const std::string entry = "\t" + name + "\t" + c.address;
    for (const char* header : {"From", "Sender", "To", "Cc"}) {
      bool found = false;
      for (const auto& line : decoded[i]) {
        if (line.compare(0, strlen(header) + 1, std::string(header) + "\t") != 0) continue;
        std::string got = line;
        // For the long name the blanks are taken out behind the header name and its tab, so the
        // 3000 letters compare equal however many words they were split into.
        if (name.empty()) got.erase(std::remove(got.begin() + (long)strlen(header) + 1, got.end(), ' '), got.end());
        const std::string want = name.empty() ? std::string(header) + "\t" + c.name + "\t" + c.address
                                              : std::string(header) + entry;
        // One matching line is enough, because To also has a line for the second, plain recipient.
        found = found || got == want;
      }
      EXPECT_TRUE(found) << header << "\n" << texts[i].substr(0, 600);
    }
    EXPECT_TRUE(has(decoded[i], "To\t\tplain@example.org")) << texts[i].substr(0, 600);
    EXPECT_LE(longest(decoded[i]), 998u);
  }
}

/* Four hundred recipients, as a list or as the one text a received
 * message holds them in: one To header folded between addresses, every
 * address kept. */
TEST_F(HeaderLines, LongAddressListsAreFoldedBetweenAddresses) {
  std::vector<std::string> recipients;
  // The addresses alone take 9490 bytes, so each header has to be folded many times to stay within
  // 998 bytes a line.
  for (int i = 0; i < 400; ++i) recipients.push_back("recipient" + std::to_string(i) + "@example.org");
  // The last entry has a name beyond ASCII, so it shows both that the tail of the list is kept and
  // that encoded words work in a folded list.
  recipients.push_back(lmbcs("Ærøskøbing Kommune <kommune@example.dk>"));
  std::string received;
  for (const std::string& r : recipients) received += (received.empty() ? "" : ", ") + r;
  qxmime::setItems(note, {{"SendTo", recipients}, {"CopyTo", recipients}});
  std::vector<std::string> texts = {fileHeaders(), bufferHeaders("", 65000)};
  // The same recipients now sit in one text value joined by ", ", so the writer has to find the
  // borders between addresses itself.
  qxmime::setItems(note, {{"SendTo", {received}}, {"CopyTo", {received}}});
  texts.push_back(fileHeaders());
  texts.push_back(bufferHeaders("", 65000));
  std::vector<std::vector<std::string>> decoded = decodedHeaders(texts);
  for (const auto& lines : decoded) {
    EXPECT_LE(longest(lines), 998u);
    for (const char* name : {"To", "Cc"}) {
      for (int i = 0; i < 400; ++i)
        EXPECT_TRUE(has(lines, std::string(name) + "\t\trecipient" + std::to_string(i) + "@example.org")) << i;
      EXPECT_TRUE(has(lines, std::string(name) + "\tÆrøskøbing Kommune\tkommune@example.dk"));
    }
  }
}

/* Delivery-date comes only from a date: the Message-ID before it never
 * stands in. */
TEST_F(HeaderLines, DeliveryDateOnlyFromADate) {
  qxmime::setItems(note, {{"$MessageID", {"<abc@example.com>"}}});
  // The note has no DeliveredDate yet, so the header must be missing in both kinds of output. Once
  // the date is set, the line ends in the zone +0000.
  EXPECT_EQ(header(fileHeaders(), "Delivery-date"), "");
  EXPECT_EQ(header(bufferHeaders(), "Delivery-date", "\r\n"), "");
  setTime("DeliveredDate");
  EXPECT_NE(header(fileHeaders(), "Delivery-date").find(" +0000"), std::string::npos);
}

// Runs without the HeaderLines fixture, so it sets up its own data directory, database and note,
// and closes them itself at the end.
TEST(AllFields, EveryItemAsAHeaderLine) {
  qxtest::useScratchDataDirectory();
  DBHANDLE db;
  // Removes a database left by an earlier run, so that creating it starts clean. The result is
  // ignored because there may be none.
  NSFDbDelete("fields.nsf");
  ASSERT_EQ(qxp::createDatabase("fields.nsf", "Fields", &db), NOERROR);
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  qxmime::setItems(note, {{"X_Mailer", {"ABC"}}, {"Department", {"Sales"}}, {"Subject", {"skipped"}},
                          {"Notes", {"a\r\nb"}}});
  NSFItemAppend(note, 0x0001, "X_Flagged", 9, TYPE_TEXT, "v", 1);
  FILE* file = tmpfile();
  EXPECT_EQ(DumpFieldsToMIME(note, file), NOERROR);
  std::string text = qxmime::fileText(file);
  fclose(file);
  // An X_ item becomes a header of its own with the underscore turned into a hyphen, and other
  // items go out as X-Notes-Item with their name as a parameter. Subject is left out, and non-zero
  // item flags add a flags line.
  EXPECT_EQ(text,
            "X-Mailer: ABC\n"
            "X-Notes-Item: Sales;\n name=Department\n"
            "X-Notes-Item: a  b;\n name=Notes\n"
            "X-Flagged: v;\n flags=1\n");
  // Text beyond ASCII: encoded words of its UTF-8, never the platform set's bytes.
  char lmbcs[64];
  const std::string cafe = "Café Москва";
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, cafe.data(), (WORD)cafe.size(), lmbcs, sizeof lmbcs);
  qxmime::setItems(note, {{"X_Place", {std::string(lmbcs, n)}}});
  file = tmpfile();
  DumpFieldsRoutineToMIME(note, "X_Place", TYPE_TEXT_LIST, 0, file);
  text = qxmime::fileText(file);
  fclose(file);
  std::vector<char> bytes(64);
  // Cuts out the Base64 between the frame of the first encoded word and its "?=". The text is 18
  // bytes in UTF-8, which makes 24 Base64 characters, so it fits into one word.
  const std::string b64 = text.substr(text.find("=?UTF-8?B?") + 10, text.find("?=") - text.find("=?UTF-8?B?") - 10);
  EXPECT_EQ(std::string(bytes.data(), B64ToBinaryL(b64.c_str(), bytes.data(), (unsigned)b64.size())), cafe) << text;
  // The note is closed before the database it belongs to.
  NSFNoteClose(note);
  NSFDbClose(db);
}

}  // namespace

}  // namespace mime_mime_headers_test
