/*
 * Texts of status words (OSLoadString).
 */
#pragma once

#include "platform/global.h"

/* Copies the text of the status's error part into buf (NUL-terminated, cut to
 * len-1 bytes) and returns its length. An unknown status gets a generic text
 * naming its number. */
WORD OSLoadString(DWORD module, STATUS status, char* buf, WORD len);

/* The text of a status as a static string (never NULL). */
const char* qxStatusText(STATUS status);
