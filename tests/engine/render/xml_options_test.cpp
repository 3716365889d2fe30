/*
 * Tests of the conversion properties record: markup modes, the general and
 * output options, the options of files, links and images, the markup and
 * font options, the reset that keeps the options, the clean-up, and the
 * directory-to-URL rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/qxtext.h"
#include "support/test_env.h"

namespace render_xml_options_test {

namespace {

// Feeds option strings to PreprocessXMLProperties and checks the fields it leaves in a properties
// record. The record is allocated zero-filled from the session. TearDown first cleans up what the
// record owns, then releases the record, while the session still exists. Reading does not clear
// the record, so a test that reads twice can see what carries over, and a test that needs a fresh
// start zeroes the record itself. Other tests here call the markup mode and URL path functions
// directly, or check reset and clean-up.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    record = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
    ASSERT_NE(nullptr, record);
  }
  void TearDown() override {
    session->CleanupXMLProperties(record);
    OmbryDeallocatePtr(session.get(), record);
  }
  // Returns the fixture's own record, not a copy, so a check can be chained to the call but sees
  // the next read's changes. The defaults stand for HTML output that is neither MIME nor written
  // to a file; the file name is given together with a nonzero toFile.
  xmlproperties_info* read(const char* props, const char* kind = "HTML", int mime = 0, LONG toFile = 0,
                           const char* file = nullptr) {
    session->PreprocessXMLProperties(record, 0, mime, kind, props, 0, toFile, file);
    return record;
  }
  std::unique_ptr<LSXLsiSession> session;
  xmlproperties_info* record = nullptr;
};

// The XHTML kinds also contain "HTML", so they must be told apart before the HTML mode is chosen.
// Case does not matter, and an unknown, empty or null kind ends in mode 2 like HTML.
TEST_F(OptionsTest, OutputKindsGiveTheirMarkupModes) {
  const struct {
    const char* kind;
    WORD mode;
  } cases[] = {{"HTML 4.01 Transitional", 2}, {"XHTML 1.0 Strict", 4}, {"Plain Text", 0}, {"Passthrough", 0},
               {"html", 2},                   {"xhtml", 4},            {"Rich Text", 2},  {"", 2},
               {nullptr, 2}};
  for (const auto& c : cases) EXPECT_EQ(c.mode, XMLMarkupModeFromKind(c.kind)) << (c.kind ? c.kind : "NULL");
}

// A length of 10 is raised to 72, while a value that is no number gives 0. With quoted-printable,
// 200 splits in two: 76 for the encoded lines and 200 for the text before encoding. At 76 or less
// no separate wrap is needed, so markup is 0. AddNewlines=No sets both to 0, whatever the other
// options ask.
TEST_F(OptionsTest, LineLengthFollowsMaxLineLengthAndTheEncoding) {
  // length: the sink's lines (an encoded line at most 76); markup: the
  // length quoted-printable text is wrapped at before it is encoded.
  const struct {
    const char* props;
    int mime;
    WORD length;
    WORD markup;
  } cases[] = {{"MaxLineLength=10", 0, 72, 0},
               {"MaxLineLength=zero", 0, 0, 0},
               {"MaxLineLength=200 ContentTransferEncoding=quoted-printable", 0, 76, 200},
               {"MaxLineLength=200 ContentTransferEncoding=quoted-printable", 1, 76, 200},
               {"MaxLineLength=76 ContentTransferEncoding=quoted-printable", 1, 76, 0},
               {"MaxLineLength=60 ContentTransferEncoding=quoted-printable", 1, 60, 0},
               {"ContentTransferEncoding=quoted-printable", 1, 72, 0},
               {"MaxLineLength=200 ContentTransferEncoding=base64", 1, 76, 0},
               {"MaxLineLength=200 ContentTransferEncoding=quoted-printable AddNewlines=No", 1, 0, 0},
               {"MaxLineLength=200", 0, 200, 0},
               {"", 0, 0, 0},
               {"", 1, 512, 0},
               {"ContentTransferEncoding=base64", 1, 72, 0},
               {"AddNewlines=Yes", 0, 72, 0},
               {"MaxLineLength=100 AddNewlines=No", 0, 0, 0}};
  for (const auto& c : cases) {
    // Each case starts from a zeroed record, so that a length left by the case before cannot pass
    // for this one's result.
    memset(static_cast<void*>(record), 0, sizeof *record);
    read(c.props, "HTML", c.mime);
    EXPECT_EQ(c.length, record->line_length) << c.props;
    EXPECT_EQ(c.markup, record->markup_line_length) << c.props;
  }
}

TEST_F(OptionsTest, EncodingsAndTheFirstSpecialOutputThatApplies) {
  // The mask 0x11 takes in a second encoding bit, so the check also fails if the later value adds
  // to the first instead of being ignored.
  EXPECT_EQ((DWORD)XMLENC_BASE64, read("ContentTransferEncoding=base64 ContentTransferEncoding=x")->encoder_bits & 0x11)
      << "first property wins";
  memset(static_cast<void*>(record), 0, sizeof *record);
  // Both encoding bits are set by hand first: 8bit has to clear them, not merely leave them unset.
  record->encoder_bits = XMLENC_QP | XMLENC_BASE64;
  EXPECT_EQ(0u, read("ContentTransferEncoding=8bit")->encoder_bits & (XMLENC_QP | XMLENC_BASE64));
  memset(static_cast<void*>(record), 0, sizeof *record);
  read("CSV=Yes JSON=Yes");
  // With both options on, CSV is taken together with its limit bit, and no JSON bit is set beside
  // it.
  EXPECT_EQ((DWORD)(XMLENC_CSV | XMLENC_CSV_LIMIT), record->encoder_bits);
  EXPECT_EQ(1, record->special_output);
  memset(static_cast<void*>(record), 0, sizeof *record);
  read("ICS=Yes ICSImages=No");
  EXPECT_EQ((DWORD)(XMLENC_ICS | XMLENC_ICS_NO_IMAGES), record->encoder_bits);
}

// A requested size is held to a range: 50 becomes 80 and 100000 becomes 64382. CSV lowers the top,
// so 40000 becomes 32667, and JSON raises 5000 to 16351. Without the option the output kind
// decides, but an explicit No gives 0, which differs from leaving it out.
TEST_F(OptionsTest, FlushSizeOfOutputToEvent) {
  const struct {
    const char* props;
    const char* kind;
    DWORD size;
    bool event;
  } cases[] = {{"OutputToEvent=50", "HTML", 80, true},
               {"OutputToEvent=100000", "HTML", 64382, true},
               {"OutputToEvent=40000 CSV=Yes", "HTML", 32667, true},
               {"OutputToEvent=No", "HTML", 0, false},
               {"OutputToEvent=Yes", "HTML", 8192, true},
               {"OutputToEvent=5000 JSON=Yes", "HTML", 16351, true},
               {"", "HTML", 16351, false},
               {"", "Plain Text", 64894, false},
               {"CSV=Yes", "Plain Text", 32667, false}};
  for (const auto& c : cases) {
    memset(static_cast<void*>(record), 0, sizeof *record);
    read(c.props, c.kind);
    EXPECT_EQ(c.size, record->flush_size) << c.props;
    EXPECT_EQ(c.event, (record->flags_a & XMLA_OUTPUT_TO_EVENT) != 0) << c.props;
  }
}

TEST_F(OptionsTest, CharacterSetOptions) {
  EXPECT_EQ(32, read("CharsetNum=0")->charset);
  EXPECT_EQ(0xAB, read("CharsetNum=171")->charset);
  // The record still holds 171 from the read before, so 32 shows that an unknown name falls back
  // to the default and does not keep the earlier set.
  EXPECT_EQ(32, read("Charset=no-such-set")->charset);
}

// The values checked are the defaults, not zeros: plain text still fills these fields, but takes
// nothing from the options given.
TEST_F(OptionsTest, PlainTextReadsNoFileOrMarkupOption) {
  read("AttachmentHandling=DISK ImageHandling=IGNORE Extension=.x StandardFontTags=Yes PreserveTabs=9",
       "Plain Text");
  EXPECT_EQ(8, record->attachment_handling);
  EXPECT_EQ(1, record->image_handling);
  EXPECT_EQ('\0', record->link_extension[0]);
  EXPECT_EQ(0u, record->flags_a & XMLA_STANDARD_FONT_TAGS);
  EXPECT_EQ(3, record->tab_width);
}

// A missing option and an unknown value differ: the first gives 8, the second gives 1.
TEST_F(OptionsTest, AttachmentAndImageHandling) {
  const struct {
    const char* props;
    WORD attachments;
  } cases[] = {{"AttachmentHandling=diskref", 2}, {"AttachmentHandling=nonsense", 1},
               {"AttachmentHandling=ignore", 0}, {"AttachmentHandling=Name", 4}, {"", 8}};
  for (const auto& c : cases) {
    memset(static_cast<void*>(record), 0, sizeof *record);
    EXPECT_EQ(c.attachments, read(c.props)->attachment_handling) << c.props;
  }
}

TEST_F(OptionsTest, DataImagesAndCapsule) {
  // Small sizes are raised, here 100 to 256, and Maximum sets all 32 bits.
  EXPECT_EQ(256u, read("DataImages=100")->data_images);
  EXPECT_EQ(0xFFFFFFFFu, read("DataImages=Maximum")->data_images);
  EXPECT_EQ(8192u, read("DataImages=Yes")->data_images);
  // Set by hand to a value that no option above gives: an empty option value must leave the field
  // as it was.
  record->data_images = 5000;
  EXPECT_EQ(5000u, read("DataImages=''")->data_images);
  EXPECT_EQ(2, read("Capsule=7")->capsule);
  EXPECT_EQ(1, read("Capsule=yes")->capsule);
  // Page links rule the capsule out: the same option that gave 1 just above now gives 0.
  record->flags_e |= XMLE_PAGE_LINKS;
  EXPECT_EQ(0, read("Capsule=yes")->capsule);
}

TEST_F(OptionsTest, DefaultSubdirectoryAndBasePathComeFromTheOutputFile) {
  // The path splits at its last separator into "out" and "msg.1.htm", and the folder name is what
  // stands before the first dot, so "msg" and not "msg.1".
  read("", "HTML", 0, 1, "out/msg.1.htm");
  ASSERT_NE(nullptr, record->default_subdirectory);
  EXPECT_STREQ("msg", record->default_subdirectory);
  EXPECT_STREQ("out", record->base_path);
  memset(static_cast<void*>(record), 0, sizeof *record);
  read("", "HTML", 0, 1, "msg.htm");
  EXPECT_STREQ("", record->base_path) << "a bare name lies in the current directory";
}

// The folder is never the output file itself: a name without a '.' gets a
// folder of its own beside it.
TEST_F(OptionsTest, TheDefaultSubdirectoryIsNeverTheOutputFile) {
  // A name with a dot is cut at the first one; a name without gets "_files" added. In ".hidden"
  // nothing stands before the dot, so there is no folder name to use and the pointer stays null.
  const struct {
    const char* file;
    const char* folder;  // NULL: none
  } cases[] = {{"out/msg.1.htm", "msg"}, {"out/page", "page_files"}, {"page", "page_files"},
               {"out/.hidden", nullptr}, {"out/\xd0\xbe\xd1\x82", "\xd0\xbe\xd1\x82_files"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    memset(static_cast<void*>(record), 0, sizeof *record);
    read("", "HTML", 0, 1, c.file);
    if (c.folder == nullptr) {
      EXPECT_EQ(nullptr, record->default_subdirectory);
    } else {
      ASSERT_NE(nullptr, record->default_subdirectory);
      EXPECT_STREQ(c.folder, record->default_subdirectory);
    }
  }
}

TEST_F(OptionsTest, ATooLongBasePathIsNotTaken) {
  // Has to exist before the read, because the read is what logs the refused option.
  qxtest::LogCapture log;
  const std::string props = "BasePathname=" + std::string(300, 'a');
  read(props.c_str(), "HTML", 0, 1, "/tmp/out/msg.htm");
  // The 300-byte value is dropped whole, not cut, and the output file's directory is used instead.
  EXPECT_STREQ("/tmp/out", record->base_path);
  EXPECT_TRUE(log.contains("BasePathname="));
}

TEST_F(OptionsTest, LinkEventsAndNamingOptions) {
  read("RaiseLinkEvent=Doc,URL RaiseNamesEvent=Images,Attachments");
  // The two lists are read differently: "Doc,URL" sets the document bit alone, while
  // "Images,Attachments" sets both of its bits.
  EXPECT_EQ((DWORD)XMLA_RAISE_LINK_DOC, record->flags_a & (XMLA_RAISE_LINK_DOC | XMLA_RAISE_LINK_URL));
  EXPECT_EQ(0x600u, record->flags_g & 0x600);
  memset(static_cast<void*>(record), 0, sizeof *record);
  read("ImageHandling=DISK MD5AsName=Yes ImageUNIDAsFolder=Yes");
  EXPECT_EQ(0xCu, record->flags_f & 0xC);
  EXPECT_EQ(0u, record->flags_g & 0x1);
}

TEST_F(OptionsTest, AnImageDatabaseThatCannotBeOpenedSetsTheSessionStatus) {
  read("ImageHandling=RESOURCE ImageFilePath=no-such-database.nsf");
  EXPECT_EQ(ENGERR_GENERAL, session->status);
  EXPECT_EQ(NULLHANDLE, record->image_db);
  memset(static_cast<void*>(record), 0, sizeof *record);
  // Zeroing the record does not touch the session, so the error of the first read is cleared here;
  // otherwise the last check would see it. With no path given, the record is marked as owning its
  // image database.
  session->status = 0;
  read("ImageHandling=RESOURCE");
  EXPECT_EQ((DWORD)XMLA_OWN_IMAGE_DB, record->flags_a & XMLA_OWN_IMAGE_DB);
  EXPECT_EQ(0, session->status);
}

TEST_F(OptionsTest, URLizePathMakesFileURLs) {
  char scratch[4096];
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\out\\img\\", "file:///C:/out/img"}, {"/web/img/", "/web/img"}, {"", ""}, {"a\\b", "a/b"}};
  for (const auto& c : cases) {
    char path[4096];
    strcpy(path, c.in);
    EXPECT_EQ(1, URLizePath(path, scratch, sizeof path));
    EXPECT_STREQ(c.out, path);
  }
  char small[12] = "C:\\abc\\";
  EXPECT_EQ(0, URLizePath(small, scratch, sizeof small)) << "no room for the file URL";
  EXPECT_STREQ("C:\\abc\\", small);
}

TEST_F(OptionsTest, URLOptionsGoThroughURLizePath) {
  // The one default directory reaches both the image and the attachment URL. *NONE* makes its own
  // URL an empty text, so the default does not fill it.
  read("DefaultURLDirectory=C:\\out\\img\\ InPlaceImageURLDirectory=*NONE*");
  EXPECT_STREQ("file:///C:/out/img", record->image_url);
  EXPECT_STREQ("", record->inplace_image_url);
  EXPECT_STREQ("file:///C:/out/img", record->attachment_url);
}

TEST_F(OptionsTest, FontSuppressionTabsAndStandardFontSizes) {
  read("SuppressFonts=size,color ForceFontSize=Yes");
  // ForceFontSize=Yes outweighs the suppression of size, while color stays suppressed and the
  // face, not named in the list, stays forced.
  EXPECT_EQ(1, record->force_font_size);
  EXPECT_EQ(0, record->force_font_color);
  EXPECT_EQ(1, record->force_font_face);
  memset(static_cast<void*>(record), 0, sizeof *record);
  read("SuppressFonts=size,color");
  EXPECT_EQ(0, record->force_font_size);
  // Widths above 80 are cut to 80, and a negative number also ends at 80, not at 0. Only No turns
  // the width to 0.
  EXPECT_EQ(80, read("PreserveTabs=200")->tab_width);
  EXPECT_EQ(80, read("PreserveTabs=-1")->tab_width);
  EXPECT_EQ(0, read("PreserveTabs=No")->tab_width);
  read("StandardFontTags=Yes Font6=72 Font5=72");
  // Slots count from 0, so Font6 is slot 5. It accepts 72, but Font5 does not take the same number
  // and keeps its default of 18.
  EXPECT_EQ(72, record->font_sizes[5]);
  EXPECT_EQ(18, record->font_sizes[4]);
  read("Font6=30");
  EXPECT_EQ(24, record->font_sizes[5]) << "without StandardFontTags= no size is read";
}

TEST_F(OptionsTest, FaceTablesTakeTheirDefaultsAndEveryNumberedFaceOption) {
  read("");
  EXPECT_STREQ("Default Sans Serif", record->initial_fonts[0]);
  EXPECT_STREQ("Default User Interface", record->initial_fonts[4]);
  EXPECT_STREQ("sans-serif", record->substitute_fonts[0]);
  EXPECT_STREQ("monospace", record->substitute_fonts[2]);
  EXPECT_STREQ("sans-serif", record->substitute_fonts[5]);
  // Each numbered option reaches its own slot; values are cut at 31
  // characters.
  const std::string longFace(40, 'F');
  for (int i = 1; i <= 5; ++i) {
    memset(static_cast<void*>(record), 0, sizeof *record);
    const std::string n = std::to_string(i);
    // Options are given for one number at a time, and the inner loop looks at all five slots, so a
    // value that lands in a neighbour's slot fails too. The digit after the long face is the 41st
    // character and is lost in the cut.
    read(("InitialFont" + n + "='Face " + n + "' SubstituteFont" + n + "=" + longFace + n + " SymbolFont=Sym" + n)
             .c_str());
    for (int j = 1; j <= 5; ++j) {
      SCOPED_TRACE(std::to_string(i) + " " + std::to_string(j));
      EXPECT_EQ(i == j, std::string(record->initial_fonts[j - 1]) == "Face " + n);
      EXPECT_EQ(i == j, std::string(record->substitute_fonts[j - 1]) == longFace.substr(0, 31));
    }
    EXPECT_STREQ(("Sym" + n).c_str(), record->substitute_fonts[5]);
  }
  memset(static_cast<void*>(record), 0, sizeof *record);
  read(("SymbolFont=" + longFace).c_str());
  EXPECT_EQ(longFace.substr(0, 31), record->substitute_fonts[5]);
  for (int i = 1; i <= 6; ++i) {
    memset(static_cast<void*>(record), 0, sizeof *record);
    read(("StandardFontTags=Yes Font" + std::to_string(i) + "=" + std::to_string(30 + i)).c_str());
    EXPECT_EQ(30 + i, record->font_sizes[i - 1]) << i;
  }
}

TEST_F(OptionsTest, FaceOptionsAreCutBetweenWholeCharacters) {
  // Eleven characters of three bytes each: 31 bytes hold ten of them.
  const std::string cjk = qxtext::Utf8ToLmbcs("微软雅黑微软雅黑微软雅");
  // Guards the numbers below: at three bytes a character, a plain cut at 31 would leave the first
  // byte of the eleventh character, so 30 is the last whole boundary.
  ASSERT_EQ(33u, cjk.size());
  read(("InitialFont1='" + cjk + "' SubstituteFont2='" + cjk + "' SymbolFont='" + cjk + "'").c_str());
  EXPECT_EQ(cjk.substr(0, 30), record->initial_fonts[0]);
  EXPECT_EQ(cjk.substr(0, 30), record->substitute_fonts[1]);
  EXPECT_EQ(cjk.substr(0, 30), record->substitute_fonts[5]);
}

/* notes.ini holds UTF-8: a static font's face is kept in the platform's
 * set, at most 32 bytes of whole characters, before its family. */
TEST_F(OptionsTest, StaticFontsAreReadAsTextAndCutBetweenWholeCharacters) {
  const std::string cyrillic = "Шрифт Гротеск Узкий Широкий";  // 27 characters
  const std::string lmbcsCyrillic = qxtext::Utf8ToLmbcs(cyrillic);
  // Makes sure that the Cyrillic case really is over the limit; otherwise it would pass without
  // any cut.
  ASSERT_GT(lmbcsCyrillic.size(), 32u);
  // What follows the bar is not part of the face. The last value is not valid UTF-8, yet its
  // single byte 0xE9 is still read as é.
  struct Case {
    std::string value;  // as notes.ini holds it
    std::string face;   // LMBCS
  } cases[] = {
      {"Segoe UI|12", "Segoe UI"},
      {"微软雅黑", qxtext::Utf8ToLmbcs("微软雅黑")},
      {"«F20» Sans", qxtext::Utf8ToLmbcs("«F20» Sans")},
      {cyrillic, lmbcsCyrillic.substr(0, qxtext::CutBytes(lmbcsCyrillic, 32))},
      {"Caf\xE9", qxtext::Utf8ToLmbcs("Café")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Written before the read, which takes the faces from it. StaticFont0 goes to slot 1 with
    // serif as its family, StaticFont4 to slot 2 with monospace.
    qxtest::writeNotesIni({"StaticFont0=" + c.value, "StaticFont4=" + c.value});
    memset(static_cast<void*>(record), 0, sizeof *record);
    read("");
    EXPECT_EQ(c.face + ",serif", record->substitute_fonts[1]);
    EXPECT_EQ(c.face + ",monospace", record->substitute_fonts[2]);
    EXPECT_LE(c.face.size(), 32u);
    EXPECT_EQ(c.face.size(), qxtext::CutBytes(c.face, 32));
  }
  // Empties the settings again, so that later tests get the default faces.
  qxtest::writeNotesIni({});
}

/* A URL directory's separators are found by whole character: a trail byte
 * may be '\\' (ソ). */
TEST_F(OptionsTest, UrlDirectoriesTurnSeparatorsByWholeCharacter) {
  const std::string so = qxtext::Utf8ToLmbcs("ソ");
  // The test rests on this byte: without a backslash as the trail byte, a search byte by byte
  // would pass too.
  ASSERT_EQ('\\', so.back());
  // In the third case the text ends in a backslash byte that belongs to the character, so it is
  // neither turned nor dropped. The fourth has real separators on both sides of the same
  // character.
  struct Case {
    std::string given, url;
  } cases[] = {
      {"dir\\sub\\", "dir/sub"},
      {"C:\\img", "file:///C:/img"},
      {"img" + so, "img" + so},
      {"img\\" + so + "\\", "img/" + so},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtext::LmbcsToUtf8(c.given));
    memset(static_cast<void*>(record), 0, sizeof *record);
    read(("ImageURLDirectory='" + c.given + "'").c_str());
    // Stops here on null, since comparing a string with a null pointer is undefined.
    ASSERT_NE(nullptr, record->image_url);
    EXPECT_EQ(c.url, record->image_url);
  }
}

TEST_F(OptionsTest, ResetKeepsOptionsAndClearsTheDirection) {
  read("UseXMLEntities=Yes NewlineOnParagraph=Yes ContentTransferEncoding=quoted-printable ForceDirection=Yes "
       "ImageHandling=DISK ImageDirectory=/tmp/img");
  EXPECT_EQ(1, record->direction);
  const DWORD bits = record->encoder_bits;
  // The reset keeps what was derived from options, such as the numeric no-break space, and the
  // directory text the record owns. The direction goes back to 0 although an option had set it,
  // and the session pointer is cleared.
  session->ResetXMLProperties(record);
  EXPECT_EQ(0, record->direction);
  EXPECT_STREQ("&#160;", record->nbsp);
  EXPECT_EQ(1, record->newline_on_paragraph);
  EXPECT_EQ(bits, record->encoder_bits);
  EXPECT_STREQ("/tmp/img", record->image_directory);
  EXPECT_EQ(nullptr, record->session);
}

TEST_F(OptionsTest, CleanupWithoutACachedRecordDoesNothing) {
  EXPECT_EQ(nullptr, session->internal->xml_properties);
  session->CleanupXMLProperties(nullptr);
  read("ImageHandling=DISK ImageDirectory=/tmp/img");
  // Clean-up leaves the pointer null after freeing the text, which matters because TearDown cleans
  // the same record a second time.
  session->CleanupXMLProperties(record);
  EXPECT_EQ(nullptr, record->image_directory) << "owned texts freed, the record kept";
}

}  // namespace

}  // namespace render_xml_options_test
