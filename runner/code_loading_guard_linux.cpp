#include "code_loading_guard.h"

namespace tavonix::runner {

// The program is never installed with rights beyond its caller's (no set-user-ID bit): whoever
// starts it, root included, runs it with their own environment and rights.
CodeLoadingRules guardCodeLoading() { return CodeLoadingRules::forProcess(false); }

}  // namespace tavonix::runner
