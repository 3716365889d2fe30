/*
 * Tests of creating a whole design element through the session: the kinds,
 * the file resource filled from its source, the URL-encoded name (worked
 * on as a copy) and the image resource filled from its source file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/session/lsxsessi.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"
#include "support/test_env.h"

namespace rtitem_design_element_test {

namespace {

class DesignElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::string("design_") + info->name() + ".nsf";
    NSFDbDelete(path.c_str());
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Design", &db));
    NSFDbClose(db);
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
  }
  void TearDown() override { session.reset(); }

  /* The note id of a design note of the class and pattern, 0 when none. */
  NOTEID find(const char* name, const char* pattern, WORD noteClass = NOTE_CLASS_FORM) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
    NOTEID id = 0;
    if (NIFFindDesignNoteExt(db, name, noteClass, pattern, &id, 0) != NOERROR) id = 0;
    NSFDbClose(db);
    return id;
  }

  std::string path;
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(DesignElementTest, AnUnknownKindGivesNull) {
  EXPECT_EQ(nullptr, session->CreateDesignElement("Agent", "", path.c_str(), "x", ""));
  EXPECT_EQ(nullptr, session->CreateDesignElement(nullptr, "", path.c_str(), "x", ""));
}

TEST_F(DesignElementTest, AFormIsCreatedAndItsBodyConnected) {
  OmbryRTItem* item = session->CreateDesignElement("Form", "", path.c_str(), "Memo", "");
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(1, item->IsConnected);
  EXPECT_STREQ("$Body", item->item_name);
  delete item;
  EXPECT_NE(0u, find("Memo", "-U-W"));
}

TEST_F(DesignElementTest, AFileResourceIsFilledFromItsSourceAndSaved) {
  char source[] = "/tmp/qx_resource_XXXXXX";
  const int fd = mkstemp(source);
  ASSERT_GE(fd, 0);
  const std::string text = "body { color: red; }\n";
  ASSERT_EQ((ssize_t)text.size(), write(fd, text.data(), text.size()));
  close(fd);
  const std::string options = std::string("SourceFile=") + source;
  OmbryRTItem* item = session->CreateDesignElement("File Resource", "", path.c_str(), "site.css", options.c_str());
  unlink(source);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(1, item->IsConnected);
  delete item;
  const NOTEID id = find("site.css", "(+g=-/*");
  ASSERT_NE(0u, id);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  NUMBER size = 0;
  EXPECT_TRUE(NSFItemGetNumber(note, "$FileSize", &size));
  EXPECT_EQ((double)text.size(), size);
  // The stored item is the file resource.
  WORD type = 0;
  EXPECT_EQ(NOERROR, NSFItemInfo(note, "$FileData", 9, nullptr, &type, nullptr, nullptr));
  EXPECT_EQ(TYPE_COMPOSITE, type);
  NSFNoteClose(note);
  NSFDbClose(db);

  // A source that cannot be read gives no element item.
  EXPECT_EQ(nullptr, session->CreateDesignElement("File Resource", "", path.c_str(), "other.js",
                                                  "SourceFile=/nonexistent/file.js"));
}

TEST_F(DesignElementTest, URLEncodeWorksOnACopyOfTheName) {
  char name[] = "dir\\my form:1";
  OmbryRTItem* item = session->CreateDesignElement("Subform", "", path.c_str(), name, "URLEncode=Yes");
  ASSERT_NE(nullptr, item);
  delete item;
  EXPECT_STREQ("dir\\my form:1", name);
  EXPECT_NE(0u, find("dir/my+form_1", "+U"));
}

TEST_F(DesignElementTest, AnImageResourceTakesItsGraphicFromItsSourceFile) {
  const std::string gif = qxtest::dataDir() + "/design_logo.gif";
  FILE* f = fopen(gif.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite("GIF89a\x20\x00\x10\x00\x00\x00\x00\x3B", 1, 14, f);
  fclose(f);
  OmbryRTItem* made = session->CreateDesignElement("Image Resource", "", path.c_str(), "logo.gif",
                                                   ("SourceFile=" + gif).c_str());
  ASSERT_NE(nullptr, made);
  delete made;
  // A source that cannot be read makes no element.
  EXPECT_EQ(nullptr, session->CreateDesignElement("Image Resource", "", path.c_str(), "gone.gif",
                                                  "SourceFile=/nonexistent/logo.gif"));
  // Without a source the element is made and its item returned.
  OmbryRTItem* item = session->CreateDesignElement("Image Resource", "", path.c_str(), "blank.gif", "");
  ASSERT_NE(nullptr, item);
  delete item;
}

}  // namespace

}  // namespace rtitem_design_element_test
