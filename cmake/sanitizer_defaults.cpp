// Default run-time options of the sanitizer builds, compiled into each of their programs
// (ASAN_OPTIONS still overrides them one by one).
//
// intercept_tls_get_addr=0: the address sanitizer's tracking of dynamically loaded
// libraries' thread-local blocks takes a heap block that happens to start 16 bytes past a
// page boundary for an older C library's layout and reads a size from before it; the leak
// check at exit then walks that made-up range and crashes (seen with the Mesa driver in
// the drawing probes). Those blocks stay reachable from the thread control block, which the
// leak check scans in any case.

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
