#include "repositories/ChromeDataRepoGorm.h"

// The chrome-data repository has only the generic operations.
