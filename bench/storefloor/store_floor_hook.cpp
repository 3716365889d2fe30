/*
 * The memo road's store floor: a hook library that renders nothing and
 * leaves each memo as the conversion leaves it, with the same stored bytes,
 * through the same calls. tools/routersim_bench.py runs the router with it
 * beside the floor (no hook) and the conversion (qxplenimar), so that the
 * cost of storing a converted memo is measured apart from the hook's work.
 *
 * notes.ini StoreFloorModel names a database (in the data directory) that
 * holds the memos as one conversion run left them. At its first event the
 * library reads the model note of the same note id: its items and the
 * bytes of its attached part. For every memo it then does what the
 * conversion's store side does: deletes the rich-text Body, writes the part
 * to a file in the temporary directory, attaches it as $FILE and removes
 * the file, and appends the model's items that the memo lacks, the new Body
 * among them. The router then saves the note as it does after the hook.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/em.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "platform/standin/osenv.h"

namespace {

struct ModelItem {
  WORD flags = 0;
  std::string name;
  std::string value;  // type word first
};

struct Model {
  bool loaded = false;
  bool usable = false;
  std::vector<ModelItem> items;  // every item but $FILE, in the model's order
  std::string partName;          // the attachment's stored name
  std::string partBytes;
};

Model gModel;
std::mutex gModelLock;
WORD gRecursion = 0;
HEMREGISTRATION gHandle = 0;
bool gRegistered = false;

STATUS keepItem(WORD, WORD flags, char* name, WORD nameLen, void* value, DWORD valueLen, void* param) {
  auto* m = static_cast<Model*>(param);
  std::string n(name, nameLen);
  std::string v(static_cast<const char*>(value), valueLen);
  if (n == "$FILE") {
    // The stored name follows the type word and the FILEOBJECT.
    if (valueLen >= 2 + ODS_FILEOBJECT_SIZE) {
      const WORD len = qxp::getU16(v.data(), 2 + 6);
      if (valueLen >= 2u + ODS_FILEOBJECT_SIZE + len) m->partName.assign(v.data() + 2 + ODS_FILEOBJECT_SIZE, len);
    }
    return NOERROR;
  }
  m->items.push_back({flags, std::move(n), std::move(v)});
  return NOERROR;
}

STATUS keepBytes(const BYTE* bytes, DWORD length, void* param) {
  static_cast<std::string*>(param)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

/* Reads the model note of the note id once; false when there is none. */
bool loadModel(NOTEID id) {
  std::lock_guard<std::mutex> hold(gModelLock);
  if (gModel.loaded) return gModel.usable;
  gModel.loaded = true;
  char path[MAXPATH] = "";
  if (!OSGetEnvironmentString("StoreFloorModel", path, sizeof path - 1) || path[0] == '\0') return false;
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(path, &db) != NOERROR) return false;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
    NSFItemScan(note, keepItem, &gModel);
    BLOCKID file{}, value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note, "$FILE", 5, &file, &type, &value, &length) == NOERROR)
      NSFNoteExtractWithCallback(note, file, nullptr, 0, keepBytes, &gModel.partBytes);
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  gModel.usable = !gModel.partName.empty() && !gModel.partBytes.empty();
  return gModel.usable;
}

/* The temporary directory, as the engine chooses it when no setting names one. */
std::string temporaryDirectory() {
  const char* env = getenv("TEMP");
  if (env == nullptr || *env == '\0') env = getenv("TMP");
  if (env == nullptr || *env == '\0') env = "/tmp/";
  std::string dir = env;
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool attachPart(NOTEHANDLE note) {
  static const std::string dir = temporaryDirectory();
  char path[MAXPATH];
  snprintf(path, sizeof path, "%sstorefloor%d-%lu.tmp", dir.c_str(), (int)getpid(), (unsigned long)gettid());
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, gModel.partBytes.data(), gModel.partBytes.size()) == (ssize_t)gModel.partBytes.size();
  const bool closed = close(fd) == 0;
  const STATUS st = written && closed ? NSFNoteAttachFile(note, "$FILE", 5, path, gModel.partName.c_str(), 2304)
                                      : ERR_GENERAL;
  unlink(path);
  return st == NOERROR;
}

STATUS storeAsConverted(EMRECORD* r) {
  if (r->EId != EM_NSFNOTEUPDATEMAILBOX || r->NotificationType != EM_BEFORE) return ERR_EM_CONTINUE;
  NOTEHANDLE note = va_arg(r->Ap, DWORD);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  if (!loadModel(id)) return ERR_EM_CONTINUE;
  NSFItemDelete(note, "Body", 4);
  if (!attachPart(note)) return ERR_EM_CONTINUE;
  for (const ModelItem& item : gModel.items) {
    if (item.name != "Body" && NSFItemIsPresent(note, item.name.data(), (WORD)item.name.size())) continue;
    const WORD type = qxp::getU16(item.value.data(), 0);
    NSFItemAppend(note, item.flags, item.name.data(), (WORD)item.name.size(), type, item.value.data() + 2,
                  (DWORD)item.value.size() - 2);
  }
  return ERR_EM_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint() {
  if (gRegistered) return NOERROR;
  STATUS st = EMCreateRecursionID(&gRecursion);
  if (st == NOERROR) st = EMRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, storeAsConverted, gRecursion, &gHandle);
  gRegistered = st == NOERROR;
  return st;
}
