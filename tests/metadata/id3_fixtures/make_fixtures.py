#!/usr/bin/python3
"""Makes the ID3 fixtures of id3_fixtures_test.cpp with programs other than
ours (id3v2/id3lib, eyeD3, mutagen), then reads each back with mutagen and
writes NAME.expected: the fields our reader fills, as mutagen sees them.

Run from anywhere: /usr/bin/python3 make_fixtures.py [OUTPUT_DIR]
Needs sox, lame, id3v2, eyeD3 and python3-mutagen.
"""
import os
import struct
import subprocess
import sys
import tempfile

import eyed3
import eyed3.id3
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, APIC, ID3NoHeaderError
from mutagen.id3._id3v1 import MakeID3v1, ParseID3v1
from mutagen.id3._util import unsynch, BitPaddedInt

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else HERE


def base_audio(path):
    """A tenth of a second of 8 kbit/s MP3, so each fixture stays small."""
    wav = path + ".wav"
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", wav, "synth", "0.1", "sine", "440"], check=True)
    subprocess.run(["lame", "--silent", "-b", "8", "-m", "m", wav, path], check=True)
    os.remove(wav)


def fresh(name):
    path = os.path.join(OUT, name + ".mp3")
    base_audio(path)
    return path


def syncsafe(value):
    return bytes([(value >> 21) & 0x7F, (value >> 14) & 0x7F, (value >> 7) & 0x7F, value & 0x7F])


def split_tag(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:3] == b"ID3"
    size = BitPaddedInt(data[6:10])
    return data[:10], data[10:10 + size], data[10 + size:]


def mutagen_tag(path, version, encoding, title, artist, album, track, picture=None):
    tag = ID3()
    if picture is not None:
        tag.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=picture))
    tag.add(TIT2(encoding=encoding, text=title))
    tag.add(TPE1(encoding=encoding, text=artist))
    tag.add(TALB(encoding=encoding, text=album))
    tag.add(TRCK(encoding=encoding, text=track))
    tag.save(path, v1=0, v2_version=version, padding=lambda info: 16)


def unsynchronise_whole_tag(path):
    """ID3v2.3 style: the tag body after the header, unsynchronised as one."""
    header, body, audio = split_tag(path)
    encoded = unsynch.encode(body)
    header = header[:5] + bytes([header[5] | 0x80]) + syncsafe(len(encoded))
    with open(path, "wb") as f:
        f.write(header + encoded + audio)


def unsynchronise_each_frame(path):
    """ID3v2.4 style: each frame's data unsynchronised on its own, with a data
    length indicator; the tag flag says all frames are."""
    header, body, audio = split_tag(path)
    frames = b""
    pos = 0
    while pos + 10 <= len(body) and body[pos:pos + 4] != b"\0\0\0\0":
        size = BitPaddedInt(body[pos + 4:pos + 8])
        data = body[pos + 10:pos + 10 + size]
        new = syncsafe(len(data)) + unsynch.encode(data)
        frames += body[pos:pos + 4] + syncsafe(len(new)) + body[pos + 8:pos + 9] + bytes([body[pos + 9] | 0x03]) + new
        pos += 10 + size
    header = header[:5] + bytes([header[5] | 0x80]) + syncsafe(len(frames))
    with open(path, "wb") as f:
        f.write(header + frames + audio)


def eyed3_tag(path, version, encoding, title, artist, album, track, extended=False, picture=None):
    tag = eyed3.id3.Tag()
    if picture is not None:  # eyeD3 writes its frames in identifier order: APIC first
        tag.images.set(3, picture, "image/png")
    tag.title = title
    tag.artist = artist
    tag.album = album
    tag.track_num = track
    if extended:
        tag.header.extended = True
        tag.extended_header.crc_bit = 1
        if version == eyed3.id3.ID3_V2_4:
            tag.extended_header.restrictions_bit = 1
    tag.save(path, version=version, encoding=encoding)


def append_id3v1(path, title, artist, album, year, track):
    frames = {"TIT2": TIT2(encoding=0, text=title), "TPE1": TPE1(encoding=0, text=artist),
              "TALB": TALB(encoding=0, text=album), "TRCK": TRCK(encoding=0, text=track)}
    from mutagen.id3 import TDRC
    frames["TDRC"] = TDRC(encoding=0, text=year)
    with open(path, "ab") as f:
        f.write(MakeID3v1(frames))


def leading_number(text):
    text = text.lstrip()
    if text.startswith("+"):
        text = text[1:]
    digits = ""
    for c in text:
        if not c.isdigit() or not c.isascii():
            break
        digits += c
    return min(int(digits), 2**32 - 1) if digits else 0


def write_expected(path):
    """What mutagen reads: from the ID3v2 tag when there is one, else the
    ID3v1 tag (ID3v2 gives no year to our reader)."""
    values = {"title": "", "artist": "", "album": "", "year": 0, "track": 0}
    try:
        tag = ID3(path, load_v1=False)
        frames = {key: tag[key] for key in ("TIT2", "TPE1", "TALB", "TRCK") if key in tag}
    except ID3NoHeaderError:
        with open(path, "rb") as f:
            data = f.read()
        frames = ParseID3v1(data[-128:])
        assert frames is not None, path
        if "TDRC" in frames:
            values["year"] = leading_number(str(frames["TDRC"].text[0]))
    for key, field in (("TIT2", "title"), ("TPE1", "artist"), ("TALB", "album")):
        if key in frames:
            values[field] = str(frames[key].text[0])
    if "TRCK" in frames:
        values["track"] = leading_number(str(frames["TRCK"].text[0]))
    with open(os.path.splitext(path)[0] + ".expected", "w", encoding="utf-8") as f:
        for key in ("title", "artist", "album", "year", "track"):
            f.write(f"{key}: {values[key]}\n")


def main():
    made = []

    path = fresh("v23_utf16_czech")  # mutagen, UTF-16 with byte-order mark
    mutagen_tag(path, 3, 1, "Příliš žluťoučký kůň", "Antonín Dvořák", "Slovanské tance", "3/12")
    made.append(path)

    path = fresh("v24_utf8_japanese")  # eyeD3, UTF-8
    eyed3_tag(path, eyed3.id3.ID3_V2_4, "utf8", "夜の東京", "山田太郎", "日本の歌", (7, 9))
    made.append(path)

    path = fresh("v24_utf16be")  # eyeD3, UTF-16 big-endian without mark
    eyed3_tag(path, eyed3.id3.ID3_V2_4, "utf16-be", "Žlutý kůň", "Ünïcödé", "Ελληνικά", (11, None))
    made.append(path)

    path = fresh("v23_latin1_id3lib")  # id3v2 (id3lib) writes both versions
    subprocess.run(["id3v2", "-2", "-t", "Rain on Glass", "-a", "The Window Band",
                    "-A", "Weather Report", "-T", "5/10", path], check=True, stdout=subprocess.DEVNULL)
    made.append(path)

    path = fresh("v11_id3lib")  # id3v2 (id3lib): ID3v1.1 with a track number
    subprocess.run(["id3v2", "-1", "-t", "Morning Song", "-a", "Early Birds",
                    "-A", "Sunrise", "-y", "1998", "-T", "9", path], check=True, stdout=subprocess.DEVNULL)
    made.append(path)

    path = fresh("v11_mutagen_latin1")  # mutagen's ID3v1 writer, 8-bit text
    append_id3v1(path, "Café Noir", "Björk Åström", "Señor", "2004", "12")
    made.append(path)

    path = fresh("v23_unsync")  # mutagen tag, unsynchronised with mutagen's encoder
    mutagen_tag(path, 3, 1, "ÿÿ Unsynchronised ÿ", "Ärtist ÿ", "Ålbum", "4")
    unsynchronise_whole_tag(path)
    made.append(path)

    path = fresh("v24_unsync_frames")  # per frame, with data length indicators
    mutagen_tag(path, 4, 1, "Frame ÿ unsync", "Ÿvonne", "Per-frame ÿÿ", "8/8")
    unsynchronise_each_frame(path)
    made.append(path)

    path = fresh("v23_extended_header")  # eyeD3 with an extended header and CRC
    eyed3_tag(path, eyed3.id3.ID3_V2_3, "utf16", "Extended Three", "Ext Artist", "Ext Album", (2, 5), extended=True)
    made.append(path)

    path = fresh("v24_extended_header")  # eyeD3: extended header, CRC, restrictions
    eyed3_tag(path, eyed3.id3.ID3_V2_4, "utf8", "Extended Four ✓", "Ext Artist 4", "Ext Album 4", (6, None), extended=True)
    made.append(path)

    path = fresh("v24_picture_first")  # eyeD3: a picture frame of more than 127 bytes first
    eyed3_tag(path, eyed3.id3.ID3_V2_4, "utf8", "After the Picture", "Painter", "Gallery", (1, None),
              picture=bytes(range(256)) * 2)
    with open(path, "rb") as f:
        assert f.read(14)[10:14] == b"APIC", "the picture must be the first frame"
    made.append(path)

    path = fresh("v24_and_v1")  # ID3v2 without an album, ID3v1 with one
    tag = ID3()
    tag.add(TIT2(encoding=3, text="Version Two Title"))
    tag.save(path, v1=0, v2_version=4, padding=lambda info: 0)
    append_id3v1(path, "Version One Title", "V1 Artist", "V1 Album", "1990", "3")
    made.append(path)

    for path in made:
        write_expected(path)
        print(os.path.basename(path), os.path.getsize(path))


if __name__ == "__main__":
    main()
