#pragma once
// What a run plays, from what its command line names: a file as it is; a
// folder as its music in the order of the program's album screen (every
// music file below it, by path, letters compared without case); a local
// playlist (.m3u, .m3u8, .pls) as its entries, files, folders and streams;
// an address (a stream, or a station playlist on a server) as it is.

#include <string>
#include <vector>

namespace tolvo::play {

// One item to play.
struct Entry {
    std::string name; // as messages name it (the input, or the file's path), made printable
    std::string source; // a host path, or the stream's address
    bool stream = false; // source is an http:// or https:// address
};

// The entries of every input, in order. An input that gives nothing to play
// (a playlist that is a folder, a FIFO or too large; a folder without
// music) is reported as one line on stderr and counted in `refused`. "-"
// plays `stdinPath`.
std::vector<Entry> ExpandInputs(const std::vector<std::string>& inputs, const std::string& stdinPath, int& refused);

} // namespace tolvo::play
