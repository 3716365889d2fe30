/*
 * The process's vector path (vector_path.h).
 */
#include "engine/session/vector_path.h"

#include <strings.h>

#include <cstdlib>

namespace {

VectorPath bestOfProcessor() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return kVectorAvx2;
#endif
#if defined(__SSE2__)
  // Settled when compiling, unlike AVX2, which is asked of the running processor.
  return kVectorSse2;
#else
  return kVectorScalar;
#endif
}

}  // namespace

VectorPath ChooseVectorPath(const char* asked, VectorPath best) {
  if (asked == nullptr) return best;
  VectorPath wanted = best;
  if (strcasecmp(asked, "scalar") == 0) wanted = kVectorScalar;
  else if (strcasecmp(asked, "sse2") == 0) wanted = kVectorSse2;
  else if (strcasecmp(asked, "avx2") == 0) wanted = kVectorAvx2;
  // The enum values rise with capability, so the smaller wins: "avx2" (2) on a processor whose
  // best is kVectorSse2 (1) gives kVectorSse2.
  return wanted < best ? wanted : best;
}

VectorPath ProcessVectorPath() {
  static const VectorPath path = ChooseVectorPath(getenv("QX_VECTOR_PATH"), bestOfProcessor());
  return path;
}

bool VectorPathLowered() {
  // An unset, unknown or too high request leaves both sides equal, which gives false.
  static const bool lowered = ProcessVectorPath() < bestOfProcessor();
  return lowered;
}
