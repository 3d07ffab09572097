// The runner's main flow.
#pragma once

namespace qor::vk {

// With the help switch: prints the help text, waits for a line on standard
// input (not at its end) and gives 0. Otherwise runs the work with the ini
// file of the command line and gives the exit code; an exception that
// escapes sets the exit code to 1 and passes on.
int Run();

}  // namespace qor::vk
