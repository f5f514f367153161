// The result types of the native side: the scripture core's, so that one
// convention runs from the scripture core to the pages.
#pragma once

#include <tolvi/result.hpp>

namespace kelvara {

using tolvi::Err;
using tolvi::ok_status;
using tolvi::Result;
using tolvi::Status;
using tolvi::Unit;

}  // namespace kelvara
