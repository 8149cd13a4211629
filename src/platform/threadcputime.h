#pragma once
// The processor time the calling thread has used: what a piece of its work cost it, whatever
// else the machine runs meanwhile (a wall clock counts the time other programs took as well).

#include <cstdint>

namespace platform {

// Nanoseconds of processor time of the calling thread since it started.
std::int64_t threadCpuNs();

} // namespace platform
