// The host's commands. Each returns the exit status of a success and throws ToolError
// for a failure. Every check of the command line, the input and the output is made
// before the filter is first called.
#pragma once

#include "tools/ecwhost/arguments.h"
#include "tools/hostdriver/filter_driver.h"

// fltInfo and fltEnumDimensions: what the file is and how it would load.
int runInfo(const Options& options, const hostdriver::FilterDriver& filter);
// fltInfo, then fltLoad whole or in stripes into a bitmap, then the bitmap to an image file.
int runLoad(const Options& options, const hostdriver::FilterDriver& filter);
// An image file into a bitmap, then fltSave.
int runSave(const Options& options, const hostdriver::FilterDriver& filter);
