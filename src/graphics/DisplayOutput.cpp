#include "graphics/DisplayOutput.h"

#include <cstring>
#include <new>

namespace tolvo {

namespace {

bool UsableFormat(const RawFrame& raw)
{
    return raw.bitsPerPixel == 16 && (raw.format == RawFormat565 || raw.format == RawFormat555);
}

// 5-6-5 to 5-5-5: green loses its lowest bit.
inline uint16_t To555(Pixel p)
{
    return static_cast<uint16_t>(((p >> 1) & 0x7FE0) | (p & 0x1F));
}

} // namespace

void MakeColour(ColourObject& object, int32_t mode, Pixel colour, int32_t extra)
{
    object.kind = ColourKindFill;
    object.mode = mode;
    object.colour = colour;
    object.extra = extra;
}

int NormaliseFrame(const RawFrame& raw, FrameLayout& layout)
{
    if (!raw.origin || raw.width < 1 || raw.height < 1 || raw.width > MaxFrameSide || raw.height > MaxFrameSide)
        return 0;
    FrameLayout result;
    if (raw.xStep < 0) {
        result.xStep = raw.yStep;
        result.yStep = -raw.xStep;
        result.origin = raw.origin + static_cast<ptrdiff_t>(raw.xStep) * (raw.width - 1);
        result.width = raw.height;
        result.height = raw.width;
    } else {
        result.xStep = raw.xStep;
        result.yStep = raw.yStep;
        result.origin = raw.origin;
        result.width = raw.width;
        result.height = raw.height;
    }
    if (result.xStep < 2 || result.yStep < 2)
        return 0;
    layout = result;
    return 1;
}

DisplayOutput::DisplayOutput(DisplayService& service) : service_(service) { }

DisplayOutput::~DisplayOutput()
{
    Close();
}

int DisplayOutput::TryPath(int path, uint32_t windowId)
{
    std::unique_ptr<DisplayBackend> backend = service_.OpenPath(path, windowId);
    if (!backend)
        return 0;
    RawFrame raw;
    if (!backend->Lock(raw))
        return 0;
    FrameLayout layout;
    bool usable = UsableFormat(raw) && NormaliseFrame(raw, layout);
    backend->Unlock(false);
    if (!usable)
        return 0;
    backend_ = std::move(backend);
    raw_ = raw;
    layout_ = layout;
    width_ = layout.width;
    height_ = layout.height;
    path_ = path;
    return 1;
}

int DisplayOutput::Open(int preferredPath, uint32_t windowId)
{
    Close();
    int order[2] = {};
    if (!DisplayPathOrder(service_.PreferredPath(preferredPath), service_.OemText(), order) ||
        (!TryPath(order[0], windowId) && !TryPath(order[1], windowId))) {
        error_ = DisplayErrorNoAccess;
        return 0;
    }
    backend_->GrabKeys(true);
    keysGrabbed_ = true;

    size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    backBuffer_.reset(new (std::nothrow) Pixel[pixels]);
    if (!backBuffer_) {
        Close();
        error_ = DisplayErrorNoMemory;
        return 0;
    }
    backBufferBytes_ = pixels * sizeof(Pixel);
    std::memset(backBuffer_.get(), 0, backBufferBytes_);
    suspended_ = false;
    return 1;
}

void DisplayOutput::Close()
{
    if (backend_ && keysGrabbed_)
        backend_->GrabKeys(false);
    keysGrabbed_ = false;
    backend_.reset();
    backBuffer_.reset();
    backBufferBytes_ = 0;
    width_ = 0;
    height_ = 0;
    path_ = 0;
}

int DisplayOutput::BeginDraw()
{
    if (suspended_) {
        error_ = DisplayErrorSuspended;
        return 0;
    }
    return 1;
}

int DisplayOutput::EndDraw()
{
    return BeginDraw();
}

int DisplayOutput::CopyToFrame(const FrameLayout& frame)
{
    const size_t rowBytes = static_cast<size_t>(width_) * sizeof(Pixel);
    const bool convert = raw_.format == RawFormat555;
    for (int32_t y = 0; y < height_; ++y) {
        const Pixel* source = backBuffer_.get() + static_cast<size_t>(y) * width_;
        uint8_t* target = frame.origin + static_cast<ptrdiff_t>(frame.yStep) * y;
        if (frame.xStep == 2 && !convert) {
            std::memcpy(target, source, rowBytes);
            continue;
        }
        for (int32_t x = 0; x < width_; ++x, target += frame.xStep) {
            uint16_t value = convert ? To555(source[x]) : source[x];
            std::memcpy(target, &value, sizeof value);
        }
    }
    return 1;
}

int DisplayOutput::Present()
{
    if (suspended_) {
        error_ = DisplayErrorSuspended;
        return 0;
    }
    if (!backend_ || !backBuffer_)
        return 0;
    RawFrame raw;
    if (!backend_->Lock(raw))
        return 0;
    FrameLayout frame;
    if (!UsableFormat(raw) || raw.format != raw_.format || !NormaliseFrame(raw, frame) || frame.width != width_ ||
        frame.height != height_) {
        backend_->Unlock(false);
        return 0;
    }
    CopyToFrame(frame);
    backend_->Unlock(true);
    return 1;
}

void DisplayOutput::Suspend()
{
    if (backend_ && keysGrabbed_)
        backend_->GrabKeys(false);
    keysGrabbed_ = false;
    suspended_ = true;
}

void DisplayOutput::Resume()
{
    if (backend_ && !keysGrabbed_) {
        backend_->GrabKeys(true);
        keysGrabbed_ = true;
    }
    suspended_ = false;
}

const ColourObject* DisplayOutput::SelectColour(const ColourObject* object)
{
    if (!object) {
        error_ = DisplayErrorNoObject;
        return nullptr;
    }
    const ColourObject* previous = nullptr;
    if (object->kind == ColourKindPen) {
        previous = pen_;
        pen_ = object;
    } else if (object->kind == ColourKindFill) {
        previous = fill_;
        fill_ = object;
    }
    return previous;
}

} // namespace tolvo
