// A Newton package file's header, checked before any byte of it is sent.
#pragma once

#include <string>

#include "varnel.h"

namespace dock {

// The package's name when `file` is a well-formed package; otherwise "" with `why` set.
std::string PackageName(const Bytes& file, std::string* why);

}  // namespace dock
