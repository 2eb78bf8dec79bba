// The owner's plan as text: reading `--browse` steps and writing a step back.
#include <cstdlib>

#include "sim/browse.h"

namespace sim {

namespace {

bool Number(const std::string& text, uint32_t max, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::string BrowseStep::Text() const {
  std::string bang = unlisted ? "!" : "";
  switch (kind) {
    case Kind::kInto: return "into" + bang + ":" + name;
    case Kind::kUp: return "up";
    case Kind::kDrive: return name.empty() ? "drive" : "drive:" + name;
    case Kind::kInfo: return "info" + bang + ":" + name;
    case Kind::kPick:
      return "pick" + bang + ":" + name + (cancel_after ? ",cancel-after:" + std::to_string(*cancel_after) : "");
    case Kind::kCancel: return "cancel";
    case Kind::kWait: return "wait:" + std::to_string(wait.count());
  }
  return "?";
}

bool ParseBrowse(const std::string& text, BrowsePlan* plan, std::string* message) {
  std::vector<BrowseStep> steps;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? text.size() + 1 : comma + 1;
    auto fail = [&](const std::string& why) {
      if (message) *message = "browse step \"" + item + "\": " + why;
      return false;
    };
    size_t colon = item.find(':');
    std::string word = item.substr(0, colon);
    bool has_value = colon != std::string::npos;
    std::string value = has_value ? item.substr(colon + 1) : "";
    BrowseStep step;
    if (!word.empty() && word.back() == '!') {
      step.unlisted = true;
      word.pop_back();
      if (word != "into" && word != "info" && word != "pick") return fail("only into, info and pick take '!'");
    }
    if (word == "into" || word == "info" || word == "pick") {
      if (value.empty()) return fail("needs a name: " + word + ":NAME");
      step.kind = word == "into" ? BrowseStep::Kind::kInto
                                 : word == "info" ? BrowseStep::Kind::kInfo : BrowseStep::Kind::kPick;
      step.name = value;
    } else if (word == "up" || word == "cancel") {
      if (has_value) return fail("takes no value");
      step.kind = word == "up" ? BrowseStep::Kind::kUp : BrowseStep::Kind::kCancel;
    } else if (word == "drive") {
      if (has_value && value.empty()) return fail("drive or drive:NAME");
      step.kind = BrowseStep::Kind::kDrive;
      step.name = value;
    } else if (word == "wait") {
      uint32_t ms = 0;
      if (!Number(value, 3600000, &ms)) return fail("wait:MS, 0 to 3600000");
      step.kind = BrowseStep::Kind::kWait;
      step.wait = std::chrono::milliseconds(ms);
    } else if (word == "cancel-after") {
      uint32_t bytes = 0;
      if (!Number(value, 0x7FFFFFFF, &bytes)) return fail("cancel-after:BYTES");
      if (steps.empty() || steps.back().kind != BrowseStep::Kind::kPick || steps.back().cancel_after)
        return fail("follows a pick");
      steps.back().cancel_after = bytes;
      continue;
    } else {
      return fail("unknown (into, up, drive, info, pick, cancel, cancel-after, wait)");
    }
    steps.push_back(std::move(step));
  }
  plan->steps = std::move(steps);
  return true;
}

}  // namespace sim
