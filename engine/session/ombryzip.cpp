/*
 * Zip archives in memory (ombryzip.h): the storage and its entries, writing
 * entries, listing and extracting them, resolving a relative reference, and
 * the session's release hook of its package storage. Loading, saving and
 * the adders of other sources are in ombryzip_sources.cpp.
 */
#include "engine/session/ombryzip.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/session/charsets.h"
#include "engine/session/ioapi.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/timedate.h"

namespace {

unsigned char lowerByte(char c) { return (unsigned char)tolower((unsigned char)c); }

/* Entry names hashed and compared without regard to ASCII case, whether
 * an entry's or a name looked up. */
struct caseFoldHash {
  using is_transparent = void;
  size_t operator()(const char* name) const {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (const char* p = name; *p != '\0'; ++p) h = (h ^ lowerByte(*p)) * 0x100000001B3ull;
    return (size_t)h;
  }
  size_t operator()(const zip_item_storage* item) const { return (*this)(item->name); }
};
struct caseFoldEqual {
  using is_transparent = void;
  static const char* nameOf(const char* name) { return name; }
  static const char* nameOf(const zip_item_storage* item) { return item->name; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const char* x = nameOf(a);
    const char* y = nameOf(b);
    while (*x != '\0' && lowerByte(*x) == lowerByte(*y)) ++x, ++y;
    return lowerByte(*x) == lowerByte(*y);
  }
};

}  // namespace

/* Entries by name (without regard to ASCII case). The entries themselves
 * are the keys: an archive of thousands of entries holds no second copy of
 * their names. */
typedef std::unordered_set<zip_item_storage*, caseFoldHash, caseFoldEqual> zipNameIndex;

struct zipEntryDeflater;

namespace {

/* Frees the archive's deflate stream (see OmbryAddToZipFile). */
void ReleaseEntryDeflater(zipstorage* zip);

const char kTag[] = "ombryzip";
/* Attributes of an entry whose name ends in a separator (a directory). */
const uLong kDirectoryAttributes = 16;
/* The most one deflated byte can give back. */
const uint64_t kDeflateRatioMax = 1032;
/* Room of a path built for an extracted file. */
const size_t kPathRoom = 4096;
/* Piece size of an archive copy. */
const unsigned kCopyPiece = 8192;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

unzFile readerOf(zipstorage* zip) { return static_cast<unzFile>(zip->unzip_handle); }
zipFile writerOf(zipstorage* zip) { return static_cast<zipFile>(zip->zip_handle); }

/* The current entry's information with its name cut to the room (minizip
 * leaves a name that fills its buffer unterminated). */
int currentEntryInfo(unzFile reader, unz_file_info* info, char (&name)[QX_ZIP_NAME_ROOM]) {
  const int r = unzGetCurrentFileInfo(reader, info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
  name[sizeof name - 1] = '\0';
  if (r == UNZ_OK && info->size_filename < sizeof name - 1) name[info->size_filename] = '\0';
  return r;
}

/* A declared size that the entry's stored bytes cannot give (a damaged or
 * hostile archive): refused before any memory is taken for it. */
bool sizeBelievable(const unz_file_info& info) {
  if (info.compression_method == 0) return info.uncompressed_size == info.compressed_size;
  if (info.compression_method == Z_DEFLATED)
    return info.uncompressed_size <= (uint64_t)info.compressed_size * kDeflateRatioMax + 64;
  return true;
}

/* Extracts the reader's current entry into the entry's data: 0, 2 when data
 * is held and may not be replaced, 1 when no room can be had, -104 when the
 * entry cannot be opened, else the read's or the close's status. */
int do_extract_currentfile(zipstorage* zip, zip_item_storage* item, int overwrite) {
  unzFile reader = readerOf(zip);
  unz_file_info info{};
  char name[QX_ZIP_NAME_ROOM];
  int r = currentEntryInfo(reader, &info, name);
  if (r != UNZ_OK) return r;

  if (item->data != nullptr || (item->flags & ZIPITEM_HELD) != 0) {
    if (!overwrite) return 2;
    item->DeleteData();
    item->flags &= (WORD)~ZIPITEM_HELD;
  }
  if (info.uncompressed_size != 0) {
    if (!sizeBelievable(info)) {
      AddInLogMessageText("%s: Zip entry %s declares %lu bytes that its %lu stored bytes cannot hold", NOERROR,
                          ProductLabel(zip->session), item->name, (unsigned long)info.uncompressed_size,
                          (unsigned long)info.compressed_size);
      return 1;
    }
    if (item->ExtendZipItem((DWORD)info.uncompressed_size, __LINE__, kTag) == nullptr) return 1;
    item->length = (DWORD)info.uncompressed_size;
  }
  if (unzOpenCurrentFilePassword(reader, nullptr) != UNZ_OK) return -104;
  r = item->AddBDataFromZip(reader);
  if (r == 0 || (r > 0 && (DWORD)r == item->length)) {
    item->flags |= ZIPITEM_HELD;
    r = unzCloseCurrentFile(reader);  // a CRC mismatch shows here
  } else {
    unzCloseCurrentFile(reader);
  }
  return r;
}

/* A name that stays below the folder it is extracted into: not empty, not
 * absolute, no ".." component. */
bool staysBelow(const char* name) {
  if (name == nullptr || name[0] == '\0' || isSeparator(name[0])) return false;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || isSeparator(*p)) {
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      if (*p == '\0') return true;
      part = p + 1;
    }
  }
}

}  // namespace

/* ---- storage and entries ---- */

zipstorage::zipstorage(LSXLsiSession* s)
    : session(s),
      buffer(nullptr),
      cursor(nullptr),
      zip_handle(nullptr),
      unzip_handle(nullptr),
      used(0),
      capacity(0),
      error(0),
      file(nullptr),
      on_file(0),
      reserved(0),
      created{},
      modified{},
      zip_file_path(nullptr),
      items(nullptr),
      name_index(nullptr),
      index_head(nullptr),
      index_tail(nullptr),
      store_entries(0),
      deflater(nullptr),
      write_window(nullptr),
      output_target(nullptr) {
  OSCurrentTIMEDATE(&created);
  modified = created;
}

zipstorage::~zipstorage() {
  if (buffer != nullptr) OmbryDeallocatePtr(session, buffer);
  if (zip_file_path != nullptr) OmbryDeallocatePtr(session, zip_file_path);
  buffer = cursor = zip_file_path = nullptr;
  while (items != nullptr) {
    zip_item_storage* next = items->next;
    delete items;
    items = next;
  }
  delete static_cast<zipNameIndex*>(name_index);
  ReleaseEntryDeflater(this);
  ReleaseWriteWindow(this);
  ReleaseOutputTarget(this);
}

const char* zipstorage::SetZipFilepath(const char* path) {
  if (path == nullptr || path[0] == '\0') return zip_file_path;
  char* copy = OmbryAllocatePtrAndCopy(session, __LINE__, kTag, path, 0);
  if (copy == nullptr) return zip_file_path;
  if (zip_file_path != nullptr) OmbryDeallocatePtr(session, zip_file_path);
  zip_file_path = copy;
  return copy;
}

zip_item_storage::zip_item_storage(LSXLsiSession* s, const char* entryName)
    : session(s),
      name(nullptr),
      reserved(0),
      length(0),
      capacity(0),
      order(0),
      flags(0),
      cursor(nullptr),
      data(nullptr),
      reserved2(0),
      next(nullptr),
      previous(nullptr) {
  const char* text = entryName != nullptr ? entryName : "";
  // Off the session's pool: an archive of thousands of entries keeps every
  // name to its end, and a pool block costs several times the name.
  const size_t length = strlen(text);
  name = length != 0 ? new (std::nothrow) char[length + 1] : nullptr;
  if (name != nullptr) memcpy(name, text, length + 1);
  if (name == nullptr) name = const_cast<char*>("");  // keeps every reader of the name safe
}

zip_item_storage::~zip_item_storage() {
  if (name != nullptr && name[0] != '\0') delete[] name;
  name = nullptr;
  if (data != nullptr) DeleteData();
}

void zip_item_storage::DeleteData() {
  if (data != nullptr) OmbryDeallocatePtr(session, data);
  data = cursor = nullptr;
  length = capacity = 0;
}

char* zip_item_storage::AddBData(const char* bytes, DWORD n, int line, const char* tag) {
  if (data != nullptr) return data;
  if (bytes == nullptr || n == UINT32_MAX) return nullptr;
  char* copy = static_cast<char*>(OmbryAllocatePtr(session, line, tag, n + 1, FALSE));
  if (copy == nullptr) return nullptr;
  memcpy(copy, bytes, n);
  copy[n] = '\0';
  data = cursor = copy;
  length = n;
  return data;
}

char* zip_item_storage::ExtendZipItem(DWORD n, int line, const char* tag) {
  // One zero byte more than the capacity, so that extracted text always
  // ends in a NUL.
  const uint64_t size = (uint64_t)capacity + n + 1;
  if (size > UINT32_MAX) return nullptr;
  char* grown = static_cast<char*>(OmbryAllocatePtr(session, line, tag, (DWORD)size, TRUE));
  if (grown == nullptr) return nullptr;
  if (capacity > 0 && data != nullptr) {
    memcpy(grown, data, capacity);
    OmbryDeallocatePtr(session, data);
  }
  data = grown;
  cursor = grown + strnlen(grown, capacity);
  capacity += n;
  return data;
}

int zip_item_storage::AddBDataFromZip(void* unzipHandle) {
  const int r = unzReadCurrentFile(static_cast<unzFile>(unzipHandle), data, length);
  cursor = data;
  return r;
}

/* ---- writing ---- */

int OmbryStartZip(zipstorage* zip, int mode, const char* path) {
  if (zip == nullptr) return -1;
  if (zip->buffer != nullptr) OmbryDeallocatePtr(zip->session, zip->buffer);
  zip->buffer = zip->cursor = nullptr;
  zip->used = zip->capacity = 0;
  if (path == nullptr) {
    zip->buffer = static_cast<char*>(OmbryAllocatePtr(zip->session, __LINE__, kTag, QX_ZIP_FIRST_CAPACITY, TRUE));
    if (zip->buffer == nullptr) return -1;
    zip->cursor = zip->buffer;
    zip->capacity = QX_ZIP_FIRST_CAPACITY;
  }
  zip->error = 0;
  zlib_filefunc_def functions{};
  qxzip::fill_fopen_filefunc(&functions);
  functions.opaque = zip;
  zipFile writer = zipOpen2(path, mode == 2 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &functions);
  zip->zip_handle = writer;
  return writer != nullptr ? 0 : -1;
}

/* An entry written whole is deflated here, on one stream reset for each,
 * and handed to minizip as raw data: minizip would make and free a deflate
 * state of a quarter megabyte for every entry, and an archive of thousands
 * of small pages spent much of its time allocating, clearing and giving
 * those back to the system. Same parameters and one call, so the same
 * bytes; the central header's text flag is the one minizip would set from
 * the stream. */
struct zipEntryDeflater {
  z_stream stream{};
  std::vector<Bytef> out;
};

namespace {

void ReleaseEntryDeflater(zipstorage* zip) {
  auto* d = static_cast<zipEntryDeflater*>(zip->deflater);
  zip->deflater = nullptr;
  if (d == nullptr) return;
  deflateEnd(&d->stream);
  delete d;
}

/* The archive's stream, reset for a new entry; NULL when none can be had. */
zipEntryDeflater* entryDeflater(zipstorage* zip) {
  auto* d = static_cast<zipEntryDeflater*>(zip->deflater);
  if (d != nullptr) return deflateReset(&d->stream) == Z_OK ? d : nullptr;
  d = new (std::nothrow) zipEntryDeflater;
  if (d == nullptr) return nullptr;
  if (deflateInit2(&d->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete d;
    return nullptr;
  }
  zip->deflater = d;
  return d;
}

/* Deflates the whole entry into d->out: its length, or -1 when it cannot
 * be done here (minizip then deflates it). */
long deflateWhole(zipEntryDeflater* d, const char* data, DWORD length) {
  z_stream& z = d->stream;
  const uLong bound = deflateBound(&z, length);
  if (bound > UINT32_MAX) return -1;
  if (d->out.size() < bound) {
    try {
      d->out.resize(bound);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = length;
  z.next_out = d->out.data();
  z.avail_out = (uInt)bound;
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return -1;
  return (long)(bound - z.avail_out);
}

/* General purpose bit 11: the entry's name is UTF-8. */
const uLong kUtf8Names = 0x800;

/* The entry name as the archive holds it: the platform's text translated
 * into UTF-8 (what other tools read when bit 11 is set). *flag receives the
 * bit for a name beyond ASCII, 0 for a plain one. */
std::string archiveName(const char* name, uLong* flag) {
  *flag = 0;
  const size_t length = strlen(name);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = (unsigned char)name[i] >= 0x20 && (unsigned char)name[i] < 0x80;
  if (ascii || length > 0x3FFF) return std::string(name, length);
  std::vector<char> utf8(length * 3 + 1);
  const WORD n = ConvertFromLMBCS(nullptr, name, (WORD)length, utf8.data(), (WORD)utf8.size(), NLS_CS_UTF8);
  if (n == 0) return std::string(name, length);
  *flag = kUtf8Names;
  return std::string(utf8.data(), n);
}

/* The platform's text of an entry name as the archive holds it: a name
 * stored in UTF-8 (bit 11 in flag) is translated, when it comes back to the
 * same bytes as the writer stores it (so that it is found again); any other
 * keeps its bytes. *translated tells which. */
std::string platformName(const char* stored, uLong flag, bool* translated) {
  *translated = false;
  const size_t length = strlen(stored);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = (unsigned char)stored[i] < 0x80;
  if (!(flag & kUtf8Names) || ascii || length > 0x3FFF) return std::string(stored, length);
  std::vector<char> lmbcs(length * 3 + 1);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, stored, (WORD)length, lmbcs.data(), (WORD)lmbcs.size());
  std::string name(lmbcs.data(), n);
  uLong back = 0;
  if (n == 0 || memchr(name.data(), '\0', name.size()) != nullptr || archiveName(name.c_str(), &back) != stored)
    return std::string(stored, length);
  *translated = true;
  return name;
}

/* The entry's name as the archive stores it. */
std::string storedName(const zip_item_storage* item) {
  if ((item->flags & ZIPITEM_LISTED) && !(item->flags & ZIPITEM_UTF8_NAME)) return item->name;
  uLong flag = 0;
  return archiveName(item->name, &flag);
}

}  // namespace

int OmbryAddToZipFile(zipstorage* zip, const char* name, const char* data, DWORD length, int openNew,
                      int closeEntry, int storeOnly) {
  if (zip == nullptr || name == nullptr || data == nullptr) return -104;
  zipFile writer = writerOf(zip);
  if (openNew) {
    zip_fileinfo info{};
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = (uInt)local.tm_sec;
    info.tmz_date.tm_min = (uInt)local.tm_min;
    info.tmz_date.tm_hour = (uInt)local.tm_hour;
    info.tmz_date.tm_mday = (uInt)local.tm_mday;
    info.tmz_date.tm_mon = (uInt)local.tm_mon;
    info.tmz_date.tm_year = (uInt)local.tm_year;
    info.dosDate = 0;
    const size_t nameLength = strlen(name);
    if (nameLength > 0 && isSeparator(name[nameLength - 1])) info.internal_fa = info.external_fa = kDirectoryAttributes;
    uLong flag = 0;
    const std::string stored = archiveName(name, &flag);
    const bool deflated = !storeOnly && !zip->store_entries;
    zipEntryDeflater* d = deflated && closeEntry && writer != nullptr ? entryDeflater(zip) : nullptr;
    const long packed = d != nullptr ? deflateWhole(d, data, length) : -1;
    if (packed >= 0) {
      if (d->stream.data_type == Z_TEXT) info.internal_fa = Z_TEXT;
      int r = zipOpenNewFileInZip4(writer, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   0, flag);
      if (r != ZIP_OK) return r;
      OmbryAddToZipItems(zip, name, nullptr, 0);
      if (packed != 0) r = zipWriteInFileInZip(writer, d->out.data(), (unsigned)packed);
      if (r < 0) return r;
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data), length);
      return zipCloseFileInZipRaw(writer, length, crc);
    }
    const int r = zipOpenNewFileInZip4(writer, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       deflated ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, 0, flag);
    if (r != ZIP_OK) return r;
    OmbryAddToZipItems(zip, name, nullptr, 0);
  }
  if (length != 0) {
    const int r = zipWriteInFileInZip(writer, data, length);
    if (r < 0) return r;
  }
  if (closeEntry) {
    const int r = zipCloseFileInZip(writer);
    if (r != ZIP_OK) return r;
  }
  return 0;
}

int OmbryAddToZipItems(zipstorage* zip, const char* name, const char* data, DWORD length) {
  if (zip == nullptr) return -1;
  const char* wanted = name != nullptr ? name : "";
  // An archive of many entries is looked up by name, not walked: the index
  // is made again whenever the list is not the one it was made for.
  auto* index = static_cast<zipNameIndex*>(zip->name_index);
  if (index == nullptr || zip->index_head != zip->items || zip->index_tail == nullptr ||
      zip->index_tail->next != nullptr) {
    if (index == nullptr) index = new zipNameIndex();
    zip->name_index = index;
    index->clear();
    zip->index_tail = nullptr;
    for (zip_item_storage* at = zip->items; at != nullptr; at = at->next) {
      index->insert(at);
      zip->index_tail = at;
    }
    zip->index_head = zip->items;
  }
  zip_item_storage* item = nullptr;
  const auto found = index->find(wanted);
  if (found != index->end()) {
    item = *found;
  } else {
    item = new zip_item_storage(zip->session, wanted);
    zip_item_storage* last = zip->index_tail;
    if (last == nullptr) {
      item->order = 1;
      zip->items = item;
      zip->index_head = item;
    } else {
      item->order = (WORD)(last->order + 1);
      item->previous = last;
      last->next = item;
    }
    zip->index_tail = item;
    index->insert(item);
  }
  if (length != 0 && data != nullptr) {
    item->AddBData(data, length, __LINE__, kTag);
    item->flags = (WORD)((item->flags & ~(ZIPITEM_LISTED | ZIPITEM_WRITTEN)) | ZIPITEM_HELD);
  } else {
    item->flags = (WORD)((item->flags & ~(ZIPITEM_LISTED | ZIPITEM_HELD)) | ZIPITEM_WRITTEN);
  }
  return 0;
}

int OmbryStopZip(zipstorage* zip) {
  if (zip == nullptr || zip->zip_handle == nullptr) return ZIP_PARAMERROR;
  const int r = zipClose(writerOf(zip), nullptr);
  zip->zip_handle = nullptr;
  ReleaseEntryDeflater(zip);
  return r;
}

/* ---- reading ---- */

int OmbryStartUnzip(zipstorage* zip) {
  if (zip == nullptr) return -1;
  zip->error = 0;
  zlib_filefunc_def functions{};
  qxzip::fill_fopen_filefunc(&functions);
  functions.opaque = zip;
  unzFile reader = unzOpen2(nullptr, &functions);
  if (reader == nullptr) return -1;
  zip->unzip_handle = reader;
  return 0;
}

zip_item_storage* OmbryCreateZipItemStorage(zipstorage* zip, void*) {
  if (zip == nullptr || zip->unzip_handle == nullptr) return nullptr;
  unzFile reader = readerOf(zip);
  zip_item_storage* head = nullptr;
  zip_item_storage* last = nullptr;
  for (int r = unzGoToFirstFile(reader); r == UNZ_OK; r = unzGoToNextFile(reader)) {
    unz_file_info info{};
    char name[QX_ZIP_NAME_ROOM];
    if (currentEntryInfo(reader, &info, name) != UNZ_OK) break;
    if (name[0] == '\0') continue;
    bool translated = false;
    zip_item_storage* item = new zip_item_storage(zip->session, platformName(name, info.flag, &translated).c_str());
    item->flags = translated ? ZIPITEM_LISTED | ZIPITEM_UTF8_NAME : ZIPITEM_LISTED;
    item->previous = last;
    if (last != nullptr)
      last->next = item;
    else
      head = item;
    last = item;
  }
  return head;
}

int OmbryUnzipFile(zipstorage* zip, zip_item_storage* item, void*, int overwrite) {
  if (zip == nullptr || item == nullptr || zip->unzip_handle == nullptr) return 2;
  // The name as stored; an entry named by a caller in the stored bytes
  // themselves is found too.
  const std::string stored = storedName(item);
  if (unzLocateFile(readerOf(zip), stored.c_str(), 0) != UNZ_OK &&
      (stored == item->name || unzLocateFile(readerOf(zip), item->name, 0) != UNZ_OK))
    return 2;
  return do_extract_currentfile(zip, item, overwrite) == 0 ? 0 : 1;
}

int OmbryUnzipAllFiles(zipstorage* zip, void*, int overwrite, void*, const char* prefix) {
  if (zip == nullptr) return 2;
  const char* folder = prefix != nullptr ? prefix : "";
  const size_t folderLength = strlen(folder);
  int result = 0;
  for (zip_item_storage* item = zip->items; item != nullptr; item = item->next) {
    if (OmbryUnzipFile(zip, item, nullptr, overwrite) == 2) return 2;
    // The file is named as the archive stores the entry: in UTF-8, the file
    // system's names, where the name was stored so. The log takes the
    // platform's text.
    const std::string stored = storedName(item);
    const char* name = stored.c_str();
    if (!staysBelow(name)) {
      AddInLogMessageText("%s: Zip entry %s not extracted: its name leaves the folder %s", NOERROR,
                          ProductLabel(zip->session), item->name, folder);
      result = 1;
      continue;
    }
    const size_t nameLength = strlen(name);
    if (folderLength + nameLength + 1 > kPathRoom) {
      AddInLogMessageText("%s: Zip entry %s not extracted: the path in %s is too long", NOERROR,
                          ProductLabel(zip->session), item->name, folder);
      result = 1;
      continue;
    }
    std::string path(folder);
    path.append(name);
    // The entry's own folders become directories under the prefix.
    for (size_t i = folderLength; i < path.size(); ++i) {
      if (!isSeparator(path[i])) continue;
      path[i] = '/';
      if (i > folderLength) mymkdir(path.substr(0, i).c_str());
    }
    const bool held = item->data != nullptr && item->length > 0;
    if (!held && isSeparator(name[nameLength - 1])) continue;
    FILE* out = CreateOutputStream(folder, path.c_str(), 0666);
    if (out == nullptr) {
      AddInLogMessageText("%s: Unable to create %s for zip entry %s", NOERROR, ProductLabel(zip->session),
                          path.c_str(), item->name);
      return 1;
    }
    const bool written = !held || fwrite(item->data, 1, item->length, out) == item->length;
    if (fclose(out) != 0 || !written) {
      AddInLogMessageText("%s: Unable to write %s for zip entry %s", NOERROR, ProductLabel(zip->session),
                          path.c_str(), item->name);
      return 1;
    }
  }
  return result;
}

int OmbryStopUnzip(zipstorage* zip) {
  if (zip == nullptr || zip->unzip_handle == nullptr) return UNZ_PARAMERROR;
  const int r = unzClose(readerOf(zip));
  zip->unzip_handle = nullptr;
  return r;
}

zip_item_storage* OmbryFindMatchingZipItem(zipstorage* zip, const char* reference, void*) {
  if (zip == nullptr || reference == nullptr) return nullptr;
  char style = '\0';
  for (zip_item_storage* item = zip->items; item != nullptr && style == '\0'; item = item->next)
    if (strchr(item->name, '/') != nullptr) style = '/';
  for (zip_item_storage* item = zip->items; item != nullptr && style == '\0'; item = item->next)
    if (strchr(item->name, '\\') != nullptr) style = '\\';

  // The caller's text may be a constant: the separators are changed in a copy.
  std::string wanted(reference);
  if (style != '\0')
    for (char& c : wanted)
      if (isSeparator(c)) c = style;
  size_t at = 0;
  if (wanted.size() >= 2 && wanted[0] == '.' && isSeparator(wanted[1])) at = 2;
  while (wanted.size() - at >= 3 && wanted[at] == '.' && wanted[at + 1] == '.' && isSeparator(wanted[at + 2]))
    at += 3;
  const char* rest = wanted.c_str() + at;
  for (zip_item_storage* item = zip->items; item != nullptr; item = item->next)
    if (strcasecmp(item->name, rest) == 0) return item;
  // A page of the archive names its files as they are stored (UTF-8).
  for (zip_item_storage* item = zip->items; item != nullptr; item = item->next)
    if ((item->flags & ZIPITEM_UTF8_NAME) && strcasecmp(storedName(item).c_str(), rest) == 0) return item;
  return nullptr;
}

int OmbryUnzipandRezip(zipstorage* source, zipstorage* target, int contentSwitch) {
  if (source == nullptr || target == nullptr || source->unzip_handle == nullptr || target->zip_handle == nullptr)
    return ZIP_PARAMERROR;
  char* piece = static_cast<char*>(OmbryAllocatePtr(source->session, __LINE__, kTag, kCopyPiece, FALSE));
  if (piece == nullptr) return -104;
  unzFile reader = readerOf(source);
  bool copying = contentSwitch != 0;
  for (int r = unzGoToFirstFile(reader); r == UNZ_OK; r = unzGoToNextFile(reader)) {
    unz_file_info info{};
    char name[QX_ZIP_NAME_ROOM];
    if (currentEntryInfo(reader, &info, name) != UNZ_OK) break;
    if (name[0] == '\0') continue;
    if (strcasecmp(name, "content.xml") == 0) {
      copying = contentSwitch == 0;
      continue;
    }
    if (!copying || unzOpenCurrentFilePassword(reader, nullptr) != UNZ_OK) continue;
    // The writer takes the platform's text: a name stored in UTF-8 is
    // translated back, so that it is stored as it was.
    bool translated = false;
    const std::string copied = platformName(name, info.flag, &translated);
    int first = 1;
    for (;;) {
      const int n = unzReadCurrentFile(reader, piece, kCopyPiece);
      if (n <= 0) break;
      OmbryAddToZipFile(target, copied.c_str(), piece, (DWORD)n, first, 0, 0);
      first = 0;
    }
    OmbryAddToZipFile(target, copied.c_str(), piece, 0, first, 1, 0);
    unzCloseCurrentFile(reader);
  }
  OmbryDeallocatePtr(source->session, piece);
  return 0;
}

/* ---- helpers ---- */

int mymkdir(const char* path) { return path != nullptr ? mkdir(path, 0777) : -1; }

void change_file_date() {}

void ReleaseZipStorage(zipstorage* zip) {
  if (zip == nullptr) return;
  if (zip->unzip_handle != nullptr) OmbryStopUnzip(zip);
  // A writer left open would keep minizip's memory: it is closed too.
  if (zip->zip_handle != nullptr) OmbryStopZip(zip);
  delete zip;
}

void SetPackageZipStorage(LSXLsiSession* session, zipstorage* zip) {
  if (session == nullptr || session->internal == nullptr) return;
  _internal_SESS* s = session->internal;
  if (s->zip != nullptr && s->zip != zip) {
    if (s->zip_release != nullptr)
      s->zip_release(s->zip);
    else
      ReleaseZipStorage(s->zip);
  }
  s->zip = zip;
  s->zip_release = ReleaseZipStorage;
}
