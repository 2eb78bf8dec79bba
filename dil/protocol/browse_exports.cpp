// The extern "C" settings of what a Newton may start on the desktop.
#include "browse_settings.h"
#include "dil2.h"
#include "dil2_ext.h"

using namespace dilproto;

extern "C" {

DIL2_API int32_t DIL2_CALL DILX_SetPackageFolder(const char* folder) {
  SetPackageFolder(folder);
  return kDILErrNone;
}

DIL2_API int32_t DIL2_CALL DILX_SetDesktopType(int32_t type) { return SetDesktopType(type); }

DIL2_API int32_t DIL2_CALL DILX_SetBrowseLog(const char* file) {
  SetBrowseLog(file);
  return kDILErrNone;
}

}  // extern "C"
