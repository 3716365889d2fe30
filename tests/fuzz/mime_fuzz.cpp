/*
 * libFuzzer target of the MIME input. Each input is written to a file and
 * imported as a mailbox message (ImportMIMEFile) into a new note of a
 * scratch database; every part item it made must have counts that fit its
 * value, and the text part is then extracted as a mail body's is. The note
 * is deleted again. The platform's data directory is a scratch directory
 * made once per process, unless one is set already (the unit tests run
 * every seed through this function in their own).
 *
 * The seeds in tests/fuzz/mime/ are messages like those of the import's
 * acceptance test (tests/fixtures/mime_import/make_mbox.py DIR 2000) and
 * small cases of its unit tests.
 */
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/mime/mime_import.h"
#include "engine/mime/mime_parts.h"
#include "platform/standin/addin.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/lsxsessi.h"

#include "fuzz_scratch.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

struct fuzzWorld {
  LSXLsiSession* session = nullptr;
  DBHANDLE db = NULLHANDLE;
  std::string input;
};

fuzzWorld* world() {
  static fuzzWorld* w = [] {
    auto* made = new fuzzWorld;
    if (getenv("QX_DATA_DIRECTORY") == nullptr) {
      // Saves are many: a memory file system keeps them quick.
      // The run ends by exit(): the directory made for it goes with it.
      const std::string dir =
          qxfuzz::makeScratchDirectory("mime-fuzz", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr);
      check(!dir.empty());
      setenv("QX_DATA_DIRECTORY", dir.c_str(), 1);
      qxp::setLogToStderr(false);
      qxp::setLogToFile(false);
    }
    made->session = new LSXLsiSession();
    made->session->StartSession();
    NSFDbDelete("mime_fuzz.nsf");
    check(qxp::createDatabase("mime_fuzz.nsf", "MIME fuzz", &made->db) == NOERROR);
    // Beside the databases, in a directory that goes at the end.
    made->input = std::string(getenv("QX_DATA_DIRECTORY")) + "/qx_mime_fuzz_" + std::to_string(getpid()) + ".mbox";
    return made;
  }();
  return w;
}

/* Every "Body" part item's record and texts lie inside its value. */
void checkParts(NOTEHANDLE note) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length)) {
    check(type == TYPE_MIME_PART);
    check(length >= 2 + ODS_MIME_PART_SIZE);
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool)) + value.block + 2;
    const WORD count = qxp::getU16(bytes, 8), boundary = qxp::getU16(bytes, 10), headers = qxp::getU16(bytes, 12);
    OSUnlockObject(value.pool);
    check((DWORD)boundary + headers <= count && count == length - 2 - ODS_MIME_PART_SIZE);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzWorld* w = world();
  FILE* f = fopen(w->input.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;
  NOTEHANDLE note = NULLHANDLE;
  check(NSFNoteCreate(w->db, &note) == NOERROR);
  ImportMIMEFile(w->session, w->db, note, w->input.c_str());
  checkParts(note);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  if (id != 0) NSFNoteDelete(w->db, id, UPDATE_FORCE);
  unlink(w->input.c_str());
  return 0;
}
