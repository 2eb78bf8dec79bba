/* Compiled as C: dil2.h and dil2_ext.h must stay usable from C callers. */
#include "dil2.h"
#include "dil2_ext.h"

/* A C caller's view of the callback and record types. */
typedef char DILCheckRefIs32Bits[sizeof(DILRef) == 4 ? 1 : -1];
typedef char DILCheckInfoIs18Words[sizeof(DILNewtonInfo) == 18 * 4 ? 1 : -1];
