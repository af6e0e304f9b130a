// The standard handles of a program that may run without any (the supervisor, when the task
// scheduler starts it): writing to a missing or abandoned error output fails quietly, as it
// does on Windows, instead of ending the process or landing in a file opened later. Called
// once at the very start of the program, before any other thread exists.
#pragma once

namespace zq::platform {

void prepare_standard_handles();

}  // namespace zq::platform
