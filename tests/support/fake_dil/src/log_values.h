// Converts call arguments and results into their logged form.
#ifndef FAKE_DIL_LOG_VALUES_H
#define FAKE_DIL_LOG_VALUES_H

#include "fake_dil/fake_dil.h"

namespace fake_dil {

Arg LogValue(const Value& value);
std::string DescribeArg(const Arg& arg);

}  // namespace fake_dil

#endif  // FAKE_DIL_LOG_VALUES_H
