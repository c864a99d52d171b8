#pragma once
// The suites' one temporary folder class lives in tests/support.
#include "support/TempDir.h"
