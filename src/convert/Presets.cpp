/*
 * Holds the format catalogue as one ordered table of display names with optional Presets, plus the
 * option lists for the custom panel. FormatList exposes the names, separators included, in table
 * order. Lookup finds the Preset for a name. AudioList and IsCurrent depend on where certain rows
 * sit in that order. Every list is built once on first use and then returned by reference.
 */
#include "Presets.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace Presets {

namespace {

// The format list in order; a row without a preset is a separator.
const QList<std::pair<QString, std::optional<Preset>>>& rows()
{
    // Only row.first is matched by Lookup; the name repeated inside each Preset is not consulted
    // there. applyFormat copies only the non-empty strings, so the empty fields of the older rows
    // keep the converter's current values. The codec words libfaac and libamr_nb are checked by
    // EncoderCheck::EncodersOf under other encoder names. A codec word may carry extra options
    // after its first word, such as "mpeg4 -vtag divx"; only that first word is checked there. The
    // "Current formats" separator and the last three rows are located by AudioList and IsCurrent.
    static const QList<std::pair<QString, std::optional<Preset>>> table = {
    {u"---------------------General Video-------------------------"_s, {}},
    {u"AVI - DivX Video Standard (*.avi)"_s, Preset{u"AVI - DivX Video Standard (*.avi)"_s, u".avi"_s, u"mpeg4 -vtag divx"_s, u"512k"_s, u"29.97"_s, u""_s, u""_s, u""_s, u"libmp3lame"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"AVI - DivX Video Optimal (*.avi)"_s, Preset{u"AVI - DivX Video Optimal (*.avi)"_s, u".avi"_s, u"mpeg4 -vtag divx"_s, u"1500k"_s, u"29.97"_s, u""_s, u""_s, u""_s, u"libmp3lame"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"AVI - XviD Video Standard (*.avi)"_s, Preset{u"AVI - XviD Video Standard (*.avi)"_s, u".avi"_s, u"libxvid"_s, u"512k"_s, u"29.97"_s, u""_s, u"16:9"_s, u""_s, u"libmp3lame"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"AVI - XviD Video Optimal (*.avi)"_s, Preset{u"AVI - XviD Video Optimal (*.avi)"_s, u".avi"_s, u"libxvid"_s, u"1500k"_s, u"29.97"_s, u""_s, u"16:9"_s, u""_s, u"libmp3lame"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"MPEG - MPEG-1 Video Standard (*.mpg)"_s, Preset{u"MPEG - MPEG-1 Video Standard (*.mpg)"_s, u".mpg"_s, u"mpeg1video"_s, u"512k"_s, u"25"_s, u""_s, u""_s, u""_s, u"mp2"_s, u"224k"_s, u"44100"_s, u"2"_s, false}},
    {u"MPEG - MPEG-1 Video Optimal (*.mpg)"_s, Preset{u"MPEG - MPEG-1 Video Optimal (*.mpg)"_s, u".mpg"_s, u"mpeg1video"_s, u"1500k"_s, u"25"_s, u""_s, u""_s, u""_s, u"mp2"_s, u"224k"_s, u"44100"_s, u"2"_s, false}},
    {u"MPEG - MPEG-2 Video Standard (*.mpg)"_s, Preset{u"MPEG - MPEG-2 Video Standard (*.mpg)"_s, u".mpg"_s, u"mpeg2video"_s, u"512k"_s, u"25"_s, u""_s, u""_s, u""_s, u"mp2"_s, u"224k"_s, u"44100"_s, u"2"_s, false}},
    {u"MPEG - MPEG-2 Video Optimal (*.mpg)"_s, Preset{u"MPEG - MPEG-2 Video Optimal (*.mpg)"_s, u".mpg"_s, u"mpeg2video"_s, u"1500k"_s, u"25"_s, u""_s, u""_s, u""_s, u"mp2"_s, u"224k"_s, u"44100"_s, u"2"_s, false}},
    {u"WMV - Windows Media Video Standard (*.wmv)"_s, Preset{u"WMV - Windows Media Video Standard (*.wmv)"_s, u".wmv"_s, u"wmv2"_s, u"512k"_s, u"29.97"_s, u""_s, u""_s, u""_s, u"wmav2"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"WMV - Windows Media Video Optimal (*.wmv)"_s, Preset{u"WMV - Windows Media Video Optimal (*.wmv)"_s, u".wmv"_s, u"wmv2"_s, u"1500k"_s, u"29.97"_s, u""_s, u""_s, u""_s, u"wmav2"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"MOV - QuickTime Standard (*.mov)"_s, Preset{u"MOV - QuickTime Standard (*.mov)"_s, u".mov"_s, u"mpeg4"_s, u"512k"_s, u"29.92"_s, u""_s, u""_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"MOV - QuickTime Optimal (*.mov)"_s, Preset{u"MOV - QuickTime Optimal (*.mov)"_s, u".mov"_s, u"mpeg4"_s, u"1500k"_s, u"29.92"_s, u""_s, u""_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"FLV - Flash Video Standard (*.flv)"_s, Preset{u"FLV - Flash Video Standard (*.flv)"_s, u".flv"_s, u"flv"_s, u"512k"_s, u"25"_s, u""_s, u""_s, u""_s, u"libmp3lame"_s, u"64k"_s, u"22050"_s, u"2"_s, true}},
    {u"FLV - Flash Video Optimal (*.flv)"_s, Preset{u"FLV - Flash Video Optimal (*.flv)"_s, u".flv"_s, u"flv"_s, u"1500k"_s, u"25"_s, u""_s, u""_s, u""_s, u"libmp3lame"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"SWF - Shockwave Flash Standard (*.swf)"_s, Preset{u"SWF - Shockwave Flash Standard (*.swf)"_s, u".swf"_s, u"flv"_s, u"512k"_s, u"25"_s, u""_s, u""_s, u""_s, u"libmp3lame"_s, u"64k"_s, u"22050"_s, u"2"_s, true}},
    {u"SWF - Shockwave Flash Optimal (*.swf)"_s, Preset{u"SWF - Shockwave Flash Optimal (*.swf)"_s, u".swf"_s, u"flv"_s, u"1500k"_s, u"25"_s, u""_s, u""_s, u""_s, u"libmp3lame"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"---------------------Portable Devices-------------------------"_s, {}},
    {u"Mobile Phone 3GP Video Standard (*.3gp)"_s, Preset{u"Mobile Phone 3GP Video Standard (*.3gp)"_s, u".3gp"_s, u"h263"_s, u"384k"_s, u"15"_s, u"176x144"_s, u""_s, u""_s, u"libamr_nb"_s, u"12200"_s, u"8000"_s, u"1"_s, true}},
    {u"Mobile Phone 3GP Video Optimal (*.3gp)"_s, Preset{u"Mobile Phone 3GP Video Optimal (*.3gp)"_s, u".3gp"_s, u"h263"_s, u"1024k"_s, u"15"_s, u"176x144"_s, u""_s, u""_s, u"libamr_nb"_s, u"12200"_s, u"8000"_s, u"1"_s, false}},
    {u"Mobile Phone 3G2 Video Standard (*.3g2)"_s, Preset{u"Mobile Phone 3G2 Video Standard (*.3g2)"_s, u".3g2"_s, u"mpeg4"_s, u"384k"_s, u"15"_s, u"176x144"_s, u""_s, u""_s, u"libamr_nb"_s, u"12200"_s, u"8000"_s, u"1"_s, true}},
    {u"Mobile Phone 3G2 Video Optimal (*.3g2)"_s, Preset{u"Mobile Phone 3G2 Video Optimal (*.3g2)"_s, u".3g2"_s, u"mpeg4"_s, u"1024k"_s, u"15"_s, u"176x144"_s, u""_s, u""_s, u"libamr_nb"_s, u"12200"_s, u"8000"_s, u"1"_s, false}},
    {u"iPhone/iPod MPEG-4 Video 320x240 Standard (*.mp4)"_s, Preset{u"iPhone/iPod MPEG-4 Video 320x240 Standard (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"512k"_s, u"25"_s, u"320x240"_s, u"4:3"_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"iPhone/iPod MPEG-4 Video 320x240 Optimal (*.mp4)"_s, Preset{u"iPhone/iPod MPEG-4 Video 320x240 Optimal (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"1500k"_s, u"25"_s, u"320x240"_s, u"4:3"_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"iPhone/iPod MPEG-4 Video 480x320 Standard (*.mp4)"_s, Preset{u"iPhone/iPod MPEG-4 Video 480x320 Standard (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"512k"_s, u"25"_s, u"480x320"_s, u"4:3"_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"iPhone/iPod MPEG-4 Video 480x320 Optimal (*.mp4)"_s, Preset{u"iPhone/iPod MPEG-4 Video 480x320 Optimal (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"1500k"_s, u"25"_s, u"480x320"_s, u"4:3"_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"PSP MPEG-4 Video Standard (*.mp4)"_s, Preset{u"PSP MPEG-4 Video Standard (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"512k"_s, u"29.97"_s, u"368x208"_s, u""_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"PSP MPEG-4 Video Optimal (*.mp4)"_s, Preset{u"PSP MPEG-4 Video Optimal (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"1500k"_s, u"29.97"_s, u"368x208"_s, u""_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"Zune MPEG-4 Video Standard (*.mp4)"_s, Preset{u"Zune MPEG-4 Video Standard (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"512k"_s, u"25"_s, u"320x240"_s, u""_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"Zune MPEG-4 Video Optimal (*.mp4)"_s, Preset{u"Zune MPEG-4 Video Optimal (*.mp4)"_s, u".mp4"_s, u"mpeg4"_s, u"1500k"_s, u"25"_s, u"320x240"_s, u""_s, u""_s, u"libfaac"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"Zune WMV Windows Media Video Standard (*.wmv)"_s, Preset{u"Zune WMV Windows Media Video Standard (*.wmv)"_s, u".wmv"_s, u"wmv2"_s, u"512k"_s, u"25"_s, u"320x240"_s, u""_s, u""_s, u"wmav2"_s, u"128k"_s, u"44100"_s, u"2"_s, true}},
    {u"Zune WMV Windows Media Video Optimal (*.wmv)"_s, Preset{u"Zune WMV Windows Media Video Optimal (*.wmv)"_s, u".wmv"_s, u"wmv2"_s, u"1500k"_s, u"25"_s, u"320x240"_s, u""_s, u""_s, u"wmav2"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"---------------------Audio-------------------------"_s, {}},
    {u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s, Preset{u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s, u".mp3"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"mp3"_s, u"libmp3lame"_s, u"128k"_s, u"44100"_s, u"2"_s, false}},
    {u"WAV - Waveform Audio (*.wav)"_s, Preset{u"WAV - Waveform Audio (*.wav)"_s, u".wav"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"wav"_s, u"pcm_s16le"_s, u"1411"_s, u"44100"_s, u"2"_s, false}},
    {u"AAC - Advanced Audio Coding (*.aac)"_s, Preset{u"AAC - Advanced Audio Coding (*.aac)"_s, u".aac"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"aac"_s, u"libfaac"_s, u"128k"_s, u"48000"_s, u"2"_s, false}},
    {u"AC3 - Dolby Digital AC-3 (*.ac3)"_s, Preset{u"AC3 - Dolby Digital AC-3 (*.ac3)"_s, u".ac3"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"ac3"_s, u"ac3"_s, u"128k"_s, u"48000"_s, u"2"_s, false}},
    // Today's formats. Sizes, rates and channels are left as the input has
    // them, so that a stream already in the target codec is copied, not
    // encoded again; "Keep streams" always copies.
    {u"---------------------Current formats-------------------------"_s, {}},
    {u"MP4 - H.264 + AAC (*.mp4)"_s, Preset{u"MP4 - H.264 + AAC (*.mp4)"_s, u".mp4"_s, u"libx264 -crf 23 -preset medium -pix_fmt yuv420p"_s, u""_s, u""_s, u""_s, u""_s, u"mp4"_s, u"aac"_s, u"160k"_s, u""_s, u""_s, false}},
    {u"MP4 - H.265 + AAC (*.mp4)"_s, Preset{u"MP4 - H.265 + AAC (*.mp4)"_s, u".mp4"_s, u"libx265 -crf 28 -preset medium -tag:v hvc1 -pix_fmt yuv420p"_s, u""_s, u""_s, u""_s, u""_s, u"mp4"_s, u"aac"_s, u"160k"_s, u""_s, u""_s, false}},
    {u"WebM - VP9 + Opus (*.webm)"_s, Preset{u"WebM - VP9 + Opus (*.webm)"_s, u".webm"_s, u"libvpx-vp9 -crf 32 -b:v 0 -deadline good -cpu-used 4 -row-mt 1"_s, u""_s, u""_s, u""_s, u""_s, u"webm"_s, u"libopus"_s, u"128k"_s, u"48000"_s, u""_s, false}},
    {u"MKV - Keep streams (*.mkv)"_s, Preset{u"MKV - Keep streams (*.mkv)"_s, u".mkv"_s, u"copy"_s, u""_s, u""_s, u""_s, u""_s, u"matroska"_s, u"copy"_s, u""_s, u""_s, u""_s, false}},
    {u"MP4 - Keep streams (*.mp4)"_s, Preset{u"MP4 - Keep streams (*.mp4)"_s, u".mp4"_s, u"copy"_s, u""_s, u""_s, u""_s, u""_s, u"mp4"_s, u"copy"_s, u""_s, u""_s, u""_s, false}},
    {u"M4A - AAC Audio (*.m4a)"_s, Preset{u"M4A - AAC Audio (*.m4a)"_s, u".m4a"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"ipod"_s, u"aac -vn"_s, u"192k"_s, u""_s, u""_s, false}},
    {u"Opus Audio (*.opus)"_s, Preset{u"Opus Audio (*.opus)"_s, u".opus"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"opus"_s, u"libopus -vn"_s, u"128k"_s, u"48000"_s, u""_s, false}},
    {u"FLAC Audio - Lossless (*.flac)"_s, Preset{u"FLAC Audio - Lossless (*.flac)"_s, u".flac"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"flac"_s, u"flac -vn"_s, u""_s, u""_s, u""_s, false}},
    };
    // A function-local static, so the table is built on first use and shared by all callers.
    return table;
}

} // namespace

// Separators are included, so the list matches a combo box row for row. Callers filter them with
// IsSeparator.
const QStringList& FormatList()
{
    static const QStringList list = [] {
        QStringList names;
        for (const auto& row : rows())
            names << row.first;
        return names;
    }();
    return list;
}

// The four rows from the MP3 row onward are MP3, WAV, AAC and AC3. The last three rows of the
// table are M4A, Opus and FLAC. Appending a row to the table, or moving these rows, changes this
// list.
const QStringList& AudioList()
{
    // The four audio presets of the first list, then today's three.
    static const QStringList list = [] {
        const QStringList& all = FormatList();
        const qsizetype audio = all.indexOf(u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s);
        return all.mid(audio, 4) + all.mid(all.size() - 3);
    }();
    return list;
}

// Any name containing four dashes counts as a separator, so no preset's display name may contain
// four dashes.
bool IsSeparator(const QString& row)
{
    return row.contains(u"----"_s);
}

// A name not in the list gets index -1 and so is not current; the separator heading itself is
// excluded. The separator's index is taken once and kept for the life of the program.
bool IsCurrent(const QString& displayName)
{
    static const qsizetype first = FormatList().indexOf(u"---------------------Current formats-------------------------"_s);
    const qsizetype at = FormatList().indexOf(displayName);
    return first >= 0 && at > first && !IsSeparator(displayName);
}

// A linear scan of the table. Separator rows have no Preset and are skipped even if a name
// matches. The Preset is returned by value.
std::optional<Preset> Lookup(const QString& displayName)
{
    for (const auto& row : rows()) {
        if (row.second && row.first == displayName)
            return row.second;
    }
    return std::nullopt;
}

// The format choices offered by InitialParam: AudioList for audio, otherwise the full FormatList
// with separators.
QStringList InitialParam(bool IsAudio)
{
    return IsAudio ? AudioList() : FormatList();
}

// This and the lists below are comma-separated literals, split once on first use and returned by
// reference. Their order is the order in which they are returned.
const QStringList& VideoCodecs()
{
    static const QStringList list = QStringLiteral("4xm,8bps,asv1,asv2,camtasia,cinepak,cljr,cyuv,dvvideo,ffv1,ffvhuff,flic,flv,h261,h263,h263i,h263p,h264,huffyuv,idcinvideo,indeo3,interplayvideo,ljpeg,loco,mdec,mjpeg,mjpegb,pgm,pgmyuv,png,ppm,qdraw,qpeg,qtrle,rawvideo,roqvideo,rpza,rv10,rv20,smc,snow,sp5x,svq1,svq3,theora,truemotion1,ultimotion,vc9,vcr1,vmdvideo,vp3,vqavideo,wmv1,wmv2,wmv3,wnv1,xan_wc3,xl,xvid,zlib,mpeg1video,mpeg2video,mpeg4,mpegvideo,msmpeg4,msmpeg4v1,msmpeg4v2,msrle,msvideo1,mszh,pam,pbm").split(u',');
    return list;
}

const QStringList& VideoBitrates()
{
    static const QStringList list = QStringLiteral("216,360,512,768,1000,1200,1500").split(u',');
    return list;
}

const QStringList& FrameRates()
{
    static const QStringList list = QStringLiteral("30,29.97,25,24,11").split(u',');
    return list;
}

const QStringList& FrameSizes()
{
    static const QStringList list = QStringLiteral("128x96,176x144,320x240,352x288,368x208,640x480,704x576,800x600,1024x768,1408x1152").split(u',');
    return list;
}

const QStringList& Extensions()
{
    static const QStringList list = QStringLiteral(".3g2,.3gp,.aif,.aifc,.aiff,.au,.avi,.snd,.asf,.cda,.dvr-ms,.dv,.flv,.ivf,.mpg,.mpeg,.m1v,.mp2,.mp3,.mp4,.mpe,.mpv2,.m3u,.mpa,.mid,.midi,.mov,.ogg,.qt,.ra,.rm,.ram,.rmi,.swf,.wma,.wmv,.wm,.wav,.wmz,.wms").split(u',');
    return list;
}

const QStringList& AudioCodecs()
{
    static const QStringList list = QStringLiteral("ac3,aac,alac,amr_nb,mp2,mp3,mp3adu,mp3on4,mace3,mace6,interplay_dpcm,pcm_alaw,pcm_mulaw,pcm_s16be,pcm_s16le,pcm_s8,pcm_u16be,pcm_u16le,pcm_u8,adpcm_4xm,adpcm_adx,adpcm_ct,adpcm_ea,adpcm_ima_dk3,adpcm_ima_dk4,adpcm_ima_qt,adpcm_ima_smjpeg,adpcm_ima_wav,adpcm_ima_ws,adpcm_ms,adpcm_swf,adpcm_xa,real_144,real_288,roq_dpcm,shorten,sol_dpcm,sonic,wmav1,wmav2,ws_snd1,xan_dpcm,sonicls,vmdaudio,g726,flac").split(u',');
    return list;
}

const QStringList& AudioBitrates()
{
    static const QStringList list = QStringLiteral("48,64,80,128,192,256,384").split(u',');
    return list;
}

const QStringList& SampleRates()
{
    static const QStringList list = QStringLiteral("8000,22050,44100,48000").split(u',');
    return list;
}

} // namespace Presets
