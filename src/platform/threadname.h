#pragma once
// Names the calling thread for the system's tools (top, /proc/<pid>/task/*/comm, a debugger), for
// threads that are not QThreads (a QThread takes its object name when it starts). Names longer
// than the system keeps (15 bytes on Linux) are cut.

namespace platform {

void nameCurrentThread(const char *name);

} // namespace platform
