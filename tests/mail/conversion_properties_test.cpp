/*
 * Conversion properties and header rewrites: the property string's words,
 * the charset and part headers, the reply-to letters and the priority tag.
 */
#include "mail/conversion_properties.h"

#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdkit/cdkit.h"
#include "mail/mail_fixture.h"
#include "mail/startup.h"
#include "qxplenimar/rtitem.h"

namespace mail_conversion_properties_test {

namespace {

using qxmailtest::Items;
using qxmailtest::setItems;

using qxcdkit::RecordBuilder;
using qxmailtest::lmbcs;

// Checks the property string, the part headers and the rewritten note items that outgoing mail
// conversion produces. build_conversion_properties writes the string anew on each call, whereas
// the prepare functions and append_envelope_words add to what is there, so tests clear it before
// comparing it whole. The prepare functions also fill a conversion_headers with the header text of
// each part. The client name is shared by the whole process and steers several results, so the
// fixture sets it to "Router" and restores it afterwards.
class ConversionPropertiesTest : public qxmailtest::MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    snprintf(savedClient, sizeof savedClient, "%s", stored_quilclient);
    snprintf(stored_quilclient, sizeof stored_quilclient, "Router");
    // The label returns as the ProcName word, blank and brackets included, which is why that value
    // stands in quotes.
    snprintf(context->process_label, sizeof context->process_label, "Router:Other [8f6]");
  }
  void TearDown() override {
    snprintf(stored_quilclient, sizeof stored_quilclient, "%s", savedClient);
    MailFixture::TearDown();
  }
  std::string build() {
    build_conversion_properties(context.get());
    return context->properties;
  }
  /* The HTML conversion of a body of these text runs. */
  conversion_headers html(const std::vector<std::string> &runs, const char *attachment = "Quarterly_report.eml") {
    // All runs go into a single paragraph of a new Body. The headers come from
    // prepare_html_conversion, which also adds its charset and encoding words to the context's
    // properties.
    RecordBuilder body;
    body.paragraph();
    for (const auto &run : runs) body.text(run);
    // A test may call this several times on the same note, and without the deletion the text of
    // earlier bodies would still count when the charset is chosen. The first call finds nothing to
    // delete, so the result is ignored.
    NSFItemDelete(note, "Body", 4);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns the headers.
    EXPECT_EQ(NOERROR, body.appendToNote(note, "Body"));
    OmbryRTItem item(session.get());
    EXPECT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
    conversion_headers headers;
    prepare_html_conversion(context.get(), &item, attachment, &headers);
    return headers;
  }
  static bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }
  char savedClient[256];
};

// The whole string is compared, blanks included, so any word added for the plain library case
// shows up here. CVTB is 'No' because the context has neither bitmaps nor storage links.
TEST_F(ConversionPropertiesTest, TheLibrarysPropertyStringNamesTheProcessAndNoModeWords) {
  const std::string words = build();
  EXPECT_EQ(words,
            " SupportOutlook=Yes CVTB='No' ProcName='Router:Other "
            "[8f6]' BlankTabLabel='Description' ");
}

TEST_F(ConversionPropertiesTest, ExtraAndConfiguredPropertiesComeFirst) {
  qxtest::writeNotesIni({"QUILMIMEProperties=Quiet='Yes'"});
  char extra[] = "Extra='1'";
  context->extra_properties = extra;
  preload->support_extended_css = 1;
  // Sixty characters end exactly after "ProcName=", which leaves the process label out of the
  // comparison. SupportOutlook turns to No because extended CSS is switched on.
  EXPECT_EQ(build().substr(0, 60), "Extra='1' Quiet='Yes'  SupportOutlook=No CVTB='No' ProcName=");
}

// The value has two fixed places, B for bitmaps and S for storage links, and a blank holds the
// place of the missing one: bitmaps alone give 'B ', links alone ' S'. With neither, the word is
// 'No'. The skip setting also gives 'No', even when storage links are present, as the last case
// shows.
TEST_F(ConversionPropertiesTest, CvtbNamesNotesBitmapsThenStorageLinks) {
  const struct {
    LONG bitmaps, storage;
    SWORD skip;
    const char *word;
  } cases[] = {
      {1, 1, 0, "CVTB='BS' "}, {1, 0, 0, "CVTB='B ' "}, {0, 1, 0, "CVTB=' S' "},
      {0, 0, 0, "CVTB='No' "}, {1, 1, 1, "CVTB='No' "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    context->has_notes_bitmaps = c.bitmaps;
    context->has_storage_links = c.storage;
    preload->skip_notes_bitmaps = c.skip;
    EXPECT_TRUE(contains(build(), c.word));
  }
}

TEST_F(ConversionPropertiesTest, ModeWordsOfJournalRenderingAndExports) {
  preload->journaling_with_envelope = 2;
  preload->cache_context = 1;
  context->program_mode = QX_MODE_JOURNAL_RENDERING;
  const std::string library = build();
  EXPECT_TRUE(contains(library, "LogImprovements='yes' CacheContext='yes' "));
  EXPECT_TRUE(contains(library,
                       " OutputToEvent='16384' OutputAllToEvent='Yes' "
                       "RenderBegin='Yes'  CacheJournalHeader='2' "));
  // OverrideSave is left out while the client is "Router". The same context built as "AddIn" has
  // it, between RenderBegin and CacheJournalHeader.
  EXPECT_FALSE(contains(library, "OverrideSave"));

  snprintf(stored_quilclient, sizeof stored_quilclient, "AddIn");
  EXPECT_TRUE(contains(build(), "RenderBegin='Yes'  OverrideSave='Yes'  CacheJournalHeader='2' "));

  // The client is still "AddIn" from here on, and the draft flag and BCC address stay set through
  // the later builds.
  context->program_mode = QX_MODE_EXPORT;
  context->is_draft = 1;
  context->output_format = 1;
  snprintf(context->default_bcc, sizeof context->default_bcc, "audit@acme.example");
  const std::string eml = build();
  EXPECT_TRUE(contains(eml, " PrependSubject='[DRAFT]' "));
  EXPECT_TRUE(contains(eml, "DefaultBCC='audit@acme.example' "));
  // Only format 0 among the two tried here gets an Extension word, and only in export mode: format
  // 1 has none, and neither has format 0 once the mode is monitoring.
  EXPECT_FALSE(contains(eml, "Extension="));
  // The mbox writer is told its file is an mbox.
  context->output_format = 0;
  EXPECT_TRUE(contains(build(), " Extension='.mbox' "));
  context->program_mode = QX_MODE_MONITOR;
  EXPECT_FALSE(contains(build(), "Extension="));
}

// The URL directory is the last component of the export path, so "/export/out/0123ABCD" gives
// '0123ABCD'. These words come before the general ones, hence the comparison with the start of the
// string.
TEST_F(ConversionPropertiesTest, HtmExportNamesItsPathAndUrlDirectory) {
  context->program_mode = QX_MODE_EXPORT;
  context->output_format = 3;
  snprintf(context->export_path, sizeof context->export_path, "/export/out/0123ABCD");
  const std::string words = build();
  EXPECT_TRUE(qxmime::startsWith(words,
                                 " WrapMailFields=yes  BasePathname='/export/out/0123ABCD'  "
                                 "DefaultURLDirectory='0123ABCD'  "));
}

TEST_F(ConversionPropertiesTest, AFullBufferLeavesWordsOutRatherThanRunningPast) {
  // The filler leaves 20 bytes including the terminator, too few for the ProcName word with its
  // label. The filler itself must survive whole, and the words that do not fit are logged.
  std::string extra(QX_PROPERTY_BUFFER_SIZE - 20, 'x');
  context->extra_properties = extra.data();
  qxtest::LogCapture log;
  const std::string words = build();
  EXPECT_LT(words.size(), (size_t)QX_PROPERTY_BUFFER_SIZE);
  EXPECT_TRUE(qxmime::startsWith(words, extra));
  EXPECT_TRUE(log.contains("property buffer is full"));
}

/* A charset word in QUILMIMEProperties comes before the conversion's own,
 * so the renderer writes in it; the part headers name the same set. Its
 * text values reach the engine in the platform set. */
TEST_F(ConversionPropertiesTest, ACharsetOfTheConfiguredPropertiesIsTheOneTheHeadersName) {
  qxtest::writeNotesIni({"QUILMIMEProperties=Charset=utf-8 MaxLineLength=200 Title='Übersicht'"});
  // The build has to come before html(), which adds its own words behind the configured ones. The
  // title was written to notes.ini in UTF-8 and is expected here in LMBCS.
  build();
  EXPECT_TRUE(contains(context->properties, "Title='" + lmbcs("Übersicht") + "'")) << context->properties;
  const conversion_headers headers = html({"Quarterly report: sales are up"});
  EXPECT_STREQ(headers.charset, "utf-8");
  EXPECT_TRUE(contains(headers.html, "charset=utf-8")) << headers.html;
  EXPECT_FALSE(contains(headers.html, "iso-8859-1")) << headers.html;
  // The renderer reads the first charset word: the configured one.
  char first[64] = "";
  // The limit of 63 leaves room for the terminator in the 64-byte buffer.
  ASSERT_TRUE(ExtractProperty_s(context->properties, "charset=", first, 63));
  EXPECT_STREQ(first, "utf-8");
}

// The same choice shows in three places: the charset field, the property words for the renderer
// and the header text. The plain header stays empty until include_plain_text is set, and the
// message header is empty outside journal rendering.
TEST_F(ConversionPropertiesTest, LatinTextIsIso88591WithQuotedPrintable) {
  const conversion_headers headers = html({"Quarterly report: sales are up"});
  EXPECT_STREQ(headers.charset, "iso-8859-1");
  EXPECT_STREQ(context->properties, " charset='iso-8859-1' ContentTransferEncoding='quoted-printable' ");
  EXPECT_STREQ(headers.html,
               "Content-type: text/html; charset=iso-8859-1  "
               "\nContent-Disposition: inline\n"
               "Content-Transfer-Encoding: quoted-printable");
  EXPECT_STREQ(headers.plain, "");
  EXPECT_STREQ(headers.message, "");

  preload->include_plain_text = 1;
  // The next call would otherwise add its words behind those of the first.
  context->properties[0] = '\0';
  EXPECT_STREQ(html({"Latin"}).plain,
               "Content-type: text/plain; charset=iso-8859-1  "
               "\nContent-Disposition: inline\n"
               "Content-Transfer-Encoding: quoted-printable");
}

// Five Cyrillic letters are enough for UTF-8, while the three of "Отч" still give iso-8859-1. The
// UTF-8 header also lacks the Content-Disposition line that the iso-8859-1 one has.
TEST_F(ConversionPropertiesTest, FiveMultiByteCharactersOrTheSettingGiveUtf8) {
  const conversion_headers headers = html({lmbcs("Отчёт за квартал")});
  EXPECT_STREQ(headers.charset, "UTF-8");
  EXPECT_STREQ(context->properties, " charset='UTF-8' ContentTransferEncoding='quoted-printable' ");
  EXPECT_STREQ(headers.html,
               "Content-type: text/html; charset=UTF-8  "
               "\nContent-Transfer-Encoding: quoted-printable");

  context->properties[0] = '\0';
  EXPECT_STREQ(html({lmbcs("Отчёт")}).charset, "UTF-8");
  context->properties[0] = '\0';
  EXPECT_STREQ(html({lmbcs("Отч")}).charset, "iso-8859-1");

  // With this setting even pure ASCII text goes out as UTF-8, so the body no longer decides. The
  // plain header then carries its charset in quotes.
  preload->quoted_printable = 1;
  preload->include_plain_text = 1;
  context->properties[0] = '\0';
  const conversion_headers forced = html({"Latin"});
  EXPECT_STREQ(forced.charset, "UTF-8");
  EXPECT_STREQ(forced.plain,
               "Content-type: text/plain; charset=\"UTF-8\" "
               "\nContent-Transfer-Encoding: quoted-printable");
}

TEST_F(ConversionPropertiesTest, ATextPartIsUtf8WhenTheBodyHoldsACharacterThatLatin1Lacks) {
  // The HTML part alone writes such characters as references: iso-8859-1.
  const std::string euro = lmbcs("5 \xE2\x82\xAC \xE2\x80\x9Cnet\xE2\x80\x9D");
  EXPECT_STREQ(html({euro}).charset, "iso-8859-1");
  preload->include_plain_text = 1;
  // The runs hold three, two and one such character: a plain part needs UTF-8 as soon as there is
  // a single one, since it cannot write a reference.
  for (const std::string& run : {euro, lmbcs("\xCE\xB1\xCE\xB2"), lmbcs("\xE4\xB8\x80")}) {
    context->properties[0] = '\0';
    const conversion_headers headers = html({"Latin ", run});
    EXPECT_STREQ(headers.charset, "UTF-8");
    EXPECT_TRUE(contains(headers.plain, "charset=UTF-8") || contains(headers.plain, "charset=\"UTF-8\""))
        << headers.plain;
  }
  context->properties[0] = '\0';
  // Accented letters, the no-break space and U+00FF, the last character of Latin-1, all fit, so
  // the charset stays iso-8859-1 even with a plain part.
  EXPECT_STREQ(html({lmbcs("Caf\xC3\xA9 \xC2\xA0 \xC3\xBF")}).charset, "iso-8859-1");

  // The plain conversion alone too.
  preload->include_plain_text = 0;
  RecordBuilder body;
  body.paragraph().text(euro);
  // The html() calls above left a Body on the note, which must go before the new one is appended.
  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
  conversion_headers headers;
  context->properties[0] = '\0';
  prepare_plain_conversion(context.get(), &item, &headers);
  EXPECT_STREQ(headers.charset, "UTF-8");
}

// In journal rendering, envelope setting 3 gives a message part that is a named attachment.
// Setting 1 gives one without a name or disposition, together with a separate report header marked
// 7bit.
TEST_F(ConversionPropertiesTest, MessageHeadersOfJournalAndExportConversions) {
  context->program_mode = QX_MODE_JOURNAL_RENDERING;
  preload->journaling_with_envelope = 3;
  EXPECT_STREQ(html({"Latin"}, "Report.eml").message,
               "Content-type: message/rfc822; name=\"Report.eml\"; "
               "charset=iso-8859-1  \n"
               "Content-Disposition: attachment; "
               "filename=\"Report.eml\"\nContent-Transfer-Encoding: 8bit");
  preload->journaling_with_envelope = 1;
  // The properties still hold the iso-8859-1 word of the call before, yet the ten Cyrillic letters
  // give UTF-8: the charset follows the new body, not the words left in the string.
  const conversion_headers headers = html({lmbcs("Привет всем")});
  EXPECT_STREQ(headers.message,
               "Content-type: message/rfc822; charset=\"UTF-8\" "
               "\nContent-Transfer-Encoding: 8bit");
  EXPECT_STREQ(headers.report,
               "Content-type: text/plain; charset=\"UTF-8\" "
               "\nContent-Transfer-Encoding: 7bit");

  context->program_mode = QX_MODE_EXPORT;
  preload->include_plain_text = 1;
  // In export mode the plain header quotes its charset and has no disposition line, unlike the one
  // for the same text outside export.
  EXPECT_STREQ(html({"Latin"}).plain,
               "Content-type: text/plain; charset=\"iso-8859-1\" "
               "\nContent-Transfer-Encoding: quoted-printable");
}

/* A name beyond ASCII leaves as an encoded word of its UTF-8 in both
 * parameters, whole however long, never as the platform's bytes. */
TEST_F(ConversionPropertiesTest, AttachmentNamesBeyondAsciiAreEncodedWords) {
  context->program_mode = QX_MODE_JOURNAL_RENDERING;
  // Setting 3 is the one that writes the attachment name into the message header, once as name and
  // once as filename.
  preload->journaling_with_envelope = 3;
  std::string longName;
  // Each letter takes two bytes in UTF-8, so with ".eml" the name has 82 bytes. As a single word
  // that makes 112 base64 characters, or 124 with the marks around them. No literal is given for
  // this case; only the form of the word is checked.
  for (int i = 0; i < 39; ++i) longName += "\xD0\x96";
  const struct {
    const char* name;
    std::string utf8;
    const char* word;  // the encoded word written
  } cases[] = {
      {"Cyrillic", "Journal \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.eml",
       "=?UTF-8?B?Sm91cm5hbCDQn9GA0LjQstC10YIuZW1s?="},
      {"CJK and accents", "\xE4\xBC\x9A\xE8\xAD\xB0 caf\xC3\xA9.mht", "=?UTF-8?B?5Lya6K2wIGNhZsOpLm1odA==?="},
      {"39 characters", longName + ".eml", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = lmbcs(c.utf8);
    const conversion_headers headers = html({"Latin"}, name.c_str());
    const std::string message = headers.message;
    for (const char* parameter : {"name=\"", "filename=\""}) {
      // The text name=" also occurs inside filename=", but the Content-type line comes first, so
      // the first hit is its own parameter.
      const size_t at = message.find(parameter);
      ASSERT_NE(std::string::npos, at) << message;
      const size_t from = at + strlen(parameter), to = message.find('"', from);
      ASSERT_NE(std::string::npos, to) << message;
      const std::string word = message.substr(from, to - from);
      if (c.word != nullptr) EXPECT_EQ(c.word, word);
      ASSERT_EQ(0u, word.rfind("=?UTF-8?B?", 0)) << word;
      // The range admits printable ASCII only, which rules out raw platform bytes as well as a
      // line break inside the word.
      for (const unsigned char ch : word) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << message;
    }
    // This line follows the names in the header, so finding it shows that a long name did not push
    // the end of the header out.
    EXPECT_NE(std::string::npos, message.find("\nContent-Transfer-Encoding: 8bit")) << "whole: " << message;
    conversion_headers body{};
    // The MIME body path builds its message header separately and must encode the name too. The
    // platform bytes of the name may not appear there.
    prepare_mime_body_conversion(context.get(), name.c_str(), 1, &body);
    EXPECT_EQ(std::string::npos, std::string(body.message).find(name)) << body.message;
    EXPECT_NE(std::string::npos, std::string(body.message).find("name=\"=?UTF-8?B?")) << body.message;
  }
}

TEST_F(ConversionPropertiesTest, PlainAndMimeBodyConversions) {
  conversion_headers headers;
  RecordBuilder body;
  body.paragraph().text("plain");
  ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectBackend(note, "Body", 0));
  prepare_plain_conversion(context.get(), &item, &headers);
  EXPECT_STREQ(headers.plain,
               "Content-type: text/plain; charset=iso-8859-1 "
               "\nContent-Transfer-Encoding: quoted-printable");
  EXPECT_STREQ(context->properties, " charset='iso-8859-1' ContentTransferEncoding='quoted-printable' ");

  // The setting changes more than the charset: the transfer encoding line now comes before the
  // content type.
  preload->quoted_printable = 1;
  context->properties[0] = '\0';
  prepare_plain_conversion(context.get(), &item, &headers);
  EXPECT_STREQ(headers.plain,
               "Content-Transfer-Encoding: quoted-printable\nContent-type: "
               "text/plain; charset=UTF-8 ");

  context->properties[0] = '\0';
  preload->journaling_with_envelope = 3;
  // This path names its charset in lower case, adds no transfer encoding word to the properties,
  // and needs no rich text item. With 1 as the third argument the HTML header ends in a blank
  // line, with 0 it stops after the disposition, as the second call shows.
  prepare_mime_body_conversion(context.get(), "Memo.eml", 1, &headers);
  EXPECT_STREQ(context->properties, " charset='utf-8' ");
  EXPECT_STREQ(headers.html,
               "Content-type: text/html; charset=utf-8  "
               "\nContent-Disposition: inline\n\n");
  EXPECT_STREQ(headers.message,
               "Content-type: message/rfc822; charset=\"utf-8\"; name=\"Memo.eml\"\n"
               "Content-Disposition: attachment; "
               "filename=\"Memo.eml\"\nContent-Transfer-Encoding: 8bit");
  prepare_mime_body_conversion(context.get(), "Memo.eml", 0, &headers);
  EXPECT_STREQ(headers.html, "Content-type: text/html; charset=utf-8  \nContent-Disposition: inline");
}

// Envelope 2 adds the UseHeaderCache word, which envelope 1 does not have. With both flags at 0
// the file is named by UseCachedFile and nothing overrides the save; with both at 1 the words are
// UseAttachedFile and OverrideSave.
TEST_F(ConversionPropertiesTest, EnvelopeWords) {
  preload->journaling_with_envelope = 2;
  append_envelope_words(context.get(), "Memo.eml", 0, 0);
  EXPECT_STREQ(context->properties,
               " UseCachedFile='Memo.eml' UseHeaderCache='JournalHeader.txt' "
               "Envelope='2' Overwrite='yes' ");
  context->properties[0] = '\0';
  preload->journaling_with_envelope = 1;
  append_envelope_words(context.get(), "Memo.eml", 1, 1);
  EXPECT_STREQ(context->properties,
               " UseAttachedFile='Memo.eml'  Envelope='1' "
               "OverrideSave='Yes' Overwrite='yes' ");
  // A name cannot close the quotes it stands in.
  context->properties[0] = '\0';
  // The apostrophe, the double quote and the line break each become an underscore, so a'b"c, line
  // break, d.eml turns into a_b_c_d.eml.
  append_envelope_words(context.get(), "a'b\"c\nd.eml", 0, 0);
  EXPECT_STREQ(context->properties, " UseCachedFile='a_b_c_d.eml'  Envelope='1' Overwrite='yes' ");
}

TEST_F(ConversionPropertiesTest, ReplyToLetters) {
  // Each case gives the option letters, the items before, the items expected after and the names
  // that must be gone. Case matters: "a" copies ReplyTo to ResponseTo, "A" copies the other way. A
  // '-' after "a" or "i" also removes ReplyTo. The digit 2 turns a ReturnReceipt of 9 into 2, but
  // 1 leaves a 0 as it is. "G" fills the principal items from From, and "F" resolves a Notes name
  // in angle brackets to its Internet address.
  const struct {
    const char *options;
    Items before;
    Items after;
    std::vector<const char *> absent;
  } cases[] = {
      // The '-' has no meaning after 'F'.
      {"F-",
       {{"ReplyTo", {"reply@acme.example"}}, {"From", {"CN=Alice Smith/O=Acme"}}},
       {{"From", {"reply@acme.example"}}, {"INetFrom", {"reply@acme.example"}}, {"ReplyTo", {"reply@acme.example"}}},
       {}},
      {"a-", {{"ReplyTo", {"CN=Bob/O=Acme"}}}, {{"ResponseTo", {"CN=Bob/O=Acme"}}}, {"ReplyTo"}},
      {"A",
       {{"ResponseTo", {"x@acme.example"}}},
       {{"ReplyTo", {"x@acme.example"}}, {"ResponseTo", {"x@acme.example"}}},
       {}},
      {"i-", {{"ReplyTo", {"r@acme.example"}}}, {{"$AltReplyTo", {"r@acme.example"}}}, {"ReplyTo"}},
      {"P",
       {{"ReplyTo", {"r@acme.example"}}},
       {{"Principal", {"r@acme.example"}},
        {"$INetPrincipal", {"r@acme.example"}},
        {"$AltPrincipal", {"r@acme.example"}}},
       {}},
      {"2", {{"ReturnReceipt", {"9"}}}, {{"ReturnReceipt", {"2"}}}, {}},
      {"1", {{"ReturnReceipt", {"0"}}}, {{"ReturnReceipt", {"0"}}}, {}},
      {"S", {{"Auto-submitted", {"no"}}}, {{"Auto-submitted", {"auto-generated"}}}, {}},
      {"M", {{"Auto-submitted", {"no"}}}, {}, {"Auto-submitted"}},
      // From looked up in the directory.
      {"G",
       {{"From", {"CN=Alice Smith/O=Acme"}}},
       {{"Principal", {"CN=Alice Smith/O=Acme"}}, {"$INetPrincipal", {"alice@acme.example"}}},
       {}},
      {"F", {{"ReplyTo", {"Bob <CN=Bob/O=Acme>"}}}, {{"INetFrom", {"bob@acme.example"}}}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    NSFNoteClose(note);
    // Every case needs a new note, since items written by the one before, such as From or
    // Principal, would otherwise be mistaken for its own results.
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    setItems(note, c.before);
    qxtest::writeNotesIni({std::string("QUILReplyToOptions=") + c.options});
    qxtest::LogCapture log;
    rewrite_reply_to_options(context.get(), note);
    EXPECT_TRUE(log.contains(std::string("QUILReplyToOptions=") + c.options + "."));
    // Only the first value of an item is compared.
    for (const auto &[name, values] : c.after) EXPECT_EQ(values[0], text(name.c_str())) << name;
    for (const char *name : c.absent) EXPECT_FALSE(NSFItemIsPresent(note, name, (WORD)strlen(name))) << name;
  }
}

// The fixture's "Router" client is replaced by "AddIn" because the mode matters only in the task.
// Exporting leaves From empty, and the same note with the same options is rewritten once the mode
// is monitoring.
TEST_F(ConversionPropertiesTest, ReplyToOptionsRunInTheTaskOnlyWhenMonitoring) {
  setItems(note, {{"ReplyTo", {"r@acme.example"}}});
  qxtest::writeNotesIni({"QUILReplyToOptions=F"});
  snprintf(stored_quilclient, sizeof stored_quilclient, "AddIn");
  context->program_mode = QX_MODE_EXPORT;
  rewrite_reply_to_options(context.get(), note);
  EXPECT_EQ("", text("From"));
  context->program_mode = QX_MODE_MONITOR;
  rewrite_reply_to_options(context.get(), note);
  EXPECT_EQ("r@acme.example", text("From"));
}

// The tag counts only at the start of the subject and without regard to case. It is cut off while
// the blank behind it stays, so "[urgent] Server down" becomes " Server down" with importance 1. A
// subject that is nothing but the tag is left alone, as it would end up empty.
TEST_F(ConversionPropertiesTest, PriorityTag) {
  snprintf(preload->high_priority_tag, sizeof preload->high_priority_tag, "[URGENT]");
  const struct {
    std::string subject;
    std::string after;
    const char *importance;
  } cases[] = {
      {"[urgent] Server down", " Server down", "1"},
      {"[URGENT]", "[URGENT]", ""},
      {"Not [URGENT]", "Not [URGENT]", ""},
      // A subject longer than any room keeps its end.
      {"[URGENT] " + std::string(700, 's') + " end", " " + std::string(700, 's') + " end", "1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.subject);
    setItems(note, {{"Subject", {c.subject}}});
    // The cases share one note, so the "1" set by a match would still be there for the cases that
    // expect no importance.
    NSFItemDelete(note, "Importance", 10);
    rewrite_header_items(context.get(), note);
    EXPECT_EQ(c.after, text("Subject"));
    EXPECT_EQ(c.importance, text("Importance"));
  }
  // A tag in another script is matched without regard to case.
  const std::string tag = qxtext::Utf8ToLmbcs("[СРОЧНО]");
  // The tag is stored in LMBCS like the item text, and the lower-case Cyrillic subject must still
  // match it.
  snprintf(preload->high_priority_tag, sizeof preload->high_priority_tag, "%s", tag.c_str());
  setItems(note, {{"Subject", {qxtext::Utf8ToLmbcs("[срочно] Сервер")}}});
  NSFItemDelete(note, "Importance", 10);
  rewrite_header_items(context.get(), note);
  EXPECT_EQ(qxtext::Utf8ToLmbcs(" Сервер"), text("Subject"));
  EXPECT_EQ("1", text("Importance"));
  // With the override set, an Importance that the note already had is removed when the subject has
  // no tag, so the sender's own "2" does not stay.
  preload->override_priority = 1;
  setItems(note, {{"Subject", {"Plain"}}, {"Importance", {"2"}}});
  rewrite_priority_tag(context.get(), note);
  EXPECT_FALSE(NSFItemIsPresent(note, "Importance", 10));
}

}  // namespace

}  // namespace mail_conversion_properties_test
