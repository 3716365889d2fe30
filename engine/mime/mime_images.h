/*
 * One decoded image part of a MIME body, chained: what the MIME backend
 * extracts for the HTML import, which resolves "cid:" references against
 * the chain. Made with new; the chain's owner frees each record with its
 * texts and data.
 */
#pragma once

#include "platform/global.h"

struct mimeimage_info {
  BYTE* data = nullptr;        /* the image bytes (new[], owned) */
  DWORD size = 0;
  WORD kind = 0;               /* 1 GIF, 2 JPEG, 3 PNG */
  int from_file = 0;           /* 1 when the bytes came from an attached file object */
  char* content_id = nullptr;  /* between the angle brackets of the part's Content-ID */
  char* file_name = nullptr;   /* the file object's name in LMBCS */
  char* second_name = nullptr; /* the name as the part writes it, or the bare Content-ID */
  mimeimage_info* next = nullptr;
};
