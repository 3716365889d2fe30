/*
 * The structured header fields of a MIME part: fields found at the start
 * of a line and unfolded, media and disposition types, and parameters in
 * every form mailers write (RFC 2045, RFC 2231, encoded words).
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/mime/mime_header_params.h"
#include "platform/nls.h"
#include "qxplenimar/lsxsessi.h"

namespace mime_mime_header_params_test {

namespace {

using qxmime::HeaderParameter;

TEST(HeaderParams, FieldsTypesAndParametersInEveryForm) {
  // The X-Note value mentions Content-Type in mid-line, so a lookup that did not anchor on line
  // starts would report image/png instead of text/html.
  const std::string headers =
      "X-Note: Content-Type: image/png\r\n"
      "Content-Type: Text/HTML;\r\n"
      "\tcharset=\"utf-8\"; name=page.htm\r\n"
      "Content-Disposition: ATTACHMENT ; filename*0*=UTF-8''J%C3%B6rg%20;\r\n"
      " filename*1=\"final; version\"; filename*2*=.pdf\r\n"
      "\r\n";
  EXPECT_EQ("text/html", qxmime::MediaType(headers));
  EXPECT_EQ("attachment", qxmime::DispositionType(headers));
  std::string value;
  ASSERT_TRUE(qxmime::HeaderField(headers, "content-type", &value));
  // Unfolding takes out the CR LF alone: the tab that began the continuation line stays, and the
  // value keeps its case. The lower case seen above comes from MediaType, not from HeaderField.
  EXPECT_EQ("Text/HTML;\tcharset=\"utf-8\"; name=page.htm", value);
  EXPECT_FALSE(qxmime::HeaderField(headers, "Content-ID", &value));
  EXPECT_EQ("", qxmime::MediaType("X-Other: text/plain\r\n"));

  // Each row gives one field value and the parameter asked for. The rows pin that names match
  // without regard to case and as whole names (afilename is not filename), that numbered segments
  // are joined by number and not by position (b and a give "ab"), and that an encoded word is
  // handed back undecoded.
  const struct {
    const char* field;
    const char* name;
    bool found;
    bool extended;
    const char* charset;
    // The expected value is raw bytes in the named charset: percent escapes are resolved, but
    // nothing is converted to UTF-8. The Latin-1 literal is split after \xDF because the e that
    // follows is a hex digit and would be read into the escape.
    const char* value;
  } cases[] = {
      {"attachment; filename=report.txt", "filename", true, false, "", "report.txt"},
      {"attachment; FILENAME = \"a \\\"b\\\"; c.txt\"", "filename", true, false, "", "a \"b\"; c.txt"},
      {"attachment; filename*=UTF-8''report.txt", "filename", true, true, "UTF-8", "report.txt"},
      {"attachment; filename*=iso-8859-1'de'Gr%FC%DFe.txt", "filename", true, true, "iso-8859-1",
       "Gr\xFC\xDF" "e.txt"},
      {"attachment; filename*0=\"Annual report 2023 \"; filename*1=\"final version.pdf\"", "filename", true, false,
       "", "Annual report 2023 final version.pdf"},
      {"attachment; filename*1=b; filename*0=a", "filename", true, false, "", "ab"},
      {"attachment; filename=\"=?UTF-8?B?SsO2cmcucGRm?=\"", "filename", true, false, "", "=?UTF-8?B?SsO2cmcucGRm?="},
      {"multipart/mixed; boundary*=us-ascii'en'b%201", "boundary", true, true, "us-ascii", "b 1"},
      {"attachment; name=x", "filename", false, false, "", ""},
      {"attachment; afilename=x", "filename", false, false, "", ""},
      {"attachment", "filename", false, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const qxmime::HeaderParam p = HeaderParameter(c.field, c.name);
    EXPECT_EQ(c.found, p.found);
    EXPECT_EQ(c.extended, p.extended);
    EXPECT_EQ(c.charset, p.charset);
    EXPECT_EQ(c.value, p.value);
  }
}

/* The part's file name decoded into the platform set, from whichever
 * field and form gives it. */
TEST(HeaderParams, AFileNameInEveryFormIsDecoded) {
  auto session = std::make_unique<LSXLsiSession>();
  session->StartSession();
  // The first rows fix the order of sources: the disposition's filename wins over the Content-Type
  // name, which serves when the disposition has none. An empty filename and a missing one both
  // give an empty result.
  const struct {
    const char* headers;
    const char* utf8;
  } cases[] = {
      {"Content-Type: application/pdf; name=\"n.pdf\"\r\nContent-Disposition: attachment; filename=\"f.pdf\"\r\n",
       "f.pdf"},
      {"Content-Type: application/pdf; name=\"n.pdf\"\r\nContent-Disposition: attachment\r\n", "n.pdf"},
      {"Content-Type: text/plain; name*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.txt\r\n", "отчёт.txt"},
      {"Content-Disposition: attachment; filename*=iso-8859-1''Gr%FC%DFe.txt\r\n", "Grüße.txt"},
      {"Content-Disposition: attachment; filename=\"=?UTF-8?B?SsO2cmcucGRm?=\"\r\n", "Jörg.pdf"},
      {"Content-Disposition: attachment; filename=\"Jörg.pdf\"\r\n", "Jörg.pdf"},
      {"Content-Disposition: attachment; filename=\"\"\r\n", ""},
      {"Content-Disposition: attachment\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    // PartFileName answers in LMBCS, so the result is translated back to the native set before it
    // is compared with the UTF-8 literals. The string is built from the returned length n, not
    // from a terminator.
    const std::string lmbcs = qxmime::PartFileName(session.get(), c.headers);
    char out[512];
    const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), (WORD)lmbcs.size(), out, sizeof out);
    EXPECT_EQ(c.utf8, std::string(out, n));
  }
}

}  // namespace

}  // namespace mime_mime_header_params_test
