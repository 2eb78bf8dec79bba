// The Newton's information record (its 18 words) as people read it: the machine by name, the
// ROM and OS versions, memory and screen sizes, the serial number.
#pragma once

#include <string>

#include "varnel.h"

namespace dock {

// From the words as `info` reads them ({"MachineType": 268447744, ...}): a JSON object of readable
// values ("machine": "MessagePad 2000/2100", "rom_version": "2.2", "ram": "3.9 MB", ...), each
// present only when its words are.
Json ReadableInfo(const Json& words);

// The same as lines "Machine:          MessagePad 2000/2100 (0x10003000)".
std::string ReadableInfoText(const Json& readable);

}  // namespace dock
