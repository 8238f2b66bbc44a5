/*
 * Passes the rows to the image layer's encoder and rethrows its two expected failures, an
 * ImageError or exhausted memory, as errors that carry the output's name; other exceptions pass
 * through unchanged.
 */
#include "tools/ecwhost/output_image.h"

#include <new>

#include "tools/ecwhost/errors.h"

void writeImage(std::FILE* stream, const std::string& name, ImageFormat format, hostdriver::ImageSize size,
                const imagefiles::RowSource& rows, const imagefiles::RowProgress& progress,
                const imagefiles::WriteOptions& options) {
    try {
        imagefiles::writeImage(stream, format, {size.width, size.height}, rows, progress, options);
    } catch (const imagefiles::ImageError& error) {
        throw fileError(name, error.what());
    } catch (const std::bad_alloc&) {
        throw fileError(name, "cannot be written: this system could not give the memory its encoding asked for");
    }
}
