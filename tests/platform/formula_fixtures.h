/*
 * Test helpers shared by the formula, view, design-lookup and full-text
 * tests: a fresh database per test, notes built item by item, and formula
 * compile/evaluate shortcuts.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/formula.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"

namespace qxtest {

/* A database of its own for one test, closed at the end. */
class ScratchDb {
 public:
  explicit ScratchDb(const std::string& name) {
    NSFDbDelete(name.c_str());  // left by an earlier test of this run
    EXPECT_EQ(qxp::createDatabase(name.c_str(), "test", &db_), NOERROR);
  }
  ~ScratchDb() {
    if (db_) NSFDbClose(db_);
  }
  DBHANDLE handle() const { return db_; }
  operator DBHANDLE() const { return db_; }

 private:
  DBHANDLE db_ = NULLHANDLE;
};

/* A note under construction; save() stores it and returns its id. */
class NoteBuilder {
 public:
  explicit NoteBuilder(DBHANDLE db, WORD noteClass = NOTE_CLASS_DOCUMENT) {
    EXPECT_EQ(NSFNoteCreate(db, &note_), NOERROR);
    if (noteClass != NOTE_CLASS_DOCUMENT) NSFNoteSetInfo(note_, _NOTE_CLASS, &noteClass);
  }
  ~NoteBuilder() {
    if (note_) NSFNoteClose(note_);
  }
  NoteBuilder& text(const char* name, const std::string& value) {
    EXPECT_EQ(NSFItemSetText(note_, name, value.data(), static_cast<WORD>(value.size())), NOERROR);
    return *this;
  }
  NoteBuilder& list(const char* name, const std::vector<std::string>& values) {
    for (const auto& v : values)
      EXPECT_EQ(NSFItemAppendTextList(note_, name, v.data(), static_cast<WORD>(v.size()), TRUE), NOERROR);
    return *this;
  }
  NoteBuilder& number(const char* name, double value) {
    EXPECT_EQ(NSFItemSetNumber(note_, name, &value), NOERROR);
    return *this;
  }
  /* An item of any type from its value bytes (without the type word). */
  NoteBuilder& raw(const char* name, WORD type, const std::string& value) {
    EXPECT_EQ(NSFItemAppend(note_, ITEM_SUMMARY, name, static_cast<WORD>(strlen(name)), type, value.data(),
                            static_cast<DWORD>(value.size())),
              NOERROR);
    return *this;
  }
  NOTEHANDLE handle() const { return note_; }
  NOTEID save() {
    EXPECT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }

 private:
  NOTEHANDLE note_ = NULLHANDLE;
};

/* Compiles text; fails the test when it does not compile. */
inline std::string compiled(const std::string& text) {
  FORMULAHANDLE h = NULLHANDLE;
  WORD len = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &h, &len, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
  EXPECT_EQ(st, NOERROR) << text;
  if (st != NOERROR) return std::string();
  std::string bytes(static_cast<const char*>(OSLockObject(h)), len);
  OSUnlockObject(h);
  OSMemFree(h);
  return bytes;
}

/* Evaluates compiled bytes on a note: the result bytes (type word first),
 * or "" with *status set on failure. */
inline std::string evaluate(const std::string& compiledBytes, NOTEHANDLE note, STATUS* status = nullptr,
                            BOOL* match = nullptr) {
  HCOMPUTE c = NULLHANDLE;
  STATUS st = NSFComputeStart(0, compiledBytes.data(), &c);
  std::string out;
  if (st == NOERROR) {
    DHANDLE r = NULLHANDLE;
    WORD len = 0;
    st = NSFComputeEvaluate(c, note, &r, &len, match, nullptr, nullptr);
    if (st == NOERROR) {
      out.assign(static_cast<const char*>(OSLockObject(r)), len);
      OSUnlockObject(r);
      OSMemFree(r);
    }
    NSFComputeStop(c);
  }
  if (status) *status = st;
  return out;
}

/* Value bytes with their type word in front. */
inline std::string typed(WORD type, const std::string& value) {
  char w[2];
  qxp::putU16(w, 0, type);
  return std::string(w, 2) + value;
}

}  // namespace qxtest
