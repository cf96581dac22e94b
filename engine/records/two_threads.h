// Work shared by the calling thread and one helper thread. Whatever either throws (memory
// running out, most likely) reaches the caller once both have ended, so that the job can
// report it: an exception left in a thread of its own would end the process.
#pragma once

#include <exception>
#include <thread>

namespace sortwell {

// Calls work(1) on a new thread and work(0) on this one; rethrows the first exception.
template <typename Work>
void RunOnTwoThreads(Work&& work) {
    std::exception_ptr helperFailure;
    std::thread helper([&] {
        try {
            work(1u);
        } catch (...) {
            helperFailure = std::current_exception();
        }
    });
    try {
        work(0u);
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (helperFailure) std::rethrow_exception(helperFailure);
}

}  // namespace sortwell
