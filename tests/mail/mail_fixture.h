/*
 * Fixtures of the mail-layer tests: the shared directory, a mail database
 * with one open note, a started session, a zeroed settings record and a
 * per-message context with its property buffer.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/mime/mime_fixture.h"
#include "engine/session/lsxsessi.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"

namespace qxmailtest {

using qxmime::Items;
using qxmime::setItems;

/* UTF-8 text in the platform's character set. */
inline std::string lmbcs(const std::string &utf8) {
  // Three output bytes are allowed for each input byte, and the extra 8 keep the buffer non-empty
  // for an empty string: 10 bytes of input get 38. Both lengths are passed as WORD, so the text
  // has to stay below about 21,800 bytes.
  std::vector<char> out(utf8.size() * 3 + 8);
  const WORD n =
      OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(), (WORD)out.size());
  return std::string(out.data(), n);
}

class MailFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qxmime::buildDirectory(); }
  void SetUp() override {
    qxtest::writeNotesIni({"ServerName=mail1/Acme"});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    // The database may remain from the test before, or not exist at all, so the status is ignored.
    NSFDbDelete("mail/mail.nsf");
    ASSERT_EQ(qxp::createDatabase("mail/mail.nsf", "Mail", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    preload = std::make_unique<PreloadContext>();
    memset(preload.get(), 0, sizeof(PreloadContext));
    context = std::make_unique<MessageContext>();
    memset(context.get(), 0, sizeof(MessageContext));
    // The context only borrows these pointers; the fixture owns what they point to.
    context->session = session.get();
    context->preload = preload.get();
    context->db_handle = db;
    context->note_handle = note;
    context->properties = properties;
    memset(properties, 0, sizeof properties);
  }
  void TearDown() override {
    // The note goes before its database. Either handle is still null when SetUp stopped at one of
    // its assertions.
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
  }

  std::string text(const char *item) const {
    // Starts out empty, so an item that yields nothing reads as "".
    char buffer[1024] = "";
    NSFItemGetText(note, item, buffer, sizeof buffer);
    return buffer;
  }

  // Declared before context, so context, which points to session and preload, is destroyed first.
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<PreloadContext> preload;
  std::unique_ptr<MessageContext> context;
  char properties[QX_PROPERTY_BUFFER_SIZE];
};

}  // namespace qxmailtest
