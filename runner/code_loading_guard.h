#pragma once

#include "code_loading_rules.h"

namespace tavonix::runner {

// First thing in the program, before Qt or any plug-in is loaded: takes the rules that fit this
// process's rights (CodeLoadingRules) and applies what can be applied at once, the environment and
// the library search path. The caller applies the rest (Qt's command-line options).
CodeLoadingRules guardCodeLoading();

}  // namespace tavonix::runner
