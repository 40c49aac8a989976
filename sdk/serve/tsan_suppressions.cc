// ThreadSanitizer's default suppressions for the tests that run the RPC
// framework in-process. The framework and its libraries come as system
// packages built without the sanitizer: their own locks (absl::Mutex on
// futexes) are invisible to it, so the memory functions they call through
// the sanitizer's interceptors would show as races among their own threads.
// Only what those libraries do themselves is ignored; our code, the
// module's and the tests', is still checked.
//
// One report is of the same kind but comes from the framework's inline
// code, compiled into the test: a client reading the status message that
// the server's thread wrote, handed over inside the framework.
extern "C" const char* __tsan_default_suppressions() {
  // Server::Shutdown builds a completion queue on the stack where a handler's
  // frame was; the handover between them happens inside uninstrumented gRPC.
  return "race:grpc::internal::CallOpClientRecvStatus::FinishOp\n"
         "race:grpc::CompletionQueue::CompletionQueue\n"
         "called_from_lib:libgrpc.so\n"
         "called_from_lib:libgrpc++.so\n"
         "called_from_lib:libgpr.so\n"
         "called_from_lib:libupb.so\n"
         "called_from_lib:libaddress_sorting.so\n"
         "called_from_lib:libcares.so\n"
         "called_from_lib:libprotobuf.so\n"
         "called_from_lib:libabsl_bad_optional_access.so.\n"
         "called_from_lib:libabsl_bad_variant_access.so.\n"
         "called_from_lib:libabsl_base.so.\n"
         "called_from_lib:libabsl_city.so.\n"
         "called_from_lib:libabsl_civil_time.so.\n"
         "called_from_lib:libabsl_cord.so.\n"
         "called_from_lib:libabsl_cord_internal.so.\n"
         "called_from_lib:libabsl_cordz_functions.so.\n"
         "called_from_lib:libabsl_cordz_handle.so.\n"
         "called_from_lib:libabsl_cordz_info.so.\n"
         "called_from_lib:libabsl_debugging_internal.so.\n"
         "called_from_lib:libabsl_demangle_internal.so.\n"
         "called_from_lib:libabsl_exponential_biased.so.\n"
         "called_from_lib:libabsl_graphcycles_internal.so.\n"
         "called_from_lib:libabsl_hash.so.\n"
         "called_from_lib:libabsl_hashtablez_sampler.so.\n"
         "called_from_lib:libabsl_int128.so.\n"
         "called_from_lib:libabsl_log_severity.so.\n"
         "called_from_lib:libabsl_low_level_hash.so.\n"
         "called_from_lib:libabsl_malloc_internal.so.\n"
         "called_from_lib:libabsl_random_distributions.so.\n"
         "called_from_lib:libabsl_random_internal_platform.so.\n"
         "called_from_lib:libabsl_random_internal_pool_urbg.so.\n"
         "called_from_lib:libabsl_random_internal_randen.so.\n"
         "called_from_lib:libabsl_random_internal_randen_hwaes.so.\n"
         "called_from_lib:libabsl_random_internal_randen_hwaes_impl.so.\n"
         "called_from_lib:libabsl_random_internal_randen_slow.so.\n"
         "called_from_lib:libabsl_random_internal_seed_material.so.\n"
         "called_from_lib:libabsl_random_seed_gen_exception.so.\n"
         "called_from_lib:libabsl_random_seed_sequences.so.\n"
         "called_from_lib:libabsl_raw_hash_set.so.\n"
         "called_from_lib:libabsl_raw_logging_internal.so.\n"
         "called_from_lib:libabsl_spinlock_wait.so.\n"
         "called_from_lib:libabsl_stacktrace.so.\n"
         "called_from_lib:libabsl_status.so.\n"
         "called_from_lib:libabsl_statusor.so.\n"
         "called_from_lib:libabsl_str_format_internal.so.\n"
         "called_from_lib:libabsl_strerror.so.\n"
         "called_from_lib:libabsl_strings.so.\n"
         "called_from_lib:libabsl_strings_internal.so.\n"
         "called_from_lib:libabsl_symbolize.so.\n"
         "called_from_lib:libabsl_synchronization.so.\n"
         "called_from_lib:libabsl_throw_delegate.so.\n"
         "called_from_lib:libabsl_time.so.\n"
         "called_from_lib:libabsl_time_zone.so.\n"
         "called_from_lib:libssl.so\n"
         "called_from_lib:libcrypto.so\n"
         "called_from_lib:libz.so\n"
         "called_from_lib:libre2.so\n";
}
