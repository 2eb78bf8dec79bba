// NewtonScript literals for `call`: parsed into the JSON form of Newton values (varnel.h), and
// printed from it.
//
//   42  -7  3.5  "text \"quoted\" \u00e9"  'symbol  '|odd name|  $a  $\u2022  nil  true
//   [1, 2, 'x]  {name: "Ada", age: 36}
#pragma once

#include <string>

#include "varnel.h"

namespace dock {

// Throws Failure (usage) naming the place of the first fault.
Json ParseLiteral(const std::string& text);

std::string PrintLiteral(const Json& value);

}  // namespace dock
