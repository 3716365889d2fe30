/*
 * Tests of the rich-text item object's records: defaults of a fresh item,
 * the text template, the process globals, membership in the session's
 * live-item list and the result rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"

namespace rtitem_rtitem_test {

namespace {

// Fixture: only a session, neither started nor given a database, because these tests look at what
// building, listing and deleting an item do by themselves. Items on a test's stack are destroyed,
// and leave the session's list, before the fixture's session goes.
class RTItemTest : public ::testing::Test {
 protected:
  void SetUp() override { session = std::make_unique<LSXLsiSession>(); }
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(RTItemTest, FreshItemHasItsDefaults) {
  OmbryRTItem item(session.get());
  EXPECT_EQ(session.get(), item.session);
  EXPECT_EQ(0, item.IsConnected);
  EXPECT_EQ(8640, item.DefaultTableWidth);
  EXPECT_EQ(1, item.SuppressMessages);
  EXPECT_EQ(1, item.AutoDecrypt);
  EXPECT_EQ(0, item.AutoMergeText);
  EXPECT_EQ(0, item.AutoSave);
  EXPECT_EQ(0, item.CacheRecords);
  EXPECT_EQ(1, item.CacheLinkMatching);
  EXPECT_EQ(1, item.ImportNativeImages);
  EXPECT_EQ(0, item.PermanentPen);
  EXPECT_EQ(0, item.Modified);
  EXPECT_EQ(0u, item.note);
  EXPECT_EQ(0u, item.database);
  EXPECT_EQ(nullptr, item.server);
  EXPECT_EQ(nullptr, item.everything_chunk);
  EXPECT_STREQ("DARKGREEN +UNDERLINE", item.ActionHotspotFont);
  EXPECT_STREQ("BLUE +UNDERLINE", item.URLFont);
  EXPECT_STREQ("BLUE +UNDERLINE", item.HyperlinkFont);
  EXPECT_STREQ("RED +BOLD", item.HighlightFont);
  EXPECT_STREQ("BLUE +BOLD", item.PermanentPenFont);
  EXPECT_STREQ("Highlight", item.PopUpFont);
  EXPECT_STREQ("default.cd", item.ImportExportFile);
  // Default texts point to shared constants and not to heap copies. The destructor relies on this
  // distinction when it frees the texts.
  EXPECT_TRUE(OmbryIsConstantText(item.URLFont));
  EXPECT_EQ(10, item.default_font_size);
  EXPECT_EQ(1, item.default_font_face);
  EXPECT_EQ(0, item.GetContainerType());

  ASSERT_NE(nullptr, item.internal);
  EXPECT_EQ(8, item.internal->face_count);
  char faces[1024];
  // The faces come as one text joined by commas, eight names to match face_count.
  ASSERT_EQ(1, item.ListFontFaces(faces, sizeof faces));
  EXPECT_STREQ(
      "Default Serif,Default Sans Serif,Default MultiLingual,Default Monospace,Default User Interface,COURIER,"
      "Roman,Swiss",
      faces);
  EXPECT_EQ(0u, item.internal->client_preference);
  EXPECT_EQ(1u, item.internal->record_loading_option);
  EXPECT_EQ(nullptr, item.internal->output.data);
}

TEST_F(RTItemTest, TextTemplateIsACdTextOfTheDefaultFont) {
  OmbryRTItem item(session.get());
  // Signature 0xFF85 and length 8, both low byte first, then the font with face 1 and size 10, the
  // defaults checked above.
  const BYTE expected[CDTEXT_SIZE] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  EXPECT_EQ(0, memcmp(expected, item.internal->cdtext_template, CDTEXT_SIZE));
  EXPECT_EQ(0, memcmp(expected, item.internal->cdtext_template2, CDTEXT_SIZE));
}

TEST_F(RTItemTest, EveryConstructionSetsTheProcessGlobals) {
  OmbryRTItem first(session.get());
  first.SuppressMessages = 0;
  // Set to values a constructor does not leave, so the second item's effect shows. The globals are
  // shared: building an item also undoes what was set for an earlier one.
  GlobalSuppressMessages = 0;
  global_client_preference = 1;
  OmbryRTItem second(session.get());
  EXPECT_EQ(1, GlobalSuppressMessages);
  EXPECT_EQ(0u, global_client_preference);
}

TEST_F(RTItemTest, ItemsJoinAndLeaveTheSessionsList) {
  OmbryRTItem* a = new OmbryRTItem(session.get());
  OmbryRTItem* b = new OmbryRTItem(session.get());
  // New items go to the head of the list, so b stands before a. The links are members of the
  // items.
  ASSERT_EQ(&b->next_item, session->rtitem_list);
  EXPECT_EQ(&a->next_item, session->rtitem_list->next);
  EXPECT_EQ(b, session->rtitem_list->object);
  delete b;
  ASSERT_EQ(&a->next_item, session->rtitem_list);
  EXPECT_EQ(nullptr, a->next_item.next);
  // The session deletes what is still listed (here a, with its pool buffer).
  DWORD length = 2;
  // The cast is needed because 0x81 does not fit a signed char, and braces refuse a narrowing
  // conversion.
  const char paragraph[2] = {(char)0x81, 2};
  EXPECT_NE(nullptr, a->ConvertFromCanonicalData(paragraph, SIG_CDPARAGRAPH, &length));
  session.reset();
}

TEST_F(RTItemTest, ItemWithoutSessionStandsAlone) {
  OmbryRTItem item(nullptr);
  EXPECT_EQ(nullptr, item.session);
  EXPECT_EQ(nullptr, session->rtitem_list);
}

TEST_F(RTItemTest, ResultIsTheStatusElseTheErrorWordElseZero) {
  // The status wins over the error word: 546 with an error stays 546. ERR_GENERAL appears only for
  // an error with status 0.
  struct Case {
    WORD status;
    WORD error;
    STATUS result;
  } cases[] = {{0, 0, 0}, {0, ENGERR_BAD_NAME, ERR_GENERAL}, {546, ENGERR_BAD_NAME, 546}, {1028, 0, 1028}};
  OmbryRTItem item(session.get());
  for (const Case& c : cases) {
    item.status = c.status;
    item.error = c.error;
    EXPECT_EQ(c.result, item.ResultStatus()) << c.status << "/" << c.error;
  }
}

TEST_F(RTItemTest, OwnedTextsAreFreedAndConstantsKept) {
  OmbryRTItem* item = new OmbryRTItem(session.get());
  // Five letters and the terminator. It comes from new[], as a text the item is to free must.
  char* copy = new char[6];
  strcpy(copy, "GREEN");
  // The earlier pointer is overwritten without a delete, which is right because it was a shared
  // constant.
  item->URLFont = copy;
  item->server = new char[1]{};
  EXPECT_FALSE(OmbryIsConstantText(item->URLFont));
  delete item;  // frees the copy and the server text; leaves the constants
  // Still readable after the item is gone, so the destructor did not free the constant.
  EXPECT_STREQ("BLUE +UNDERLINE", ombry_const_blue_underline);
}

}  // namespace

}  // namespace rtitem_rtitem_test
