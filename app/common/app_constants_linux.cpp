#include "common/app_constants.h"

const char* const AppConstants::platform = "linux";
