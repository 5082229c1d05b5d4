#pragma once
// The three Vorbis comment readers: the playing file's, a file's by path, and
// a network stream's (which takes each logical stream's comments once, so that
// every title is announced once), and the track records filled from them.

#include <string_view>

#include "metadata/TrackInfo.h"
#include "metadata/VorbisComment.h"

namespace tolvo {

class FileReader;
class OggStreamDecoder;
class VorbisDecoder;

// The playing file's comments. False only when no decoder is open.
bool ReadVorbisComments(const VorbisDecoder* decoder, VorbisCommentFields& fields);

// The comments of an Ogg Vorbis file that need not be open anywhere. False
// when the file cannot be opened or is not Ogg Vorbis.
bool ReadVorbisFileComments(std::u16string_view devicePath, VorbisCommentFields& fields);

// The stream's current logical stream's comments, the first time they are
// asked for; empty fields on every later reading until the next logical
// stream brings its own. Always true.
bool ReadOggStreamComments(OggStreamDecoder& decoder, VorbisCommentFields& fields);

// Track records: false leaves `info` unchanged. On success every text field
// and the track number are written, empty or 0 for absent comments.
bool GetVorbisTrackInfo(const VorbisDecoder* decoder, TrackInfo& info);
bool ReadVorbisFileTrackInfo(std::u16string_view devicePath, TrackInfo& info);
// The same over a reader open on the file (read from its start).
bool ReadVorbisFileTrackInfo(FileReader& reader, TrackInfo& info);

} // namespace tolvo
