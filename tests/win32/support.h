// Shared pieces of the Windows stand-in tests: scratch folders and environment
// overrides from the test-support library.
#pragma once

#include <filesystem>

#include "temp_dir.h"

using scratch::TempDir;
using ScopedEnv = scratch::EnvOverride;
