/*
 * Fixtures of the MIME tests: a started session, the directory (names.nsf)
 * with people, groups and the server, and a mail database whose notes the
 * tests fill item by item.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "platform/standin/names.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"

namespace qxmime {

using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

/* Sets each item: one value as text, several as a text list. */
inline void setItems(NOTEHANDLE note, const Items& items) {
  for (const auto& [name, values] : items) {
    // Deleting first matters for lists, which would otherwise grow by appending to the old values.
    // An empty list of values just removes the item.
    NSFItemDelete(note, name.c_str(), (WORD)name.size());
    if (values.size() == 1) {
      NSFItemSetText(note, name.c_str(), values[0].c_str(), (WORD)values[0].size());
    } else {
      // TRUE allows duplicates, so a list of 40 equal recipients keeps all 40.
      for (const auto& v : values) NSFItemAppendTextList(note, name.c_str(), v.c_str(), (WORD)v.size(), TRUE);
    }
  }
}

inline NOTEID addDocument(DBHANDLE db, const Items& items) {
  NOTEHANDLE note;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  setItems(note, items);
  // A new note gets its ID when it is saved, so the update has to come before the ID is read.
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

/* The directory every MIME test shares. */
inline void buildDirectory() {
  // Starting from a deleted file lets fixtures call this again without doubling the entries; the
  // status is ignored, as there may be no file yet.
  NSFDbDelete(qxp::kDirectoryPath);
  DBHANDLE db;
  ASSERT_EQ(qxp::createDatabase(qxp::kDirectoryPath, "Directory", &db), NOERROR);
  addDocument(db, {{"Form", {"Person"}},
                   {"FullName", {"CN=Alice Smith/O=Acme", "Alice Smith"}},
                   {"ShortName", {"asmith"}},
                   {"InternetAddress", {"alice@acme.example"}}});
  addDocument(db, {{"Form", {"Person"}}, {"FullName", {"CN=Bob/O=Acme"}}, {"InternetAddress", {"bob@acme.example"}}});
  // Dave has no internet address, for lookups that find a person but must give the name back.
  addDocument(db, {{"Form", {"Person"}}, {"FullName", {"CN=Dave/O=Acme"}}});
  // A short name as long as a directory name can be.
  addDocument(db, {{"Form", {"Person"}},
                   {"FullName", {"CN=Long/O=Acme"}},
                   {"ShortName", {std::string(255, 'l')}},
                   {"InternetAddress", {"long@acme.example"}}});
  // The line break in the address tries to start a header of its own.
  addDocument(db, {{"Form", {"Person"}},
                   {"FullName", {"CN=Mallory/O=Acme"}},
                   {"InternetAddress", {"mallory@acme.example\r\nBcc: victim@example.org"}}});
  addDocument(db, {{"Form", {"Group"}},
                   {"ListName", {"Sales"}},
                   {"Members", {"CN=Alice Smith/O=Acme", "carol@example.org"}},
                   {"InternetAddress", {"sales@acme.example"}}});
  // Loop lists itself, and Ping and Pong below list each other, so expansion must notice groups
  // already visited. Ping yields Bob through Pong, then Alice.
  addDocument(db, {{"Form", {"Group"}}, {"ListName", {"Loop"}}, {"Members", {"Loop", "CN=Bob/O=Acme"}}});
  addDocument(db, {{"Form", {"Group"}}, {"ListName", {"Ping"}}, {"Members", {"Pong", "CN=Alice Smith/O=Acme"}}});
  addDocument(db, {{"Form", {"Group"}}, {"ListName", {"Pong"}}, {"Members", {"Ping", "CN=Bob/O=Acme"}}});
  addDocument(db, {{"Form", {"Server"}},
                   {"ServerName", {"CN=mail1/O=Acme"}},
                   {"SMTPFullHostDomain", {"mail1.acme.example"}}});
  NSFDbClose(db);
}

/* What a FILE received. */
inline std::string fileText(FILE* file) {
  // A stream must be flushed or repositioned between writing and reading; rewinding also makes the
  // result start at the first byte.
  fflush(file);
  rewind(file);
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, n);
  return out;
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares unequal, so no length check is needed.
  return text.compare(0, prefix.size(), prefix) == 0;
}

class MimeFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qxtest::useScratchDataDirectory();
    buildDirectory();
  }
  void SetUp() override {
    // The ini is in place before the session starts.
    qxtest::writeNotesIni({"ServerName=mail1/Acme"});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    NSFDbDelete("mail.nsf");
    ASSERT_EQ(qxp::createDatabase("mail.nsf", "Mail", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  }
  void TearDown() override {
    // A failed assertion in SetUp still leads here, hence the handle checks. The note is closed
    // before its database, and the session outlives both because it goes with the fixture object.
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
  }

  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
};

}  // namespace qxmime
