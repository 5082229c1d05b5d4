/*
 * Each reader empties the caller's fields before looking for comments, so a failure or a stream
 * without comments never leaves old values behind. The track-info functions collect into local
 * fields and pass them to FillTrackInfo only after the reading succeeded, which keeps the caller's
 * record untouched on failure.
 */
#include "engine/vorbis/VorbisTags.h"

#include "engine/vorbis/OggStreamDecoder.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/vorbis/VorbisFile.h"

namespace tolvo {

namespace {

bool ReadComments(VorbisFile& file, VorbisCommentFields& fields)
{
    // Link 0 is the first logical stream of a chained file. A null list still counts as success
    // and leaves the fields as the caller cleared them.
    if (vorbis_comment* comments = ov_comment(file.Handle(), 0))
        ReadVorbisCommentList(*comments, fields);
    return true;
}

} // namespace

bool ReadVorbisComments(const VorbisDecoder* decoder, VorbisCommentFields& fields)
{
    fields.Clear();
    return decoder && decoder->ReadComments(fields);
}

bool ReadVorbisFileComments(std::u16string_view devicePath, VorbisCommentFields& fields)
{
    fields.Clear();
    VorbisFile file;
    return file.Open(devicePath) && ReadComments(file, fields);
}

bool ReadOggStreamComments(OggStreamDecoder& decoder, VorbisCommentFields& fields)
{
    fields.Clear();
    if (const vorbis_comment* comments = decoder.TakeComments())
        ReadVorbisCommentList(*comments, fields);
    return true;
}

bool GetVorbisTrackInfo(const VorbisDecoder* decoder, TrackInfo& info)
{
    VorbisCommentFields fields;
    if (!ReadVorbisComments(decoder, fields))
        return false;
    FillTrackInfo(fields, info);
    return true;
}

bool ReadVorbisFileTrackInfo(FileReader& reader, TrackInfo& info)
{
    VorbisCommentFields fields;
    VorbisFile file;
    // The order matters: Handle may be used only once Open has succeeded.
    if (!file.Open(reader) || !ReadComments(file, fields))
        return false;
    FillTrackInfo(fields, info);
    return true;
}

bool ReadVorbisFileTrackInfo(std::u16string_view devicePath, TrackInfo& info)
{
    VorbisCommentFields fields;
    if (!ReadVorbisFileComments(devicePath, fields))
        return false;
    FillTrackInfo(fields, info);
    return true;
}

} // namespace tolvo
