#include "graphics/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVO_LEAK_CHECKED 1
#endif
#endif
#ifdef TOLVO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace tolvo {

namespace {

// fontconfig (2.14) loses a few hundred bytes while it reads its
// configuration when a path under $XDG_CONFIG_HOME or $HOME is longer than
// 128 bytes, and nothing the program holds can free them: a leak-checked
// build passes over what that one load allocates, and only that.
class LibraryLeaksIgnored {
public:
    LibraryLeaksIgnored()
    {
#ifdef TOLVO_LEAK_CHECKED
        __lsan_disable();
#endif
    }
    ~LibraryLeaksIgnored()
    {
#ifdef TOLVO_LEAK_CHECKED
        __lsan_enable();
#endif
    }
    LibraryLeaksIgnored(const LibraryLeaksIgnored&) = delete;
    LibraryLeaksIgnored& operator=(const LibraryLeaksIgnored&) = delete;
};

// Glyphs kept per face before the cache starts over; texts are rendered only
// when they change, so this holds the working set of a screen comfortably.
constexpr size_t MaxCachedGlyphs = 2048;

// Synthetic bold widens strokes by 1/16 of the em (1/32 vertically): the
// stroke weight of a bold design at the sizes the program uses.
constexpr FT_Pos EmboldenDivisor = 16;

// Whether two faces have the same outline for a code point (in font units),
// as when a "bold" file only carries bold metrics and bitmaps.
bool SameOutline(FT_Face a, FT_Face b, char32_t codePoint)
{
    if (FT_Load_Char(a, codePoint, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0)
        return false;
    const FT_Outline& first = a->glyph->outline;
    std::vector<FT_Vector> points(first.points, first.points + first.n_points);
    if (FT_Load_Char(b, codePoint, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0)
        return false;
    const FT_Outline& second = b->glyph->outline;
    if (second.n_points != static_cast<short>(points.size()))
        return false;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].x != second.points[i].x || points[i].y != second.points[i].y)
            return false;
    }
    return true;
}

struct FallbackFiles {
    std::string regular;
    std::string bold;
    std::string wide; // a face with the kana and ideographs neither of the others has
};

// Characters a face must have to serve Japanese and Chinese names: hiragana
// a, katakana a, the ideographs for "day" and "book".
constexpr FcChar32 WideSample[] = { 0x3042, 0x30A2, 0x65E5, 0x672C };

// The file of the face fontconfig finds for the sample characters (a sans
// face first); empty when none has them all.
std::string MatchWideFontFile(FcConfig* config)
{
    std::string file;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    if (pattern == nullptr || wanted == nullptr) {
        if (pattern != nullptr)
            FcPatternDestroy(pattern);
        if (wanted != nullptr)
            FcCharSetDestroy(wanted);
        return file;
    }
    for (const FcChar32 c : WideSample)
        FcCharSetAddChar(wanted, c);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    FcCharSet* has = nullptr;
    if (match != nullptr && FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && has != nullptr
        && FcCharSetIsSubset(wanted, has) && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch
        && path != nullptr)
        file = reinterpret_cast<const char*>(path);
    if (match != nullptr)
        FcPatternDestroy(match);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return file;
}

std::string MatchFontFile(FcConfig* config, const char* family, int weight)
{
    std::string file;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return file;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
        file = reinterpret_cast<const char*>(path);
    if (match != nullptr)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// The fallback face files, asked of fontconfig once per process (its
// configuration is shared, so the question is not asked from two threads).
const FallbackFiles& Fallback()
{
    static FallbackFiles files;
    static std::once_flag once;
    std::call_once(once, [] {
        FcConfig* config = nullptr;
        {
            const LibraryLeaksIgnored fontconfigsOwn;
            config = FcInitLoadConfigAndFonts();
        }
        if (config == nullptr)
            return;
        files.regular = MatchFontFile(config, FallbackFontFamily, FC_WEIGHT_REGULAR);
        files.bold = MatchFontFile(config, FallbackFontFamily, FC_WEIGHT_BOLD);
        files.wide = MatchWideFontFile(config);
        FcConfigDestroy(config);
    });
    return files;
}

int32_t RoundedDiv(int64_t numerator, int64_t denominator)
{
    return static_cast<int32_t>((numerator + denominator / 2) / denominator);
}

} // namespace

struct FontEngine::Library {
    FT_Library handle = nullptr;
    ~Library()
    {
        if (handle != nullptr)
            FT_Done_FreeType(handle);
    }
};

struct FontEngine::Face {
    FT_Face handle = nullptr;
    int32_t cellAscent = 0; // the Windows ascent and descent in font units:
    int32_t cellDescent = 0; // a GDI cell height spans both
    uint32_t pixelsPerEm = 0;
    bool boldDesign = false; // its outlines are bold ones
    std::unordered_map<uint64_t, Glyph> cache;

    ~Face()
    {
        if (handle != nullptr)
            FT_Done_Face(handle);
    }

    static std::unique_ptr<Face> Open(FT_Library library, const std::string& file)
    {
        if (file.empty())
            return nullptr;
        auto face = std::make_unique<Face>();
        if (FT_New_Face(library, file.c_str(), 0, &face->handle) != 0) {
            face->handle = nullptr;
            return nullptr;
        }
        if (!FT_IS_SCALABLE(face->handle) || face->handle->units_per_EM == 0)
            return nullptr;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->handle, FT_SFNT_OS2));
        if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            face->cellAscent = os2->usWinAscent;
            face->cellDescent = os2->usWinDescent;
        } else {
            face->cellAscent = face->handle->ascender;
            face->cellDescent = -face->handle->descender;
        }
        if (face->cellAscent <= 0 || face->cellAscent + face->cellDescent <= 0)
            return nullptr;
        return face;
    }

    // The em size whose cell is cellHeight pixels high.
    uint32_t EmFor(int32_t cellHeight) const
    {
        const int32_t em = RoundedDiv(int64_t { cellHeight } * handle->units_per_EM, cellAscent + cellDescent);
        return static_cast<uint32_t>(em < 1 ? 1 : em);
    }

    int SetSize(int32_t cellHeight)
    {
        const uint32_t em = EmFor(cellHeight);
        if (em == pixelsPerEm)
            return 1;
        if (FT_Set_Pixel_Sizes(handle, 0, em) != 0) {
            pixelsPerEm = 0;
            return 0;
        }
        pixelsPerEm = em;
        return 1;
    }

    bool Has(char32_t codePoint) const { return FT_Get_Char_Index(handle, codePoint) != 0; }

    // Renders into `glyph`, widening the strokes of an outline when embolden
    // is set; returns 0 when FreeType refuses. Where the face carries a bitmap
    // strike of the size, its glyphs are taken as they are: the face's own
    // drawing of that size (its gasp table asks for no smoothing there), with
    // the advances that text of that size is laid out with. Other sizes are
    // anti-aliased outlines.
    int Render(char32_t codePoint, bool embolden, Glyph& glyph)
    {
        glyph = Glyph {};
        const FT_UInt index = FT_Get_Char_Index(handle, codePoint);
        if (FT_Load_Glyph(handle, index, FT_LOAD_TARGET_NORMAL) != 0)
            return 0;
        FT_GlyphSlot slot = handle->glyph;
        if (embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            const FT_Pos strength = static_cast<FT_Pos>(pixelsPerEm) * 64 / EmboldenDivisor;
            FT_Outline_EmboldenXY(&slot->outline, strength, strength / 2);
        }
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return 0;
        glyph.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
        const FT_Bitmap& bitmap = slot->bitmap;
        const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        if ((!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) || bitmap.width == 0 || bitmap.rows == 0)
            return 1; // a space, or a bitmap kind we do not draw
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int32_t>(bitmap.width);
        glyph.rows = static_cast<int32_t>(bitmap.rows);
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.rows));
        const int grays = mono ? 2 : std::max(bitmap.num_grays, static_cast<unsigned short>(2));
        for (int32_t y = 0; y < glyph.rows; ++y) {
            const uint8_t* from = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            uint8_t* to = glyph.coverage.data() + static_cast<ptrdiff_t>(y) * glyph.width;
            for (int32_t x = 0; x < glyph.width; ++x) {
                const int value = mono ? (from[x >> 3] >> (7 - (x & 7))) & 1 : from[x];
                to[x] = static_cast<uint8_t>(value * 255 / (grays - 1));
            }
        }
        return 1;
    }

    const Glyph* Cached(char32_t codePoint, bool embolden)
    {
        const uint64_t key = (uint64_t { embolden } << 63) | (uint64_t { pixelsPerEm } << 32) | codePoint;
        auto found = cache.find(key);
        if (found != cache.end())
            return &found->second;
        if (cache.size() >= MaxCachedGlyphs)
            cache.clear();
        Glyph glyph;
        if (!Render(codePoint, embolden, glyph))
            return nullptr;
        return &cache.emplace(key, std::move(glyph)).first->second;
    }
};

FontEngine::~FontEngine()
{
    // Faces before the library that owns them.
    for (auto& face : faces_)
        face.reset();
}

FontEngine* FontEngine::ForThisThread()
{
    // Made once a thread; null for good when FreeType or the faces fail.
    thread_local const std::unique_ptr<FontEngine> engine = [] {
        std::unique_ptr<FontEngine> made(new FontEngine());
        return made->Open() ? std::move(made) : nullptr;
    }();
    // The analyzer takes the thread_local's exit-time destructor for one that runs here.
    return engine.get(); // NOLINT(clang-analyzer-cplusplus.NewDelete)
}

int FontEngine::Open()
{
    library_ = std::make_unique<Library>();
    if (FT_Init_FreeType(&library_->handle) != 0) {
        library_->handle = nullptr;
        return 0;
    }
    const FallbackFiles& fallback = Fallback();
    faces_[0] = Face::Open(library_->handle, RegularFontFile);
    faces_[1] = Face::Open(library_->handle, BoldFontFile);
    faces_[2] = Face::Open(library_->handle, fallback.regular);
    faces_[3] = Face::Open(library_->handle, fallback.bold);
    faces_[4] = Face::Open(library_->handle, fallback.wide);
    if (faces_[4] != nullptr)
        faces_[4]->boldDesign = false; // one weight: bold is widened
    for (int bold : { 1, 3 }) {
        Face* regular = faces_[bold - 1].get();
        Face* face = faces_[bold].get();
        if (face != nullptr)
            face->boldDesign = regular == nullptr || !SameOutline(regular->handle, face->handle, U'o');
    }
    for (const auto& face : faces_) {
        if (face)
            return 1;
    }
    return 0;
}

int FontEngine::Select(int32_t cellHeight, int32_t weight)
{
    if (cellHeight < MinCellHeight || cellHeight > MaxCellHeight)
        return 0;
    const bool bold = weight >= BoldWeightFrom;
    // The first of the two faces of the weight that exists, then the other weight.
    auto pick = [this, bold](int first) -> Face* {
        Face* wanted = faces_[first + (bold ? 1 : 0)].get();
        return wanted != nullptr ? wanted : faces_[first + (bold ? 0 : 1)].get();
    };
    primary_ = pick(0);
    fallback_ = pick(2);
    if (primary_ == nullptr) {
        primary_ = fallback_;
        fallback_ = nullptr;
    }
    if (primary_ == nullptr || !primary_->SetSize(cellHeight))
        return 0;
    if (fallback_ != nullptr && !fallback_->SetSize(cellHeight))
        fallback_ = nullptr;
    wide_ = faces_[4] != nullptr && faces_[4]->SetSize(cellHeight) ? faces_[4].get() : nullptr;
    emboldenPrimary_ = bold && !primary_->boldDesign;
    emboldenFallback_ = fallback_ != nullptr && bold && !fallback_->boldDesign;
    emboldenWide_ = bold;
    cellHeight_ = cellHeight;
    ascent_ = RoundedDiv(int64_t { cellHeight } * primary_->cellAscent, primary_->cellAscent + primary_->cellDescent);
    return 1;
}

const Glyph& FontEngine::GlyphOf(char32_t codePoint)
{
    Face* face = primary_;
    bool embolden = emboldenPrimary_;
    if (face != nullptr && !face->Has(codePoint)) {
        if (fallback_ != nullptr && fallback_->Has(codePoint)) {
            face = fallback_;
            embolden = emboldenFallback_;
        } else if (wide_ != nullptr && wide_->Has(codePoint)) {
            face = wide_;
            embolden = emboldenWide_;
        }
    }
    const Glyph* glyph = face != nullptr ? face->Cached(codePoint, embolden) : nullptr;
    if (glyph != nullptr)
        return *glyph;
    scratch_ = Glyph {};
    return scratch_;
}

} // namespace tolvo
