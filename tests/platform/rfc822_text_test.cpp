/*
 * RFC 822 text items: the descriptor's ODS entry and the item's text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "support/test_env.h"

namespace platform_rfc822_text_test {

namespace {

/* A MIME_Version value as the MIME writer stores it (after the type word). */
std::vector<BYTE> mimeVersionValue() {
  // Four texts run together without separators: native "1.0" (3), header name "MIME-Version" (12),
  // delimiter ": " (2) and body "1.0" with CR LF (5), 22 bytes in all. Only the four lengths in
  // the descriptor tell them apart, so texts and lengths must change together.
  const char texts[] = "1.0MIME-Version: 1.0\r\n";
  std::vector<BYTE> value(ODS_RFC822ITEMDESC_SIZE + sizeof texts - 1);
  RFC822ITEMDESC desc{ODS_RFC822ITEMDESC_SIZE, 0x0A, 3, 12, 2, 5};
  void* at = value.data();
  ODSWriteMemory(&at, _RFC822ITEMDESC, &desc, 1);
  // ODSWriteMemory moves the pointer past what it wrote, so the distance is the stored size, which
  // need not equal sizeof the struct in memory.
  EXPECT_EQ(static_cast<BYTE*>(at) - value.data(), ODS_RFC822ITEMDESC_SIZE);
  memcpy(value.data() + ODS_RFC822ITEMDESC_SIZE, texts, sizeof texts - 1);
  return value;
}

TEST(Rfc822Text, DescriptorHasItsOwnOdsEntry) {
  EXPECT_EQ(ODSLength(_RFC822ITEMDESC), 14);
  std::vector<BYTE> value = mimeVersionValue();
  EXPECT_EQ(value.size(), 36u);
  // The offsets pin the packed layout: a word at 0, a long at 2 with no padding before it, then
  // four words from 6 to the end at 14.
  EXPECT_EQ(qxp::getU16(value.data(), 0), 14);
  EXPECT_EQ(qxp::getU32(value.data(), 2), 0x0Au);
  EXPECT_EQ(qxp::getU16(value.data(), 6), 3);
  EXPECT_EQ(qxp::getU16(value.data(), 8), 12);
  EXPECT_EQ(qxp::getU16(value.data(), 12), 5);
  RFC822ITEMDESC back{};
  void* at = value.data();
  ODSReadMemory(&at, _RFC822ITEMDESC, &back, 1);
  EXPECT_EQ(back.wNativeLength, 3);
  EXPECT_EQ(back.wHeaderBodyLength, 5);
}

TEST(Rfc822Text, MimeVersionReadsAsItsNativeText) {
  qxtest::useScratchDataDirectory();
  DBHANDLE db;
  NSFDbDelete("rfc822.nsf");
  ASSERT_EQ(qxp::createDatabase("rfc822.nsf", "RFC 822", &db), NOERROR);
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  std::vector<BYTE> value = mimeVersionValue();
  ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "MIME_Version", 12, TYPE_RFC822_TEXT, value.data(),
                          (DWORD)value.size()),
            NOERROR);
  char text[64];
  // The result counts characters without the terminator, and the header text behind the native
  // text is left out.
  EXPECT_EQ(NSFItemConvertToText(note, "MIME_Version", text, sizeof text, ','), 3);
  EXPECT_STREQ(text, "1.0");
  // A native length past the value gives no text.
  qxp::putU16(value.data(), 6, 40);
  // The damaged value claims 40 bytes of native text where only 22 follow the descriptor. The
  // first item goes so that the name finds the new one.
  NSFItemDelete(note, "MIME_Version", 12);
  NSFItemAppend(note, ITEM_SUMMARY, "MIME_Version", 12, TYPE_RFC822_TEXT, value.data(), (DWORD)value.size());
  EXPECT_EQ(NSFItemConvertToText(note, "MIME_Version", text, sizeof text, ','), 0);
  NSFNoteClose(note);
  NSFDbClose(db);
}

}  // namespace

}  // namespace platform_rfc822_text_test
