/*
 * Sorts KEY=value comments into fixed-size UTF-16 fields and copies those to the track record.
 * ReadVorbisCommentList clears the fields, then passes entries of positive length to
 * ApplyVorbisComment, which looks up the key and has the value converted in place. FillTrackInfo
 * comes after that and needs only the fields, not the list.
 */
#include "metadata/VorbisComment.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "metadata/TextConvert.h"

namespace tolvo {

namespace {

// In the order of VorbisField.
constexpr const char* FieldKeys[VorbisFieldCount] = {
    "DATE",
    "TRACKNUMBER",
    "TITLE",
    "ARTIST",
    "ALBUM",
    "GENRE",
    "COMMENT",
};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the key is upper-cased, so `name` must be upper case already. Comparing lengths first rules
// out prefixes and keeps name[i] in bounds.
bool KeyMatches(const char* key, size_t keyLength, const char* name)
{
    if (std::strlen(name) != keyLength)
        return false;
    for (size_t i = 0; i < keyLength; ++i) {
        if (AsciiUpper(key[i]) != name[i])
            return false;
    }
    return true;
}

// The index found is both a VorbisField value and a row of the text array.
int FieldOfKey(const char* key, size_t keyLength)
{
    for (int field = 0; field < VorbisFieldCount; ++field) {
        if (KeyMatches(key, keyLength, FieldKeys[field]))
            return field;
    }
    return -1;
}

template <size_t N> void CopyText(const char16_t* source, char16_t (&dest)[N])
{
    size_t i = 0;
    for (; i + 1 < N && source[i] != 0; ++i)
        dest[i] = source[i];
    // Zeroing the whole rest terminates the copy and removes any longer earlier text.
    std::fill(dest + i, dest + N, u'\0');
}

} // namespace

void VorbisCommentFields::Clear()
{
    for (auto& field : text)
        std::fill(std::begin(field), std::end(field), u'\0');
}

void ApplyVorbisComment(const char* comment, size_t length, VorbisCommentFields& fields)
{
    if (!comment)
        return;
    const void* equals = std::memchr(comment, '=', length);
    if (!equals)
        return;
    size_t keyLength = static_cast<size_t>(static_cast<const char*>(equals) - comment);
    int field = FieldOfKey(comment, keyLength);
    if (field < 0)
        return;
    const char* value = comment + keyLength + 1;
    // The '=' lies within `length`, so this cannot wrap: "TITLE=Abc" has 9 - 5 - 1 = 3 value
    // bytes. Later '=' signs stay in the value.
    Utf8ToWide(value, length - keyLength - 1, fields.text[field], VorbisFieldLength);
}

void ReadVorbisCommentList(const vorbis_comment& list, VorbisCommentFields& fields)
{
    fields.Clear();
    if (!list.user_comments || !list.comment_lengths)
        return;
    for (int i = 0; i < list.comments; ++i) {
        // A negative length would become a huge size_t in the cast below.
        if (list.comment_lengths[i] <= 0)
            continue;
        ApplyVorbisComment(list.user_comments[i], static_cast<size_t>(list.comment_lengths[i]), fields);
    }
}

void FillTrackInfo(const VorbisCommentFields& fields, TrackInfo& info)
{
    info.trackNumber = LeadingNumber(fields.Get(VorbisField::TrackNumber));
    CopyText(fields.Get(VorbisField::Title), info.title);
    CopyText(fields.Get(VorbisField::Artist), info.artist);
    CopyText(fields.Get(VorbisField::Album), info.album);
    CopyText(fields.Get(VorbisField::Comment), info.comment);
    CopyText(fields.Get(VorbisField::Genre), info.genre);
}

} // namespace tolvo
