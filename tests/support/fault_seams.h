// Fault injection for the test programs.
//
// The test binaries are linked with -Wl,--wrap for malloc, calloc, realloc,
// free and pthread_create, so every call that the library's code makes to
// them goes through the wrappers in fault_seams.cpp.  The production code
// stays plain C library calls.
#pragma once

#include <cstdint>

namespace fault {

struct AllocationReport {
  long attempts;  // malloc, calloc and realloc calls since tracking began
  long live;      // blocks allocated since tracking began and not yet freed
  bool injected;  // whether the armed failure was handed out
};

// Starts counting allocations.  The fail_at-th attempt (1-based) returns
// null; 0 lets every attempt succeed.  Only blocks allocated while tracking
// count towards `live`.
void begin_allocation_tracking(long fail_at = 0);
AllocationReport end_allocation_tracking();
// Current figures without stopping.
AllocationReport allocation_snapshot();

// Lets `succeed_first` further pthread_create calls succeed and makes every
// call after them fail with EAGAIN; a negative value turns the failure off.
void fail_thread_start_after(long succeed_first);
// Threads started through pthread_create since the last call to
// fail_thread_start_after.
long threads_started();

}  // namespace fault
