/*
 * Recipient lookups: one header of 100 recipients (abbreviated names,
 * canonical names and internet addresses) resolved against a directory of
 * 10,000 people by LookupItemForMultipleUsersInField. Beside it, the floor
 * of any such resolution measured in the same run: the 100 directory
 * lookups alone (NAMELookup2 of each name, its first match's address
 * read), which the header formatting adds to.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/mime/mime_headers.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/addin.h"
#include "platform/standin/names.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "scratch_dir.h"

namespace {

// Builds one directory database and one memo per process, then times two ways of resolving the
// same recipients. The header benchmark reads them from the memo's SendTo list, the floor from
// names_, and both are filled from the same strings in the same loop. Each benchmark fetches the
// shared set-up before its timed loop, so building the database is not counted.
constexpr int kPeople = 10000;
constexpr int kRecipients = 100;

struct Directory {
  Directory() {
    qxbench::makeScratchDirectory();
    qxp::setLogToStderr(false);
    DBHANDLE names;
    NSFDbDelete(qxp::kDirectoryPath);
    qxp::createDatabase(qxp::kDirectoryPath, "Directory", &names);
    for (int i = 0; i < kPeople; ++i) {
      NOTEHANDLE person;
      NSFNoteCreate(names, &person);
      std::string n = std::to_string(i);
      std::string full = "CN=Person " + n + "/OU=Unit" + std::to_string(i % 10) + "/O=Acme";
      std::string mail = "person" + n + "@acme.example";
      NSFItemSetText(person, "Form", "Person", MAXWORD);
      NSFItemSetText(person, "FullName", full.c_str(), MAXWORD);
      NSFItemSetText(person, "InternetAddress", mail.c_str(), MAXWORD);
      NSFNoteUpdate(person, 0);
      NSFNoteClose(person);
    }
    NSFDbClose(names);
    NSFDbDelete("mail.nsf");
    qxp::createDatabase("mail.nsf", "Mail", &db);
    NSFNoteCreate(db, &note);
    for (int r = 0; r < kRecipients; ++r) {
      // The step of 97 spreads the recipients over the directory. The largest index is 99 * 97 =
      // 9603, below kPeople, so the modulo never wraps and no person occurs twice.
      int i = (r * 97) % kPeople;
      std::string n = std::to_string(i);
      std::string entry = r % 3 == 0   ? "Person " + n + "/Unit" + std::to_string(i % 10) + "/Acme"
                          : r % 3 == 1 ? "CN=Person " + n + "/OU=Unit" + std::to_string(i % 10) + "/O=Acme"
                                       : "person" + n + "@acme.example";
      names_.push_back(entry);
      NSFItemAppendTextList(note, "SendTo", entry.c_str(), (WORD)entry.size(), TRUE);
    }
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
  }
  // Both handles stay open after construction, because every timed lookup reads SendTo from the
  // note.
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::vector<std::string> names_;
  std::unique_ptr<LSXLsiSession> session;
};

// The function-local static is built on the first call; later callers get the same databases and
// session.
Directory& directory() {
  static Directory d;
  return d;
}

void BM_LookupRecipients(benchmark::State& state) {
  Directory& d = directory();
  std::vector<char> buffer(4096);
  size_t length = 0;
  for (auto _ : state) {
    int written = 0;
    // The size passed is 4095, one less than the buffer holds.
    length = LookupItemForMultipleUsersInField(d.session.get(), nullptr, "$Users", d.note, "SendTo",
                                               "InternetAddress", buffer.data(), (WORD)buffer.size() - 1, 2, 1, 0,
                                               0, 0, "To", nullptr, &written);
    benchmark::DoNotOptimize(length);
  }
  state.counters["recipients"] = kRecipients;
  // The length left by the last iteration.
  state.counters["header_bytes"] = (double)length;
}

/* The floor: the same names through the directory alone. */
void BM_DirectoryLookupsFloor(benchmark::State& state) {
  Directory& d = directory();
  // Two item names packed back to back, each ending in its own NUL. The order matters: index 1 in
  // the NAMEGetTextItem2 call below is InternetAddress.
  const std::string items = std::string("Form") + '\0' + "InternetAddress" + '\0';
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& name : d.names_) {
      std::string packed = name + '\0';
      DHANDLE result;
      // A failed lookup is skipped before anything is locked or freed, and does not count as
      // found.
      if (NAMELookup2(nullptr, 0, 1, "$Users\0", 1, packed.c_str(), 2, items.c_str(), &result) != NOERROR) continue;
      const void* lookup = OSLockObject(result);
      WORD matches = 0;
      const void* entry = NAMELocateNextName2(lookup, nullptr, &matches);
      // Without an entry, or with no matches for it, there is no address to read.
      const void* match = entry && matches ? NAMELocateNextMatch2(lookup, entry, nullptr) : nullptr;
      char address[257];
      if (match && NAMEGetTextItem2(match, 1, 0, address, sizeof address) == NOERROR) ++found;
      // entry and match point into the locked block, so the address is copied out before the
      // unlock.
      OSUnlockObject(result);
      OSMemFree(result);
    }
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_DirectoryLookupsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupRecipients)->Unit(benchmark::kMillisecond);

}  // namespace
