// An image file this program writes (a load's output), over the image layer, its
// failures as this program's errors naming the file.
#pragma once

#include <cstdio>
#include <string>

#include "tools/ecwhost/image_formats.h"
#include "tools/hostdriver/host_objects.h"

// Writes an image of size whose lines come from rows on an open stream (a file being
// written, standard output), named in messages by name.
void writeImage(std::FILE* stream, const std::string& name, ImageFormat format, hostdriver::ImageSize size,
                const imagefiles::RowSource& rows, const imagefiles::RowProgress& progress = {},
                const imagefiles::WriteOptions& options = {});
