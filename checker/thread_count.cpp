// The rule is a pure function of three numbers, so that the tests can
// check it without touching the runtime.
#include "thread_count.hpp"

#include <algorithm>

#include <omp.h>

namespace prvosito {

int check_thread_count(int max_threads, int thread_limit, int processors)
{
    const int usable_processors = std::clamp(processors, 1, MAX_CHECK_THREADS);
    const int wished = max_threads >= 1 ? max_threads : usable_processors;
    const int limit = thread_limit >= 1 ? thread_limit : MAX_CHECK_THREADS;
    // With max_threads 0, 8 processors and limit 4, `wished` is 8 and the result 4.
    return std::max(1, std::min({wished, usable_processors, limit}));
}

int check_thread_count()
{
    return check_thread_count(omp_get_max_threads(), omp_get_thread_limit(), omp_get_num_procs());
}

}  // namespace prvosito
