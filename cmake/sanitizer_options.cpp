// The sanitizers' defaults in every sanitized program (FX_SANITIZE, FX_FUZZ); ASAN_OPTIONS adds
// to them and overrides them.
//
// intercept_tls_get_addr=0: this runtime (GCC 12's, Clang 14's) records every block of dynamic
// TLS that __tls_get_addr hands out, for the exit-time leak check to scan. A block that starts
// 16 bytes past a page boundary it takes for one laid out as glibc 2.19 did, and reads its start
// and size from the 16 bytes before it, which are other data. The main thread's block for
// libLLVM (which llvmpipe loads) lands there in some runs, depending on how many allocations
// came first, which load changes: the check then scans from address 0x16a6 and its tracer dies
// ("Tracer caught signal 11") after every test passed. glibc allocates these blocks with malloc
// and points to them from each thread's TLS vector, so the leak check reaches them without the
// record.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

// What the leak check leaves out: only other projects' libraries, never this one's code.
// libdbus: SDL connects to the session bus when a subsystem starts, and libdbus keeps buffers
// that only dbus_shutdown releases, which no library may call for the whole process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

// print_suppressions=0: a run whose only leaks are those says nothing of them on its standard
// error, which tests read.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
