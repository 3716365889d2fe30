/*
 * The record step's work on images and on damaged structure at one record
 * inside a target:
 *  - image maps and bitmap conversion (image_map_actions.cpp): one area of
 *    an image map added to the first graphic of the operation (2447,
 *    SetImageHotspot) and platform bitmaps rewritten as GIF images (2807,
 *    ConvertBitmaps);
 *  - repairs (repair_actions.cpp): the check (2823, VerifyGraphics) and the
 *    repair (2822, FixupGraphics) of images and their orphaned records, and
 *    the repair of table structure (2828, Fixup); each repair adds 1 to the
 *    session's first target position counter;
 *  - sizes, export and encoding (graphic_export_actions.cpp): every
 *    graphic shown at its image's natural size in pixels (2827,
 *    ResetGraphicDimensions), the first image written to a file (2367,
 *    ExportGraphic) and the base64 text of the first image or of the file
 *    behind the first file hotspot (2825, GetEncodedValue).
 *
 * Each takes the record (host form, the data of the walk's current node)
 * with the record step's working values (record_edits.h). A status other
 * than 0 ends the walk.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/records/record_edits.h"
#include "engine/session/record_chain.h"
#include "platform/global.h"

/* 2447 and 2807. */
STATUS ImageMapRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step);

/* 2822, 2823 and 2828. */
STATUS RepairRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step);

/* 2367, 2825 and 2827. 1028 for an export path that does not fit the
 * session's message buffer (nothing written). */
STATUS GraphicExportRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                           record_step_info* step);
