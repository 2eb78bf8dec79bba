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
// <large binary, class 'foo, 12 bytes>. A frame or array that holds another non-empty frame or
// array, or that does not fit in 72 characters, goes across lines, each element on its own line
// indented by two spaces per level. A frame or array met more than once is labelled where it
// first appears (#1={...}) and named by its label afterwards (#1#), so shared and cyclic
// structure prints once; containers deeper than kMaxDepth print as "...".
// Lines end with `line_end`; there is none after the last line.
Status PrintToString(const Heap& heap, Ref ref, std::string_view line_end, std::string* text);

// Where printed text goes, in runs of pieces: each piece is one line (with its line end), or a
// part of a line longer than kPrintPiece bytes cut at a character boundary.
class PrintOutput {
 public:
  virtual ~PrintOutput() = default;
  // `pieces` holds whole pieces in order, each followed by a zero byte. The heap may be used
  // meanwhile (even unlocked and changed by others): a print whose heap changed during a Write
  // ends with kChanged.
  virtual void Write(std::string_view pieces) = 0;
};

// The text of `ref` in pieces, handed on as it is made, about kPrintFlush bytes at a time, so
// that a print takes little memory beyond the heap, however long its text.
Status Print(const Heap& heap, Ref ref, std::string_view line_end, PrintOutput* output);
// The pieces collected in a vector.
Status Print(const Heap& heap, Ref ref, std::string_view line_end, std::vector<std::string>* pieces);

constexpr size_t kPrintPiece = 4096;
constexpr size_t kPrintFlush = 64u << 10;

}  // namespace frames

#endif  // FRAMES_PRINT_H
