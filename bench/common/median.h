// The middle of a set of measurements: one slow round (a busy machine) does
// not move it.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

inline double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

}  // namespace bench
