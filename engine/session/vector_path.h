/*
 * Which vector code the engine's byte scans take: the best the processor
 * has (AVX2, else SSE2, else the plain loops), unless the environment
 * variable QX_VECTOR_PATH asks for a lower one ("scalar", "sse2" or "avx2";
 * a path the processor lacks gives the best it has). A diagnostic: every
 * path gives the same bytes, and tests and CI run them all. Read once per
 * process; each scan keeps the answer in a static of its own, so a run
 * costs no call.
 */
#pragma once

enum VectorPath : int { kVectorScalar = 0, kVectorSse2 = 1, kVectorAvx2 = 2 };

/* The path of this process. */
VectorPath ProcessVectorPath();
/* Whether QX_VECTOR_PATH lowered it below the processor's best: code for
 * extensions between SSE2 and AVX2 (SSSE3) is then left out too. */
bool VectorPathLowered();

/* The path a QX_VECTOR_PATH value (NULL when unset) gives on a processor
 * whose best is best: the lower of the two; an unknown value gives best. */
VectorPath ChooseVectorPath(const char* asked, VectorPath best);
