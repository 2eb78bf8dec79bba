// Printing objects as NewtonScript literals.
#ifndef FRAMES_PRINT_H
#define FRAMES_PRINT_H

#include <string>
#include <string_view>
#include <vector>

#include "frames/heap.h"
#include "frames/ref.h"
#include "frames/status.h"

namespace frames {

// The literal of `ref`: {name: "Ada", age: 36}, [1, 2], [faxPhones: "a"], 'sym, '|two words|,
// $a, $\u2022, 3.5, nil, true, @12, <immediate 0x32>, <binary, class 'foo, 12 bytes>,
// <large binary, class 'foo, 12 bytes>; text of a class other than 'string as
// SetClass("555-1234", 'workPhone). A frame or array that holds another non-empty frame or
// array, or that does not fit in 72 characters, goes across lines, each element on its own line
// indented by two spaces per level. A frame or array met more than once is labelled where it
// first appears (#1={...}) and named by its label afterwards (#1#), so shared and cyclic
// structure prints once; containers deeper than kMaxDepth print as "...".
// Lines end with `line_end`; there is none after the last line.
Status PrintToString(const Heap& heap, Ref ref, std::string_view line_end, std::string* text);

// The same text in pieces, in order: one per line (with its line end), and lines longer than
// kPrintPiece bytes cut at character boundaries.
Status Print(const Heap& heap, Ref ref, std::string_view line_end, std::vector<std::string>* pieces);

constexpr size_t kPrintPiece = 4096;

}  // namespace frames

#endif  // FRAMES_PRINT_H
