/*
 * The stand-in's own declarations beside platform/nsf.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/nsf.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/nsfsearch.h"
#include "platform/standin/ods.h"
