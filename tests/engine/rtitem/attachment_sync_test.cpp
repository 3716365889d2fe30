/*
 * Tests of attachment synchronisation. The body's HTML holds one link per
 * attachment (<a href=".../$File/stored" title="mime">); the HTML cleaner
 * parses it, the link rewrite collects, renames and appends links, and the
 * tree is printed back. The tests write and read the links as
 * "stored|mime" lines.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachments.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_stream.h"
#include "html/cleaner/markweave.h"
#include "html/import/html_import.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace rtitem_attachment_sync_test {

namespace {

// The blank line at the end closes the headers, so a part's body starts exactly wHeadersLen bytes
// after them. htmlPart later finds the part by the words "text/html" in this block.
const std::string kHeaders = "Content-Type: text/html; charset=UTF-8\r\n\r\n";

struct Link {
  std::string stored;
  std::string mime;
};


// Blank lines are dropped, so "" and "\n" both mean a body without links. A line without a bar
// serves as both name and title: "a.pdf" gives {"a.pdf", "a.pdf"}.
std::vector<Link> parseLines(const std::string& text) {
  std::vector<Link> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t bar = line.find('|');
    out.push_back({line.substr(0, bar), bar == std::string::npos ? line : line.substr(bar + 1)});
  }
  return out;
}

/* The lines as the HTML of a mail body. */
std::string htmlOf(const std::string& lines) {
  std::string html = "<html><head><title>Mail</title></head><body>\n";
  // Names go into the markup unescaped, so test data must keep clear of quotes, ampersands and
  // angle brackets.
  for (const Link& l : parseLines(lines))
    html += "<a href=\"/mail/u.nsf/0/ABC/$File/" + l.stored + "\" title=\"" + l.mime + "\">" + l.mime + "</a><br>\n";
  return html + "</body></html>\n";
}

/* The value of an attribute of the element text, or "". */
std::string attribute(const std::string& element, const std::string& name) {
  // The leading space keeps a search for "title" from matching the tail of a longer attribute name
  // such as "data-title".
  const size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  // Skips the space, the equals sign and the opening quote along with the name: for "href" the
  // value starts 4 + 3 = 7 characters on.
  const size_t start = at + name.size() + 3;
  return element.substr(start, element.find('"', start) - start);
}

/* The links of printed HTML as lines: the attachment name of the address
 * and the title. */
std::string linesOf(const std::string& printed) {
  const std::string html = qxtest::UnwrappedHTML(printed);
  std::string out;
  // The space after "a" keeps out other elements whose names start with that letter, such as
  // <address>.
  for (size_t at = html.find("<a "); at != std::string::npos; at = html.find("<a ", at + 1)) {
    const std::string element = html.substr(at, html.find('>', at) - at);
    const std::string href = attribute(element, "href");
    const size_t file = href.find("/$File/");
    // "/$File/" has seven characters, so the name starts at file + 7. An address without it yields
    // what follows its last slash; with no slash at all, npos + 1 wraps to 0 and the whole address
    // is taken.
    const std::string name =
        file != std::string::npos ? href.substr(file + 7) : href.substr(href.rfind('/') + 1);
    out += name + "|" + attribute(element, "title") + "\n";
  }
  return out;
}

/* The body of the note's HTML part as stored. */
STATUS htmlPart(NOTEHANDLE note, const char* itemName, const char*, char** retBuffer, DWORD* retLength, BOOL*) {
  for (const auto& value : qxtest::ItemValues(note, itemName)) {
    MIME_PART part{};
    // The value starts with a two-byte type word, so the part structure is read from offset 2.
    void* at = const_cast<BYTE*>(value.data()) + 2;
    ODSReadMemory(&at, _MIME_PART, &part, 1);
    // Behind the type word and the fixed structure come the boundary, the headers and then the
    // body; start is the first byte of the body.
    const size_t start = 2 + ODS_MIME_PART_SIZE + part.wBoundaryLen + part.wHeadersLen;
    const std::string headers(reinterpret_cast<const char*>(value.data()) + 2 + ODS_MIME_PART_SIZE + part.wBoundaryLen,
                              part.wHeadersLen);
    if (headers.find("text/html") == std::string::npos) continue;
    // wByteCount runs from the end of the fixed structure and covers the headers too. The end is
    // clamped to the value so that a count too large can't read past it.
    size_t end = 2 + ODS_MIME_PART_SIZE + part.wByteCount;
    if (end > value.size()) end = value.size();
    *retLength = (DWORD)(end - start);
    *retBuffer = new char[*retLength + 1];
    // The buffer has one byte more than the reported length, for the closing null. It belongs to
    // the caller, who frees it with delete[] as html() does.
    memcpy(*retBuffer, value.data() + start, *retLength);
    (*retBuffer)[*retLength] = '\0';
    return NOERROR;
  }
  return ERR_NOT_FOUND;
}

// Builds the value in the layout htmlPart reads, type word first. Both lengths are WORDs, so
// headers and body together must stay below 65536 bytes; the largest body here, 63333 bytes with
// 42 of headers, still fits.
std::vector<BYTE> mimeValue(const std::string& body) {
  MIME_PART part{};
  part.wVersion = 2;
  part.dwFlags = 2;
  part.cPartType = 2;
  part.wHeadersLen = (WORD)kHeaders.size();
  part.wByteCount = (WORD)(kHeaders.size() + body.size());
  std::vector<BYTE> value(2 + ODS_MIME_PART_SIZE);
  qxp::putU16(value.data(), 0, TYPE_MIME_PART);
  void* at = value.data() + 2;
  ODSWriteMemory(&at, _MIME_PART, &part, 1);
  value.insert(value.end(), kHeaders.begin(), kHeaders.end());
  value.insert(value.end(), body.begin(), body.end());
  return value;
}

// Gives each test a new database, session and note. A test prepares the note with attach and
// setBody, runs synchronise, and reads the outcome back from the note through body, attachments
// and synchList.
class AttachmentSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    // Removes a database left by an earlier run, so that creation starts from nothing.
    NSFDbDelete("synch.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("synch.nsf", "Synch", &db));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  }
  void TearDown() override {
    // The counter is global to the cleaner, so a test that stops early must not leave a pending
    // failure to the next one.
    markweave_fail_allocation = 0;
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
    for (const std::string& f : files) unlink(f.c_str());
  }

  /* The body's HTML with a link for each "stored|mime" line. */
  void setBody(const std::string& lines) { setHtml(htmlOf(lines)); }
  void setHtml(const std::string& html) {
    // Appending adds a further item of the same name instead of replacing the old one, so without
    // this delete a second call would leave two bodies.
    NSFItemDelete(note, "Body", 4);
    const auto value = mimeValue(html);
    // The type is passed as an argument, so the value goes in without its leading type word.
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data() + 2, (DWORD)value.size() - 2));
  }
  /* The links of the body's HTML as lines. */
  std::string body() { return linesOf(html()); }
  std::string html() {
    char* text = nullptr;
    DWORD length = 0;
    if (htmlPart(note, "Body", nullptr, &text, &length, nullptr) != NOERROR) return "<none>";
    // Copies up to the first null byte or the reported length, whichever comes first, before the
    // buffer is freed.
    std::string out(text, strnlen(text, length));
    delete[] text;
    return out;
  }
  // The file on disk has a random name and the note knows it as "name". A failed assertion leaves
  // just this helper, not the test that called it.
  void attach(const char* name) {
    char path[] = "/tmp/qx_synch_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, write(fd, "data", 4));
    close(fd);
    files.push_back(path);
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, path, name, 0));
  }
  std::vector<std::string> attachments() {
    std::vector<std::string> out;
    attachmentchain_info* chain = nullptr;
    CreateAttachmentChain(session.get(), note, 0, &chain, 0);
    // The names are copied into strings because the chain is freed before the return.
    for (attachmentchain_info* a = chain; a != nullptr; a = a->next) out.push_back(a->stored_name);
    FreeAttachmentChain(chain);
    return out;
  }
  std::vector<std::string> synchList() {
    std::vector<std::string> out;
    const WORD n = NSFItemGetTextListEntries(note, "$SXSynchAtt");
    for (WORD i = 0; i < n; ++i) {
      char entry[300];
      NSFItemGetTextListEntry(note, "$SXSynchAtt", i, entry, sizeof entry);
      out.push_back(entry);
    }
    return out;
  }
  /* A fresh item on the MIME body, synchronised once. */
  STATUS synchronise(DWORD* changed) {
    // With a new item for each run, what one run passes to the next is what the note stores: the
    // body, the attachments and $SXSynchAtt.
    OmbryRTItem item(session.get());
    // ASSERT macros need a function returning void, so a failed connect is recorded here and the
    // run goes on.
    EXPECT_EQ(NOERROR, item.ConnectMimeBackend(note, "Body", 0, nullptr));
    return item.SynchronizeAttachments(0, 0, changed);
  }

  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  std::vector<std::string> files;
};

TEST_F(AttachmentSyncTest, MatchingLinksLeaveTheBodyUnchangedInContent) {
  attach("a.pdf");
  attach("b.doc");
  setBody("a.pdf|a.pdf\nb.doc|b.doc\n");
  // Starts at 9 so that a run which never sets the count fails the check for 0.
  DWORD changed = 9;
  EXPECT_EQ(NOERROR, synchronise(&changed));
  EXPECT_EQ(0u, changed);
  EXPECT_EQ("a.pdf|a.pdf\nb.doc|b.doc\n", body());
  EXPECT_EQ((std::vector<std::string>{"a.pdf", "b.doc"}), attachments());
  EXPECT_TRUE(synchList().empty());
}

// The title names an attachment of the note while the address names none. The title decides: the
// address is rewritten to a.pdf and counted as one change.
TEST_F(AttachmentSyncTest, LinkToAFileUnderAnotherNameIsPointedAtIt) {
  attach("a.pdf");
  setBody("b.pdf|a.pdf\n");
  DWORD changed = 0;
  EXPECT_EQ(NOERROR, synchronise(&changed));
  EXPECT_EQ(1u, changed);
  EXPECT_EQ("a.pdf|a.pdf\n", body());
  EXPECT_EQ((std::vector<std::string>{"a.pdf"}), attachments());
}

TEST_F(AttachmentSyncTest, NewAttachmentIsLinkedAndRememberedThenDetachedOnceItsLinkGoes) {
  attach("new.txt");
  setBody("");
  setBody("other|other\n");
  DWORD changed = 0;
  EXPECT_EQ(NOERROR, synchronise(&changed));
  EXPECT_EQ(1u, changed);  // the dangling link, and the new one
  // The link without an attachment stays where it is; the missing link is added after it.
  EXPECT_EQ("other|other\nnew.txt|new.txt\n", body());
  // Being listed is what separates a link the user deleted from an attachment that never had one.
  EXPECT_EQ((std::vector<std::string>{"new.txt"}), synchList());

  // Once the dangling link is gone, a second run changes nothing.
  setBody("new.txt|new.txt\n");
  EXPECT_EQ(NOERROR, synchronise(&changed));
  EXPECT_EQ(0u, changed);
  EXPECT_EQ("new.txt|new.txt\n", body());
  EXPECT_EQ((std::vector<std::string>{"new.txt"}), synchList());
  EXPECT_EQ((std::vector<std::string>{"new.txt"}), attachments());

  // The user deletes the link: the attachment goes.
  setBody("");
  setBody("\n");
  // At the start new.txt also had no link, but it was unlisted and so got one. Now it is listed,
  // and the same lack of a link detaches it.
  EXPECT_EQ(NOERROR, synchronise(&changed));
  EXPECT_TRUE(attachments().empty());
}

TEST_F(AttachmentSyncTest, TwoLinksToOneAttachmentDetachNothing) {
  attach("a.pdf");
  // Listing a.pdf beforehand makes it liable to be detached, so the test would notice if the
  // second link hid the first.
  NSFItemAppendTextList(note, "$SXSynchAtt", "a.pdf", 5, TRUE);
  setBody("a.pdf|a.pdf\na.pdf|a.pdf\n");
  DWORD changed = 0;
  EXPECT_EQ(NOERROR, synchronise(&changed));
  EXPECT_EQ(0u, changed);
  EXPECT_EQ((std::vector<std::string>{"a.pdf"}), attachments());
  EXPECT_EQ("a.pdf|a.pdf\na.pdf|a.pdf\n", body());
}

TEST_F(AttachmentSyncTest, FailedParseOrLinkCollectionDetachesNothing) {
  attach("a.pdf");
  // A listed attachment is detached when its link is gone, so a failure mistaken for "no links"
  // would lose the file.
  NSFItemAppendTextList(note, "$SXSynchAtt", "a.pdf", 5, TRUE);
  // A body the cleaner refuses: tables nested nine deep.
  std::string deep = "<html><body><a href=\"a.pdf\">a.pdf</a>";
  for (int i = 0; i < 9; ++i) deep += "<table><tr><td>";
  setHtml(deep + "x</body></html>");
  DWORD changed = 0;
  EXPECT_EQ(ERR_RENDER_REFUSED, synchronise(&changed));
  EXPECT_EQ((std::vector<std::string>{"a.pdf"}), attachments());

  // A parse that counted errors: the links are not collected, and the
  // listed attachment without one stays.
  setHtml("<html><frameset><frame src=a></frameset><frameset></frameset></html>");
  const std::string before = html();
  // This failure comes back as a status too, with attachment, stored body and change count all as
  // before.
  EXPECT_EQ(ERR_GENERAL, synchronise(&changed));
  EXPECT_EQ((std::vector<std::string>{"a.pdf"}), attachments());
  EXPECT_EQ(before, html());
  EXPECT_EQ(0u, changed);
}

TEST_F(AttachmentSyncTest, ABodyWithoutAnHtmlOrTextPartChangesNothing) {
  attach("a.pdf");
  NSFItemAppendTextList(note, "$SXSynchAtt", "a.pdf", 5, TRUE);
  setBody("\n");
  // The part is an image: no text of the body can be read.
  NSFItemDelete(note, "Body", 4);
  const std::string headers = "Content-Type: image/gif\r\n\r\n";
  MIME_PART part{};
  part.wVersion = 2;
  part.dwFlags = 2;
  part.cPartType = 2;
  part.wHeadersLen = (WORD)headers.size();
  part.wByteCount = (WORD)(headers.size() + 3);
  // Holds no type word, unlike the result of mimeValue, since it is appended without skipping any
  // bytes.
  std::vector<BYTE> value(ODS_MIME_PART_SIZE);
  void* at = value.data();
  ODSWriteMemory(&at, _MIME_PART, &part, 1);
  value.insert(value.end(), headers.begin(), headers.end());
  value.insert(value.end(), {'G', 'I', 'F'});
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), (DWORD)value.size()));
  DWORD changed = 0;
  // An unreadable body is an error, not a body without links; otherwise the listed a.pdf would be
  // detached.
  EXPECT_EQ(ERR_NOT_FOUND, synchronise(&changed));
  EXPECT_EQ((std::vector<std::string>{"a.pdf"}), attachments());
  EXPECT_EQ(0u, changed);
}

TEST_F(AttachmentSyncTest, AnAttachmentIsListedOnlyWhenItsLinkIsWritten) {
  attach("new.txt");
  // Every allocation of the cleaner in turn fails: whenever the attachment
  // is listed, the stored body holds its link.
  bool completed = false;
  for (long n = 1; n < 20000 && !completed; ++n) {
    // Without this, a listing from the round before would meet a body without links, and new.txt
    // would be detached for good.
    NSFItemDelete(note, "$SXSynchAtt", (WORD)strlen("$SXSynchAtt"));
    setBody("\n");
    DWORD changed = 0;
    markweave_fail_allocation = n;
    synchronise(&changed);
    // A counter still above zero means the run ended before its n-th allocation, so nothing failed
    // and the rounds can stop.
    completed = markweave_fail_allocation > 0;
    markweave_fail_allocation = 0;
    // Checks one direction: a listing requires a stored link. A failed round may well leave
    // neither.
    if (!synchList().empty()) {
      EXPECT_EQ("new.txt|new.txt\n", body()) << "allocation " << n;
    }
  }
  EXPECT_TRUE(completed);
  // The last round ran without a failure, so its listing must be there.
  EXPECT_EQ((std::vector<std::string>{"new.txt"}), synchList());
}

TEST_F(AttachmentSyncTest, FailedWriteOfTheBodyIsReturned) {
  attach("new.txt");
  // The printed body with its new link outgrows the print buffer, and no
  // spill file can be made.
  setHtml("<html><body><p>" + std::string(63300, 'w') + "</p></body></html>");
  const std::string before = html();
  // A copy, since the global buffer is overwritten next.
  const std::string savedTemp = temp_directory;
  snprintf(temp_directory, sizeof temp_directory, "/nonexistent/qx_synch/");
  // The length is kept apart from the text, so both have to change together, here and when
  // restored.
  temp_directory_len = (WORD)strlen(temp_directory);
  DWORD changed = 0;
  const STATUS status = synchronise(&changed);
  // Restored ahead of the checks, so that later tests find a usable directory whatever the
  // outcome.
  snprintf(temp_directory, sizeof temp_directory, "%s", savedTemp.c_str());
  temp_directory_len = (WORD)strlen(temp_directory);
  EXPECT_EQ(ERR_CREATE, status);
  EXPECT_EQ(before, html());
  // The new link never reached the note, so listing new.txt would make the next run detach it.
  EXPECT_TRUE(synchList().empty());
}

}  // namespace

}  // namespace rtitem_attachment_sync_test
