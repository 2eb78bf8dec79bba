// The class records in registration order (see class_list.h for how a class is added).
#include "core/class_list.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// One line per class, in this order: NewtonInfo, NewtonDILStringOutputHandler,
// NewtonDILBinaryIOHandler, NewtonDILErrorHandler, NewtonDILObject, NewtonDILCursor,
// NewtonDILSession, NewtonDILPipe.
ClassRecord* const class_list[] = {
    &newton_info_class,
    &newton_dil_string_output_handler_class,
    &newton_dil_binary_io_handler_class,
    &newton_dil_error_handler_class,
    &newton_dil_object_class,
    &newton_dil_cursor_class,
    &newton_dil_session_class,
    &newton_dil_pipe_class,
    nullptr,  // ends the list; keeps it valid while no class has landed
};

constexpr size_t kClassCount = sizeof(class_list) / sizeof(class_list[0]) - 1;

}  // namespace

std::span<ClassRecord* const> ClassList() { return {class_list, kClassCount}; }

}  // namespace varnel
