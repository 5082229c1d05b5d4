#pragma once
// Loading PNG and JPEG pictures into surfaces: skin pictures at their natural
// size, cover art fitted into a box with its aspect ratio kept.
//
// The file's contents decide the format (the PNG signature or a JPEG start
// marker), not its name. A PNG whose colour type has alpha, or that has a tRNS
// chunk, gives a surface with alpha: opacity = 8-bit alpha >> 3, so opaque
// pixels hold 31. Everything else gives 5-6-5 pixels without alpha.
//
// Pictures are outside input. Limits (anything beyond fails the load):
//   - the file: MaxImageFileBytes;
//   - the size a header claims: MaxImageSide per side and MaxImagePixels;
//   - what is decoded in memory at once: MaxDecodedPixels (4 bytes each). A
//     large JPEG is decoded at a reduced scale when fitting into a box, so a
//     camera-sized cover is accepted as cover art, not at its natural size.
//     A progressive or multi-scan JPEG keeps all its coefficients while
//     decoding, so it is held to MaxDecodedPixels at its natural size
//     whatever the scale;
//   - a progressive JPEG of more than 500 scans (TurboJPEG's scan limit).
//
// Loads run on any one thread at a time per surface; they share no state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/Surface.h"

namespace tolvo {

// Size modes of a load.
inline constexpr int32_t LoadNaturalSize = 0;
inline constexpr int32_t LoadFitToBox = 4; // any other value loads at the natural size

inline constexpr size_t MaxImageFileBytes = size_t { 64 } * 1024 * 1024;
inline constexpr int32_t MaxImageSide = 16384;
inline constexpr uint64_t MaxImagePixels = uint64_t { 64 } * 1024 * 1024;
inline constexpr uint64_t MaxDecodedPixels = uint64_t { 16 } * 1024 * 1024;

// The size of a width x height picture fitted into maxWidth x maxHeight:
// w' = MulDiv(width, maxHeight, height); when 0 <= w' <= maxWidth the result
// is (w', maxHeight), else (maxWidth, MulDiv(height, maxWidth, width)). So the
// picture touches the box on one side; small pictures are enlarged. MulDiv
// rounds to the nearest integer. Returns 0 (both results 0) when a size or a
// box side is not positive.
int FitSize(
    int32_t maxWidth, int32_t maxHeight, int32_t width, int32_t height, int32_t& fittedWidth, int32_t& fittedHeight);

// Loads the file at a device path ("\a\b") into surface, in the size mode;
// maxWidth and maxHeight are the box of LoadFitToBox. Returns 1 on success.
// On failure (missing or undecodable file, a limit, a fitted size with a zero
// side, no memory) returns 0 and leaves the surface empty (0 by 0).
int LoadSurface(Surface& surface, std::u16string_view devicePath, int32_t mode, int32_t maxWidth, int32_t maxHeight);

// The same for a host path (UTF-8), for the program's own files.
int LoadSurfaceFromHostFile(
    Surface& surface, const std::string& hostPath, int32_t mode, int32_t maxWidth, int32_t maxHeight);

// The same for a file's contents in memory.
int LoadSurfaceFromMemory(
    Surface& surface, const uint8_t* data, size_t size, int32_t mode, int32_t maxWidth, int32_t maxHeight);

} // namespace tolvo
