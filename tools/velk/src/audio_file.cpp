/*
 * Reads and writes audio files through libsndfile, moving samples between per-channel float
 * buffers and the file's interleaved frames in chunks of CHUNK_FRAMES. AudioReader::open gathers
 * the stream's properties and string tags, and read refills an interleaved chunk, decoding
 * little-endian 16- and 24-bit WAV-family bytes itself, then spreads it over the channels.
 * AudioWriter stages frames until a chunk fills: float encodings are interleaved unchanged,
 * integer ones are rounded, optionally dithered, clip-counted and packed, and flush hands the
 * chunk to libsndfile; close must be called to write the last partial chunk. output_format picks
 * the output format from the path's extension and a bits option, and read_audio and write_audio
 * move whole files.
 */
#include "audio_file.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sndfile.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "velk/core/text.hpp"

namespace velk::tool {

namespace {

// Staging size in both directions and read_audio's block size; a stereo float chunk is 16384 × 2 ×
// 4 bytes, 128 KiB.
constexpr sf_count_t CHUNK_FRAMES = 16384;

// Labels the encoding part of a libsndfile format; the ADPCM and G.72x codecs share one label and
// unlisted subtypes read "encoded".
std::string encoding_name(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "float";
    case SF_FORMAT_DOUBLE:
        return "double";
    case SF_FORMAT_ULAW:
        return "mu-law";
    case SF_FORMAT_ALAW:
        return "A-law";
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
        return "ADPCM";
    case SF_FORMAT_VORBIS:
        return "Vorbis";
    case SF_FORMAT_OPUS:
        return "Opus";
    default:
        return "encoded";
    }
}

// Asks libsndfile, with no open file, for the container's descriptive name and keeps its first
// word, so a name such as "WAV (Microsoft)" gives "WAV"; "audio" if the lookup fails.
std::string major_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) {
        const std::string name = info.name;
        return name.substr(0, name.find(' '));
    }
    return "audio";
}

// Bits per sample for PCM encodings only; the 0 for float, double and everything else sends
// AudioWriter down its float path.
int integer_bits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

// The classes keep the handle as void*; this restores the libsndfile type.
SNDFILE* handle(void* file) {
    return static_cast<SNDFILE*>(file);
}

// libsndfile mends a length that runs past the end of the file and notes it in its
// log as "<chunk> : <length> (should be <smaller>)".
bool header_overstates(SNDFILE* file) {
    // Zero-filled, so strlen finds the log's end and resize trims to it; log text past 8192 bytes
    // is not examined.
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    std::size_t at = 0;
    while (at < log.size()) {
        // The last line may lack a newline: find then gives npos and min clamps it to the end.
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.find("should be") == std::string::npos)
            continue;
        // Only a "should be" line that begins with one of these size-bearing chunk names counts.
        for (const char* chunk : {"RIFF", "RF64", "data", "FORM", "SSND", "riff"})
            if (line.rfind(chunk, 0) == 0)
                return true;
    }
    return false;
}

// Bytes per sample when the file's samples are little-endian 16- or 24-bit integers
// in a WAV-family container on a little-endian machine, which the tool converts
// itself, straight from and to the bytes libsndfile reads and writes raw; 0 for
// everything else.
std::size_t raw_width(SNDFILE* file, int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int encoding = format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_W64 &&
        major != SF_FORMAT_RF64)
        return 0;
    if (encoding != SF_FORMAT_PCM_16 && encoding != SF_FORMAT_PCM_24)
        return 0;
    // libsndfile reports whether the raw bytes need swapping to native order; any answer but
    // SF_FALSE leaves the conversion to it.
    if (std::endian::native != std::endian::little ||
        sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE)
        return 0;
    return encoding == SF_FORMAT_PCM_16 ? 2 : 3;
}

// Containers chosen by OUT's extension; any other extension keeps the input's.
struct Container {
    std::string_view extension;
    int format = 0;
    bool lossy = false;
};
// Matched case-insensitively against OUT's extension; the lossy entries carry a full format,
// encoding included, so no bit depth can be chosen for them.
constexpr Container CONTAINERS[] = {
    {.extension = "wav", .format = SF_FORMAT_WAV},
    {.extension = "flac", .format = SF_FORMAT_FLAC},
    {.extension = "aiff", .format = SF_FORMAT_AIFF},
    {.extension = "aif", .format = SF_FORMAT_AIFF},
    {.extension = "w64", .format = SF_FORMAT_W64},
    {.extension = "caf", .format = SF_FORMAT_CAF},
    {.extension = "ogg", .format = SF_FORMAT_OGG | SF_FORMAT_VORBIS, .lossy = true},
    {.extension = "opus", .format = SF_FORMAT_OGG | SF_FORMAT_OPUS, .lossy = true},
};

struct Encoding {
    std::string_view name;
    int format = 0;
};
// The values accepted for --bits, compared exactly, so "Float" is rejected.
constexpr Encoding ENCODINGS[] = {
    {.name = "16", .format = SF_FORMAT_PCM_16},
    {.name = "24", .format = SF_FORMAT_PCM_24},
    {.name = "32", .format = SF_FORMAT_PCM_32},
    {.name = "float", .format = SF_FORMAT_FLOAT},
};

// Asks libsndfile whether this format, channel count and rate can be written together, without
// touching a file.
bool writable(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

} // namespace

// Duration is frames over rate, so 96000 frames at 48000 Hz are 2 seconds; a rate of 0 gives 0
// seconds rather than dividing.
std::string describe_audio(int format, int sample_rate, std::size_t channels, std::size_t frames) {
    const std::string layout =
        channels == 1 ? "mono"
                      : (channels == 2 ? "stereo" : std::to_string(channels) + " channels");
    const double seconds =
        sample_rate > 0 ? static_cast<double>(frames) / static_cast<double>(sample_rate) : 0.0;
    return major_name(format) + " " + encoding_name(format) + ", " + std::to_string(sample_rate) +
           " Hz, " + layout + ", " + format_fixed(seconds, 2) + " s";
}

// Only PCM, float and double count as lossless; every other subtype, including unlisted ones, is
// treated as lossy, so output_format will not carry it over.
bool lossy_encoding(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return false;
    default:
        return true;
    }
}

// Precedence: a lossy container's own format, then an explicit --bits on the chosen or input
// container, then the input's lossless encoding, then 24-bit PCM. An Ogg Vorbis input written to
// "take.wav" has a lossy encoding, so it becomes 24-bit WAV.
Result<int> output_format(const std::string& path, int in_format, int channels, int rate,
                          const std::string& bits) {
    // The extension comes from the last path component only, so "mix.v2/take" has none and keeps
    // the input's container.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    int major = in_format & SF_FORMAT_TYPEMASK;
    std::optional<Container> chosen;
    for (const Container& container : CONTAINERS)
        if (equal_ignoring_ascii_case(container.extension, extension))
            chosen = container;
    if (chosen) {
        const int type = chosen->format & SF_FORMAT_TYPEMASK;
        // WAV's wider variants stay what they were.
        const bool wav_family = major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
        // A WAVEX or RF64 input written to ".wav" keeps its variant; any other input takes plain
        // WAV.
        if (!(type == SF_FORMAT_WAV && wav_family))
            major = type;
    }
    if (chosen && chosen->lossy) {
        if (!bits.empty())
            return fail("'--bits' does not apply to '" + path + "', which is lossy");
        if (!writable(chosen->format, channels, rate))
            return fail("cannot write '" + path + "': this libsndfile has no " + extension +
                        " encoder for " + std::to_string(channels) + " channels at " +
                        std::to_string(rate) + " Hz");
        return chosen->format;
    }
    if (!bits.empty()) {
        for (const Encoding& encoding : ENCODINGS) {
            if (encoding.name != bits)
                continue;
            if (!writable(major | encoding.format, channels, rate))
                return fail("'" + path + "' cannot hold " +
                            (bits == "float" ? std::string("float") : bits + "-bit") + " samples");
            return major | encoding.format;
        }
        return fail("'--bits' takes 16, 24, 32 or float, not '" + bits + "'");
    }
    const int in_encoding = in_format & SF_FORMAT_SUBMASK;
    if (!lossy_encoding(in_format) && writable(major | in_encoding, channels, rate))
        return major | in_encoding;
    // Last resort when the input's encoding is lossy or cannot go into the new container.
    if (writable(major | SF_FORMAT_PCM_24, channels, rate))
        return major | SF_FORMAT_PCM_24;
    return fail("cannot write '" + path + "': libsndfile cannot write this format");
}

Result<std::unique_ptr<AudioReader>> AudioReader::open(const std::string& path) {
    struct stat st {};
    // Checked before libsndfile so a missing file or a folder gets the system's own reason.
    if (::stat(path.c_str(), &st) != 0)
        return fail("cannot read '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail("cannot read '" + path + "': it is a folder");
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return fail("cannot read '" + path + "' as audio: " + sf_strerror(nullptr));
    // The reader owns the handle from here, so its destructor closes the file on the early return
    // below too.
    std::unique_ptr<AudioReader> reader(new AudioReader());
    reader->path_ = path;
    reader->file_ = file;
    if (info.channels < 1 || info.samplerate < 1)
        return fail("cannot read '" + path + "' as audio: it has no channels or no sample rate");
    reader->rate_ = info.samplerate;
    reader->format_ = info.format;
    reader->channels_ = static_cast<std::size_t>(info.channels);
    // A stream libsndfile cannot measure (a FIFO) reports SF_COUNT_MAX: unknown, 0.
    reader->frames_ =
        info.frames > 0 && info.frames < SF_COUNT_MAX ? static_cast<std::size_t>(info.frames) : 0;
    // Set when libsndfile's log shows a container or data chunk length longer than the file.
    reader->truncated_ = header_overstates(file);
    reader->raw_width_ = raw_width(file, info.format);
    // Every non-empty tag is kept with its id, in id order, so AudioWriter::open can set the same
    // tags on a copy.
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
        if (const char* text = sf_get_string(file, id); text != nullptr && text[0] != 0)
            reader->metadata_.emplace_back(id, text);
    return reader;
}

AudioReader::~AudioReader() {
    if (file_ != nullptr)
        sf_close(handle(file_));
}

// Fills out[c][0..frames) for every channel and returns the frames delivered, short only at end of
// file and 0 once it is reached; out needs one pointer per channel. Frames between next_ and held_
// carry over to the next call, and resizing to the same size keeps them intact.
Result<std::size_t> AudioReader::read(float* const* out, std::size_t frames) {
    // libsndfile reads in chunks of CHUNK_FRAMES, whatever the block size.
    interleaved_.resize(static_cast<std::size_t>(CHUNK_FRAMES) * channels_);
    std::size_t done = 0;
    while (done < frames) {
        if (next_ == held_) {
            const sf_count_t got = read_chunk();
            // sf_error is checked after every chunk, so a decode error surfaces rather than
            // looking like the end of the file.
            if (sf_error(handle(file_)) != SF_ERR_NO_ERROR)
                return fail("cannot read '" + path_ + "' as audio: " + sf_strerror(handle(file_)));
            if (got <= 0)
                break;
            held_ = static_cast<std::size_t>(got);
            next_ = 0;
        }
        // With 1000 frames asked, 16384 held and next_ at 16000, 384 are copied from this chunk
        // and the rest come from a fresh one.
        const std::size_t n = std::min(frames - done, held_ - next_);
        const float* from = interleaved_.data() + next_ * channels_;
        if (channels_ == 2) {
            // Both channels in one loop, which vectorises.
            float* left = out[0] + done;
            float* right = out[1] + done;
            for (std::size_t f = 0; f < n; ++f) {
                left[f] = from[2 * f];
                right[f] = from[2 * f + 1];
            }
        } else {
            for (std::size_t c = 0; c < channels_; ++c) {
                float* to = out[c] + done;
                for (std::size_t f = 0; f < n; ++f)
                    to[f] = from[f * channels_ + c];
            }
        }
        next_ += n;
        done += n;
    }
    return done;
}

// Returns the whole frames converted into interleaved_, or libsndfile's non-positive count
// unchanged.
std::int64_t AudioReader::read_chunk() {
    if (raw_width_ == 0)
        return sf_readf_float(handle(file_), interleaved_.data(), CHUNK_FRAMES);
    // The sample's bytes at the top of an int, scaled by 2^-31: exactly the float
    // libsndfile gives.
    const std::size_t width = raw_width_;
    const std::size_t chunk_bytes = static_cast<std::size_t>(CHUNK_FRAMES) * channels_ * width;
    // One spare byte lets the 24-bit loop load four bytes at the last sample.
    raw_.resize(chunk_bytes + 1);
    const sf_count_t bytes =
        sf_read_raw(handle(file_), raw_.data(), static_cast<sf_count_t>(chunk_bytes));
    if (bytes <= 0)
        return bytes;
    // Only whole frames are converted.
    const std::size_t frames = static_cast<std::size_t>(bytes) / (channels_ * width);
    const std::size_t samples = frames * channels_;
    const unsigned char* from = raw_.data();
    constexpr float scale = 1.0f / 2147483648.0f;
    if (width == 3) {
        // Four bytes from each sample's first (the buffer has one to spare at the
        // end); the top one belongs to the next sample and is shifted out.
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint32_t word = 0;
            std::memcpy(&word, from + 3 * i, sizeof word);
            // Bytes 01 00 80 form 0x800001, shifted to 0x80000100, which is -2147483392; times
            // 2^-31 that is -0.99999988, the same as -8388607 / 2^23.
            interleaved_[i] = static_cast<float>(static_cast<std::int32_t>(word << 8)) * scale;
        }
    } else {
        for (std::size_t i = 0; i < samples; ++i) {
            std::int16_t half = 0;
            std::memcpy(&half, from + 2 * i, sizeof half);
            // 2^-15 per step: -32768 gives -1.0 and 16384 gives 0.5.
            interleaved_[i] = static_cast<float>(half) * (scale * 65536.0f);
        }
    }
    return static_cast<std::int64_t>(frames);
}

// `file` is what gets opened and `path` only names it in messages, which lets write_audio write
// under a temporary name. The format is checked first so a bad combination gets a plain message.
Result<std::unique_ptr<AudioWriter>> AudioWriter::open(const std::string& file,
                                                       const std::string& path,
                                                       const AudioFormat& format,
                                                       const Metadata& metadata) {
    SF_INFO info{};
    info.samplerate = format.sample_rate;
    info.channels = static_cast<int>(format.channels);
    info.format = format.format;
    if (sf_format_check(&info) == 0)
        return fail("cannot write '" + path + "': libsndfile cannot write this format");
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        return fail("cannot write '" + path + "': " + sf_strerror(nullptr));
    std::unique_ptr<AudioWriter> writer(new AudioWriter());
    writer->path_ = path;
    writer->file_ = sf;
    writer->channels_ = format.channels;
    writer->bits_ = integer_bits(format.format);
    // Dither applies only to integer encodings of at most 16 bits.
    writer->dither_ = format.dither && writer->bits_ > 0 && writer->bits_ <= 16;
    // Makes libsndfile saturate floats beyond full scale when converting them to integers, instead
    // of letting them wrap.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    for (const auto& [id, text] : metadata)
        sf_set_string(sf, id, text.c_str());
    // Decided on the opened handle, because the byte-order query needs a file.
    writer->raw_width_ = raw_width(sf, format.format);
    return writer;
}

AudioWriter::~AudioWriter() {
    if (file_ != nullptr)
        sf_close(handle(file_));
}

// Takes any number of frames: each pass fills the staging chunk from pending_ and flushes once it
// is full, leaving the remainder for the next write or close. With 16000 pending and 1000 given,
// 384 complete the chunk, which is flushed, and 616 stay pending.
Result<void> AudioWriter::write(const float* const* in, std::size_t frames) {
    // Frames are gathered in chunks of CHUNK_FRAMES before libsndfile writes them.
    const auto chunk = static_cast<std::size_t>(CHUNK_FRAMES);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, chunk - pending_);
        if (bits_ == 0)
            convert_float(in, done, n);
        else
            quantise(in, done, n);
        pending_ += n;
        done += n;
        if (pending_ == chunk)
            if (Result<void> flushed = flush(); !flushed)
                return flushed;
    }
    return {};
}

// Float and double files: samples go into interleaved_ at the pending_ frame unchanged, and
// libsndfile converts them on write.
void AudioWriter::convert_float(const float* const* in, std::size_t from, std::size_t frames) {
    interleaved_.resize(static_cast<std::size_t>(CHUNK_FRAMES) * channels_);
    for (std::size_t c = 0; c < channels_; ++c) {
        float* to = interleaved_.data() + pending_ * channels_ + c;
        const float* x = in[c] + from;
        for (std::size_t f = 0; f < frames; ++f)
            to[f * channels_] = x[f];
    }
    // written_ counts frames accepted so far and is the base for first_clip_.
    written_ += frames;
}

namespace {

// One sample of the float path below: `x` scaled by `full` (a power of two, so
// exactly) and rounded to the nearest integer, ties to even; NaN gives 0, and values
// beyond [-full, full - 1] are clipped to it and counted in `clips`. Every choice
// is made on the bits, before or after the float arithmetic: float comparisons may
// trap, so the compiler would keep them as branches and not vectorise the loop.
inline float float_step(float x, float full, std::int32_t full_bits, std::int32_t top_bits,
                        std::uint32_t& clips) {
    // Adding and taking away 2^23 with v's sign leaves no fraction when |v| < 2^23;
    // larger floats have none, and get 0 added.
    constexpr std::int32_t exact_bits = 0x4b000000; // 2^23
    constexpr std::int32_t magnitude = 0x7fffffff;
    constexpr std::int32_t infinity_bits = 0x7f800000;
    const float v = x * full;
    const auto v_bits = std::bit_cast<std::int32_t>(v);
    // Non-negative float bit patterns order like their values, so the int comparison stands in for
    // |v| < 2^23. With v = 2.5, 2.5 + 2^23 rounds to the even 8388610 and taking 2^23 away leaves
    // 2; 3.5 gives 4.
    const std::int32_t offset = (v_bits & magnitude) < exact_bits ? exact_bits : 0;
    const float m = std::bit_cast<float>((v_bits & ~magnitude) | offset);
    const auto r_bits = std::bit_cast<std::int32_t>((v + m) - m);
    const std::int32_t r_magnitude = r_bits & magnitude;
    // Negatives may reach -full, positives only full - 1: at 16 bits 32767.6 rounds to 32768 and
    // is clipped to 32767, while -32768 is kept.
    const std::int32_t limit_bits = r_bits < 0 ? full_bits : top_bits;
    // Above infinity's bits means NaN; infinity itself is clipped to the limit.
    const bool nan = r_magnitude > infinity_bits;
    const bool clipped = !nan && r_magnitude > limit_bits;
    clips += clipped ? 1u : 0u;
    // A clipped sample keeps its sign bit with the limit's magnitude.
    return std::bit_cast<float>(nan ? 0 : (clipped ? (r_bits & ~magnitude) | limit_bits : r_bits));
}

} // namespace

// Each channel's rounded steps go into steps_ from index 0 at c × CHUNK_FRAMES and are then
// interleaved at the pending_ frame. clipped_ counts clipped samples over all channels;
// first_clip_ gets the file frame of the earliest clip, only in the call where clips first appear.
void AudioWriter::quantise(const float* const* in, std::size_t from, std::size_t frames) {
    // Integer encodings are rounded here, to the nearest step (libsndfile's own
    // conversion rounds down), and passed on in the top bits of an int. Each
    // channel goes through plain loops over contiguous values, which vectorise.
    const auto chunk = static_cast<std::size_t>(CHUNK_FRAMES);
    steps_.resize(chunk * channels_);
    // Left-justifies the step in an int32: at 16 bits step 1 becomes 65536.
    const int shift = 32 - bits_;
    const std::size_t clipped_before = clipped_;
    std::size_t first = frames; // of the clips in these frames
    if (!dither_ && bits_ <= 24) {
        // Without dither up to 24 bits the scaled sample is an exact float and the
        // limits are floats too: rounded in float, four samples to a vector.
        const auto full = static_cast<float>(std::ldexp(1.0, bits_ - 1));
        const auto full_bits = std::bit_cast<std::int32_t>(full);
        // The largest positive step, 32767 at 16 bits, as float bits.
        const auto top_bits = std::bit_cast<std::int32_t>(full - 1.0f);
        for (std::size_t c = 0; c < channels_; ++c) {
            const float* x = in[c] + from;
            std::int32_t* to = steps_.data() + c * chunk;
            std::uint32_t clips = 0;
            for (std::size_t f = 0; f < frames; ++f) {
                const float kept = float_step(x[f], full, full_bits, top_bits, clips);
                to[f] = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(kept))
                    << static_cast<unsigned>(shift));
            }
            clipped_ += clips;
            // Only after clips, a second scan re-runs float_step on the frames before the earliest
            // clip found so far, which keeps branches out of the main loop.
            for (std::size_t f = 0; clips > 0 && f < first; ++f) {
                std::uint32_t seen = 0;
                float_step(x[f], full, full_bits, top_bits, seen);
                if (seen > 0)
                    first = f;
            }
        }
    } else {
        // Dithered or 32-bit output: at 32 bits the scaled sample can exceed a float's 24-bit
        // mantissa, so the work is in double. noise_steps_ stays zero when dither is off, so
        // adding it changes nothing.
        noise_steps_.resize(chunk, 0.0);
        rounded_.resize(chunk);
        const double full = std::ldexp(1.0, bits_ - 1);
        const double top = full - 1.0;
        // Adding and taking away 1.5 x 2^52 leaves no fraction: round to nearest, ties
        // to even, for every value below 2^51; larger ones are clipped anyway.
        constexpr double round_off = 6755399441055744.0;
        for (std::size_t c = 0; c < channels_; ++c) {
            if (dither_) {
                // Two uniform values in [0, 1): their difference is triangular over
                // (-1, 1) steps.
                for (std::size_t f = 0; f < frames; ++f) {
                    // An xorshift step on noise_; the bits above 40 and bits 16 to 39 give the two
                    // 24-bit uniform values.
                    noise_ ^= noise_ << 13;
                    noise_ ^= noise_ >> 7;
                    noise_ ^= noise_ << 17;
                    const double a = std::ldexp(static_cast<double>(noise_ >> 40), -24);
                    const double b =
                        std::ldexp(static_cast<double>((noise_ >> 16) & 0xffffff), -24);
                    noise_steps_[f] = a - b;
                }
            }
            const float* x = in[c] + from;
            std::int32_t* to = steps_.data() + c * chunk;
            std::size_t clips = 0;
            for (std::size_t f = 0; f < frames; ++f) {
                double v = static_cast<double>(x[f]) * full + noise_steps_[f];
                v = v == v ? v : 0.0; // NaN
                // Clamping to [-full - 1, full] keeps out-of-range values out of range after
                // rounding, so they are still counted, and small enough for round_off and the
                // int32 cast. At 16 bits 1.0 scales to 32768 and is clipped to 32767; -1.0 gives
                // -32768 and is kept.
                v = v < -full - 1.0 ? -full - 1.0 : v;
                v = v > full ? full : v;
                const double rounded = (v + round_off) - round_off;
                double kept = rounded < -full ? -full : rounded;
                kept = kept > top ? top : kept;
                clips += kept != rounded ? 1u : 0u;
                // Kept because the clip scan below runs after this loop, before the next channel
                // overwrites it.
                rounded_[f] = rounded;
                to[f] = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(kept))
                    << static_cast<unsigned>(shift));
            }
            clipped_ += clips;
            for (std::size_t f = 0; clips > 0 && f < first; ++f)
                if (rounded_[f] > top || rounded_[f] < -full)
                    first = f;
        }
    }
    interleave(pending_, frames);
    // first is an index within these frames; adding written_ makes it a frame of the file.
    if (clipped_before == 0 && clipped_ > 0)
        first_clip_ = written_ + first;
    written_ += frames;
}

// Places these frames of steps_ at frame `at` of the buffer flush will write: packed little-endian
// bytes on the raw path, otherwise interleaved ints for sf_writef_int.
void AudioWriter::interleave(std::size_t at, std::size_t frames) {
    const auto chunk = static_cast<std::size_t>(CHUNK_FRAMES);
    if (raw_width_ > 0) {
        // The top bytes of each int, low byte first, as the file holds them: four
        // bytes stored for each sample of three, the spare one overwritten by the
        // next (the buffer has one to spare at the end).
        const std::size_t width = raw_width_;
        raw_.resize(chunk * channels_ * width + 1);
        unsigned char* to = raw_.data() + at * channels_ * width;
        const auto pack = [&]<std::size_t W>() {
            const auto put = [&](std::int32_t v) {
                if constexpr (W == 3) {
                    // At 24 bits the step -8388607 is 0x80000100; shifted down it is 0x00800001,
                    // stored as 01 00 80 00 with the 00 overwritten by the next sample.
                    const std::uint32_t word = static_cast<std::uint32_t>(v) >> 8;
                    std::memcpy(to, &word, sizeof word);
                } else {
                    const auto half =
                        static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16);
                    std::memcpy(to, &half, sizeof half);
                }
                to += W;
            };
            if (channels_ == 2) {
                const std::int32_t* left = steps_.data();
                const std::int32_t* right = steps_.data() + chunk;
                for (std::size_t f = 0; f < frames; ++f) {
                    put(left[f]);
                    put(right[f]);
                }
                return;
            }
            for (std::size_t f = 0; f < frames; ++f)
                for (std::size_t c = 0; c < channels_; ++c)
                    put(steps_[c * chunk + f]);
        };
        // The packer is instantiated per width, so the width is chosen once per call and not per
        // sample.
        if (width == 3)
            pack.template operator()<3>();
        else
            pack.template operator()<2>();
        return;
    }
    // The ints keep the step in their top bits, the full-scale 32-bit form libsndfile's int write
    // expects for any integer width.
    quantised_.resize(chunk * channels_);
    int* to = quantised_.data() + at * channels_;
    if (channels_ == 2) {
        // Both channels in one loop, which vectorises.
        const std::int32_t* left = steps_.data();
        const std::int32_t* right = steps_.data() + chunk;
        for (std::size_t f = 0; f < frames; ++f) {
            to[2 * f] = left[f];
            to[2 * f + 1] = right[f];
        }
        return;
    }
    for (std::size_t c = 0; c < channels_; ++c) {
        const std::int32_t* from = steps_.data() + c * chunk;
        for (std::size_t f = 0; f < frames; ++f)
            to[f * channels_ + c] = from[f];
    }
}

// pending_ is cleared before writing; with nothing pending the 0-frame write returns 0 and counts
// as done, so close after a chunk-aligned write succeeds. The buffer written is the one the path
// filled: interleaved_ for float, raw_ bytes or quantised_ ints for integers.
Result<void> AudioWriter::flush() {
    const std::size_t pending = pending_;
    const auto n = static_cast<sf_count_t>(pending);
    pending_ = 0;
    bool done = false;
    if (bits_ == 0) {
        done = sf_writef_float(handle(file_), interleaved_.data(), n) == n;
    } else if (raw_width_ > 0) {
        const auto bytes = static_cast<sf_count_t>(pending * channels_ * raw_width_);
        done = sf_write_raw(handle(file_), raw_.data(), bytes) == bytes;
    } else {
        done = sf_writef_int(handle(file_), quantised_.data(), n) == n;
    }
    if (!done)
        return fail("cannot write '" + path_ + "': " + sf_strerror(handle(file_)));
    return {};
}

Result<void> AudioWriter::close() {
    if (Result<void> flushed = flush(); !flushed)
        return flushed;
    SNDFILE* sf = handle(file_);
    // Cleared first so the destructor cannot close the handle again; the error text is taken while
    // the handle is still open. If flush fails, file_ stays set and the destructor closes it.
    file_ = nullptr;
    const std::string message = sf_strerror(sf);
    if (sf_close(sf) != 0)
        return fail("cannot write '" + path_ + "': " + message);
    return {};
}

double Audio::seconds() const noexcept {
    // 0 seconds for a zero sample rate.
    return sample_rate > 0 ? static_cast<double>(frames()) / sample_rate : 0.0;
}

std::string Audio::describe() const {
    return describe_audio(format, sample_rate, channels.size(), frames());
}

// Reads the whole file in CHUNK_FRAMES blocks, appending each channel's delivered frames, until
// read returns 0; the reader, and with it the file, is released on return.
Result<Audio> read_audio(const std::string& path) {
    Result<std::unique_ptr<AudioReader>> reader = AudioReader::open(path);
    if (!reader)
        return fail(reader.error());
    Audio audio;
    audio.sample_rate = (*reader)->sample_rate();
    audio.format = (*reader)->format();
    audio.channels.assign((*reader)->channels(), {});
    std::vector<std::vector<float>> chunk(
        audio.channels.size(), std::vector<float>(static_cast<std::size_t>(CHUNK_FRAMES)));
    std::vector<float*> pointers;
    for (auto& channel : chunk)
        pointers.push_back(channel.data());
    for (;;) {
        Result<std::size_t> got = (*reader)->read(pointers.data(), chunk[0].size());
        if (!got)
            return fail(got.error());
        if (*got == 0)
            break;
        for (std::size_t c = 0; c < chunk.size(); ++c)
            audio.channels[c].insert(audio.channels[c].end(), chunk[c].begin(),
                                     chunk[c].begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return audio;
}

// Writes audio to temp in its own format, without dither, while messages name path; close flushes
// the last partial chunk, and on any failure the writer's destructor closes the file.
Result<void> write_audio(const std::string& temp, const std::string& path, const Audio& audio) {
    Result<std::unique_ptr<AudioWriter>> writer =
        AudioWriter::open(temp, path,
                          AudioFormat{.format = audio.format,
                                      .sample_rate = audio.sample_rate,
                                      .channels = audio.channels.size(),
                                      .dither = false});
    if (!writer)
        return fail(writer.error());
    std::vector<const float*> pointers;
    for (const auto& channel : audio.channels)
        pointers.push_back(channel.data());
    if (Result<void> done = (*writer)->write(pointers.data(), audio.frames()); !done)
        return fail(done.error());
    return (*writer)->close();
}

} // namespace velk::tool
