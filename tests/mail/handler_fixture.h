/*
 * Test support of the mail layer: a process set up as start-up leaves a
 * router (session, settings record, process globals), a mail box and a
 * directory, rich-text memos built with the record builder, and events
 * handed to the handler as the platform hands them.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "mail/em_handler.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/standin/em.h"
#include "platform/standin/names.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osenv.h"
#include "qxplenimar/lsxsessi.h"
#include "support/test_env.h"

namespace qxhandlertest {

/* A force_rc that no other answer has, so tests tell it apart from 725. */
constexpr STATUS kForceRC = 726;

inline std::string lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 4, '\0');
  out.resize(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(), (WORD)out.size()));
  return out;
}

inline void addPerson(DBHANDLE db, const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
  NOTEHANDLE note;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  for (const auto& [name, values] : items)
    for (const auto& v : values) NSFItemAppendTextList(note, name.c_str(), v.c_str(), (WORD)v.size(), TRUE);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
}

/* names.nsf with Alice and the server mail1 of acme.example. */
inline void buildDirectory() {
  NSFDbDelete(qxp::kDirectoryPath);
  DBHANDLE db;
  ASSERT_EQ(qxp::createDatabase(qxp::kDirectoryPath, "Directory", &db), NOERROR);
  addPerson(db, {{"Form", {"Person"}},
                 {"FullName", {"CN=Alice Smith/O=Acme", "Alice Smith"}},
                 {"InternetAddress", {"alice@acme.example"}}});
  addPerson(db, {{"Form", {"Server"}},
                 {"ServerName", {"CN=mail1/O=Acme"}},
                 {"SMTPFullHostDomain", {"mail1.acme.example"}}});
  NSFDbClose(db);
}

inline const char* kLatinText = "Caf\xC3\xA9 cr\xC3\xA8me for the quarterly report of Z\xC3\xBCrich.";

/* Hands an event to the handler as the platform does: the record with its
 * arguments in a va_list (integers as DWORD). */
inline STATUS callHandler(WORD eventId, WORD notification, DWORD status, ...) {  // DWORD: va_start needs an unpromoted type
  EMRECORD record{};
  record.EId = eventId;
  record.NotificationType = notification;
  record.Status = (STATUS)status;
  va_start(record.Ap, status);
  const STATUS answer = EMHandlerProc(&record);
  va_end(record.Ap);
  return answer;
}

class MailFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    buildDirectory();
    writeIni({});
    NSFDbDelete("mail.box");
    ASSERT_EQ(qxp::createDatabase("mail.box", "Mail box", &box), NOERROR);
  }
  void TearDown() override {
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    notes.clear();
    if (box != NULLHANDLE) NSFDbClose(box);
    stopLibrary();
  }

  /* notes.ini: the router's settings and the lines given; then the library
   * starts as its entry point would leave it. */
  void writeIni(const std::vector<std::string>& lines) {
    std::vector<std::string> all{"KitType=2", "ServerName=CN=mail1/O=Acme", "QUILDebug=2"};
    all.insert(all.end(), lines.begin(), lines.end());
    qxtest::writeNotesIni(all);
    stopLibrary();
    startLibrary();
  }
  void startLibrary() {
    debug = (SWORD)OSGetEnvironmentLong("QUILDebug");
    kittype = 2;
    force_rc = kForceRC;
    strcpy(stored_quilclient, "Router");
    hooks_accepted = 1;
    inotes_rendering = 0;
    mime_rendering = 1;
    quil_enabled = 1;
    web_server = 1;
    quiljournal_override = OSGetEnvironmentLong("QUILJournalingOverride") > 0 ? 1 : 0;
    gSession_ = new LSXLsiSession;
    gSession_->StartSession();
    CtxPreload_ = new PreloadContext;
    InitializePreloadContext(CtxPreload_, 1);
  }
  void stopLibrary() {
    delete gSession_;
    gSession_ = nullptr;
    delete CtxPreload_;
    CtxPreload_ = nullptr;
    GlobalSuppressMessages = 0;
  }

  /* A saved memo of the mail box with a rich-text body of the paragraphs
   * (UTF-8); extra text items after. */
  NOTEHANDLE memo(const std::string& subject, const std::vector<std::string>& paragraphs = {kLatinText},
                  const std::vector<std::pair<std::string, std::string>>& items = {}) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(box, &note), NOERROR);
    setText(note, "Form", "Memo");
    setText(note, "From", "CN=Alice Smith/O=Acme");
    NSFItemAppendTextList(note, "SendTo", "alice@acme.example", 18, TRUE);
    if (!subject.empty()) setText(note, "Subject", subject);
    for (const auto& [name, value] : items) setText(note, name.c_str(), value);
    if (!paragraphs.empty()) {
      qxcdkit::RecordBuilder b;
      b.pabDefinition(qxcdkit::Pab{});
      for (const std::string& p : paragraphs) b.pabReference(1).text(lmbcs(p)).paragraph();
      EXPECT_EQ(b.appendToNote(note, "Body"), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    notes.push_back(note);
    return note;
  }
  static void setText(NOTEHANDLE note, const char* name, const std::string& utf8) {
    const std::string v = lmbcs(utf8);
    NSFItemSetText(note, name, v.data(), (WORD)v.size());
  }
  static std::string text(NOTEHANDLE note, const char* name) {
    char buf[1024];
    const WORD n = NSFItemGetText(note, name, buf, sizeof buf);
    return std::string(buf, n);
  }
  static bool has(NOTEHANDLE note, const char* name) { return NSFItemIsPresent(note, name, (WORD)strlen(name)); }
  static WORD bodyType(NOTEHANDLE note) {
    WORD type = 0;
    BLOCKID item{}, value{};
    DWORD length = 0;
    if (NSFItemInfo(note, "Body", 4, &item, &type, &value, &length) != NOERROR) return 0;
    return type;
  }

  STATUS update(NOTEHANDLE note, DWORD flags = 0) {
    return callHandler(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, (DWORD)note, flags);
  }
  STATUS send(NOTEHANDLE note, DWORD flags = 0, BOOL* changed = nullptr) {
    return callHandler(EM_MAILSENDNOTE, EM_BEFORE, NOERROR, (DWORD)note, (void*)nullptr, flags, (void*)changed);
  }

  /* A context as the handler fills it for the pipeline. */
  void fillContext(MessageContext* context, NOTEHANDLE note, char* properties) {
    memset(context, 0, sizeof *context);
    context->session = gSession_;
    context->preload = CtxPreload_;
    context->log_level = (WORD)OSGetEnvironmentLong("QUILDebug");
    context->db_handle = box;
    context->note_handle = note;
    context->update_event = 1;
    strcpy(context->process_label, "Router:Other");
    context->properties = properties;
  }

  /* Empties the QX pool of a test's own message context when it goes out
   * of scope, as the handler and the task do for theirs. */
  struct ContextPool {
    MessageContext* context;
    ~ContextPool() { OmbryQXDeallocateAndFreeAll(context); }
  };

  DBHANDLE box = NULLHANDLE;
  std::vector<NOTEHANDLE> notes;
};

}  // namespace qxhandlertest
