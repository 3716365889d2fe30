/*
 * Test seam of the chunk's funnel: while a stand-in is set, every operation
 * that reaches OmbryRTChunk::AlterRichText is offered to it first, with its
 * code, numbers, texts and one-shot sub-definition. A stand-in that answers
 * (returns true) puts its status in place of the record walk's, so tests
 * can record the arguments an operation was sent with, or stand for work
 * the record engine has not built yet. NULL restores the record engine.
 * A stand-in may itself call chunk methods; they reach it again.
 */
#pragma once

#include "platform/global.h"

class OmbryRTChunk;

typedef bool (*chunk_operation_stand_in)(OmbryRTChunk* chunk, WORD code, DWORD number1, DWORD number2,
                                         DWORD number3, DWORD number4, char* text1, char* text2,
                                         const char* subDefinition, STATUS* retStatus);
void SetChunkOperationStandInForTests(chunk_operation_stand_in standIn);
