// The codecs behind image_io: each reads from or writes to a file already open.
#pragma once

#include <memory>

#include "tools/ecwhost/image_file.h"
#include "tools/ecwhost/image_io.h"

// Binary PPM (P6) and PGM (P5), any maximum value up to 65535.
std::unique_ptr<ImageReader> openPnm(FilePtr file, const fs::path& path);
// Binary PPM, maximum value 255.
void writePpm(FilePtr file, const fs::path& path, ImageSize size, const RowSource& rows);

// Defined only where libpng is built in.
std::unique_ptr<ImageReader> openPng(FilePtr file, const fs::path& path);
void writePng(FilePtr file, const fs::path& path, ImageSize size, const RowSource& rows);

// Defined only where libjpeg-turbo is built in.
std::unique_ptr<ImageReader> openJpeg(FilePtr file, const fs::path& path);
void writeJpeg(FilePtr file, const fs::path& path, ImageSize size, const RowSource& rows);
