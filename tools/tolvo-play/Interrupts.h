#pragma once
// How a tolvo-play run is cut short: Ctrl-C, SIGTERM and SIGHUP set the run's
// flags or end the program at once, and the copy of stdin that "-" plays,
// which such an end removes.

#include <atomic>
#include <string>

namespace tolvo::play {

// Catches SIGINT, SIGTERM and SIGHUP, and lets a write beyond a file size
// limit fail (and be reported) instead of killing the program.
void HandleSignals();

// A double Ctrl-C asked for the run to end.
bool QuitRequested();
// A Ctrl-C asked for the input playing to end: true once, then cleared.
bool TakeSkipRequest();
// The flag a Ctrl-C's skip sets, for work that polls it (a playlist's fetch).
const std::atomic<bool>& SkipRequest();

// The next input has started after a Ctrl-C's skip: the double-press window
// runs from here.
void RestartInterruptWindow();

// The copy of stdin that "-" plays: a temporary file, removed when this goes
// (and by the signal handler that ends the program at once).
class StdinSpool {
public:
    StdinSpool() = default;
    ~StdinSpool();
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;

    // Reads stdin to its end into the file. False with `error` set.
    bool Fill(std::string& error);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace tolvo::play
