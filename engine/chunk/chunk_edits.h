/*
 * What the chunk's edit methods share with the record engine: the scope
 * bits of a quick replacement (number 3 of its operation).
 */
#pragma once

#include "platform/global.h"

#define QX_SCOPE_TEXT 0x01      /* text runs */
#define QX_SCOPE_NONTEXT 0x02   /* other records that hold text: labels, titles, captions */
#define QX_SCOPE_FORMULA 0x04
#define QX_SCOPE_HIDEWHEN 0x08
#define QX_SCOPE_URL 0x10
#define QX_SCOPE_EVERYTHING 0x1F

/* The bits of a scope text: its words EVERYTHING, TEXT, NONTEXT, FORMULA,
 * HIDEWHEN and URL, found as written (case matters); of "TEXT" only the
 * first occurrence counts, and only when it does not follow an 'N'. A NULL
 * or empty scope means text runs. */
DWORD ReplaceScopeBits(const char* scope);
