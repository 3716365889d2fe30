/*
 * Settings, the data directory and network paths of the platform stand-in.
 *
 * The data directory is named by the environment variable QX_DATA_DIRECTORY;
 * without it, $HOME/.qxplenimar/data (or ./qxdata without HOME). Settings
 * come from notes.ini in that directory: lines "Key=Value", keys compared
 * without regard to case, the first line of a key wins, lines without '='
 * and "[section]" lines are ignored. Lines end in LF, CR LF or CR; a file
 * in UTF-16 with its byte order mark is read as its UTF-8 text. The file is read again by every call,
 * so a change is seen by the next read (within a SettingsSnapshot, by the
 * next one's first read). Values are returned as stored.
 */
#pragma once

#include <string>

#include "platform/global.h"

#define QX_DATA_DIRECTORY_VARIABLE "QX_DATA_DIRECTORY"

/* Copies the value of a key into retValue (room bufferLength, NUL-terminated,
 * cut to fit). TRUE when the key is present, even with an empty value; FALSE
 * (and an empty text) when it is absent. */
BOOL OSGetEnvironmentString(const char* name, char* retValue, WORD bufferLength);
/* The value of a key as a number (leading decimal digits, optional sign);
 * 0 when absent or not a number. */
long OSGetEnvironmentLong(const char* name);
/* Copies the data directory (no trailing '/') into retPathName (MAXPATH
 * bytes) and returns its length. When that directory does not exist the
 * text is empty and the result 0, so callers can tell a missing data
 * directory from a configured one. */
WORD OSGetDataDirectory(char* retPathName);

/* Builds "server!!file" (or just file when the server is empty) into
 * retPathName (MAXPATH+1 bytes). The port is ignored. ERR_TOO_BIG when the
 * result would not fit (retPathName is then empty). */
STATUS OSPathNetConstruct(const char* portName, const char* serverName, const char* fileName, char* retPathName);
/* Splits "[port!!]server!!file" or "file". Each output may be NULL; each
 * takes at most MAXPATH+1 bytes. */
STATUS OSPathNetParse(const char* pathName, char* retPortName, char* retServerName, char* retFileName);

