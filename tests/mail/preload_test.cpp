/*
 * The settings record: defaults, the link, form and priority settings, the
 * database lists and the message-store settings with domains and filter.
 */
#include "mail/preload.h"
#include "mail/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/standin/nls.h"
#include "platform/standin/nsfdb.h"
#include "support/test_env.h"

namespace mail_preload_test {

namespace {

// load writes the given lines to notes.ini and fills the record r from them, after which a test
// reads the fields. Several tests load twice into the same record, so they also check that values
// of the first load do not survive into the second.
class PreloadTest : public ::testing::Test {
 protected:
  void load(const std::vector<std::string>& lines, int withMessageStore = 1) {
    qxtest::writeNotesIni(lines);
    ASSERT_EQ(InitializePreloadContext(r.get(), withMessageStore), 1);
  }
  /* A database that opens, and its replica id as the record keeps it. */
  static std::string makeDatabase(const std::string& path) {
    DBHANDLE db = NULLHANDLE;
    NSFDbDelete(path.c_str());
    EXPECT_EQ(qxp::createDatabase(path.c_str(), "store", &db), NOERROR);
    DBREPLICAINFO info{};
    NSFDbReplicaInfoGet(db, &info);
    NSFDbClose(db);
    // Sixteen hex digits and a terminator fit. The high word comes first and each word is padded
    // to eight digits: Innards[1] = 0x12 and Innards[0] = 0xAB give "00000012000000AB".
    char text[18];
    snprintf(text, sizeof text, "%.8X%.8X", static_cast<unsigned>(info.ID.Innards[1]),
             static_cast<unsigned>(info.ID.Innards[0]));
    return text;
  }

  std::unique_ptr<PreloadContext> r = std::make_unique<PreloadContext>();
};

TEST_F(PreloadTest, NoKeyGivesTheDefaults) {
  load({});
  EXPECT_EQ(r->render_stored_form, 1);
  EXPECT_EQ(r->skip_html_form, 1);
  EXPECT_EQ(r->doclink_type, 8);
  EXPECT_STREQ(r->doclink_text, "Link");
  EXPECT_STREQ(r->attachment_text, "Link");
  EXPECT_EQ(r->map_count, 0);
  EXPECT_EQ(r->exclude_hint_server_count, 0);
  EXPECT_EQ(r->include_hint_server_count, 0);
  EXPECT_EQ(r->include_replica_id_count, 0);
  EXPECT_EQ(r->exclude_form_count, 0);
  EXPECT_EQ(r->custom_form_db_count, 0);
  EXPECT_EQ(r->message_store_count, 0);
  EXPECT_EQ(r->message_store_domain_count, 0);
  EXPECT_EQ(r->filter_mode, 0);
  EXPECT_STREQ(r->high_priority_tag, "");
  EXPECT_STREQ(r->hint_server[0], "");
  EXPECT_EQ(r->multi_process, 0);
  EXPECT_EQ(r->use_dead_msgs, 0);
}

TEST_F(PreloadTest, NumbersAreReadAndTheTwoCharacterFlagsAreCut) {
  load({"QUILRenderStoredForm=0", "QUILSkipHTMLForm=123", "QUILUseDeadMsgs=1", "QUILSendToBitBucket=1",
        "QUILConflictMethod=2", "QUILJournalingOverride=3", "QUILDocLinkType=0", "QUILMultiProcess=1"});
  EXPECT_EQ(r->render_stored_form, 0);
  // Two characters of "123" are kept before the number is read, hence 12.
  EXPECT_EQ(r->skip_html_form, 12);
  EXPECT_EQ(r->use_dead_msgs, 1);
  EXPECT_EQ(r->send_to_bit_bucket, 1);
  EXPECT_EQ(r->conflict_method, 2);
  EXPECT_EQ(r->journaling_override, 3);
  EXPECT_EQ(r->doclink_type, 8);  // 0 means 8
  EXPECT_EQ(r->multi_process, 0);  // the server task's setting only
}

TEST_F(PreloadTest, OneProcessPerMailBoxIsReadOnlyInTheServerTask) {
  // The process name is a global that other tests read as well. The whole array is saved, and it
  // is put back before the expectation. A failed ASSERT inside load returns from load alone, so
  // the restore still runs.
  char saved[sizeof stored_quilclient];
  memcpy(saved, stored_quilclient, sizeof saved);
  strcpy(stored_quilclient, "AddIn");
  load({"QUILMultiProcess=1"});
  memcpy(stored_quilclient, saved, sizeof saved);
  EXPECT_EQ(r->multi_process, 1);
}

struct QuoteCase {
  std::vector<std::string> lines;
  const char* doclink;
  const char* attachment;
};

class LinkTextTest : public PreloadTest, public ::testing::WithParamInterface<QuoteCase> {};

TEST_P(LinkTextTest, QuotesAroundTheTextAreRemoved) {
  load(GetParam().lines);
  EXPECT_STREQ(r->doclink_text, GetParam().doclink);
  EXPECT_STREQ(r->attachment_text, GetParam().attachment);
}

// Without a key of its own, the attachment text takes over the link text; if that is empty after
// its quotes are removed, it becomes "Link". A lone quote mark is no pair and stays. Of forty x
// characters the link text keeps all, while the attachment text keeps 31. Thirty x and a
// three-byte character make 33 bytes, so the attachment text ends after the thirtieth x.
INSTANTIATE_TEST_SUITE_P(
    Texts, LinkTextTest,
    ::testing::Values(QuoteCase{{"QUILDocLinkText=\"Open it\""}, "Open it", "Open it"},
                      QuoteCase{{"QUILDocLinkText=\"\""}, "", "Link"},
                      QuoteCase{{"QUILDocLinkText=\""}, "\"", "\""},
                      QuoteCase{{"QUILDocLinkText=Go", "QUILAttachmentText=\"File\""}, "Go", "File"},
                      QuoteCase{{"QUILDocLinkText=" + std::string(40, 'x')}, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
                      // The link text in the platform's set: the attachment
                      // text keeps the whole characters of its 31 bytes
                      // (\u30bd takes three).
                      QuoteCase{{"QUILDocLinkText=" + std::string(30, 'x') + "\xE3\x82\xBD"},
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\x10\x83\x5C", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}));

TEST_F(PreloadTest, HintServersAndViewsStopAtTheFirstMissingNumberAndAreTranslated) {
  // Number 3 is missing, so the walk ends after 2 and number 4 is not read although it is set. The
  // key without a number fills slot 0.
  load({"QUILHintServer=Main/Acme", "QUILHintServer1=One/Acme", "QUILHintServer2=Caf\xe9/Acme",
        "QUILHintServer4=Four/Acme", "QUILForceView=($All)", "QUILForceView1=Mail"});
  EXPECT_STREQ(r->hint_server[0], "Main/Acme");
  EXPECT_STREQ(r->hint_server[1], "One/Acme");
  EXPECT_STREQ(r->hint_server[2], "Caf\x82/Acme");  // Latin-1 into the platform's character set
  EXPECT_STREQ(r->hint_server[4], "");
  EXPECT_STREQ(r->force_view[0], "($All)");
  EXPECT_STREQ(r->force_view[1], "Mail");
}

TEST_F(PreloadTest, LongTranslatedValuesAreCutInsideTheirSlot) {
  load({"QUILHintServer1=" + std::string(200, 's'), "QUILMapDBTo=" + std::string(300, 'u')});
  // One byte of each slot is left for the terminator, which gives 79 of 200 characters here and
  // 255 of 300 below.
  EXPECT_EQ(strlen(r->hint_server[1]), 79u);
  EXPECT_EQ(strlen(r->map_db_to[0]), 255u);
}

TEST_F(PreloadTest, MapsNeedAReplicaIdAndATemplateOrAForcedView) {
  load({"QUILMapDBTo=http://default/", "QUILMapDBFrom1=0123456789ABCDEF", "QUILMapDBTo1=http://one/",
        "QUILMapDBFrom2=FEDCBA9876543210", "QUILForceView2=Inbox", "QUILMapDBFrom3=1111222233334444"});
  // Entry 1 counts for its template and entry 2 for its forced view. Entry 3 has a replica id but
  // neither of these, so the count stays at 2. The template without a number goes into slot 0, is
  // not counted, and is not copied into slot 2.
  EXPECT_EQ(r->map_count, 2);
  EXPECT_STREQ(r->map_db_to[0], "http://default/");
  EXPECT_STREQ(r->map_db_from[1], "0123456789ABCDEF");
  EXPECT_STREQ(r->map_db_to[1], "http://one/");
  EXPECT_STREQ(r->map_db_to[2], "");
  EXPECT_STREQ(r->force_view[2], "Inbox");
}

TEST_F(PreloadTest, ExcludedServersKeepTheIncludedOnesUnread) {
  load({"QUILExcludeHintServer1=Old/Acme", "QUILExcludeHintServer2=Older/Acme", "QUILIncludeHintServer1=New/Acme",
        "QUILIncludeReplicaID1=0123456789ABCDEF"});
  EXPECT_EQ(r->exclude_hint_server_count, 2);
  EXPECT_STREQ(r->exclude_hint_server[1], "Older/Acme");
  // An exclude list switches off the reading of the include list, so New/Acme must not show up.
  // The replica id is still read, because either kind of server list is enough for it.
  EXPECT_EQ(r->include_hint_server_count, 0);
  EXPECT_STREQ(r->include_hint_server[0], "");
  EXPECT_EQ(r->include_replica_id_count, 1);
}

TEST_F(PreloadTest, ReplicaIdsAreReadOnlyWithAServerList) {
  load({"QUILIncludeReplicaID1=0123456789ABCDEF"});
  // The same replica id is ignored here and counted after the next load, where the one thing added
  // for it is a server list.
  EXPECT_EQ(r->include_replica_id_count, 0);
  load({"QUILIncludeHintServer1=New/Acme", "QUILIncludeReplicaID1=0123456789ABCDEF",
        "QUILIncludeReplicaID2=FEDCBA9876543210"});
  EXPECT_EQ(r->include_hint_server_count, 1);
  EXPECT_EQ(r->include_replica_id_count, 2);
  EXPECT_STREQ(r->include_replica_id[1], "FEDCBA9876543210");
}

TEST_F(PreloadTest, NineExcludedFormsAreKeptAndATenthIsNotRead) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 10; ++n) lines.push_back("QUILExcludeForm" + std::to_string(n) + "=Form" + std::to_string(n));
  load(lines);
  // The keys count from 1 and the slots from 0, so Form9 is in slot 8. ASSERT stops the test
  // before a slot is read that was not filled.
  ASSERT_EQ(r->exclude_form_count, 9);
  EXPECT_STREQ(r->exclude_form[0], "Form1");
  EXPECT_STREQ(r->exclude_form[8], "Form9");
}

TEST_F(PreloadTest, HighPriorityTagIsAlwaysInSquareBrackets) {
  const struct {
    const char* line;
    const char* tag;
  } cases[] = {{"QUILHighPriorityTag=HIGH", "[HIGH]"},
               {"QUILHighPriorityTag=[Urgent]", "[Urgent]"},
               {"QUILHighPriorityTag=", ""},
               {"QUILOverridePriority=1", ""}};
  for (const auto& c : cases) {
    // The cases share one record. The empty tag comes after "[Urgent]", so it also shows that a
    // load clears the old tag and does not turn an empty value into "[]". The stored length
    // includes the brackets: "[HIGH]" has 6.
    load({c.line});
    EXPECT_STREQ(r->high_priority_tag, c.tag) << c.line;
    EXPECT_EQ(r->high_priority_tag_len, strlen(c.tag)) << c.line;
  }
}

// Gives the expected bytes by the platform's own translation, so the tests need not spell them
// out. The returned length sets the end of the string; no terminator is relied on.
std::string lmbcs(const std::string& utf8) {
  char out[512];
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out, sizeof out);
  return std::string(out, n);
}

/* notes.ini is UTF-8: each text setting is translated into the platform
 * set once, as it is read (a file in Latin-1 still reads right). */
TEST_F(PreloadTest, TextSettingsAreTranslatedFromUtf8IntoThePlatformSet) {
  // The store has to open, or the domain and filter settings below would not be read at all. Mode
  // 6 is one of the modes that use filter domains.
  makeDatabase("store.nsf");
  load({"QUILDocLinkText=Verknüpfung", "QUILExcludedLinkText=Ссылка исключена", "QUILHighPriorityTag=Срочно",
        "QUILMessageStoreDB=store.nsf", "QUILMessageStoreDomains=société.fr", "QUILFilterMode=6",
        "QUILFilterDomains=société.fr, пример.рф, example.рф"});
  EXPECT_EQ(std::string(r->doclink_text), lmbcs("Verknüpfung"));
  EXPECT_EQ(std::string(r->excluded_link_text), lmbcs("Ссылка исключена"));
  EXPECT_EQ(std::string(r->high_priority_tag), lmbcs("[Срочно]"));
  ASSERT_EQ(r->message_store_domain_count, 1);
  EXPECT_EQ(std::string(r->message_store_domain[0]), lmbcs("société.fr"));
  ASSERT_EQ(r->filter_domain_count, 3);
  EXPECT_EQ(std::string(r->filter_domain[0]), lmbcs("société.fr"));
  EXPECT_EQ(std::string(r->filter_domain[1]), lmbcs("пример.рф"));
  EXPECT_EQ(std::string(r->filter_domain[2]), lmbcs("example.рф"));
  load({"QUILDocLinkText=Verkn\xFCpfung"});  // Latin-1
  EXPECT_EQ(std::string(r->doclink_text), lmbcs("Verknüpfung"));
}

TEST_F(PreloadTest, CustomFormListEndsAtABlankEntryAndLeavesOutWhatDoesNotOpen) {
  makeDatabase("forms1.nsf");
  makeDatabase("forms2.nsf");
  // The blank second entry ends the list, so forms2.nsf is left out although it opens.
  load({"QUILCustomFormDB=forms1.nsf, ,forms2.nsf"});
  EXPECT_EQ(r->custom_form_db_count, 1);
  EXPECT_STREQ(r->custom_form_db[0], "forms1.nsf");

  qxtest::LogCapture log;
  // The spaces around the names are removed, as the logged 'missing.nsf' shows. A database that
  // fails to open leaves no gap: forms2.nsf moves into slot 0, and the walk goes on after the
  // failure.
  load({"QUILCustomFormDB= missing.nsf ,forms2.nsf  "});
  EXPECT_EQ(r->custom_form_db_count, 1);
  EXPECT_STREQ(r->custom_form_db[0], "forms2.nsf");
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Custom Form 'missing.nsf' failed to open"));
}

TEST_F(PreloadTest, JournalingDatabaseIsKeptWhenItOpens) {
  makeDatabase("journal.nsf");
  load({"QUILJournalingDB=journal.nsf"});
  EXPECT_STREQ(r->journaling_db, "journal.nsf");
  qxtest::LogCapture log;
  // The name kept by the first load must be gone when the new database does not open.
  load({"QUILJournalingDB=gone.nsf"});
  EXPECT_STREQ(r->journaling_db, "");
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Journaling db 'gone.nsf' failed to open"));
}

TEST_F(PreloadTest, MessageStoreDatabasesThatOpenAreCountedWithTheirReplicaIds) {
  const std::string replica = makeDatabase("store.nsf");
  qxtest::LogCapture log;
  load({"QUILMessageStoreDB=missing.nsf, store.nsf", "QUILMessageStoreFlags=*+15", "QUILSpecialJobTitle=Auditor",
        "QUILMessageStoreMixedText1=x", "QUILUseGroupMembers=1"});
  ASSERT_EQ(r->message_store_count, 1);
  EXPECT_STREQ(r->message_store_path[0], "store.nsf");
  EXPECT_EQ(r->message_store_replica[0], replica);
  EXPECT_STREQ(r->message_store_server, "");  // a local path names no server
  EXPECT_STREQ(r->message_store_flags, "*+15");
  EXPECT_STREQ(r->special_job_title, "Auditor");
  EXPECT_EQ(r->message_store_mixed_text, 1);
  EXPECT_EQ(r->use_group_members, 1);
  EXPECT_TRUE(log.contains("Quillonex Plenimar: Message Store - open failed for database 'missing.nsf'"));
}

TEST_F(PreloadTest, MessageStoreServerComesFromTheKeyOrTheFirstPath) {
  makeDatabase("store.nsf");
  // The part before "!!" names the server and is used when no server key is set. In the second
  // load the key wins over the path.
  load({"QUILMessageStoreDB=Mail1/Acme!!store.nsf"});
  ASSERT_EQ(r->message_store_count, 1);
  EXPECT_STREQ(r->message_store_server, "Mail1/Acme");
  load({"QUILMessageStoreDB=Mail1/Acme!!store.nsf", "QUILMessageStoreServer=Archive/Acme"});
  EXPECT_STREQ(r->message_store_server, "Archive/Acme");
}

TEST_F(PreloadTest, StoreDomainsWithoutADotOrTooLongAreDroppedAndTheWalkGoesOn) {
  makeDatabase("store.nsf");
  // Five entries are looked at: the first is kept without its spaces, the second has no dot, the
  // third is too long with 42 characters, and the fourth is kept. The empty fifth ends the walk,
  // so c.example is not reached.
  load({"QUILMessageStoreDB=store.nsf",
        "QUILMessageStoreDomains= acme.example ,nodot, a-domain-name-far-too-long-to-keep.example,b.example,,c.example"});
  ASSERT_EQ(r->message_store_domain_count, 2);
  EXPECT_STREQ(r->message_store_domain[0], "acme.example");
  EXPECT_STREQ(r->message_store_domain[1], "b.example");  // the empty entry ends the walk
}

TEST_F(PreloadTest, StoreDomainsStopAfterTen) {
  makeDatabase("store.nsf");
  std::string list;
  for (int i = 0; i < 12; ++i) list += "d" + std::to_string(i) + ".example,";
  load({"QUILMessageStoreDB=store.nsf", "QUILMessageStoreDomains=" + list});
  EXPECT_EQ(r->message_store_domain_count, 10);
  EXPECT_STREQ(r->message_store_domain[9], "d9.example");
}

TEST_F(PreloadTest, RecipientFilterNeedsDomainsForModesSixAndSeven) {
  makeDatabase("store.nsf");
  // Mode 6 without a domain falls back to 0. Mode 7 stays because one of its two entries has a
  // dot. Mode 3 needs no domains, so the list is not read, and the count of 1 from the load before
  // must return to 0.
  load({"QUILMessageStoreDB=store.nsf", "QUILFilterMode=6"});
  EXPECT_EQ(r->filter_mode, 0);
  load({"QUILMessageStoreDB=store.nsf", "QUILFilterMode=7", "QUILFilterDomains=nodot,acme.example"});
  EXPECT_EQ(r->filter_mode, 7);
  ASSERT_EQ(r->filter_domain_count, 1);
  EXPECT_STREQ(r->filter_domain[0], "acme.example");
  load({"QUILMessageStoreDB=store.nsf", "QUILFilterMode=3", "QUILFilterDomains=acme.example"});
  EXPECT_EQ(r->filter_mode, 3);
  EXPECT_EQ(r->filter_domain_count, 0);
}

TEST_F(PreloadTest, RecipientFilterIsNotReadWithoutAMessageStore) {
  // The only store listed does not open, which leaves the store count at 0; the filter and domain
  // keys are then passed over although both are set.
  load({"QUILMessageStoreDB=missing.nsf", "QUILFilterMode=3", "QUILMessageStoreDomains=acme.example"});
  EXPECT_EQ(r->message_store_count, 0);
  EXPECT_EQ(r->filter_mode, 0);
  EXPECT_EQ(r->message_store_domain_count, 0);
}

TEST_F(PreloadTest, WithoutTheMessageStoreFlagNoStoreSettingIsRead) {
  makeDatabase("store.nsf");
  // The database opens and the keys are valid, so the 0 passed here is the sole reason for the
  // zeros below.
  load({"QUILMessageStoreDB=store.nsf", "QUILFilterMode=3"}, 0);
  EXPECT_EQ(r->message_store_count, 0);
  EXPECT_EQ(r->filter_mode, 0);
}

TEST(MyGetEnvironmentString, AbsentKeyGivesNothingAndPresentKeyItsText) {
  qxtest::writeNotesIni({"QUILSomeText=Caf\xe9", "QUILEmpty="});
  char out[32];
  // The buffer is filled without a terminator, so an empty result proves that the function wrote
  // one. The return value is what tells an absent key from one that is present but empty, since
  // the text is "" for both.
  memset(out, 'z', sizeof out);
  EXPECT_EQ(MyGetEnvironmentString("QUILNoSuchKey", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_NE(MyGetEnvironmentString("QUILSomeText", out, sizeof out), 0);
  EXPECT_STREQ(out, "Caf\x82");
  EXPECT_NE(MyGetEnvironmentString("QUILEmpty", out, sizeof out), 0);  // present, though empty
  EXPECT_STREQ(out, "");
}

}  // namespace

}  // namespace mail_preload_test
