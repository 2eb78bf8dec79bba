// The eight classes of the plugin and the order in which REALPluginMain registers them.
//
// Each class record is defined, with its tables, in the folder of its class (objects/, sessions/,
// pipes/), as a plain global (never const: the host writes into it at registration):
//
//   varnel::ClassRecord newton_dil_object_class = {kPluginVersion, "NewtonDILObject", ...};
//
// and registered by one line in the table of class_list.cpp, at its place in the order below:
//
//   &newton_dil_object_class,
//
// A class whose record does not exist yet has no line there, and so is not registered.
#pragma once

#include <cstddef>
#include <span>

#include "core/host_interface.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

// In registration order.
extern ClassRecord newton_info_class;                      // 1  sessions/
extern ClassRecord newton_dil_string_output_handler_class;  // 2  objects/
extern ClassRecord newton_dil_binary_io_handler_class;      // 3  objects/
extern ClassRecord newton_dil_error_handler_class;          // 4  sessions/
extern ClassRecord newton_dil_object_class;                 // 5  objects/
extern ClassRecord newton_dil_cursor_class;                 // 6  sessions/
extern ClassRecord newton_dil_session_class;                // 7  sessions/
extern ClassRecord newton_dil_pipe_class;                   // 8  pipes/

// The records to register, in order.
std::span<ClassRecord* const> ClassList();

// The ten global methods, in registration order.
std::span<MethodRecord> GlobalMethods();

}  // namespace varnel
