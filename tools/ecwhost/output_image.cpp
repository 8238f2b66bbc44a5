/*
 * Passes the rows to the image layer and turns an ImageError thrown there into a file error that
 * carries name; other exceptions pass through unchanged.
 */
#include "tools/ecwhost/output_image.h"

#include "tools/ecwhost/errors.h"

void writeImage(std::FILE* stream, const std::string& name, ImageFormat format, hostdriver::ImageSize size,
                const imagefiles::RowSource& rows, const imagefiles::RowProgress& progress,
                const imagefiles::WriteOptions& options) {
    try {
        imagefiles::writeImage(stream, format, {size.width, size.height}, rows, progress, options);
    } catch (const imagefiles::ImageError& error) {
        throw fileError(name, error.what());
    }
}
