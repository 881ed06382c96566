/*
 * Raises the soft open-file limit to the hard one; a failed read or equal limits leave it
 * unchanged.
 */
#include "descriptor_limit.h"

#include <sys/resource.h>

namespace tavonix::testing {

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace tavonix::testing
