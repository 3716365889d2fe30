/*
 * The image of an image resource design element, loaded for the base64
 * writers and the digests: the design note of class form with the flag "i"
 * found by name in a database, or else in the database that notes.ini
 * QUILMailTemplate names, and the records of its $ImageData item.
 */
#pragma once

#include "platform/global.h"

class LSXLsiSession;
class OmbryRTItem;
struct bodycontext_info;
struct record_storage;

/* Holds what a load opened and made, and releases it all when it goes. */
class LoadedImageResource {
 public:
  explicit LoadedImageResource(LSXLsiSession* session);
  ~LoadedImageResource();
  LoadedImageResource(const LoadedImageResource&) = delete;
  LoadedImageResource& operator=(const LoadedImageResource&) = delete;

  /* Finds and loads the image: 0 with header set; the status of the design
   * lookup, or of opening the fallback database or the note; 546 when the
   * item cannot be loaded or holds no CDIMAGEHEADER. */
  STATUS Load(DBHANDLE db, const char* name);

  /* The first CDIMAGEHEADER node of the loaded records. */
  record_storage* header = nullptr;

 private:
  LSXLsiSession* session_;
  DBHANDLE fallback_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  OmbryRTItem* item_ = nullptr;
  bodycontext_info* context_ = nullptr;
};
