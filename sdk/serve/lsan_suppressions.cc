// LeakSanitizer's default suppressions for programs that serve over the RPC
// framework. OpenSSL keeps a per-thread error record that it frees when the
// thread ends; the framework's executor threads touch it while connections
// close at Shutdown and are still running when the process exits, so their
// records look lost. The sanitizer's fast unwinder stops inside OpenSSL (it
// is built without frame pointers), so the record can only be matched by
// OpenSSL's allocator: leaks of memory OpenSSL allocates are not reported in
// these programs; everything else still is.
extern "C" const char* __lsan_default_suppressions() { return "leak:CRYPTO_zalloc\n"; }
