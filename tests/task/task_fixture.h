/*
 * Test support of the server task: the process as the task's start-up
 * leaves it (session, settings record, names), its context, mail boxes and
 * memos held in them by the hook library's hold.
 */
#pragma once

#include <cstring>
#include <string>

#include "mail/handler_fixture.h"
#include "mail/hold.h"
#include "mail/qx_support.h"

namespace qxtasktest {

using qxhandlertest::kLatinText;

/* What a stored note looks like now. */
struct Stored {
  STATUS open = NOERROR;  /* of opening it: 1104 for a deleted note */
  std::string routingState, failureReason, deadFailureReason, version, journalStatus, journalResponsibility;
  // Presence is kept apart from the text because an item can exist with an empty value, and a
  // release may leave it that way.
  bool savedItems = false, hasRoutingState = false, hasFailureReason = false, hasDeadFailureReason = false;
  WORD bodyType = 0;
  // A held note keeps its rich-text body: conversion to MIME belongs to the release, so a MIME
  // body here means the task has already worked on it.
  bool held() const { return open == NOERROR && savedItems && failureReason == QX_HELD_TEXT && bodyType == TYPE_COMPOSITE; }
  // The saved items must be gone as well as the body converted; a converted note that still has
  // them is not counted as released.
  bool releasedAndConverted() const {
    return open == NOERROR && !savedItems && version == "4.3" && bodyType == TYPE_MIME_PART;
  }
};

class TaskFixture : public qxhandlertest::MailFixture {
 protected:
  // The program names are set first, and resetTask comes last because it copies the session and
  // settings pointers as MailFixture::SetUp leaves them.
  void SetUp() override {
    strcpy(gProgramName, "Quillonex Corvale");
    strcpy(gProgramShort, "QXCorvale");
    // Removes mail1.box to mail10.box, the range that mailbox_count = 10 covers, so no box of an
    // earlier test is found by the task.
    for (int n = 1; n <= 10; ++n) NSFDbDelete(("mail" + std::to_string(n) + ".box").c_str());
    MailFixture::SetUp();
    resetTask();
  }
  // The task's memory and the open boxes are given up before the base fixture is torn down. The
  // names are globals, so they are set back for other tests in the same process.
  void TearDown() override {
    OmbryQXDeallocateAndFreeAll(&task);
    for (DBHANDLE db : boxes) NSFDbClose(db);
    boxes.clear();
    MailFixture::TearDown();
    strcpy(gProgramName, "Quillonex Plenimar");
    strcpy(gProgramShort, "QXPlenimar");
  }

  /* notes.ini as the router's and the task's, then a fresh task context. */
  void taskIni(const std::vector<std::string>& lines) {
    writeIni(lines);
    resetTask();
  }
  void resetTask() {
    // Must precede the memset, which would wipe the pointers to whatever the old context still
    // owns. On the first call the context is all zero from its initializer.
    OmbryQXDeallocateAndFreeAll(&task);
    memset(&task, 0, sizeof task);
    task.session = gSession_;
    task.preload = CtxPreload_;
    task.log_level = (WORD)OSGetEnvironmentLong("QUILDebug");
    task.mailbox_count = 10;
    strcpy(task.process_label, "AddIn");
    strcpy(task.handled_name, "Monitor process");
  }

  // Deletes an old database at the path before creating the new one. The fixture owns the returned
  // handle and closes it in TearDown, so a test must not close it.
  DBHANDLE createBox(const char* path) {
    NSFDbDelete(path);
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(qxp::createDatabase(path, "Mail box", &db), NOERROR);
    boxes.push_back(db);
    return db;
  }

  /* A saved rich-text memo of the box; held for the task when hold is set. */
  NOTEID addMemo(DBHANDLE db, const std::string& subject, bool hold = true, size_t bodyBytes = 0) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    setText(note, "Form", "Memo");
    setText(note, "From", "CN=Alice Smith/O=Acme");
    NSFItemAppendTextList(note, "SendTo", "alice@acme.example", 18, TRUE);
    setText(note, "Subject", subject);
    qxcdkit::RecordBuilder b;
    b.pabDefinition(qxcdkit::Pab{});
    // The text grows by 54 bytes at a time until it has at least bodyBytes, so it can end up to 53
    // bytes over. With the default 0 nothing is added.
    std::string paragraph = kLatinText;
    while (paragraph.size() < bodyBytes) paragraph += " The figures of the quarter are in line with the plan.";
    b.pabReference(1).text(qxhandlertest::lmbcs(paragraph)).paragraph();
    EXPECT_EQ(b.appendToNote(note, "Body"), NOERROR);
    // The hold works on the finished but unsaved memo; the update below then stores the memo and
    // the hold's items together.
    if (hold) {
      MessageContext context;
      char properties[QX_PROPERTY_BUFFER_SIZE] = {};
      fillContext(&context, note, properties);
      EXPECT_EQ(stop_mail_in_mailbox(&context, note, QX_HOLD_TAG_PROGRAM_MODE), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // Asked for after the update, since a new note gets its ID when it is first saved.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  // OPEN_RAW_MIME leaves MIME parts as they are stored; a conversion to rich text on opening would
  // hide the difference that bodyType is there to show. A failed open returns just the status,
  // with the other fields at their defaults and no note to close.
  static Stored look(DBHANDLE db, NOTEID id) {
    Stored s;
    NOTEHANDLE note = NULLHANDLE;
    s.open = NSFNoteOpenExt(db, id, OPEN_RAW_MIME, &note);
    if (s.open != NOERROR) return s;
    s.routingState = text(note, "RoutingState");
    s.failureReason = text(note, "FailureReason");
    s.deadFailureReason = text(note, "DeadFailureReason");
    s.version = text(note, "$QUILVersion");
    s.journalStatus = text(note, "$QUILJournalStatus");
    s.journalResponsibility = text(note, "$JournalResponsibility");
    // Either item counts here, so a release that leaves one of the two behind is still noticed.
    s.savedItems = has(note, "QUILRoutingState") || has(note, "QUILFailureReason");
    s.hasRoutingState = has(note, "RoutingState");
    s.hasFailureReason = has(note, "FailureReason");
    s.hasDeadFailureReason = has(note, "DeadFailureReason");
    s.bodyType = bodyType(note);
    NSFNoteClose(note);
    return s;
  }

  MessageContext task{};
  std::vector<DBHANDLE> boxes;
};

}  // namespace qxtasktest
