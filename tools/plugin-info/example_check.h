// Checks the host code in a guide's code blocks against the declarations a plugin registered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace plugin_info {

// Reads every fenced code block (``` lines) of `doc` as host code and checks each call and
// member it can type: `Dim v As T`, `Dim v As New T(...)`, `Dim v As T = ...` and the parameters
// of `Sub`/`Function` lines give variables their class; a comment line `Class X (Super T)` names
// a host subclass, and the `Sub`/`Function` lines after it (until the next `Class`) must be events
// of T with the same parameter types. On a typed value, a member must be a registered method
// (an overload that takes that many arguments, of types that fit where they are known) or
// property (writable where it is assigned); a global call must be a registered global method;
// any name that starts with "NewtonDIL" must be a registered class or global. Each fault is
// appended to `problems` as "line N: ..." (N counts lines of `doc` from 1). Returns the number of
// calls and members checked.
int CheckExamples(const host::Plugin& plugin, std::string_view doc, std::vector<std::string>* problems);

}  // namespace plugin_info
