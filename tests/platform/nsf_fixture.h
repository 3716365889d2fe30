/*
 * Shared fixture of the storage-layer tests: a fresh database per test
 * (named after the test, so tests in one process never meet), and small
 * helpers to make and read notes.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"

namespace qxtest {

class NsfTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* A path relative to the data directory, unique to this test. */
  std::string uniquePath(const std::string& suffix = "") const;
  /* Creates and opens a database at uniquePath(suffix). */
  DBHANDLE createDb(const std::string& suffix = "");

  /* Creates a document with a text item Subject and saves it; returns its id. */
  NOTEID addDocument(DBHANDLE db, const std::string& subject, WORD noteClass = NOTE_CLASS_DOCUMENT);
  /* The Subject text of a stored note ("" when it cannot be opened). */
  std::string subjectOf(DBHANDLE db, NOTEID id);

  DBHANDLE db_ = NULLHANDLE;
};

/* The bytes of an item value (type word included) through its BLOCKID. */
std::string valueBytes(BLOCKID value, DWORD length);
/* Writes bytes to a file. */
void writeFile(const std::string& path, const std::string& bytes);
/* Deterministic test content: text runs with some noise, compressible. */
std::string sampleContent(size_t size, unsigned seed);

}  // namespace qxtest
