// The owner at the simulated Newton's Connection screen: Install Package, browsing the desktop's
// folders, picking a package, cancelling; as a plan of steps, and what each step came to.
#ifndef SIM_BROWSE_H
#define SIM_BROWSE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct BrowseStep {
  enum class Kind {
    kInto,    // tap the folder `name` in the listing (`spth` with the longer path)
    kUp,      // go up one level in the path popup (`spth` with the shorter path)
    kDrive,   // choose the drive `name`, or the first one the desktop listed (`sdrv`; Windows form)
    kInfo,    // ask about the file `name` (`gfin`)
    kPick,    // install the package `name`: `gfin`, then `lpfl`, then the desktop's `lpkg`
    kCancel,  // close the browser (`opca`)
    kWait,    // do nothing for `wait`
  };
  Kind kind = Kind::kInto;
  std::string name;
  // Send the name even when the listing does not show it (a real owner can only tap what is
  // listed; this probes how the desktop takes a name it never offered).
  bool unlisted = false;
  // kPick: cancel the transfer (`opca`) once this many bytes of the package have come.
  std::optional<uint32_t> cancel_after;
  std::chrono::milliseconds wait{0};

  std::string Text() const;  // the step as `ParseBrowse` reads it
};

struct BrowsePlan {
  // Run in order. A browse (`rtbr 'packages`) starts with the first step that needs one, once
  // the desktop has ended its operation (`opdn`) and `owner_pause` has passed; it ends with a
  // pick's result, a cancel, or a step that fails. The next step then starts another browse.
  // A failed step ends the plan.
  std::vector<BrowseStep> steps;
  std::chrono::milliseconds owner_pause{1000};
  // After the last step (or a failed one) the owner taps Disconnect: the device sends `disc`.
  bool disconnect_when_done = true;
};

// Reads STEPS, comma-separated: `into:NAME`, `up`, `drive` or `drive:NAME`, `info:NAME`,
// `pick:NAME`, `cancel`, `cancel-after:BYTES` (after a `pick`: cancel its transfer once BYTES
// have come), `wait:MS`; `into!:NAME`, `info!:NAME` and `pick!:NAME` send NAME even when the
// listing does not show it. A name is everything after the first colon. False, with a message
// naming the step, on a malformed one.
bool ParseBrowse(const std::string& text, BrowsePlan* plan, std::string* message);

// What one step came to (the browse's start is one of them, as "browse").
struct BrowseOutcome {
  std::string step;
  bool ok = false;
  // The non-zero code that ended it: the desktop's `dres`, or the device's own install result.
  int32_t code = 0;
  std::string detail;                 // one line: what happened
  std::vector<std::string> path;      // the path's names after the step
  std::vector<std::string> listing;   // the listing's names after the step (folders end in '/')
};

}  // namespace sim

#endif
