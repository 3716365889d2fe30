/*
 * Shared libraries (OSLoadLibrary): the platform's way to load an import or
 * export filter module named in notes.ini.
 */
#pragma once

#include "platform/global.h"

/* Loads a shared library by name or path (the dynamic loader's search rules
 * apply) and returns a module handle and, where the library has one, its
 * "MainEntryPoint" (else NULL). flags are accepted and unused. ERR_NOEXIST
 * when the library cannot be loaded. */
STATUS OSLoadLibrary(const char* libraryName, DWORD flags, DHANDLE* rethModule, void** retEntryPoint);
/* Unloads a module; ERR_BAD_HANDLE for an unknown or freed handle. */
STATUS OSFreeLibrary(DHANDLE hModule);
