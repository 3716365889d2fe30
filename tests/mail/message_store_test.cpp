/*
 * The message-store copy: when a copy is made, the whole and item-by-item
 * ways, attachment objects, and the reader list that restricts the copy.
 */
#include "mail/message_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mail/mail_fixture.h"
#include "mail/recipient_filters.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/osmem.h"

namespace mail_message_store_test {

namespace {

using qxmailtest::Items;
using qxmailtest::setItems;

// Each test gets a new, empty store database beside the inherited message note. copyMessage saves
// that note, runs the copy and leaves its results in unid and copy, which readers and the
// expectations then use. Settings in preload and context must therefore be made before that call.
class MessageStoreTest : public qxmailtest::MailFixture {
 protected:
  // Runs once for the whole suite, so the tests share one Person document. It hides the static
  // base version, hence the explicit call to it. The spaces in " Audit " matter: the job-title
  // test expects the department back as "Audit".
  static void SetUpTestSuite() {
    MailFixture::SetUpTestSuite();
    DBHANDLE directory;
    ASSERT_EQ(NOERROR, NSFDbOpen(qxp::kDirectoryPath, &directory));
    qxmime::addDocument(directory, {{"Form", {"Person"}},
                                    {"FullName", {"CN=Carol Chief/O=Acme"}},
                                    {"InternetAddress", {"carol.chief@acme.example"}},
                                    {"JobTitle", {"Compliance Officer"}},
                                    {"Department", {"Legal", " Audit "}}});
    NSFDbClose(directory);
  }
  void SetUp() override {
    MailFixture::SetUp();
    NSFDbDelete("mail/store.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("mail/store.nsf", "Store", &store));
  }
  void TearDown() override {
    if (copy != NULLHANDLE) NSFNoteClose(copy);
    NSFDbClose(store);
    MailFixture::TearDown();
  }

  /* Saves the message, copies it, and opens the copy when there is one. */
  STATUS copyMessage(const char *reason = "Signed", SWORD *kind = nullptr) {
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    STATUS status = copy_document_to_database(context.get(), note, store, 0, unid, reason, kind);
    if (strcmp(unid, "-") != 0) {
      UNID id{};
      unsigned long w[4];
      EXPECT_EQ(4, sscanf(unid, "%8lX%8lX%8lX%8lX", &w[0], &w[1], &w[2], &w[3]));
      // The text holds the high word of each pair first: a start of "0000000A0000000B" gives
      // File.Innards[1] = 0xA and File.Innards[0] = 0xB. With the two swapped, a different note
      // would be looked up.
      id.File.Innards[1] = w[0];
      id.File.Innards[0] = w[1];
      id.Note.Innards[1] = w[2];
      id.Note.Innards[0] = w[3];
      EXPECT_EQ(NOERROR, NSFNoteOpenByUNID(store, &id, 0, &copy));
    }
    return status;
  }
  std::vector<std::string> readers() const {
    std::vector<std::string> out;
    const WORD n = NSFItemGetTextListEntries(copy, "$Readers");
    for (WORD i = 0; i < n; ++i) {
      char entry[300];
      NSFItemGetTextListEntry(copy, "$Readers", i, entry, sizeof entry);
      out.push_back(entry);
    }
    return out;
  }
  /* The file bytes of every $FILE item of a note, in order. */
  static std::vector<std::string> attachments(NOTEHANDLE h) {
    std::vector<std::string> out;
    BLOCKID item;
    STATUS st = NSFItemInfo(h, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    while (st == NOERROR) {
      // Declared inside the loop so that each attachment starts empty; the callback appends, as
      // the bytes may arrive in several pieces.
      std::string bytes;
      NSFNoteExtractWithCallback(
          h, item, nullptr, 0,
          [](const BYTE *b, DWORD n, void *p) -> STATUS {
            static_cast<std::string *>(p)->append(reinterpret_cast<const char *>(b), n);
            return NOERROR;
          },
          &bytes);
      out.push_back(bytes);
      st = NSFItemInfoNext(h, item, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    }
    return out;
  }
  /* A $FILE item of a given host type whose object holds data as is. */
  void attachBytes(const std::string &name, const std::string &data, WORD hostType) {
    DWORD object = 0;
    ASSERT_EQ(NOERROR, NSFDbAllocObject(db, (DWORD)data.size(), 1, 0, &object));
    DHANDLE buffer;
    ASSERT_EQ(NOERROR, OSMemAlloc(0, (DWORD)data.size(), &buffer));
    memcpy(OSLockObject(buffer), data.data(), data.size());
    OSUnlockObject(buffer);
    ASSERT_EQ(NOERROR, NSFDbWriteObject(db, object, buffer, 0, (DWORD)data.size()));
    OSMemFree(buffer);
    // The item value is a fixed header followed by the name without a terminator, which is why the
    // name's length is stored at offset 6. The header refers to the object by the id at offset 2.
    // The vector starts zeroed, so header bytes not written below stay 0.
    std::vector<BYTE> value(ODS_FILEOBJECT_SIZE + name.size());
    qxp::putU16(value.data(), 0, OBJECT_FILE);
    qxp::putU32(value.data(), 2, object);
    qxp::putU16(value.data(), 6, (WORD)name.size());
    qxp::putU16(value.data(), 8, hostType);
    qxp::putU32(value.data(), 16, (DWORD)data.size());
    memcpy(value.data() + ODS_FILEOBJECT_SIZE, name.data(), name.size());
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0x0006, "$FILE", 5, TYPE_OBJECT, value.data(), (DWORD)value.size()));
  }

  DBHANDLE store = NULLHANDLE;
  NOTEHANDLE copy = NULLHANDLE;
  // Starts as "" and not "-", so a test that finds "-" shows that the copy call wrote it.
  char unid[QX_STORE_UNID_SIZE] = "";
};

TEST_F(MessageStoreTest, NoCopyWhenEveryRecipientIsOutsideTheStoreDomains) {
  snprintf(preload->message_store_domain[0], 32, "acme.example");
  preload->message_store_domain_count = 1;
  preload->message_store_mix_sensitivity = 3;
  setItems(note, {{"From", {"CN=Alice Smith/O=Acme"}}, {"SendTo", {"x@elsewhere.org", "y@other.org"}}});
  // Leaving out the copy is no failure: both recipient domains differ from acme.example, so the
  // status is NOERROR and unid alone tells that nothing was stored.
  EXPECT_EQ(NOERROR, copyMessage());
  EXPECT_STREQ(unid, "-");
  EXPECT_EQ((NOTEHANDLE)NULLHANDLE, copy);
}

TEST_F(MessageStoreTest, ASignedMessageIsCopiedWholeWithANewOidAndReaders) {
  setItems(note, {{"From", {"CN=Alice Smith/O=Acme"}},
                  {"SendTo", {"bob@acme.example"}},
                  {"Subject", {"Quarterly report"}},
                  {"$QuilServer", {"mail1"}},
                  {ITEM_NAME_STANDIN_SIGNED, {"1"}}});
  // An arbitrary value that the call is expected to leave as it is; any other value written to it
  // would show below.
  SWORD kind = 77;
  ASSERT_EQ(NOERROR, copyMessage("Signed", &kind));
  ASSERT_NE((NOTEHANDLE)NULLHANDLE, copy);
  EXPECT_EQ(77, kind);
  ORIGINATORID source{}, copied{};
  NSFNoteGetInfo(note, _NOTE_OID, &source);
  NSFNoteGetInfo(copy, _NOTE_OID, &copied);
  // Compares File and the Note that follows it, which together form the universal id. The sequence
  // data is left out, so a copy that differed in its revision alone would not pass.
  EXPECT_NE(0, memcmp(&source.File, &copied.File, sizeof(TIMEDATE) * 2));
  EXPECT_TRUE(NSFItemIsPresent(copy, ITEM_NAME_STANDIN_SIGNED, sizeof ITEM_NAME_STANDIN_SIGNED - 1));
  EXPECT_FALSE(NSFItemIsPresent(copy, "$QuilServer", 11));
  EXPECT_EQ((std::vector<std::string>{"CN=Alice Smith/O=Acme", "CN=Bob/O=Acme"}), readers());

  BLOCKID item;
  WORD type = 0, flags = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(copy, "$Readers", 8, &item, &type, nullptr, nullptr));
  // NSFItemInfo does not report item flags, so a second query fetches them. The whole word is
  // compared: a missing flag fails the test, and so does an extra one.
  NSFItemQuery(copy, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
  EXPECT_EQ(0x0501, type);
  EXPECT_EQ(0x0404, flags);
  char text[64] = "";
  NSFItemGetText(copy, "$QUILVersion", text, sizeof text);
  EXPECT_STREQ(text, "4.3");
  NSFItemGetText(copy, "$MsgStoreReason", text, sizeof text);
  EXPECT_STREQ(text, "Signed");
  EXPECT_TRUE(NSFItemIsPresent(copy, "PostedDate", 10));
}

TEST_F(MessageStoreTest, AnItemByItemCopyKeepsAttachmentsByteIdentical) {
  // Compressible, so that the deflated object is much smaller than the file.
  std::string report;
  for (int i = 0; report.size() < 60000; ++i) report += "Quarterly report line " + std::to_string(i) + "\n";
  const std::string path = qxtest::dataDir() + "/report.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is attached below.
  std::ofstream(path, std::ios::binary) << report;
  setItems(note, {{"From", {"CN=Alice Smith/O=Acme"}}, {"SendTo", {"CN=Bob/O=Acme"}}, {"Subject", {"Report"}}});
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "report.txt", ATTACH_DEFLATE));
  std::string ole(40000, '\0');
  // The bytes include zeros, so a copy that stopped at a NUL would fail. The i / 256 term shifts
  // the pattern: byte 0 is 0 and byte 256 is 1 (1793 modulo 256), so blocks put in the wrong order
  // would differ.
  for (size_t i = 0; i < ole.size(); ++i) ole[i] = (char)(i * 7 + i / 256);
  attachBytes("ole.bin", ole, HOST_OLE);
  attachBytes("built.txt", "built from bytes", HOST_BYTES);

  ASSERT_EQ(NOERROR, copyMessage("Stored Form"));
  ASSERT_NE((NOTEHANDLE)NULLHANDLE, copy);
  // The file from disk (deflated) and the OLE object follow; the
  // attachment built from bytes stays with the message.
  EXPECT_EQ((std::vector<std::string>{report, ole}), attachments(copy));
  char text[64] = "";
  NSFItemGetText(copy, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "Report");
  EXPECT_EQ((std::vector<std::string>{"CN=Alice Smith/O=Acme", "CN=Bob/O=Acme"}), readers());
}

TEST_F(MessageStoreTest, ACopyWithoutReadersIsNotSaved) {
  setItems(note, {{"Subject", {"Nobody"}}});
  // Without a sender or recipients the reader list has no entries, and an unrestricted copy must
  // not reach the store. The call reports an error and sets unid to "-", so copyMessage opens
  // nothing.
  EXPECT_EQ(ERR_NOT_FOUND, copyMessage());
  EXPECT_STREQ(unid, "-");
  EXPECT_EQ((NOTEHANDLE)NULLHANDLE, copy);
}

TEST_F(MessageStoreTest, ABracketedAddressIsCutAtItsCommaAndLookedUp) {
  context->log_level = 3;
  setItems(note, {{"From", {"CN=Alice Smith/O=Acme"}}, {"SendTo", {"Bob Jones <bob@acme.example, ops>"}}});
  qxtest::LogCapture log;
  ASSERT_EQ(NOERROR, copyMessage());
  EXPECT_TRUE(log.contains("Quillonex: Malformed address 'bob@acme.example, ops'"));
  EXPECT_TRUE(log.contains("Quillonex: Address corrected to 'bob@acme.example'"));
  EXPECT_EQ((std::vector<std::string>{"CN=Alice Smith/O=Acme", "CN=Bob/O=Acme"}), readers());
}

TEST_F(MessageStoreTest, ASpecialJobTitleAddsTheSendersDepartments) {
  // Written in lower case against "Compliance Officer" in the directory, so the match has to
  // ignore case. The sender's address leads to that Person document, whose departments follow the
  // sender's name in the list.
  snprintf(preload->special_job_title, sizeof preload->special_job_title, "compliance officer");
  setItems(note, {{"From", {"carol.chief@acme.example"}}, {"SendTo", {"unknown.person@elsewhere.org"}}});
  ASSERT_EQ(NOERROR, copyMessage());
  EXPECT_EQ((std::vector<std::string>{"CN=Carol Chief/O=Acme", "Legal", "Audit", "unknown.person@elsewhere.org"}),
            readers());
}

TEST_F(MessageStoreTest, GroupsAddTheirMembersOrTheirName) {
  setItems(note, {{"From", {"CN=Alice Smith/O=Acme"}}, {"SendTo", {"Sales"}}});
  ASSERT_EQ(NOERROR, copyMessage());
  EXPECT_EQ((std::vector<std::string>{"CN=Alice Smith/O=Acme", "Sales"}), readers());

  const struct {
    SWORD nested;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {"CN=Alice Smith/O=Acme", "carol@example.org", "Loop", "CN=Bob/O=Acme"}},
      // Nested: a member without a hierarchical name is looked up in turn;
      // a group that names itself ends.
      {1, {"CN=Alice Smith/O=Acme", "CN=Bob/O=Acme"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.nested);
    // The previous copy is closed and its handle cleared before copyMessage can overwrite it.
    // Otherwise that note would stay open, and a round that made no copy would be judged by the
    // old one.
    NSFNoteClose(copy);
    copy = NULLHANDLE;
    preload->use_group_members = 1;
    preload->allow_nested_groups = c.nested;
    // SendTo alone is set again; From stays from the first call, which is why the sender still
    // leads both expected lists.
    setItems(note, {{"SendTo", {"Sales", "Loop"}}});
    ASSERT_EQ(NOERROR, copyMessage());
    EXPECT_EQ(c.expected, readers());
  }
}

}  // namespace

}  // namespace mail_message_store_test
