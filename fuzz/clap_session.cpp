// A session of host calls decoded from the input, made through the declared plug-in's
// CLAP interface: activation with any rate and frame limits, deactivation, reset, start
// and stop, blocks processed with any channel counts, frame counts, buffers (null,
// shared, missing), transports and events (malformed ones included), parameter
// flushes, value and text queries, state saved and loaded, port configurations
// (requested and selected by id), factory presets loaded by key, remote-control
// pages, the gain meter, main-thread callbacks, and calls with null arguments.
//
// The harness keeps its own account of what the instance should hold: whether it
// is active, its channel count, and every parameter value (a mirror set receives
// the same writes). After every call the instance must agree: a refused call
// changes nothing, a value written last is read back, the ports show the settled
// channel count, a loaded preset's values are read back, the meter shows the last
// processed block's reduction. A block may answer sleep only for silent input and
// output, which it marks constant. A refused block leaves the host's buffers as
// they were; processing allocates nothing, restores the floating-point mode and
// turns a finite input no louder than full scale into finite output.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"
#include "support/check.hpp"
#include "support/clap_host.hpp"
#include "support/declared.hpp"
#include "velk/core/ftz.hpp"
#include "velk/core/param.hpp"
#include "velk/core/preset.hpp"
#include "velk/core/state.hpp"
#include "velk/graph/plugin.hpp"
#include "velk/test/alloc.hpp"
#include "wrapper.hpp"

namespace {

using velk::fuzz::Bytes;
using velk::fuzz::ClapHost;
using velk::fuzz::Events;
using velk::fuzz::Halvex;

// Non-finite and out-of-range values sit in the tables below next to ordinary ones, so that
// refusals are exercised as often as normal calls.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t MAX_CALLS = 64;
constexpr std::uint32_t MAX_FRAMES = 8192;
// Caps a block's total sample count. For example, 65 channels at this cap allow at most 65536 / 65
// = 1008 frames, however many frames were asked for.
constexpr std::uint32_t MAX_SAMPLES = 65536; // per block, over all channels
constexpr std::size_t MAX_EVENTS = 8;

// Rates for activation. The instance accepts only those whose narrowed value is finite, above 0
// and no higher than velk::MAX_SAMPLE_RATE. Here 0.0 and -44100.0 fail the "above 0" test.
constexpr double RATES[] = {48000.0, 44100.0, 0.0,    -0.0, -44100.0, INF, -INF, NaN,
                            1e300,   1e-300,  8000.0, 1.0,  768000.0, 1e7, 1e38};
// Frame counts that serve both as the activation limit and as the block length. The block length
// is then capped at MAX_FRAMES, so 65536 and 0xFFFFFFFFu both become 8192 frames.
constexpr std::uint32_t FRAME_LIMITS[] = {0, 1, 32, 512, 4096, 65536, 0xFFFFFFFFu};
// Values for events, text queries and tempo: NaN, both infinities, numbers far outside any range,
// a subnormal and numbers just beside a rounding point.
constexpr double VALUES[] = {NaN,    INF,    -INF,  0.0, 1.0,  -1.0,  0.5,        1e300,
                             -1e300, 1e-320, -18.0, 4.0, 24.0, 100.0, 0.49999999, 1000.0};
using velk::fuzz::is_meter;
using velk::fuzz::listed;
using velk::fuzz::param_count;

// Ids a call may name: those of host_ids, which include 1, velk::fuzz::PAST and 0xFFFFFFFFu. Built
// once and shared by every session.
std::span<const clap_id> ids() {
    static const std::vector<clap_id> all =
        velk::fuzz::host_ids({1, velk::fuzz::PAST, 0xFFFFFFFFu});
    return all;
}
// Channel counts to request. Only 1 to 64 can be accepted, so 0, 65 and 0xFFFFFFFFu are always
// refused.
constexpr std::uint32_t CHANNELS[] = {0, 1, 2, 3, 8, 64, 65, 0xFFFFFFFFu};
// Configuration ids to select. Only those that port_configs finds in the offered list are
// accepted; the others must be refused.
constexpr clap_id CONFIG_IDS[] = {1, 2, 4, 6, 8, 0, 3, 64, 0xFFFFFFFFu};

// Reads a raw float and widens it, so a raw value is always exactly representable as a float, NaN
// and infinities included.
double raw_double(Bytes& in) {
    return static_cast<double>(in.f32());
}

/// Non-interleaved audio with its channel pointer array.
struct Audio {
    // Fills every channel from the shared noise state. Each sample takes the top 24 bits of the
    // state, scales them by 2^-23 and subtracts 1, giving [-1, 1). For example, noise >> 8 == 2^23
    // yields 0.0.
    Audio(std::uint32_t channels, std::uint32_t frames, std::uint32_t& noise)
        : samples(channels, std::vector<float>(frames)) {
        for (auto& channel : samples) {
            for (float& x : channel) {
                // Advances the state in place, so input and output buffers built one after the
                // other hold different noise, and successive blocks differ too.
                noise = noise * 1664525u + 1013904223u;
                x = static_cast<float>(noise >> 8) * 0x1p-23f - 1.0f;
            }
            // The pointer stays valid because samples is sized up front and is never resized
            // afterwards.
            pointers.push_back(channel.data());
        }
    }
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

class Session {
public:
    // Two bytes configure the host; each counts as true unless it is a multiple of 4. The bytes
    // are read in the order the arguments are evaluated.
    Session(Bytes& in) : in_(in), host_(in.u8() % 4 != 0, in.u8() % 4 != 0), h_(host_) {}

    // Dispatches one call chosen by the next byte. Values 16 and 17 both land on the latency and
    // tail check. check() runs after every call, so a call that breaks the harness's account is
    // caught right away.
    void call() {
        switch (in_.u8() % 18) {
        case 0:
            activate();
            break;
        case 1:
            // Deactivation is taken to succeed whether or not the instance was active.
            h_.get()->deactivate(h_.get());
            active_ = false;
            break;
        case 2:
            h_.get()->reset(h_.get());
            break;
        case 3:
        case 4:
            process();
            break;
        case 5:
            flush();
            break;
        case 6:
            query();
            break;
        case 7:
            save_and_load();
            break;
        case 8:
            configure();
            break;
        case 9:
            h_.get()->on_main_thread(h_.get());
            break;
        case 10:
            // start_processing must succeed whether or not the instance is active.
            VELK_FUZZ_CHECK(h_.get()->start_processing(h_.get()));
            h_.get()->stop_processing(h_.get());
            break;
        case 11:
            nulls();
            break;
        case 12:
            load_preset();
            break;
        case 13:
            remote_pages();
            break;
        case 14:
            port_configs();
            break;
        case 15:
            meter();
            break;
        default:
            check_latency_and_tail();
            break;
        }
        check();
    }

private:
    // Whether the instance is active, seen through a configuration request for the
    // settled count, which is refused only while active.
    bool seen_active() const {
        // Asks for the settled channel count on input port 0. configure() shows that such a
        // request is refused only while the instance is active.
        const clap_audio_port_configuration_request request{true, 0, channels_, nullptr, nullptr};
        return !h_.configurable().can_apply_configuration(h_.get(), &request, 1);
    }

    // Compares the instance with the harness's account: the active flag, one input and one output
    // port with the settled channel count, the parameter count, and each value within its range
    // and equal to the mirror's.
    void check() const {
        VELK_FUZZ_CHECK(seen_active() == active_);
        clap_audio_port_info port{};
        for (bool is_input : {true, false}) {
            VELK_FUZZ_CHECK(h_.ports().count(h_.get(), is_input) == 1);
            VELK_FUZZ_CHECK(h_.ports().get(h_.get(), 0, is_input, &port));
            VELK_FUZZ_CHECK(port.channel_count == channels_);
        }
        VELK_FUZZ_CHECK(h_.params().count(h_.get()) == param_count());
        const std::vector<double> values = h_.values();
        for (std::size_t i = 0; i < param_count(); ++i) {
            const velk::ParamInfo& info = mirror_.at(i).info();
            VELK_FUZZ_CHECK(values[i] >= static_cast<double>(info.min) &&
                            values[i] <= static_cast<double>(info.max));
            // Parameter ids are the index times 128. A meter's value is written by processing
            // rather than by the host, so it is checked only against its range.
            if (!is_meter(static_cast<clap_id>(i * 128)))
                VELK_FUZZ_CHECK(values[i] == static_cast<double>(mirror_.at(i).get()));
        }
    }

    void activate() {
        // in_.pick draws either from RATES or, through raw_double, a raw float.
        const double rate = in_.pick(RATES, raw_double);
        const std::uint32_t min_frames = in_.u16();
        const std::uint32_t max_frames =
            in_.pick(FRAME_LIMITS, [](Bytes& b) { return static_cast<std::uint32_t>(b.u16()); });
        const bool ok = h_.get()->activate(h_.get(), rate, min_frames, max_frames);
        const float narrowed = velk::clap::narrow(rate);
        // Activation succeeds only when the instance is inactive and the narrowed rate is finite,
        // positive and no higher than velk::MAX_SAMPLE_RATE. Activating twice is refused.
        VELK_FUZZ_CHECK(ok == (!active_ && std::isfinite(narrowed) && narrowed > 0.0f &&
                               narrowed <= velk::MAX_SAMPLE_RATE));
        // A refused activation leaves an active instance active.
        active_ = active_ || ok;
        if (ok) {
            // The model is prepared like the instance, so its latency and tail can serve as the
            // expected values.
            model_.prepare(
                {.max_frames = max_frames, .sample_rate = narrowed, .channels = channels_});
            // A new activation has processed no block yet, so meter() expects a reading of 0 until
            // process() sets this flag again.
            metered_ = false;
        }
    }

    // Latency and tail as the declared plug-in, prepared alike and with the same
    // values, reports them.
    void check_latency_and_tail() {
        // Copies the mirror's values into the model's parameters before its latency and tail are
        // compared with the instance's.
        const velk::ParamSet params = model_.params();
        for (std::size_t i = 0; i < param_count(); ++i)
            params.at(i).set(mirror_.at(i).get());
        VELK_FUZZ_CHECK(h_.latency() == model_.latency_samples());
        VELK_FUZZ_CHECK(h_.tail() == model_.tail_samples());
    }

    // Events for one block or flush: well-formed value events and every way of
    // getting one wrong, as the mirror should take them.
    void fill_events(Events& events, std::vector<std::pair<std::size_t, double>>& writes) {
        // Between 0 and MAX_EVENTS events; 0 gives an empty list.
        const std::size_t count = in_.u8() % (MAX_EVENTS + 1);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t kind = in_.u8();
            const clap_id id = in_.pick(ids(), [](Bytes& b) { return b.u32(); });
            const double value = in_.pick(VALUES, raw_double);
            clap_event_param_value e = velk::host::param_event(id, value);
            // Case 0 adds a null entry. Case 1 truncates the header size below the event's size.
            // Case 2 moves the event to a non-core space id from 1 to 256. Case 3 picks a type
            // from 0 to 12, which may still be CLAP_EVENT_PARAM_VALUE. Every other case leaves the
            // event well formed.
            switch (kind % 8) {
            case 0:
                events.null_event();
                continue;
            case 1:
                e.header.size = static_cast<std::uint32_t>(in_.u8() % sizeof e);
                break;
            case 2:
                e.header.space_id = static_cast<std::uint16_t>(1 + in_.u8());
                break;
            case 3:
                e.header.type = static_cast<std::uint16_t>(in_.u8() % 13);
                break;
            default:
                break;
            }
            events.raw_event(&e, sizeof e);
            // The test runs on the header as sent, so a case-3 type that happens to equal
            // CLAP_EVENT_PARAM_VALUE still counts. A non-finite value, an unlisted id or a meter
            // id is dropped.
            const bool applies = e.header.size >= sizeof e &&
                                 e.header.space_id == CLAP_CORE_EVENT_SPACE_ID &&
                                 e.header.type == CLAP_EVENT_PARAM_VALUE && std::isfinite(value) &&
                                 listed(id) && !is_meter(id);
            // id / 128 maps a per-channel id to its parameter's index, so writes to any channel of
            // one parameter all land on the same mirror entry.
            if (applies)
                writes.emplace_back(id / 128, value);
        }
    }

    // The mirror takes the writes as the instance does; those of a processed block
    // in flush-to-zero mode, where a subnormal value arrives as 0.
    void apply(const std::vector<std::pair<std::size_t, double>>& writes, bool audio_thread) {
        // The mode stays in force only until the function returns. Flush writes, which pass false,
        // narrow in the ordinary mode.
        std::optional<velk::ScopedFlushToZero> mode;
        if (audio_thread)
            mode.emplace();
        for (const auto& [index, value] : writes)
            mirror_.at(index).set(velk::clap::narrow(value));
    }

    void process() {
        // The frame count is capped at MAX_FRAMES before the channel-based cap further down.
        std::uint32_t frames = std::min<std::uint32_t>(
            in_.pick(FRAME_LIMITS, [](Bytes& b) { return static_cast<std::uint32_t>(b.u16()); }),
            MAX_FRAMES);
        const std::uint8_t shape = in_.u8();
        // When bit 0 of shape is set the output matches the settled count; otherwise it is a pick
        // capped at 65, which is refused unless it happens to equal channels_.
        const std::uint32_t out_channels =
            shape & 1
                ? channels_
                : std::min(in_.pick(CHANNELS,
                                    [](Bytes& b) { return static_cast<std::uint32_t>(b.u8()); }),
                           65u);
        const std::uint32_t in_channels = in_.u8() % 66;
        // Wide blocks are kept short, so that a session stays quick.
        frames = std::min(frames, MAX_SAMPLES / std::max({1u, out_channels, in_channels}));
        const bool tame = (shape & 2) == 0; // full scale, else huge and non-finite
        Audio out(out_channels, frames, noise_);
        Audio input(in_channels, frames, noise_);
        // One NaN and one 1e30 sample are placed in the first input channel, so an untamed block
        // always carries both kinds of value.
        if (!tame && !input.samples.empty() && frames > 0) {
            input.samples[0][0] = static_cast<float>(NaN);
            input.samples[0][frames - 1] = 1e30f;
        }
        clap_audio_buffer out_buffer{out.pointers.data(), nullptr, out_channels, 0, 0};
        clap_audio_buffer in_buffer{input.pointers.data(), nullptr, in_channels, 0, 0};
        const std::uint8_t faults = in_.u8();
        // Output faults (a null data32 or a null channel pointer) and an inactive instance make a
        // refusal expected. Input faults (bits 4 and 8) and a missing input list (bit 64) do not.
        bool refused = !active_;
        if (faults & 1) {
            out_buffer.data32 = nullptr;
            refused = true;
        }
        if ((faults & 2) && out_channels > 0) {
            out.pointers[in_.u8() % out_channels] = nullptr;
            refused = true;
        }
        if (faults & 4)
            in_buffer.data32 = nullptr;
        if ((faults & 8) && in_channels > 0)
            input.pointers[in_.u8() % in_channels] = nullptr;
        const bool in_place = (faults & 16) != 0;
        const bool no_outputs = (faults & 32) != 0;
        // channels_ never exceeds 64, since configure() accepts at most 64 and port_configs() at
        // most 8. So when a block is not refused, out_channels is at most 64 and the zero-mask
        // shift below stays in range.
        refused = refused || out_channels != channels_;
        // Copying after the input faults replaces in_buffer wholesale, so bits 4 and 8 have no
        // effect on an in-place block, while an output fault carries into the input.
        if (in_place) {
            // The host's input and output buffers are the same memory.
            in_buffer = out_buffer;
        }

        Events events(MAX_EVENTS, true);
        std::vector<std::pair<std::size_t, double>> writes;
        fill_events(events, writes);
        clap_event_transport transport{};
        transport.flags = in_.u8();
        transport.tempo = in_.pick(VALUES, raw_double);
        // Shifts by 0 to 30 bits, so the song position reaches very large values. steady_time may
        // be as low as -1000.
        transport.song_pos_seconds = static_cast<std::int64_t>(in_.u32()) << in_.u8() % 31;
        const clap_process process{
            .steady_time = static_cast<std::int64_t>(in_.u32()) - 1000,
            .frames_count = frames,
            .transport = in_.u8() % 2 ? &transport : nullptr,
            .audio_inputs = &in_buffer,
            .audio_outputs = no_outputs ? nullptr : &out_buffer,
            .audio_inputs_count = (faults & 64) ? 0u : 1u,
            .audio_outputs_count = no_outputs ? 0u : 1u,
            .in_events = events.raw(),
            .out_events = nullptr,
        };
        // A copy taken before the call, so that a refused block can be shown to have left every
        // output bit as it was.
        const std::vector<std::vector<float>> before = out.samples;
        // Silent input as the adapter takes it: no channel of the input list (the
        // noise is never all zero) feeds an output channel.
        bool silent = true;
        // Without an input list every output counts as silent. With an in-place block, given is
        // the output buffer itself, so silence depends on its null pointers. With no output
        // channels the loop does not run and silent stays true.
        const clap_audio_buffer* given = process.audio_inputs_count > 0 ? &in_buffer : nullptr;
        for (std::uint32_t j = 0; j < out_channels && given != nullptr; ++j)
            silent = silent && (given->data32 == nullptr || j >= given->channel_count ||
                                given->data32[j] == nullptr);

        // The floating-point control state before the call; processing may change it only while it
        // runs.
        const std::uint64_t mode = velk::float_control_register();
        clap_process_status status = CLAP_PROCESS_ERROR;
        {
            const velk::test::NoAllocScope scope;
            status = h_.get()->process(h_.get(), &process);
            // The allocation count is checked only when allocation counting is available in this
            // build.
            if (velk::test::counting_allocations())
                VELK_FUZZ_CHECK(scope.count() == 0);
        }
        VELK_FUZZ_CHECK(velk::float_control_register() == mode);

        if (!active_) {
            // Nothing reaches an inactive instance, not even its events.
            VELK_FUZZ_CHECK(status == CLAP_PROCESS_ERROR);
            VELK_FUZZ_CHECK(same_bits(out.samples, before));
            return;
        }
        // An active instance takes a block's events even when it then refuses the audio or
        // processes no frames, so the writes are mirrored before those outcomes are checked.
        apply(writes, true);
        if (frames == 0 || no_outputs) {
            VELK_FUZZ_CHECK(status == CLAP_PROCESS_CONTINUE);
            VELK_FUZZ_CHECK(same_bits(out.samples, before));
            return;
        }
        if (refused) {
            VELK_FUZZ_CHECK(status == CLAP_PROCESS_ERROR);
            VELK_FUZZ_CHECK(same_bits(out.samples, before));
            return;
        }
        metered_ = true;
        std::uint64_t zero = 0;
        // Bit c is set when output channel c came out all zero.
        for (std::uint32_t c = 0; c < out_channels; ++c)
            if (std::all_of(out.samples[c].begin(), out.samples[c].end(),
                            [](float x) { return x == 0.0f; }))
                zero |= std::uint64_t{1} << c;
        // Every bit up to out_channels. The branch for 64 channels avoids a 64-bit shift; 0
        // channels gives an empty mask.
        const std::uint64_t all =
            out_channels >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << out_channels) - 1;
        // A block marks its constant channels only for silent input; for any other input the mask
        // must stay 0.
        VELK_FUZZ_CHECK(out_buffer.constant_mask == (silent ? zero : 0));
        // Sleep is allowed only when the input is silent and every output channel is zero. For
        // example, a mono output whose single channel is all zero gives zero == all == 1.
        VELK_FUZZ_CHECK(status == CLAP_PROCESS_CONTINUE ||
                        (status == CLAP_PROCESS_SLEEP && silent && zero == all));
        // A NaN or 1e30 input may yield anything, but full-scale noise must yield only finite
        // samples.
        if (tame)
            for (const auto& channel : out.samples)
                for (float x : channel)
                    VELK_FUZZ_CHECK(std::isfinite(x));
    }

    // Compares bit patterns, so a NaN matches an identical NaN, and -0.0 differs from 0.0.
    static bool same_bits(const std::vector<std::vector<float>>& a,
                          const std::vector<std::vector<float>>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t c = 0; c < a.size(); ++c)
            if (!std::equal(a[c].begin(), a[c].end(), b[c].begin(), [](float x, float y) {
                    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
                }))
                return false;
        return true;
    }

    void flush() {
        Events events(MAX_EVENTS, true);
        std::vector<std::pair<std::size_t, double>> writes;
        fill_events(events, writes);
        // One flush in eight passes a null event list, which must change nothing; in that case the
        // writes are not mirrored.
        const bool no_list = in_.u8() % 8 == 0;
        const velk::test::NoAllocScope scope;
        h_.params().flush(h_.get(), no_list ? nullptr : events.raw(), nullptr);
        // No allocation is allowed during a flush, but this is checked only while the instance is
        // active.
        if (active_ && velk::test::counting_allocations())
            VELK_FUZZ_CHECK(scope.count() == 0);
        if (!no_list)
            apply(writes, false);
    }

    void query() {
        const clap_id id = in_.pick(ids(), [](Bytes& b) { return b.u32(); });
        const bool is_listed = listed(id);
        double value = -1.0;
        // get_value must succeed exactly for listed ids; the value itself is not checked here.
        VELK_FUZZ_CHECK(h_.params().get_value(h_.get(), id, &value) == is_listed);
        char text[64];
        // The buffer size ranges from 0 to 64 bytes, so truncated output is exercised too.
        // value_to_text must still succeed for a listed id even when the size is 0.
        const std::uint32_t size = in_.u8() % (sizeof text + 1);
        const double shown = in_.pick(VALUES, raw_double);
        VELK_FUZZ_CHECK(h_.params().value_to_text(h_.get(), id, shown, text, size) == is_listed);
        // The text is read back only when some buffer was given, since a size of 0 leaves text
        // unwritten. The result is ignored: only the call is exercised.
        if (is_listed && size > 0) {
            double back = 0.0;
            static_cast<void>(h_.params().text_to_value(h_.get(), id, text, &back));
        }
        clap_param_info info{};
        // Indices 0 to 11 reach past the list, where get_info must fail.
        const std::uint32_t index = in_.u8() % 12;
        VELK_FUZZ_CHECK(h_.params().get_info(h_.get(), index, &info) == (index < param_count()));
    }

    void save_and_load() {
        const std::vector<std::uint8_t> saved = h_.save();
        // The saved size must equal that of the declared parameters saved by velk::state::save,
        // whatever the current values are.
        VELK_FUZZ_CHECK(saved.size() == velk::state::save(velk::fuzz::declared_params()).size());
        std::vector<std::uint8_t> bytes = saved;
        // Damage the saved state, or load a piece of the input instead.
        const std::uint8_t how = in_.u8();
        // Case 1 truncates the state to at most 255 bytes. Case 2 flips between 1 and 255 bits in
        // one byte, so that byte always changes. Case 3 loads up to 255 bytes of the input. Case 0
        // leaves the state intact.
        if (how % 4 == 1)
            bytes.resize(in_.u8() % (bytes.size() + 1));
        else if (how % 4 == 2)
            bytes[in_.u8() % bytes.size()] ^= static_cast<std::uint8_t>(1 + in_.u8() % 255);
        else if (how % 4 == 3) {
            const auto piece = in_.take(in_.u8());
            bytes.assign(piece.begin(), piece.end());
        }
        std::size_t at = 0;
        struct Reader {
            std::vector<std::uint8_t>* bytes;
            std::size_t* at;
        } reader{&bytes, &at};
        // The stream hands out at most 7 bytes per read and 0 at the end, so the loader must cope
        // with short reads.
        const clap_istream stream{
            &reader, [](const clap_istream* s, void* buffer, std::uint64_t size) -> std::int64_t {
                auto& r = *static_cast<Reader*>(s->ctx);
                const std::size_t n =
                    std::min<std::size_t>({size, 7, r.bytes->size() - *r.at}); // odd pieces
                std::copy_n(r.bytes->begin() + static_cast<long>(*r.at), n,
                            static_cast<std::uint8_t*>(buffer));
                *r.at += n;
                return static_cast<std::int64_t>(n);
            }};
        const int rescans = host_.value_rescans();
        const bool accepted = h_.state().load(h_.get(), &stream);
        // The mirror loads the same bytes, so acceptance must agree and an accepted state's values
        // are mirrored.
        VELK_FUZZ_CHECK(accepted == velk::state::load(mirror_, bytes));
        // An accepted load must ask the host to rescan values exactly once, and only when the host
        // offers the params extension; a refused load must not ask at all.
        VELK_FUZZ_CHECK(host_.value_rescans() - rescans == (accepted && offers_params() ? 1 : 0));
        // An unaltered save must always load back.
        if (how % 4 == 0)
            VELK_FUZZ_CHECK(accepted);
    }

    bool offers_params() const {
        return host_.raw()->get_extension(host_.raw(), CLAP_EXT_PARAMS) != nullptr;
    }

    void configure() {
        clap_audio_port_configuration_request requests[3];
        // From 0 to 3 requests. With 0, a null list is passed, and it must be refused.
        const std::size_t count = in_.u8() % 4;
        for (std::size_t i = 0; i < count; ++i)
            requests[i] = clap_audio_port_configuration_request{
                .is_input = in_.u8() % 2 == 0,
                .port_index = in_.u8() % 4 == 3 ? 1u : 0u,
                .channel_count =
                    in_.pick(CHANNELS, [](Bytes& b) { return static_cast<std::uint32_t>(b.u8()); }),
                .port_type = nullptr,
                .port_details = nullptr,
            };
        // A request list is accepted only while inactive and only when every entry is on port 0
        // and has the first entry's count, within 1 to 64. For example, input 2 plus output 2 is
        // accepted, while input 2 plus output 8 is refused.
        bool acceptable = !active_ && count > 0;
        for (std::size_t i = 0; i < count; ++i)
            acceptable = acceptable && requests[i].port_index == 0 &&
                         requests[i].channel_count == requests[0].channel_count &&
                         requests[i].channel_count >= 1 && requests[i].channel_count <= 64;
        const clap_audio_port_configuration_request* list = count ? requests : nullptr;
        VELK_FUZZ_CHECK(h_.configurable().can_apply_configuration(
                            h_.get(), list, static_cast<std::uint32_t>(count)) == acceptable);
        // Half the time only can_apply_configuration is asked, and the count stays as it was.
        if (in_.u8() % 2 == 0)
            return;
        VELK_FUZZ_CHECK(h_.configurable().apply_configuration(
                            h_.get(), list, static_cast<std::uint32_t>(count)) == acceptable);
        if (acceptable)
            channels_ = requests[0].channel_count;
    }

    // Fetches an extension by its current id and checks that the compatibility id returns the very
    // same pointer.
    const void* extension(const char* current, const char* draft) {
        const clap_plugin* p = h_.get();
        const void* ext = p->get_extension(p, current);
        VELK_FUZZ_CHECK(ext != nullptr && p->get_extension(p, draft) == ext);
        return ext;
    }

    // A preset by its load key, from the plug-in or a place it has none; a bad key or
    // location changes nothing.
    void load_preset() {
        const auto* ext = static_cast<const clap_plugin_preset_load*>(
            extension(CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT));
        const auto presets = velk::fuzz::declared().presets;
        if (presets.empty()) {
            VELK_FUZZ_CHECK(h_.get()->get_extension(h_.get(), CLAP_EXT_PRESET_LOAD) == nullptr);
            return;
        }
        const std::uint8_t how = in_.u8();
        // An index equal to presets.size() selects a key that names no preset.
        const std::size_t pick = in_.u8() % (presets.size() + 1);
        const std::string key =
            pick < presets.size() ? std::string(presets[pick].name) : std::string("no such preset");
        // The kind and location vary with bits 0 and 1; bits 2 and 3 together pass a null key.
        // Only a real key, the plug-in location kind and a null location load.
        const std::uint32_t kind = how & 1 ? in_.u8() % 3 : CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN;
        const char* location = how & 2 ? "/presets" : nullptr;
        const bool null_key = (how & 12) == 12;
        const int rescans = host_.value_rescans();
        const bool loaded =
            ext->from_location(h_.get(), kind, location, null_key ? nullptr : key.c_str());
        const bool expected = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN &&
                              location == nullptr && !null_key && pick < presets.size();
        VELK_FUZZ_CHECK(loaded == expected);
        // A loaded preset's values go to the mirror too, so check() reads them back.
        if (loaded)
            velk::apply_preset(mirror_, presets[pick]);
        // Only a successful load triggers a value rescan, and only when the host offers the params
        // extension.
        VELK_FUZZ_CHECK(host_.value_rescans() - rescans == (loaded && offers_params() ? 1 : 0));
    }

    // Every writable parameter, and nothing else, on exactly one page; one page
    // "Main" when they fit on it.
    void remote_pages() {
        const auto* ext = static_cast<const clap_plugin_remote_controls*>(
            extension(CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT));
        std::vector<clap_id> writable;
        for (std::size_t i = 0; i < param_count(); ++i) {
            const velk::ParamInfo& info = velk::fuzz::declared().params[i];
            if (info.kind == velk::Kind::Meter)
                continue;
            // A per-channel parameter has one id per settled channel, i * 128 + c. Since c stays
            // below 64, the list is built in ascending order.
            for (std::uint32_t c = 0; c < (info.per_channel ? channels_ : 1); ++c)
                writable.push_back(static_cast<clap_id>(i * 128 + c));
        }
        // At least one page is required; one page exactly when the writable ids fit on it.
        const std::uint32_t count = ext->count(h_.get());
        VELK_FUZZ_CHECK(count >= 1);
        if (writable.size() <= CLAP_REMOTE_CONTROLS_COUNT)
            VELK_FUZZ_CHECK(count == 1);
        std::vector<clap_id> seen;
        for (std::uint32_t index = 0; index < count; ++index) {
            clap_remote_controls_page page{};
            VELK_FUZZ_CHECK(ext->get(h_.get(), index, &page));
            if (count == 1)
                VELK_FUZZ_CHECK(std::string_view(page.page_name) == "Main");
            // Empty slots hold CLAP_INVALID_ID and are skipped.
            for (const clap_id id : page.param_ids)
                if (id != CLAP_INVALID_ID)
                    seen.push_back(id);
        }
        clap_remote_controls_page past{};
        // The first index past the end, and the one after it, must both be refused.
        VELK_FUZZ_CHECK(!ext->get(h_.get(), count + in_.u8() % 2, &past));
        std::sort(seen.begin(), seen.end());
        // After sorting, any duplicate, missing or extra id makes this comparison fail, so each
        // writable id must appear on exactly one page.
        VELK_FUZZ_CHECK(seen == writable);
    }

    // Configurations of 1, 2, 4, 6 and 8 channels as far as the declared bounds
    // allow, their id the count; selecting one settles the count as a request does,
    // and only while inactive.
    void port_configs() {
        const auto* ext = static_cast<const clap_plugin_audio_ports_config*>(
            h_.get()->get_extension(h_.get(), CLAP_EXT_AUDIO_PORTS_CONFIG));
        const velk::ChannelBounds bounds = velk::fuzz::declared().channels;
        std::vector<clap_id> offered;
        // For example, bounds of 1 to 2 offer only ids 1 and 2.
        for (const clap_id n : {1u, 2u, 4u, 6u, 8u})
            if (n >= bounds.min && n <= bounds.max)
                offered.push_back(n);
        VELK_FUZZ_CHECK(ext != nullptr && ext->count(h_.get()) == offered.size());
        // Indices run up to two past the offered list, so reads past its end are exercised.
        const auto index = static_cast<std::uint32_t>(in_.u8() % (offered.size() + 2));
        clap_audio_ports_config config{};
        VELK_FUZZ_CHECK(ext->get(h_.get(), index, &config) == (index < offered.size()));
        if (index < offered.size())
            VELK_FUZZ_CHECK(config.id == offered[index] &&
                            config.main_input_channel_count == config.id &&
                            config.main_output_channel_count == config.id);
        const clap_id id = in_.pick(CONFIG_IDS, [](Bytes& b) { return b.u32(); });
        const bool listed_config = std::find(offered.begin(), offered.end(), id) != offered.end();
        // Selection succeeds only for an offered id while the instance is inactive; 0, 3, 64 and
        // 0xFFFFFFFFu are never offered.
        VELK_FUZZ_CHECK(ext->select(h_.get(), id) == (listed_config && !active_));
        if (listed_config && !active_)
            channels_ = id;
    }

    // The gain adjustment of the last processed block: the declared meter times its
    // sign; 0 before any since activation and while inactive.
    void meter() {
        const auto* ext = static_cast<const clap_plugin_gain_adjustment_metering*>(
            h_.get()->get_extension(h_.get(), CLAP_EXT_GAIN_ADJUSTMENT_METERING));
        const std::optional<velk::GainMeter> declared = velk::fuzz::declared().gain_meter;
        VELK_FUZZ_CHECK((ext != nullptr) == declared.has_value());
        if (!declared)
            return;
        double reading = 0.0;
        // The meter parameter's id is its index times 128.
        VELK_FUZZ_CHECK(
            h_.params().get_value(h_.get(), static_cast<clap_id>(declared->param * 128), &reading));
        // For example, a reading of 3 with a sign of -1 expects -3. Without a processed block
        // since activation, or while inactive, 0 is expected whatever the parameter holds.
        const double expected =
            active_ && metered_ && reading != 0.0
                ? static_cast<double>(declared->sign * static_cast<float>(reading))
                : 0.0;
        VELK_FUZZ_CHECK(ext->get(h_.get()) == expected);
    }

    // Calls with a null argument somewhere: each is refused and changes nothing.
    void nulls() {
        const clap_plugin* p = h_.get();
        double value = 0.0;
        char text[8];
        clap_param_info info{};
        clap_audio_port_info port{};
        const clap_ostream no_write{nullptr, nullptr};
        const clap_istream no_read{nullptr, nullptr};
        // Cases 0 to 10 pass a valid plug-in with a null or empty argument; cases 11 to 15 pass a
        // null plug-in. Calls with no result are run only so that the following check() can
        // confirm nothing changed.
        switch (in_.u8() % 16) {
        case 0:
            VELK_FUZZ_CHECK(p->process(p, nullptr) == CLAP_PROCESS_ERROR);
            break;
        case 1:
            VELK_FUZZ_CHECK(!h_.params().get_info(p, 0, nullptr));
            break;
        case 2:
            VELK_FUZZ_CHECK(!h_.params().get_value(p, 0, nullptr));
            break;
        case 3:
            VELK_FUZZ_CHECK(!h_.params().value_to_text(p, 0, 1.0, nullptr, 8));
            break;
        case 4:
            VELK_FUZZ_CHECK(!h_.params().text_to_value(p, 0, nullptr, &value));
            VELK_FUZZ_CHECK(!h_.params().text_to_value(p, 0, "-6", nullptr));
            break;
        case 5:
            VELK_FUZZ_CHECK(!h_.state().save(p, nullptr) && !h_.state().save(p, &no_write));
            break;
        case 6:
            VELK_FUZZ_CHECK(!h_.state().load(p, nullptr) && !h_.state().load(p, &no_read));
            break;
        case 7:
            VELK_FUZZ_CHECK(!h_.configurable().apply_configuration(p, nullptr, 1));
            break;
        case 8:
            VELK_FUZZ_CHECK(!h_.ports().get(p, 0, true, nullptr));
            break;
        case 9:
            VELK_FUZZ_CHECK(p->get_extension(p, nullptr) == nullptr);
            break;
        case 10:
            h_.params().flush(p, nullptr, nullptr);
            break;
        case 11:
            VELK_FUZZ_CHECK(!p->activate(nullptr, 48000.0, 1, 512));
            VELK_FUZZ_CHECK(p->process(nullptr, nullptr) == CLAP_PROCESS_ERROR);
            p->deactivate(nullptr);
            p->reset(nullptr);
            p->on_main_thread(nullptr);
            break;
        case 12:
            VELK_FUZZ_CHECK(h_.params().count(nullptr) == 0);
            VELK_FUZZ_CHECK(!h_.params().get_info(nullptr, 0, &info));
            VELK_FUZZ_CHECK(!h_.params().get_value(nullptr, 0, &value));
            VELK_FUZZ_CHECK(!h_.params().value_to_text(nullptr, 0, 1.0, text, sizeof text));
            VELK_FUZZ_CHECK(!h_.params().text_to_value(nullptr, 0, "1", &value));
            h_.params().flush(nullptr, nullptr, nullptr);
            break;
        case 13:
            VELK_FUZZ_CHECK(h_.ports().count(nullptr, true) == 0);
            VELK_FUZZ_CHECK(!h_.ports().get(nullptr, 0, false, &port));
            VELK_FUZZ_CHECK(!h_.configurable().can_apply_configuration(nullptr, nullptr, 0));
            break;
        case 14:
            VELK_FUZZ_CHECK(!h_.state().save(nullptr, nullptr));
            VELK_FUZZ_CHECK(!h_.state().load(nullptr, nullptr));
            break;
        default:
            VELK_FUZZ_CHECK(!p->init(nullptr) && !p->start_processing(nullptr));
            p->stop_processing(nullptr);
            // Destroying through a null plug-in must leave the instance intact, since the session
            // goes on calling it.
            p->destroy(nullptr);
            break;
        }
    }

    // All calls read from the input shared with the entry point, so the session ends once that
    // input is done.
    Bytes& in_;
    ClapHost host_;
    Halvex h_;
    // The harness's copy of every parameter value, receiving the same writes as the instance.
    velk::ParamSet mirror_ = velk::fuzz::declared_params();
    // A model built from the same declaration, used only for the expected latency and tail.
    velk::graph::GraphPlugin model_{velk::fuzz::declared()};
    bool active_ = false;
    bool metered_ = false; // a block was processed since the last activation
    // The settled channel count, which starts at 2. Only accepted configurations and selections
    // change it.
    std::uint32_t channels_ = 2;
    // Noise state shared by every buffer in the session. It never becomes all zero for a whole
    // channel, which the silence rule relies on.
    std::uint32_t noise_ = 1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in({data, size});
    Session session(in);
    // At most MAX_CALLS calls, each followed by a full check, stopping early when the input runs
    // out.
    for (std::size_t i = 0; i < MAX_CALLS && !in.done(); ++i)
        session.call();
    return 0;
}
