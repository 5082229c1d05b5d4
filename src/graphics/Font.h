#pragma once
// The glyph source of text rendering: FreeType faces sized to a GDI-style cell
// height, with coverage bitmaps and whole-pixel advances. A size for which the
// face carries a bitmap strike (the Tahoma-metric faces: 8 to 16 pixels per
// em, so the cell heights 13 and 15 of a small screen) is drawn and measured
// with the strike, unsmoothed as the face asks for at those sizes; every other
// size with anti-aliased outlines.
//
// Faces: the Tahoma-metric faces of fonts-wine (regular for weights below 600,
// bold from 600 up), and DejaVu Sans, found through fontconfig, for characters
// those faces lack or when they are not installed, and for the kana and
// ideographs neither has, the face fontconfig finds for them (IPAGothic of
// fonts-ipafont-gothic). The bold file of fonts-wine
// has bold metrics and bitmap strikes but the regular outlines; a bold face
// whose outlines equal the regular ones is emboldened synthetically.
//
// FreeType's library and face objects must not be shared between threads, and
// text is rendered on the main thread and on the title thread. So every thread
// has its own FontEngine (ForThisThread), created on its first use and
// destroyed when the thread ends. Nothing in an engine is shared.

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvo {

inline constexpr const char* RegularFontFile = "/usr/share/wine/fonts/tahoma.ttf";
inline constexpr const char* BoldFontFile = "/usr/share/wine/fonts/tahomabd.ttf";
inline constexpr const char* FallbackFontFamily = "DejaVu Sans";

// Weights from this one up use the bold face.
inline constexpr int32_t BoldWeightFrom = 600;

// Cell heights accepted, in pixels.
inline constexpr int32_t MinCellHeight = 1;
inline constexpr int32_t MaxCellHeight = 512;

// A rendered glyph: 8-bit coverage, `width` x `rows`, rows packed; placed with
// its top-left `left` pixels right of the pen and `top` pixels above the baseline.
struct Glyph {
    int32_t advance = 0; // whole pixels
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t rows = 0;
    std::vector<uint8_t> coverage;
};

class FontEngine {
public:
    // The calling thread's engine; null when FreeType cannot be started or no
    // face can be opened at all.
    static FontEngine* ForThisThread();

    ~FontEngine();
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    // Chooses the face for the weight and sizes it so that one line is
    // cellHeight pixels (the ascent and descent of the face's Windows metrics
    // together). Returns 0 for a height outside MinCellHeight..MaxCellHeight.
    int Select(int32_t cellHeight, int32_t weight);

    // Of the selected size: the line height (= the cell height) and the
    // baseline's distance from the top of a line.
    int32_t LineHeight() const { return cellHeight_; }
    int32_t Ascent() const { return ascent_; }

    // The glyph of a code point at the selected size, from the first face that
    // has it (an empty box-less glyph with advance 0 when none renders it).
    // The reference stays valid until the next Select or Glyph call.
    const Glyph& GlyphOf(char32_t codePoint);

private:
    FontEngine() = default;
    int Open();

    struct Face;
    struct Library;
    std::unique_ptr<Library> library_;
    // regular, bold, fallback regular, fallback bold, and the face fontconfig
    // finds for the kana and ideographs the others lack
    std::unique_ptr<Face> faces_[5];
    Face* primary_ = nullptr;
    Face* fallback_ = nullptr;
    Face* wide_ = nullptr;
    bool emboldenWide_ = false;
    bool emboldenPrimary_ = false; // bold asked of a face whose outlines are not bold
    bool emboldenFallback_ = false;
    int32_t cellHeight_ = 0;
    int32_t ascent_ = 0;
    Glyph scratch_;
};

} // namespace tolvo
