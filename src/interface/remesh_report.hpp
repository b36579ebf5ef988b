// The report of a remesh result: "key = value" lines of what was asked, the
// counts of the result mesh, the piece counters, the counters and measures of
// the outcome and the run time. quorvane_remesh keeps it in the result handle.
#pragma once

#include <string>

#include "config/settings.hpp"
#include "remesher/records/outcome.hpp"

namespace quorvane {

// The asked size ("quads_asked", "edge_length_asked", or "largest_asked" and
// "smallest_asked"), then one line per counter in a fixed order, "seconds"
// with three decimals, and with n-gon output a last "merged_faces" line; every
// line ends with a newline.
std::string write_remesh_report(const Settings& settings, const PieceMesh& outcome, double seconds);

}  // namespace quorvane
