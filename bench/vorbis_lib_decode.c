/* The two Vorbis decoders alone, for bench/vorbis_libraries.sh: decodes an
 * Ogg Vorbis file to 16-bit little-endian PCM with Tremor (built with
 * -DTREMOR) or with libvorbisfile, 4096 bytes a call as the player asks.
 *   vorbis_lib_decode FILE.ogg [PCM_OUT]
 * The PCM is written to PCM_OUT when one is named, else dropped. */
#include <stdio.h>

#ifdef TREMOR
#include <tremor/ivorbisfile.h>
#define READ_PCM(file, buffer, bytes, link) ov_read(file, buffer, bytes, link)
#else
#include <vorbis/vorbisfile.h>
#define READ_PCM(file, buffer, bytes, link) ov_read(file, buffer, bytes, 0, 2, 1, link)
#endif

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    FILE* in = fopen(argv[1], "rb");
    OggVorbis_File file;
    if (!in || ov_open(in, &file, NULL, 0) < 0)
        return 1;
    FILE* out = argc > 2 ? fopen(argv[2], "wb") : NULL;
    char buffer[4096];
    long got;
    int link;
    while ((got = READ_PCM(&file, buffer, (int)sizeof buffer, &link)) > 0)
        if (out)
            fwrite(buffer, 1, (size_t)got, out);
    ov_clear(&file); /* closes `in` */
    if (out)
        fclose(out);
    return got < 0;
}
