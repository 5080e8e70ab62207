#pragma once

/** The time bounds that some tests hold inputs to are meant for an optimised build. Under the
    sanitizers (the AddressSanitizer build carries libFuzzer's coverage instrumentation as well)
    the same work runs up to ten times slower, and the bounds grow with it.
*/
namespace time_bounds
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    constexpr double slowdown = 10.0;
   #elif defined (__has_feature)
    #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
     constexpr double slowdown = 10.0;
    #else
     constexpr double slowdown = 1.0;
    #endif
   #else
    constexpr double slowdown = 1.0;
   #endif

    /** A bound of this many milliseconds in an optimised build, in the build at hand. */
    constexpr double withinMs (double ms) { return ms * slowdown; }
}
