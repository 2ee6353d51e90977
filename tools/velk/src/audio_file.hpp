#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/core/result.hpp"

/// Audio files through libsndfile (WAV, FLAC, AIFF and the other formats it reads),
/// read and written a block at a time as 32-bit float samples, one run per channel.
namespace velk::tool {

/// A short description: "WAV 16-bit, 44100 Hz, stereo, 3.00 s".
std::string describe_audio(int format, int sample_rate, std::size_t channels, std::size_t frames);

/// Whether libsndfile's `format` loses information when it encodes (µ-law, ADPCM,
/// Vorbis, ...); PCM, float and FLAC do not.
bool lossy_encoding(int format);

/// The libsndfile format `path` is written in, for input in `in_format`: the
/// container from the extension (.wav, .flac, .aiff, .aif, .w64, .caf, .ogg, .opus;
/// the input's for others), the encoding from `bits` (16, 24, 32 or float; empty:
/// the input's when lossless and the container holds it, else 24-bit). Lossy
/// output only when the extension asks for it.
Result<int> output_format(const std::string& path, int in_format, int channels, int rate,
                          const std::string& bits);

/// Text metadata as libsndfile reads it: (SF_STR_* id, text) pairs.
using Metadata = std::vector<std::pair<int, std::string>>;

/// A file open for reading.
class AudioReader {
public:
    /// Opens `path`; fails with a message naming it.
    static Result<std::unique_ptr<AudioReader>> open(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int sample_rate() const noexcept { return rate_; }
    int format() const noexcept { return format_; }
    std::size_t channels() const noexcept { return channels_; }
    /// The frames the file holds, as far as libsndfile can tell before reading; 0
    /// when it cannot.
    std::size_t frames() const noexcept { return frames_; }
    /// The header gives a longer length than the file holds.
    bool truncated() const noexcept { return truncated_; }
    const Metadata& metadata() const noexcept { return metadata_; }

    /// Reads up to `frames` frames into `out[0..channels)`; fewer only at the end.
    Result<std::size_t> read(float* const* out, std::size_t frames);

private:
    AudioReader() = default;
    /// Reads the next chunk into `interleaved_`; the frames read, or <= 0.
    std::int64_t read_chunk();

    std::string path_;
    void* file_ = nullptr; // SNDFILE*
    int rate_ = 0;
    int format_ = 0;
    std::size_t channels_ = 0;
    std::size_t frames_ = 0;
    bool truncated_ = false;
    Metadata metadata_;
    std::vector<float> interleaved_; // a chunk as libsndfile reads it
    std::size_t raw_width_ = 0;      // bytes a sample when read raw; 0: as floats
    std::vector<unsigned char> raw_; // a raw chunk
    std::size_t held_ = 0;           // frames in it
    std::size_t next_ = 0;           // the next frame to hand out
};

/// What to write: libsndfile's format, the rate and channel count, and whether to
/// add triangular (TPDF) dither before quantising to 16 bits or fewer.
struct AudioFormat {
    int format = 0;
    int sample_rate = 0;
    std::size_t channels = 0;
    bool dither = false;
};

/// A file open for writing.
class AudioWriter {
public:
    /// Creates `file` (a temporary file) in `format` with `metadata`; `path` names
    /// the destination in messages.
    static Result<std::unique_ptr<AudioWriter>> open(const std::string& file,
                                                     const std::string& path,
                                                     const AudioFormat& format,
                                                     const Metadata& metadata = {});
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    /// Appends `frames` frames of `in[0..channels)`. For integer encodings samples
    /// are rounded to the nearest step (NaN to 0) and those beyond full scale are
    /// clipped, and counted.
    Result<void> write(const float* const* in, std::size_t frames);
    /// Finishes the file.
    Result<void> close();

    /// Bits of an integer encoding; 0 for float and lossy ones.
    int bits() const noexcept { return bits_; }
    /// Samples clipped, and the frame of the first.
    std::size_t clipped() const noexcept { return clipped_; }
    std::size_t first_clip() const noexcept { return first_clip_; }

private:
    AudioWriter() = default;
    void convert_float(const float* const* in, std::size_t from, std::size_t frames);
    void quantise(const float* const* in, std::size_t from, std::size_t frames);
    void interleave(std::size_t at, std::size_t frames);
    Result<void> flush();

    std::string path_;
    void* file_ = nullptr; // SNDFILE*
    std::size_t channels_ = 0;
    int bits_ = 0;
    bool dither_ = false;
    std::uint64_t noise_ = 0x9e3779b97f4a7c15ULL; // dither generator state
    std::size_t written_ = 0;
    std::size_t clipped_ = 0;
    std::size_t first_clip_ = 0;
    std::vector<float> interleaved_;  // the chunk being gathered: float encodings
    std::vector<int> quantised_;      // integer encodings
    std::size_t pending_ = 0;         // frames in the chunk
    std::vector<double> noise_steps_; // dither of the frames being quantised, in steps
    std::vector<double> rounded_;     // one channel of them, rounded
    std::vector<std::int32_t> steps_; // each channel's frames, clipped and shifted
    std::size_t raw_width_ = 0;       // bytes a sample when written raw; 0: as ints
    std::vector<unsigned char> raw_;  // the chunk being gathered, raw
};

/// Non-interleaved audio held whole in memory, with the file format it came from.
struct Audio {
    std::vector<std::vector<float>> channels;
    int sample_rate = 0;
    int format = 0; ///< libsndfile's major format and sample encoding.

    std::size_t frames() const noexcept { return channels.empty() ? 0 : channels[0].size(); }
    /// Duration in seconds.
    double seconds() const noexcept;
    /// A short description, as `describe_audio` gives it.
    std::string describe() const;
};

/// Reads a whole file; fails with a message naming `path`.
Result<Audio> read_audio(const std::string& path);

/// Writes `audio` into `temp` in `audio.format` (clipping to full scale for integer
/// encodings); `path` names the destination in messages.
Result<void> write_audio(const std::string& temp, const std::string& path, const Audio& audio);

} // namespace velk::tool
