/*
 * Registration of the CD record types with the on-disk structure conversion.
 */
#include "platform/ods.h"

namespace qxp {

void registerCdOdsTypes() {}

}  // namespace qxp
