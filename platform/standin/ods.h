/*
 * The stand-in's own declarations beside platform/ods.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <atomic>

#include "platform/ods.h"

namespace qxp {

/* Converts one structure: canonical bytes -> host bytes, or host -> canonical. */
typedef void (*OdsConvertFn)(const void* from, void* to);

/* Adds (or replaces) a type. canonicalSize and hostSize are the sizes of one
 * structure in each form. ERR_BAD_ARGUMENT for a zero size or a missing
 * function. Safe to call from any thread at any time. */
STATUS registerOdsType(WORD type, WORD canonicalSize, WORD hostSize, OdsConvertFn toHost, OdsConvertFn toCanonical);

/* Host size of one structure of the type; 0 when unknown. */
WORD odsHostSize(WORD type);

/* A registered type: its sizes and converters. */
struct OdsTypeInfo {
  WORD canonicalSize;
  WORD hostSize;
  OdsConvertFn toHost;
  OdsConvertFn toCanonical;
};

/* The type's entry, or NULL when unknown. Takes no lock; the entry stays
 * valid for the life of the process (a later registration of the type
 * publishes a new entry), so a converter of many records looks its type up
 * once. */
const OdsTypeInfo* odsTypeInfo(WORD type);

/* A number that changes with every registration, for callers that keep
 * what they looked up (a table per record signature) and must look again
 * after a type was added or replaced. */
unsigned odsGeneration();
/* The word that number is read from, for callers that read it on every
 * record: the same atomic for the whole process. */
const std::atomic<unsigned>& odsGenerationWord();

/* Filled in by ods_cd.cpp: registers the CD record types. Called once, before
 * the first lookup in the registry. */
void registerCdOdsTypes();

}  // namespace qxp
