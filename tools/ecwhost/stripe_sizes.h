// --stripes: the sizes at which stripe loads give the pixels of the whole load.
#pragma once

#include <string>

#include "tools/hostdriver/host_objects.h"

// A stripe load reads a whole number of file rows for each output row: the file's
// height divided by the output height, the remainder dropped. Only where the output
// height divides the file's do the stripes together cover the file and give the whole
// load's pixels; elsewhere the load is refused, naming the heights that work. name is
// the file's, for the message.
void checkStripeHeight(const std::string& name, hostdriver::ImageSize file, hostdriver::ImageSize output);
