#pragma once
// Paints over parts of a picture: opaque black boxes, or a coarse mosaic under a grey veil.
// Shared by the image and PDF documents.

#include <optional>
#include <vector>

#include "core/document/Options.hpp"
#include "platform/geometry/PixelRect.hpp"
#include "platform/image/Raster.hpp"

namespace tarnwick {

// A new picture with each box (pixels, bottom-left origin) rounded outwards to whole pixels,
// cut to the picture and painted; boxes that end up empty are skipped. Nothing when the picture
// has no pixels or cannot be drawn.
std::optional<Raster> redactedImage(const Raster& image, const std::vector<PixelRect>& boxes,
                                    RenderOptions::ImageRedactionStyle style);

// The edge of one mosaic block for a rectangle of this height: 0.4 of it, at least 10 pixels.
double mosaicBlockSize(double height);

}  // namespace tarnwick
