#pragma once

#include <cstddef>

#include "FileServeOption.h"

namespace RIDAVIZ {
namespace Testing {

// A transfer switch parsed from `args`, which start at the switch name.
template <typename Switch>
Switch parsedSwitch(const Client::ArgumentVector& args) {
  Switch fileSwitch;
  std::size_t position = 0;
  fileSwitch.parseParameter(args, args.size(), position);
  return fileSwitch;
}

}  // namespace Testing
}  // namespace RIDAVIZ
