/*
 * Tests of the form design items and file resources an item writes: the
 * file-resource body (segments, padding, items split like rich-text
 * bodies), header and footer, the web editor's events and head formula,
 * and the form name of a document.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/session/name_tables.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/osmem.h"
#include "support/design_notes.h"

namespace rtitem_form_design_test {

namespace {

/* One record of an item, in host form. */
struct Record {
  WORD signature;
  std::vector<BYTE> host;
};

// Each test lets the item write to the note, then reads the stored bytes back through records().
// The file-resource tests first replace the fixture's item with one bound to $FileData; fileData()
// and fileSize() then compare what was stored with the bytes passed in.
class FormDesignTest : public qxrecords::RecordFixture {
 protected:
  /* The records of every item of the name, each converted to host form. */
  std::vector<Record> records(const char* name) {
    // The records of several items of one name are joined into a single list in the order of
    // itemValues(), so a body that was split over items reads as one run of records.
    std::vector<Record> out;
    for (const auto& value : itemValues(name)) {
      EXPECT_EQ(TYPE_COMPOSITE, qxp::getU16(value.data(), 0));
      // The value starts with its two-byte type word, checked just above, so the first record
      // begins at offset 2.
      size_t at = 2;
      while (at < value.size()) {
        WORD sig = 0;
        DWORD length = 0;
        BYTE kind = 0;
        // A header that cannot be read ends the walk, as the start of the next record is then
        // unknown. The records gathered so far are returned and the test is marked as failed.
        if (!qxp::cdReadCanonicalHeader(value.data() + at, (DWORD)(value.size() - at), &sig, &length, &kind)) {
          ADD_FAILURE() << "damaged record in " << name << " at " << at;
          return out;
        }
        // The length goes in as the canonical record length and is read back below as the number
        // of host bytes. It is a copy, because the canonical length is still needed to step to the
        // next record.
        DWORD hostLength = length;
        const char* host =
            item->ConvertFromCanonicalData(reinterpret_cast<const char*>(value.data() + at), sig, &hostLength);
        EXPECT_NE(nullptr, host);
        if (host == nullptr) return out;
        out.push_back({sig, std::vector<BYTE>(host, host + hostLength)});
        // Records start on even offsets. A record of 7 bytes is followed by one pad byte, so the
        // step is 8; a record of 8 bytes steps by 8.
        at += length + (length & 1);
      }
    }
    return out;
  }

  static std::vector<BYTE> randomBytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes in each run, so a mismatch can be reproduced.
    std::mt19937 rng(seed);
    std::vector<BYTE> v(n);
    for (BYTE& b : v) b = static_cast<BYTE>(rng() & 0xFF);
    return v;
  }

  /* The data of a file resource's segments, checking each segment. */
  std::vector<BYTE> fileData(const std::vector<Record>& recs) {
    std::vector<BYTE> data;
    // The list is expected to hold the file header at index 0, so the segments start at 1. An
    // empty list or a header alone gives empty data.
    for (size_t i = 1; i < recs.size(); ++i) {
      EXPECT_EQ(SIG_CDFILESEGMENT, recs[i].signature);
      const WORD size = qxp::getU16(recs[i].host.data(), CDFILESEGMENT_DATASIZE);
      // The segment size is the data size rounded up to even: 1 byte of data gives 2, and 10240
      // stays 10240. The pad byte is not part of the host record, whose length is checked next.
      EXPECT_EQ((size + 1) & ~1, qxp::getU16(recs[i].host.data(), CDFILESEGMENT_SEGSIZE));
      EXPECT_EQ(CDFILESEGMENT_SIZE + size, recs[i].host.size());
      data.insert(data.end(), recs[i].host.begin() + CDFILESEGMENT_SIZE,
                  recs[i].host.begin() + CDFILESEGMENT_SIZE + size);
    }
    return data;
  }

  double fileSize() {
    // Starting from -1 keeps a failed read from passing for an empty file, whose size is 0.
    NUMBER n = -1;
    EXPECT_TRUE(NSFItemGetNumber(note, "$FileSize", &n));
    return n;
  }
};

TEST_F(FormDesignTest, AFileResourceOf10241BytesHasTwoSegments) {
  delete item;
  item = newItem("$FileData");
  // One byte more than a full segment of 10240, so the second segment holds a single byte and
  // needs padding.
  const std::vector<BYTE> data = randomBytes(10241, 1);
  ASSERT_EQ(NOERROR, item->CreateFileResourceRichTextItemFromBuffer("css", reinterpret_cast<const char*>(data.data()),
                                                                     (DWORD)data.size()));
  EXPECT_EQ(10241.0, fileSize());
  std::vector<Record> recs = records("$FileData");
  ASSERT_EQ(3u, recs.size());
  const std::vector<BYTE>& header = recs[0].host;
  EXPECT_EQ(SIG_CDFILEHEADER, recs[0].signature);
  // The extension length counts the three letters of "css" without the pad byte, which shows only
  // in the record size below.
  EXPECT_EQ(3, qxp::getU16(header.data(), CDFILEHEADER_EXTLENGTH));
  EXPECT_EQ(10241u, qxp::getU32(header.data(), CDFILEHEADER_DATASIZE));
  EXPECT_EQ(2u, qxp::getU32(header.data(), CDFILEHEADER_SEGCOUNT));
  // An odd name is padded inside the header record.
  EXPECT_EQ(CDFILEHEADER_SIZE + 4u, header.size());
  EXPECT_EQ("css", std::string(header.begin() + CDFILEHEADER_SIZE, header.begin() + CDFILEHEADER_SIZE + 3));
  EXPECT_EQ(10240, qxp::getU16(recs[1].host.data(), CDFILESEGMENT_DATASIZE));
  EXPECT_EQ(1, qxp::getU16(recs[2].host.data(), CDFILESEGMENT_DATASIZE));
  // The joined segments must give back the input byte for byte, without the pad of the last
  // segment.
  EXPECT_EQ(data, fileData(recs));
}

TEST_F(FormDesignTest, AnEmptyFileResourceIsItsHeaderAlone) {
  delete item;
  item = newItem("$FileData");
  ASSERT_EQ(NOERROR, item->SetFormulaItem("$FileData", "1", 1));  // an old item of the name goes
  ASSERT_EQ(NOERROR, item->CreateFileResourceRichTextItemFromBuffer("js", "", 0));
  EXPECT_EQ(0.0, fileSize());
  // records() also expects the composite type for each value, so the formula item set above would
  // fail here if it were still in the note.
  std::vector<Record> recs = records("$FileData");
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(0u, qxp::getU32(recs[0].host.data(), CDFILEHEADER_SEGCOUNT));
  EXPECT_EQ(0u, qxp::getU32(recs[0].host.data(), CDFILEHEADER_DATASIZE));
  // "js" has an even length, so the record holds the two letters and no pad byte.
  EXPECT_EQ(CDFILEHEADER_SIZE + 2u, recs[0].host.size());
}

TEST_F(FormDesignTest, LargeFileResourcesAreSplitIntoItemsLikeBodies) {
  delete item;
  item = newItem("$FileData");
  // 19 segments of 10240 bytes hold 194560, and the remaining 5441 go into a twentieth. With the
  // header that makes the 21 records expected below.
  const std::vector<BYTE> data = randomBytes(200001, 2);
  ASSERT_EQ(NOERROR, item->CreateFileResourceRichTextItemFromBuffer("png", reinterpret_cast<const char*>(data.data()),
                                                                     (DWORD)data.size()));
  const auto values = itemValues("$FileData");
  ASSERT_GT(values.size(), 1u);
  for (const auto& v : values) EXPECT_LE(v.size(), (size_t)QX_SAVE_ITEM_LIMIT);
  std::vector<Record> recs = records("$FileData");
  ASSERT_EQ(21u, recs.size());
  EXPECT_EQ(20u, qxp::getU32(recs[0].host.data(), CDFILEHEADER_SEGCOUNT));
  // The comparison covers the item borders too: a segment lost, repeated or out of order between
  // two items would change the joined bytes.
  EXPECT_EQ(data, fileData(recs));
  EXPECT_EQ(200001.0, fileSize());
}

TEST_F(FormDesignTest, AFileResourceWithoutMemoryLeavesNoItem) {
  delete item;
  item = newItem("$FileData");
  // Makes the next allocation fail. The count is set back to 0 right after the call, so that the
  // read below and later tests are not affected.
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, item->CreateFileResourceRichTextItemFromBuffer("txt", "abc", 3));
  qxp::failNextAllocations(0);
  EXPECT_TRUE(itemValues("$FileData").empty());
}

TEST_F(FormDesignTest, ResetHeaderFooterReplacesOnlyItsItem) {
  // A first argument of 1 writes $Header and 0 writes $Footer. Both exist before the footer is
  // written a second time, so the test can see the old footer go and the header stay.
  ASSERT_EQ(NOERROR, item->ResetHeaderFooter(1, "Top", 0x0A000001, "Arial"));
  ASSERT_EQ(NOERROR, item->ResetHeaderFooter(0, "old", 0, "Arial"));
  const auto headerBefore = itemValues("$Header");
  ASSERT_EQ(NOERROR, item->ResetHeaderFooter(0, "Page footer", 0x0C000102, "A font name far longer than 32 bytes"));
  EXPECT_EQ(headerBefore, itemValues("$Header"));
  std::vector<Record> recs = records("$Footer");
  // One record means that the second call replaced the "old" footer instead of adding to it.
  ASSERT_EQ(1u, recs.size());
  const std::vector<BYTE>& h = recs[0].host;
  EXPECT_EQ(SIG_CDHEADER, recs[0].signature);
  EXPECT_EQ(0x20, h[CDHEADER_PITCHFAMILY]);
  // The name field holds 32 bytes. A longer name fills it to the last byte and leaves no NUL, so
  // the field has to be read by its size.
  EXPECT_EQ(std::string("A font name far longer than 32 b"),
            std::string(h.begin() + CDHEADER_FONTNAME, h.begin() + CDHEADER_FONTNAME + CDHEADER_FONTNAME_SIZE));
  EXPECT_EQ(0x0C000102u, qxp::getU32(h.data(), CDHEADER_FONTID));
  // The 11 characters of "Page footer" and the closing NUL, which the length includes.
  EXPECT_EQ(12, qxp::getU16(h.data(), CDHEADER_HEADLENGTH));
  EXPECT_EQ(CDHEADER_SIZE + 12u, h.size());
  EXPECT_EQ(std::string("Page footer", 12), std::string(h.begin() + CDHEADER_SIZE, h.end()));
  // The value is one record made even.
  const auto footer = itemValues("$Footer");
  ASSERT_EQ(1u, footer.size());
  EXPECT_EQ(0u, footer[0].size() % 2);
}

TEST_F(FormDesignTest, SetupAlternateEditorWritesTheEventsAndTheHeadFormula) {
  // The 4 is the length of "Body". No toolbar is named, which selects the SaffroluxDefault toolbar
  // looked for in the formula below.
  ASSERT_EQ(NOERROR, item->SetupAlternateEditor("CKeditor", "Body", 4, nullptr));
  std::vector<Record> recs = records("$HTMLCode");
  ASSERT_EQ(6u, recs.size());
  // Each event record is followed directly by the blob part with its script; the two event entries
  // come after both pairs.
  const WORD expectedSigs[] = {SIG_CDEVENT, SIG_CDBLOBPART, SIG_CDEVENT, SIG_CDBLOBPART, SIG_CDEVENTENTRY,
                               SIG_CDEVENTENTRY};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(expectedSigs[i], recs[i].signature) << i;
  EXPECT_EQ(13, qxp::getU16(recs[0].host.data(), CDEVENT_EVENTTYPE));
  EXPECT_EQ(16, qxp::getU16(recs[2].host.data(), CDEVENT_EVENTTYPE));
  EXPECT_EQ(4, qxp::getU16(recs[0].host.data(), CDEVENT_ACTIONTYPE));
  // Scripts made even: the load script loses its line feed, the submit
  // script keeps it as a zero byte.
  const std::string load = "doLoadAlternateEditor() ; ";
  // The zero byte is added separately because a string built from a plain literal ends at the
  // first NUL. The script is then 14 bytes long, already even, while the load script is cut from
  // 27 to 26.
  const std::string submit = std::string("doSubmit() ; ") + '\0';
  EXPECT_EQ(load.size(), qxp::getU32(recs[0].host.data(), CDEVENT_ACTIONLENGTH));
  EXPECT_EQ(load, std::string(recs[1].host.begin() + CDBLOBPART_SIZE, recs[1].host.end()));
  // The owner signature ties the blob part to the event record in front of it.
  EXPECT_EQ(SIG_CDEVENT, qxp::getU16(recs[1].host.data(), CDBLOBPART_OWNERSIG));
  EXPECT_EQ(16000, qxp::getU16(recs[1].host.data(), CDBLOBPART_BLOBMAX));
  EXPECT_EQ(submit, std::string(recs[3].host.begin() + CDBLOBPART_SIZE, recs[3].host.end()));
  EXPECT_EQ(submit.size(), qxp::getU16(recs[3].host.data(), CDBLOBPART_LENGTH));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(2, qxp::getU16(recs[4 + i].host.data(), CDEVENTENTRY_PLATFORM));
    // The entries repeat the event types of the two event records in the same order, 13 and then
    // 16.
    EXPECT_EQ(i == 0 ? 13 : 16, qxp::getU16(recs[4 + i].host.data(), CDEVENTENTRY_EVENTID));
    EXPECT_EQ(7, qxp::getU16(recs[4 + i].host.data(), CDEVENTENTRY_LANGUAGE));
  }
  char formula[8192];
  // A length above 0 shows that the head formula was stored and can be turned back into text.
  ASSERT_GT(item->GetFormulaItem("$HTMLHeadTag", formula, sizeof formula), 0u);
  const std::string text = formula;
  EXPECT_NE(std::string::npos, text.find("SaffroluxDefault"));
  EXPECT_NE(std::string::npos, text.find("@IsDocBeingEdited"));
  EXPECT_NE(std::string::npos, text.find("CKeditor('Body')"));
  EXPECT_NE(std::string::npos, text.find("/Saffrolux/SXIntegration.nsf/ckeditor/ckeditor.js"));
}

TEST_F(FormDesignTest, TheEditorsFieldAndToolbarCannotLeaveTheirStrings) {
  // Quotes in the names stay text of the script: the formula still
  // compiles, and no name ends its string.
  const char field[] = "Bo\"dy'); alert('x";
  // The field name holds a double quote, which would end the formula's string, and a single quote,
  // which would end the script's string. The toolbar adds a backslash and a double quote.
  ASSERT_EQ(NOERROR, item->SetupAlternateEditor(nullptr, field, (WORD)strlen(field), "Ba\\sic\""));
  char formula[8192];
  ASSERT_GT(item->GetFormulaItem("$HTMLHeadTag", formula, sizeof formula), 0u);
  const std::string text = formula;
  EXPECT_EQ(std::string::npos, text.find("SaffroluxDefault"));
  // The one backslash is doubled for the script string and doubled again for the formula string
  // around it, which makes four in the formula text.
  EXPECT_NE(std::string::npos, text.find("Ba\\\\\\\\sic")) << text;
  // The double quote gets one backslash from the formula level. The single quote gets one from the
  // script level, which the formula level then doubles.
  EXPECT_NE(std::string::npos, text.find("Bo\\\"dy\\\\'); alert(\\\\'x")) << text;
}

TEST_F(FormDesignTest, GetFormNameReadsFormOrTheDefaultForm) {
  char name[QX_FORM_NAME_SIZE] = "x";
  int isDefault = -1;
  // The item is not connected yet, and that alone is refused, although both pointers are valid.
  EXPECT_EQ(ERR_BAD_ARGUMENT, item->GetFormName(name, &isDefault));
  item->IsConnected = 1;
  EXPECT_EQ(ENGERR_GENERAL, item->GetFormName(nullptr, &isDefault));
  ASSERT_NE(0u, qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Memo,Message", ""));
  // The note has no Form item at this point, so the name comes from the saved form. Of its names
  // "Memo,Message" the one before the comma is returned, and the flag is set to 1.
  EXPECT_EQ(NOERROR, item->GetFormName(name, &isDefault));
  EXPECT_STREQ("Memo", name);
  EXPECT_EQ(1, isDefault);
  // MAXWORD as the length takes the text up to its NUL. Once the note has a Form item, that name
  // wins over the default form.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "Reply", MAXWORD));
  EXPECT_EQ(NOERROR, item->GetFormName(name, &isDefault));
  EXPECT_STREQ("Reply", name);
  EXPECT_EQ(0, isDefault);
  // The flag is optional, unlike the name buffer.
  EXPECT_EQ(NOERROR, item->GetFormName(name, nullptr));
}

}  // namespace

}  // namespace rtitem_form_design_test
