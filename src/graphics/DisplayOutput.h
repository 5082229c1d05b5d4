#pragma once
// The display output: owns the W x H back buffer of 5-6-5 pixels that every
// frame is composed in, and presents it by copying it into the frame of the
// platform's display service. Nothing is presented while suspended (the
// program is not in the foreground). One process-wide object, used only on
// the main thread; the title thread works on surfaces, never on the back buffer.
//
// The back buffer is dense in the frame's normalised orientation: pixel (x, y)
// is BackBuffer()[y * FrameWidth() + x]. Presenting maps it onto the backend's
// real steps row by row, so a padded pitch or a pitch that changes between
// frames is honoured. The output keeps a copy of the frame on screen: only the
// rows that differ from it are copied, and a frame equal to it is not
// presented at all, so an unchanging screen costs one comparison a frame.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "graphics/Surface.h"
#include "platform/Display.h"

namespace tolvo {

// Last-error codes of the display output.
inline constexpr int32_t DisplayErrorNone = 0;
inline constexpr int32_t DisplayErrorNoAccess = 100; // no path works
inline constexpr int32_t DisplayErrorNoMemory = 102; // no back buffer
inline constexpr int32_t DisplayErrorSuspended = 105; // drawing or presenting while suspended
inline constexpr int32_t DisplayErrorNoObject = 113; // SelectColour without an object

// Kinds of colour objects; only the fill colour is drawn with.
inline constexpr int32_t ColourKindPen = 10000;
inline constexpr int32_t ColourKindFill = 10001;

struct ColourObject {
    int32_t kind = 0;
    int32_t mode = 0;
    Pixel colour = 0;
    int32_t extra = 0;
};

// Sets kind to ColourKindFill and the three values.
void MakeColour(ColourObject& object, int32_t mode, Pixel colour, int32_t extra);

// The normalised description of a frame: pixel (x, y) at origin + x * xStep +
// y * yStep bytes with both steps positive.
struct FrameLayout {
    uint8_t* origin = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xStep = 0;
    int32_t yStep = 0;
};

// Turns a raw frame whose x step is negative (memory running against the x
// axis) by 90 degrees: x step = raw y step, y step = -raw x step, origin moved
// to raw pixel (W - 1, 0), W and H exchanged. Other frames are taken as they
// are. Returns 0 when a step is 0 or still negative afterwards.
int NormaliseFrame(const RawFrame& raw, FrameLayout& layout);

class DisplayOutput {
public:
    // The service stays owned by the caller and must outlive the output.
    explicit DisplayOutput(DisplayService& service);
    DisplayOutput(const DisplayOutput&) = delete;
    DisplayOutput& operator=(const DisplayOutput&) = delete;
    ~DisplayOutput();

    // Opens the preferred path (as the service adjusts it), then the other one;
    // grabs the keys; allocates the back buffer (cleared to black). windowId is
    // the program's window, when it has one, for the SDL path to draw into.
    // Returns 0 with error 100 when neither path gives a usable frame, 102
    // when the back buffer cannot be allocated.
    int Open(int preferredPath, uint32_t windowId = 0);
    // Gives the keys back, closes the backend, frees the back buffer.
    void Close();
    bool IsOpen() const { return backend_ != nullptr; }

    // 0 with error 105 while suspended, else 1. Around frame composition.
    int BeginDraw();
    int EndDraw();
    // Copies the rows of the back buffer that differ from the frame on screen
    // to the frame and shows them (nothing when none differs; the whole frame
    // first after Open and Resume). 0 with error 105 while suspended (the
    // frame is untouched), 0 when the frame cannot be reached or no longer
    // has the opened size.
    int Present();
    // Shows the last presented frame again, whole (the window lost its
    // picture); the same results as Present.
    int Repaint();
    // Whether the last successful Present showed anything: false when the
    // frame was the one on screen already.
    bool LastPresentChanged() const { return lastPresentChanged_; }
    // Gives the keys back and stops presenting / takes them again and resumes.
    void Suspend();
    void Resume();
    bool Suspended() const { return suspended_; }

    // Whether the path's frame would now have another size than the one
    // opened (a resized window, a new display mode); true when the backend
    // cannot tell, and when nothing is open.
    bool FrameSizeChanged() const;

    // The panel orientation code (Angle0, Angle90, Angle180, Angle270).
    uint8_t QueryAngle() const { return service_.Angle(); }
    // The display service the output opens its paths through.
    const DisplayService& Service() const { return service_; }

    int32_t FrameWidth() const { return width_; }
    int32_t FrameHeight() const { return height_; }
    Pixel* BackBuffer() { return backBuffer_.get(); }
    const Pixel* BackBuffer() const { return backBuffer_.get(); }
    size_t BackBufferBytes() const { return backBufferBytes_; }
    // Back-buffer addresses of pixel (W - 1, 0) and (0, H - 1).
    Pixel* RightCorner() { return backBuffer_.get() + (width_ - 1); }
    Pixel* BottomCorner() { return backBuffer_.get() + static_cast<size_t>(height_ - 1) * width_; }

    // The path in use (DisplayPathMemory or DisplayPathSdl), 0 before Open.
    int Path() const { return path_; }
    // The frame as it was described when the output was opened, normalised.
    const FrameLayout& OpenedLayout() const { return layout_; }
    const RawFrame& OpenedRawFrame() const { return raw_; }
    DisplayBackend* Backend() { return backend_.get(); }

    int32_t ErrorCode() const { return error_; }
    void SetErrorCode(int32_t error) { error_ = error; }

    // Stores the object in the slot of its kind and returns the object
    // previously there (null at first). An object of another kind selects
    // nothing and returns null; a null object sets error 113. The object is
    // kept by address and must stay alive while it is selected.
    const ColourObject* SelectColour(const ColourObject* object);
    const ColourObject* FillColour() const { return fill_; }

private:
    int TryPath(int path, uint32_t windowId);
    int LockFrame(RawFrame& raw, FrameLayout& frame);
    bool RowShown(int32_t y) const;
    bool ChangedRows(int32_t& first, int32_t& last) const;
    void CopyRow(const FrameLayout& frame, const Pixel* source, int32_t y);

    DisplayService& service_;
    std::unique_ptr<DisplayBackend> backend_;
    std::unique_ptr<Pixel[]> backBuffer_;
    std::unique_ptr<Pixel[]> shown_; // the frame on screen, as the back buffer held it
    bool shownValid_ = false;
    bool lastPresentChanged_ = false;
    size_t backBufferBytes_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    RawFrame raw_;
    FrameLayout layout_;
    int path_ = 0;
    bool suspended_ = false;
    bool keysGrabbed_ = false;
    int32_t error_ = DisplayErrorNone;
    const ColourObject* pen_ = nullptr;
    const ColourObject* fill_ = nullptr;
};

// The orientation of the display output's panel.
inline uint8_t QueryDisplayAngle(const DisplayOutput& display) { return display.QueryAngle(); }

} // namespace tolvo
