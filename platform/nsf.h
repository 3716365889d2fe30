/*
 * The storage layer of the platform stand-in in one include: databases,
 * notes, items, objects and attachments, search, ID tables and ODS
 * conversion.
 */
#pragma once

#include "platform/idtable.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/nsfsearch.h"
#include "platform/ods.h"
