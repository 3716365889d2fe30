/*
 * Zip archives in memory (ombryzip.h). Being built: every operation answers
 * 1103 or its failure value until its body lands.
 */
#include "engine/session/ombryzip.h"

#include "engine/session/pool.h"
#include "platform/addin.h"

namespace {
int notYet(const char* what) {
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED, QX_PRODUCT_LABEL, what);
  return ERR_NOT_SUPPORTED;
}
}  // namespace

zipstorage::zipstorage(LSXLsiSession* s)
    : session(s), buffer(nullptr), cursor(nullptr), zip_handle(nullptr), unzip_handle(nullptr), used(0),
      capacity(0), error(0), file(nullptr), on_file(0), reserved(0), created{}, modified{},
      zip_file_path(nullptr), items(nullptr) {}
zipstorage::~zipstorage() {}
const char* zipstorage::SetZipFilepath(const char*) { return zip_file_path; }
zip_item_storage::zip_item_storage(LSXLsiSession* s, const char*)
    : session(s), name(nullptr), reserved(0), length(0), capacity(0), order(0), flags(0), cursor(nullptr),
      data(nullptr), reserved2(0), next(nullptr), previous(nullptr) {}
zip_item_storage::~zip_item_storage() {}
void zip_item_storage::DeleteData() {}
char* zip_item_storage::AddBData(const char*, DWORD, int, const char*) { return nullptr; }
char* zip_item_storage::ExtendZipItem(DWORD, int, const char*) { return nullptr; }
int zip_item_storage::AddBDataFromZip(void*) { return -104; }
int OmbryStartZip(zipstorage*, int, const char*) { notYet("Zip archives"); return -1; }
int OmbryAddToZipFile(zipstorage*, const char*, const char*, DWORD, int, int, int) { return notYet("Zip archives"); }
int OmbryAddToZipItems(zipstorage*, const char*, const char*, DWORD) { return -1; }
int OmbryStopZip(zipstorage*) { return notYet("Zip archives"); }
int OmbryStartUnzip(zipstorage*) { notYet("Zip archives"); return -1; }
zip_item_storage* OmbryCreateZipItemStorage(zipstorage*, void*) { return nullptr; }
int OmbryUnzipFile(zipstorage*, zip_item_storage*, void*, int) { return 1; }
int OmbryUnzipAllFiles(zipstorage*, void*, int, void*, const char*) { return 1; }
int OmbryStopUnzip(zipstorage*) { return notYet("Zip archives"); }
zip_item_storage* OmbryFindMatchingZipItem(zipstorage*, const char*, void*) { return nullptr; }
int OmbryUnzipandRezip(zipstorage*, zipstorage*, int) { return notYet("Zip archives"); }
STATUS ReadZipFileFromBuffer(zipstorage*, const char*, DWORD) { return notYet("Zip archives"); }
STATUS ReadZipFileFromDisk(zipstorage*, const char*) { return notYet("Zip archives"); }
STATUS ReadZipFileFromAttachment(zipstorage*, NOTEHANDLE, const char*) { return notYet("Zip archives"); }
STATUS SaveZipFileToDisk(zipstorage*, const char*) { return notYet("Zip archives"); }
STATUS SaveZipFileToAttachment(zipstorage*, DBHANDLE, NOTEHANDLE, const char*) { return notYet("Zip archives"); }
int OmbryAddFromB64ToZipFile(LSXLsiSession*, zipstorage*, const char*, const char*, int, int, int) {
  return notYet("Zip archives");
}
int OmbryAddFromGraphicFileToZipFile(LSXLsiSession*, zipstorage*, const char*, const char*) { return -1; }
int OmbryAddFromFileToZipFile(LSXLsiSession*, zipstorage*, const char*, const char*) { return -1; }
STATUS OmbryAddImageResourceToZipFile(LSXLsiSession*, zipstorage*, const char*, const char*, const char*,
                                      const char*) {
  return notYet("Zip archives");
}
STATUS OmbryAddFileResourceToZipFile(LSXLsiSession*, zipstorage*, const char*, const char*, const char*,
                                     const char*) {
  return notYet("Zip archives");
}
LONG OmbryGetFHFileLength(int) { return -1; }
void GetFileT(const time_t*, TIMEDATE* t) { if (t) *t = TIMEDATE{}; }
int mymkdir(const char*) { return -1; }
void change_file_date() {}
void ReleaseZipStorage(zipstorage* zip) { delete zip; }
void SetPackageZipStorage(LSXLsiSession*, zipstorage*) {}
