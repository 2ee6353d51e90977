/*
 * Declares the C records, function-pointer tables, flag values and identifier strings that a CLAP
 * host and this plug-in pass to each other by pointer. Because these records cross a C boundary,
 * every field's order, size and offset must match what the host compiled against; the
 * static_asserts at the end pin each of them and stop the build if one drifts. Each table is
 * filled by one side and called by the other, and every callback takes its own record as its first
 * argument so the callee can reach its context. Incoming identifier strings are matched against
 * the constants here by is_id, which never reads past the expected length.
 */
#pragma once

// The CLAP 1.2.10 plug-in ABI as far as this adapter and its test host use it,
// declared by hand under the standard's names. Every record uses natural
// alignment; the layouts are pinned below for LP64 targets.

#include <cstddef>
#include <cstdint>
#include <cstring>

// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

using clap_id = std::uint32_t;
using clap_process_status = std::int32_t;
using clap_beattime = std::int64_t; // beats × 2^31
using clap_sectime = std::int64_t;  // seconds × 2^31
using clap_param_info_flags = std::uint32_t;
using clap_param_rescan_flags = std::uint32_t;
using clap_param_clear_flags = std::uint32_t;

// Twelve bytes with 4-byte alignment. It sits at offset 0 of the entry, descriptor, host and
// provider-descriptor records, so a reader can check the version before touching any other field.
struct clap_version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// Descriptor owns these strings and this record, and Registry hands out its address, which hosts
// may keep reading while the library stays loaded. Size 88: the 12-byte version is padded to 16,
// then nine 8-byte pointers follow.
struct clap_plugin_descriptor {
    ::clap_version clap_version;
    // factory_create compares the host's plugin_id with the configured id byte for byte and
    // case-sensitively, so this string is the plug-in's identity.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated
};

// Filled by the host and only read by the plug-in. factory_create refuses a null host or one whose
// major version is 0. Layout: version padded to 16, then nine pointers, 88 bytes.
struct clap_host {
    ::clap_version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns the host's table for an extension id, such as a clap_host_params or
    // clap_host_latency record, or null when the host lacks it.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    void (*request_callback)(const clap_host* host);
};

// Every event begins with this header, and readers cast the header pointer to the record that type
// selects. size counts the whole event in bytes, header included. It has no 64-bit member, so its
// alignment is 4.
struct clap_event_header {
    std::uint32_t size; // bytes of the whole event
    std::uint32_t time; // sample offset in the block
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

// Reached by casting a header whose type is CLAP_EVENT_PARAM_VALUE; the cast is valid because the
// header is at offset 0. Padding after param_id and after key puts cookie at 24 and value at 48,
// for 56 bytes in all.
struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// The beat and second fields are fixed point with a factor of 2^31. For example, 2.5 beats is
// stored as 2.5 × 2147483648 = 5368709120. flags carries the CLAP_TRANSPORT_* bits that say which
// groups of fields hold values.
struct clap_event_transport {
    clap_event_header header;
    std::uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    std::int32_t bar_number;
    // The two 16-bit signature fields sit at 100 and 102, which ends the record at 104 with no
    // tail padding.
    std::uint16_t tsig_num;
    std::uint16_t tsig_denom;
};

// A host-owned list that is read through the two callbacks. Valid indices run from 0 to size() −
// 1, and each get result is a header whose type the reader must check before casting.
struct clap_input_events {
    void* ctx;
    std::uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
};

// try_push returns false when the host does not take the event, so the plug-in must not assume the
// event was queued.
struct clap_output_events {
    void* ctx;
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// data32 and data64 each point to channel_count channel pointers, and one of the two carries the
// samples. Bit i of constant_mask marks channel i as constant, so only the first 64 channels can
// be flagged.
struct clap_audio_buffer {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;
};

// audio_inputs_count and audio_outputs_count give the lengths of the two buffer arrays, and each
// buffer holds frames_count frames per channel. The outputs are non-const because the plug-in
// writes into them. frames_count is followed by 4 bytes of padding so that transport sits at 16.
struct clap_process {
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

// Filled by the plug-in and called by the host, which passes this record back as the first
// argument; plugin_data is how a callback finds its instance. The usual order is init, then
// activate/deactivate pairs with start/stop_processing inside them, then destroy last.
struct clap_plugin {
    const clap_plugin_descriptor* desc;
    void* plugin_data;
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    bool (*activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames,
                     std::uint32_t max_frames);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    // Returns one of the CLAP_PROCESS_* statuses defined below; 0 is CLAP_PROCESS_ERROR.
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

// Each callback receives the factory pointer that get_factory returned. The export unit's versions
// ignore it because they serve one plug-in type.
struct clap_plugin_factory {
    std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                           std::uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// The one record a module exports. Its version is at offset 0 and is followed by 4 bytes of
// padding, so init sits at 16. get_factory returns an untyped pointer that the host casts
// according to the id it asked for.
struct clap_plugin_entry {
    ::clap_version clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

// A host stream: read returns the count of bytes read, 0 at end of stream, and a negative value on
// error. It can return fewer bytes than size, so callers loop until they have what they need.
struct clap_istream {
    void* ctx;
    std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};

// write returns the count of bytes written, which can be less than size, or a negative value on
// error, so a writer loops until every byte is out.
struct clap_ostream {
    void* ctx;
    std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};

// The fixed capacity of the name buffers in the info records; with the terminator counted, a name
// holds at most 255 bytes of text.
inline constexpr std::size_t CLAP_NAME_SIZE = 256;
// The capacity of clap_param_info::module, so at most 1023 bytes of text plus the terminator.
inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

// The host owns this record and the plug-in fills it in get_info. Layout: id and flags at 0 and 4,
// cookie at 8, name at 16 to 272, module at 272 to 1296, then three doubles, for 1320 bytes.
struct clap_param_info {
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

// get_info addresses parameters by index from 0 to count − 1, while the other calls address them
// by clap_id. value_to_text writes at most size bytes into display.
struct clap_plugin_params {
    std::uint32_t (*count)(const clap_plugin* plugin);
    bool (*get_info)(const clap_plugin* plugin, std::uint32_t param_index, clap_param_info* info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* display,
                          std::uint32_t size);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* display,
                          double* value);
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in,
                  const clap_output_events* out);
};

// Host callbacks the plug-in uses to report parameter changes. rescan takes CLAP_PARAM_RESCAN_*
// bits, and clear takes a parameter id with CLAP_PARAM_CLEAR_* bits.
struct clap_host_params {
    void (*rescan)(const clap_host* host, clap_param_rescan_flags flags);
    void (*clear)(const clap_host* host, clap_id param_id, clap_param_clear_flags flags);
    void (*request_flush)(const clap_host* host);
};

// save writes the plug-in's state to the host's stream and load reads it back; each returns false
// on failure.
struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

// The number of parameter slots on one remote-controls page, which fixes the length of param_ids.
inline constexpr std::uint32_t CLAP_REMOTE_CONTROLS_COUNT = 8;

// It has no pointer or 64-bit member, so its alignment is 4. Fields: section name 0 to 256,
// page_id 256, page name 260 to 516, eight ids 516 to 548, and the bool at 548, padded to 552.
struct clap_remote_controls_page {
    char section_name[CLAP_NAME_SIZE];
    clap_id page_id;
    char page_name[CLAP_NAME_SIZE];
    clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT];
    bool is_for_preset;
};

// get fills the host's page for an index from 0 to count − 1.
struct clap_plugin_remote_controls {
    std::uint32_t (*count)(const clap_plugin* plugin);
    bool (*get)(const clap_plugin* plugin, std::uint32_t page_index,
                clap_remote_controls_page* page);
};

// The bools take one byte plus padding: has_main_input at 268 is padded to 272, its channel count
// ends at 276, and the port-type pointer is padded to 280. The record is 304 bytes.
struct clap_audio_ports_config {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t input_port_count;
    std::uint32_t output_port_count;
    bool has_main_input;
    std::uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    std::uint32_t main_output_channel_count;
    const char* main_output_port_type;
};

// get works by index from 0 to count − 1, but select takes a configuration's id, not its index.
struct clap_plugin_audio_ports_config {
    std::uint32_t (*count)(const clap_plugin* plugin);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, clap_audio_ports_config* config);
    bool (*select)(const clap_plugin* plugin, clap_id config_id);
};

using clap_timestamp = std::uint64_t; // seconds since 1970; 0 unknown

// Names a plug-in through its format: abi names the format, and id is the plug-in's id within it.
struct clap_universal_plugin_id {
    const char* abi;
    const char* id;
};

// Owned by the host and given to get_metadata. The provider calls begin_preset for each preset,
// and the calls after it describe that preset. In this adapter, each preset's name is passed as
// both name and load_key.
struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void (*on_error)(const clap_preset_discovery_metadata_receiver* receiver, std::int32_t os_error,
                     const char* error_message);
    bool (*begin_preset)(const clap_preset_discovery_metadata_receiver* receiver, const char* name,
                         const char* load_key);
    void (*add_plugin_id)(const clap_preset_discovery_metadata_receiver* receiver,
                          const clap_universal_plugin_id* plugin_id);
    void (*set_soundpack_id)(const clap_preset_discovery_metadata_receiver* receiver,
                             const char* soundpack_id);
    void (*set_flags)(const clap_preset_discovery_metadata_receiver* receiver, std::uint32_t flags);
    void (*add_creator)(const clap_preset_discovery_metadata_receiver* receiver,
                        const char* creator);
    void (*set_description)(const clap_preset_discovery_metadata_receiver* receiver,
                            const char* description);
    void (*set_timestamps)(const clap_preset_discovery_metadata_receiver* receiver,
                           clap_timestamp creation_time, clap_timestamp modification_time);
    void (*add_feature)(const clap_preset_discovery_metadata_receiver* receiver,
                        const char* feature);
    void (*add_extra_info)(const clap_preset_discovery_metadata_receiver* receiver, const char* key,
                           const char* value);
};

// Three string pointers, 24 bytes in total.
struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;
    const char* file_extension;
};

// kind takes the CLAP_PRESET_DISCOVERY_LOCATION_* values, and flags takes the
// CLAP_PRESET_DISCOVERY_IS_* bits. Padding after each 32-bit field puts name at 8 and location at
// 24, for 32 bytes.
struct clap_preset_discovery_location {
    std::uint32_t flags;
    const char* name;
    std::uint32_t kind;
    const char* location;
};

// flags comes first and is padded to 8, then six pointers and the timestamp at 56, for 64 bytes.
struct clap_preset_discovery_soundpack {
    std::uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
};

// PresetDiscovery::Owned keeps the id, name and vendor strings that these pointers refer to.
struct clap_preset_discovery_provider_descriptor {
    ::clap_version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

// Returned by the factory's create for one indexer. init declares the locations, get_metadata
// reports the presets of one location to the receiver, and destroy ends the provider.
struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor* desc;
    void* provider_data;
    bool (*init)(const clap_preset_discovery_provider* provider);
    void (*destroy)(const clap_preset_discovery_provider* provider);
    bool (*get_metadata)(const clap_preset_discovery_provider* provider,
                         std::uint32_t location_kind, const char* location,
                         const clap_preset_discovery_metadata_receiver* metadata_receiver);
    const void* (*get_extension)(const clap_preset_discovery_provider* provider,
                                 const char* extension_id);
};

// Filled by the host. The provider declares filetypes, locations and soundpacks through it, and
// each declare call returns false when the host rejects the declaration.
struct clap_preset_discovery_indexer {
    ::clap_version clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_filetype* filetype);
    bool (*declare_location)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_location* location);
    bool (*declare_soundpack)(const clap_preset_discovery_indexer* indexer,
                              const clap_preset_discovery_soundpack* soundpack);
    const void* (*get_extension)(const clap_preset_discovery_indexer* indexer,
                                 const char* extension_id);
};

// PresetDiscovery places this record first in its Record with a self pointer right after it, so
// the factory pointer a host passes back can lead to the owning object.
struct clap_preset_discovery_factory {
    std::uint32_t (*count)(const clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor* (*get_descriptor)(
        const clap_preset_discovery_factory* factory, std::uint32_t index);
    const clap_preset_discovery_provider* (*create)(const clap_preset_discovery_factory* factory,
                                                    const clap_preset_discovery_indexer* indexer,
                                                    const char* provider_id);
};

// The location kinds: 0 is a file path and 1 is the plug-in itself, which is the only location
// this adapter's provider uses.
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0;
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1;
// These are separate bits, so they combine with |. For example, factory content marked as a
// favourite is 1 | 8 = 9.
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1;
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 2;
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 4;
inline constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_FAVORITE = 8;

// from_location receives the kind, location and load key that discovery reported; with this
// adapter, the key is a preset's name.
struct clap_plugin_preset_load {
    bool (*from_location)(const clap_plugin* plugin, std::uint32_t location_kind,
                          const char* location, const char* load_key);
};

// Host callbacks that report whether a preset load requested by the plug-in succeeded or failed.
struct clap_host_preset_load {
    void (*on_error)(const clap_host* host, std::uint32_t location_kind, const char* location,
                     const char* load_key, std::int32_t os_error, const char* msg);
    void (*loaded)(const clap_host* host, std::uint32_t location_kind, const char* location,
                   const char* load_key);
};

// A single getter the host may call to read the plug-in's current gain adjustment.
struct clap_plugin_gain_adjustment_metering {
    double (*get)(const clap_plugin* plugin);
};

// Returns the plug-in's latency in samples. After calling clap_host_latency::changed, the plug-in
// expects the host to ask again.
struct clap_plugin_latency {
    std::uint32_t (*get)(const clap_plugin* plugin);
};

struct clap_host_latency {
    void (*changed)(const clap_host* host);
};

struct clap_plugin_tail {
    std::uint32_t (*get)(const clap_plugin* plugin);
};

// in_place_pair holds CLAP_INVALID_ID when the port has no in-place partner. Layout: name 4 to
// 260, flags 260, channel_count 264, padding, port_type 272, in_place_pair 280, for 288 bytes.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
};

// Inputs and outputs are counted and indexed separately, as chosen by is_input; get's index must
// be below count for the same direction.
struct clap_plugin_audio_ports {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input,
                clap_audio_port_info* info);
};

// Padding after is_input puts port_index at 4, and padding after channel_count puts port_type at
// 16, for 32 bytes.
struct clap_audio_port_configuration_request {
    bool is_input;
    std::uint32_t port_index;
    std::uint32_t channel_count;
    const char* port_type;
    const void* port_details;
};

// Both calls take an array of request_count requests. can_apply_configuration only checks them,
// while apply_configuration changes the ports.
struct clap_plugin_configurable_audio_ports {
    bool (*can_apply_configuration)(const clap_plugin* plugin,
                                    const clap_audio_port_configuration_request* requests,
                                    std::uint32_t request_count);
    bool (*apply_configuration)(const clap_plugin* plugin,
                                const clap_audio_port_configuration_request* requests,
                                std::uint32_t request_count);
};

} // extern "C"

// Together these form CLAP_VERSION 1.2.10, which is written into clap_entry and compared against a
// host's version.
inline constexpr std::uint32_t CLAP_VERSION_MAJOR = 1;
inline constexpr std::uint32_t CLAP_VERSION_MINOR = 2;
inline constexpr std::uint32_t CLAP_VERSION_REVISION = 10;
inline constexpr clap_version CLAP_VERSION = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR,
                                              CLAP_VERSION_REVISION};

// All 32 bits set, 4294967295, which marks "no id" in clap_id fields.
inline constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;
// Event type numbers below are meaningful only in this space, so readers check space_id before
// switching on type.
inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
// Bits of clap_event_header::flags.
inline constexpr std::uint32_t CLAP_EVENT_IS_LIVE = 1;
inline constexpr std::uint32_t CLAP_EVENT_DONT_RECORD = 2;
// The scale of clap_beattime and clap_sectime. For example, 1.5 beats is 1.5 × 2147483648 =
// 3221225472, and dividing by the factor gives back 1.5.
inline constexpr std::int64_t CLAP_BEATTIME_FACTOR = std::int64_t{1} << 31;
inline constexpr std::int64_t CLAP_SECTIME_FACTOR = std::int64_t{1} << 31;

// Values of clap_event_header::type within the core space, where each selects the record the
// header heads.
inline constexpr std::uint16_t CLAP_EVENT_NOTE_ON = 0;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_OFF = 1;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_CHOKE = 2;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_END = 3;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_EXPRESSION = 4;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_MOD = 6;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;
inline constexpr std::uint16_t CLAP_EVENT_TRANSPORT = 9;
inline constexpr std::uint16_t CLAP_EVENT_MIDI = 10;
inline constexpr std::uint16_t CLAP_EVENT_MIDI_SYSEX = 11;
inline constexpr std::uint16_t CLAP_EVENT_MIDI2 = 12;

// Bits of clap_event_transport::flags. For example, a playing transport with tempo and beat
// timeline is 1 | 2 | 16 = 19.
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TEMPO = 1;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 2;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 4;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 8;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_PLAYING = 16;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_RECORDING = 32;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_LOOP_ACTIVE = 64;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 128;

// Return values of clap_plugin::process; only the first means failure.
inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2;
inline constexpr clap_process_status CLAP_PROCESS_TAIL = 3;
inline constexpr clap_process_status CLAP_PROCESS_SLEEP = 4;

// Each flag is a distinct power of two, so they combine with |. For example, automatable plus
// modulatable is 32 | 1024 = 1056.
inline constexpr clap_param_info_flags CLAP_PARAM_IS_STEPPED = 1;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_PERIODIC = 2;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_HIDDEN = 4;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_READONLY = 8;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_BYPASS = 16;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE = 32;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 64;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 128;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 256;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 512;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE = 1024;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 2048;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_KEY = 4096;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 8192;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_MODULATABLE_PER_PORT = 16384;
inline constexpr clap_param_info_flags CLAP_PARAM_REQUIRES_PROCESS = 32768;
inline constexpr clap_param_info_flags CLAP_PARAM_IS_ENUM = 65536;

// Bits for clap_host_params::rescan; the next group is for clap_host_params::clear.
inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_VALUES = 1;
inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_TEXT = 2;
inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_INFO = 4;
inline constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_ALL = 8;
inline constexpr clap_param_clear_flags CLAP_PARAM_CLEAR_ALL = 1;
inline constexpr clap_param_clear_flags CLAP_PARAM_CLEAR_AUTOMATIONS = 2;
inline constexpr clap_param_clear_flags CLAP_PARAM_CLEAR_MODULATIONS = 4;

// Bits of clap_audio_port_info::flags.
inline constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1;
inline constexpr std::uint32_t CLAP_AUDIO_PORT_SUPPORTS_64BITS = 2;
inline constexpr std::uint32_t CLAP_AUDIO_PORT_PREFERS_64BITS = 4;
inline constexpr std::uint32_t CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 8;

// Identifier strings matched with is_id, byte for byte and including the terminator. Their sizes,
// checked at the end, count that terminator.
inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";
inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
// Each extension here has a current id and a compat id; a get_extension that answers both returns
// the same table for either.
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
    "clap.configurable-audio-ports.draft1";
// entry_get_factory with presets answers both of these ids with the same factory.
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] =
    "clap.preset-discovery-factory/draft-2";
inline constexpr char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
inline constexpr char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";
inline constexpr char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
inline constexpr char CLAP_EXT_REMOTE_CONTROLS_COMPAT[] = "clap.remote-controls.draft/2";
inline constexpr char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";
inline constexpr char CLAP_EXT_GAIN_ADJUSTMENT_METERING[] = "clap.gain-adjustment-metering/0";
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";
inline constexpr char CLAP_PLUGIN_FEATURE_AUDIO_EFFECT[] = "audio-effect";
// NOLINTEND(readability-identifier-naming)

namespace velk::clap::abi {

/// Whether `id` is exactly `identifier`: `length` counts the identifier's bytes and
/// its terminating NUL; true when `id` is not null, `strlen(id) + 1 == length` and
/// the bytes, terminator included, are equal. Reads at most `length` bytes of `id`.
/// Any thread.
inline bool is_id(const char* id, const char* identifier, std::size_t length) noexcept {
    // A null string never matches. length 0 also fails, because even an empty identifier needs one
    // byte for its terminator.
    if (id == nullptr || identifier == nullptr || length == 0)
        return false;
    // strnlen stops after length bytes, so an over-long or unterminated id is never read past that
    // bound. memcmp runs only when id is exactly length − 1 bytes long, so it covers id's
    // terminator. For example, with "clap.params" (length 12), the id "clap.params" gives 11 + 1 =
    // 12 and matches, while "clap.params.x" is capped at 12 and fails the length test.
    return ::strnlen(id, length) + 1 == length && std::memcmp(id, identifier, length) == 0;
}

/// `is_id` for an identifier given as a character array with its terminator.
template <std::size_t N>
bool is_id(const char* id, const char (&identifier)[N]) noexcept {
    // N comes from the array type and includes the terminator; for CLAP_EXT_STATE, N is 11.
    return is_id(id, identifier, N);
}

} // namespace velk::clap::abi

// Layouts for LP64, as the published headers give them.
static_assert(sizeof(void*) == 8, "the CLAP layouts below are those of LP64 targets");
// The bool fields inside records such as clap_remote_controls_page count as one byte each in the
// offsets below.
static_assert(sizeof(bool) == 1);

// Three 32-bit fields with no padding; because of the 4-byte alignment, a following pointer needs
// 4 bytes of padding.
static_assert(sizeof(clap_version) == 12 && alignof(clap_version) == 4);
static_assert(offsetof(clap_version, major) == 0);
static_assert(offsetof(clap_version, minor) == 4);
static_assert(offsetof(clap_version, revision) == 8);

// 12-byte version, 4 bytes of padding, then three pointers: 16 + 3 × 8 = 40.
static_assert(sizeof(clap_plugin_entry) == 40 && alignof(clap_plugin_entry) == 8);
static_assert(offsetof(clap_plugin_entry, clap_version) == 0);
static_assert(offsetof(clap_plugin_entry, init) == 16);
static_assert(offsetof(clap_plugin_entry, deinit) == 24);
static_assert(offsetof(clap_plugin_entry, get_factory) == 32);

// Three pointers and nothing else, so 24 bytes.
static_assert(sizeof(clap_plugin_factory) == 24 && alignof(clap_plugin_factory) == 8);
static_assert(offsetof(clap_plugin_factory, get_plugin_count) == 0);
static_assert(offsetof(clap_plugin_factory, get_plugin_descriptor) == 8);
static_assert(offsetof(clap_plugin_factory, create_plugin) == 16);

// 16 bytes for the padded version plus nine pointers at 8 bytes each gives 88.
static_assert(sizeof(clap_plugin_descriptor) == 88 && alignof(clap_plugin_descriptor) == 8);
static_assert(offsetof(clap_plugin_descriptor, clap_version) == 0);
static_assert(offsetof(clap_plugin_descriptor, id) == 16);
static_assert(offsetof(clap_plugin_descriptor, name) == 24);
static_assert(offsetof(clap_plugin_descriptor, vendor) == 32);
static_assert(offsetof(clap_plugin_descriptor, url) == 40);
static_assert(offsetof(clap_plugin_descriptor, manual_url) == 48);
static_assert(offsetof(clap_plugin_descriptor, support_url) == 56);
static_assert(offsetof(clap_plugin_descriptor, version) == 64);
static_assert(offsetof(clap_plugin_descriptor, description) == 72);
static_assert(offsetof(clap_plugin_descriptor, features) == 80);

// Same pattern as the descriptor: a padded version, then nine pointers, for 88 bytes.
static_assert(sizeof(clap_host) == 88 && alignof(clap_host) == 8);
static_assert(offsetof(clap_host, clap_version) == 0);
static_assert(offsetof(clap_host, host_data) == 16);
static_assert(offsetof(clap_host, name) == 24);
static_assert(offsetof(clap_host, vendor) == 32);
static_assert(offsetof(clap_host, url) == 40);
static_assert(offsetof(clap_host, version) == 48);
static_assert(offsetof(clap_host, get_extension) == 56);
static_assert(offsetof(clap_host, request_restart) == 64);
static_assert(offsetof(clap_host, request_process) == 72);
static_assert(offsetof(clap_host, request_callback) == 80);

// Two data pointers and ten callbacks, twelve slots of 8 bytes, for 96 bytes.
static_assert(sizeof(clap_plugin) == 96 && alignof(clap_plugin) == 8);
static_assert(offsetof(clap_plugin, desc) == 0);
static_assert(offsetof(clap_plugin, plugin_data) == 8);
static_assert(offsetof(clap_plugin, init) == 16);
static_assert(offsetof(clap_plugin, destroy) == 24);
static_assert(offsetof(clap_plugin, activate) == 32);
static_assert(offsetof(clap_plugin, deactivate) == 40);
static_assert(offsetof(clap_plugin, start_processing) == 48);
static_assert(offsetof(clap_plugin, stop_processing) == 56);
static_assert(offsetof(clap_plugin, reset) == 64);
static_assert(offsetof(clap_plugin, process) == 72);
static_assert(offsetof(clap_plugin, get_extension) == 80);
static_assert(offsetof(clap_plugin, on_main_thread) == 88);

// frames_count at 8 is followed by 4 bytes of padding, while the two counts at 40 and 44 share one
// 8-byte slot.
static_assert(sizeof(clap_process) == 64 && alignof(clap_process) == 8);
static_assert(offsetof(clap_process, steady_time) == 0);
static_assert(offsetof(clap_process, frames_count) == 8);
static_assert(offsetof(clap_process, transport) == 16);
static_assert(offsetof(clap_process, audio_inputs) == 24);
static_assert(offsetof(clap_process, audio_outputs) == 32);
static_assert(offsetof(clap_process, audio_inputs_count) == 40);
static_assert(offsetof(clap_process, audio_outputs_count) == 44);
static_assert(offsetof(clap_process, in_events) == 48);
static_assert(offsetof(clap_process, out_events) == 56);

// Two array pointers, two 32-bit fields sharing a slot, then the 64-bit mask at 24.
static_assert(sizeof(clap_audio_buffer) == 32 && alignof(clap_audio_buffer) == 8);
static_assert(offsetof(clap_audio_buffer, data32) == 0);
static_assert(offsetof(clap_audio_buffer, data64) == 8);
static_assert(offsetof(clap_audio_buffer, channel_count) == 16);
static_assert(offsetof(clap_audio_buffer, latency) == 20);
static_assert(offsetof(clap_audio_buffer, constant_mask) == 24);

// Two 32-bit fields, two 16-bit fields and one more 32-bit field, packed with no padding into 16
// bytes.
static_assert(sizeof(clap_event_header) == 16 && alignof(clap_event_header) == 4);
static_assert(offsetof(clap_event_header, size) == 0);
static_assert(offsetof(clap_event_header, time) == 4);
static_assert(offsetof(clap_event_header, space_id) == 8);
static_assert(offsetof(clap_event_header, type) == 10);
static_assert(offsetof(clap_event_header, flags) == 12);

// The padding at 20 and at 42 to 47 aligns cookie and value to 8 bytes.
static_assert(sizeof(clap_event_param_value) == 56 && alignof(clap_event_param_value) == 8);
static_assert(offsetof(clap_event_param_value, header) == 0);
static_assert(offsetof(clap_event_param_value, param_id) == 16);
static_assert(offsetof(clap_event_param_value, cookie) == 24);
static_assert(offsetof(clap_event_param_value, note_id) == 32);
static_assert(offsetof(clap_event_param_value, port_index) == 36);
static_assert(offsetof(clap_event_param_value, channel) == 38);
static_assert(offsetof(clap_event_param_value, key) == 40);
static_assert(offsetof(clap_event_param_value, value) == 48);

// Nine 8-byte fields run from 24 to 96, followed by the bar number and the two 16-bit signature
// fields.
static_assert(sizeof(clap_event_transport) == 104 && alignof(clap_event_transport) == 8);
static_assert(offsetof(clap_event_transport, header) == 0);
static_assert(offsetof(clap_event_transport, flags) == 16);
static_assert(offsetof(clap_event_transport, song_pos_beats) == 24);
static_assert(offsetof(clap_event_transport, song_pos_seconds) == 32);
static_assert(offsetof(clap_event_transport, tempo) == 40);
static_assert(offsetof(clap_event_transport, tempo_inc) == 48);
static_assert(offsetof(clap_event_transport, loop_start_beats) == 56);
static_assert(offsetof(clap_event_transport, loop_end_beats) == 64);
static_assert(offsetof(clap_event_transport, loop_start_seconds) == 72);
static_assert(offsetof(clap_event_transport, loop_end_seconds) == 80);
static_assert(offsetof(clap_event_transport, bar_start) == 88);
static_assert(offsetof(clap_event_transport, bar_number) == 96);
static_assert(offsetof(clap_event_transport, tsig_num) == 100);
static_assert(offsetof(clap_event_transport, tsig_denom) == 102);

// ctx plus the two callbacks, each 8 bytes.
static_assert(sizeof(clap_input_events) == 24 && alignof(clap_input_events) == 8);
static_assert(offsetof(clap_input_events, ctx) == 0);
static_assert(offsetof(clap_input_events, size) == 8);
static_assert(offsetof(clap_input_events, get) == 16);

static_assert(sizeof(clap_output_events) == 16 && alignof(clap_output_events) == 8);
static_assert(offsetof(clap_output_events, ctx) == 0);
static_assert(offsetof(clap_output_events, try_push) == 8);

// Both stream records are ctx plus one callback.
static_assert(sizeof(clap_istream) == 16 && alignof(clap_istream) == 8);
static_assert(offsetof(clap_istream, ctx) == 0);
static_assert(offsetof(clap_istream, read) == 8);

static_assert(sizeof(clap_ostream) == 16 && alignof(clap_ostream) == 8);
static_assert(offsetof(clap_ostream, ctx) == 0);
static_assert(offsetof(clap_ostream, write) == 8);

// Six callbacks, 8 bytes each.
static_assert(sizeof(clap_plugin_params) == 48 && alignof(clap_plugin_params) == 8);
static_assert(offsetof(clap_plugin_params, count) == 0);
static_assert(offsetof(clap_plugin_params, get_info) == 8);
static_assert(offsetof(clap_plugin_params, get_value) == 16);
static_assert(offsetof(clap_plugin_params, value_to_text) == 24);
static_assert(offsetof(clap_plugin_params, text_to_value) == 32);
static_assert(offsetof(clap_plugin_params, flush) == 40);

// Two 32-bit fields, cookie, the 256- and 1024-byte buffers, then three doubles: 16 + 1280 + 24 =
// 1320.
static_assert(sizeof(clap_param_info) == 1320 && alignof(clap_param_info) == 8);
static_assert(offsetof(clap_param_info, id) == 0);
static_assert(offsetof(clap_param_info, flags) == 4);
static_assert(offsetof(clap_param_info, cookie) == 8);
static_assert(offsetof(clap_param_info, name) == 16);
static_assert(offsetof(clap_param_info, module) == 272);
static_assert(offsetof(clap_param_info, min_value) == 1296);
static_assert(offsetof(clap_param_info, max_value) == 1304);
static_assert(offsetof(clap_param_info, default_value) == 1312);

// Three callbacks; the single-callback tables below are 8 bytes each.
static_assert(sizeof(clap_host_params) == 24 && alignof(clap_host_params) == 8);
static_assert(offsetof(clap_host_params, rescan) == 0);
static_assert(offsetof(clap_host_params, clear) == 8);
static_assert(offsetof(clap_host_params, request_flush) == 16);

static_assert(sizeof(clap_plugin_state) == 16 && alignof(clap_plugin_state) == 8);
static_assert(offsetof(clap_plugin_state, save) == 0);
static_assert(offsetof(clap_plugin_state, load) == 8);

static_assert(sizeof(clap_plugin_latency) == 8 && alignof(clap_plugin_latency) == 8);
static_assert(offsetof(clap_plugin_latency, get) == 0);
static_assert(sizeof(clap_host_latency) == 8 && alignof(clap_host_latency) == 8);
static_assert(offsetof(clap_host_latency, changed) == 0);
static_assert(sizeof(clap_plugin_tail) == 8 && alignof(clap_plugin_tail) == 8);
static_assert(offsetof(clap_plugin_tail, get) == 0);

// Two callbacks, for 16 bytes.
static_assert(sizeof(clap_plugin_audio_ports) == 16 && alignof(clap_plugin_audio_ports) == 8);
static_assert(offsetof(clap_plugin_audio_ports, count) == 0);
static_assert(offsetof(clap_plugin_audio_ports, get) == 8);

// The id and the 256-byte name end at 260, so flags and channel_count follow with no padding, and
// port_type is padded to 272.
static_assert(sizeof(clap_audio_port_info) == 288 && alignof(clap_audio_port_info) == 8);
static_assert(offsetof(clap_audio_port_info, id) == 0);
static_assert(offsetof(clap_audio_port_info, name) == 4);
static_assert(offsetof(clap_audio_port_info, flags) == 260);
static_assert(offsetof(clap_audio_port_info, channel_count) == 264);
static_assert(offsetof(clap_audio_port_info, port_type) == 272);
static_assert(offsetof(clap_audio_port_info, in_place_pair) == 280);

// The two configuration callbacks take 8 bytes each.
static_assert(sizeof(clap_plugin_configurable_audio_ports) == 16 &&
              alignof(clap_plugin_configurable_audio_ports) == 8);
static_assert(offsetof(clap_plugin_configurable_audio_ports, can_apply_configuration) == 0);
static_assert(offsetof(clap_plugin_configurable_audio_ports, apply_configuration) == 8);

// The bool at 0 is padded to 4, and the two 32-bit fields end at 12, so the first pointer is
// padded to 16.
static_assert(sizeof(clap_audio_port_configuration_request) == 32 &&
              alignof(clap_audio_port_configuration_request) == 8);
static_assert(offsetof(clap_audio_port_configuration_request, is_input) == 0);
static_assert(offsetof(clap_audio_port_configuration_request, port_index) == 4);
static_assert(offsetof(clap_audio_port_configuration_request, channel_count) == 8);
static_assert(offsetof(clap_audio_port_configuration_request, port_type) == 16);
static_assert(offsetof(clap_audio_port_configuration_request, port_details) == 24);

// Each size is the text's length plus its terminator; "clap.plugin-factory" has 19 characters, so
// 20.
static_assert(sizeof(CLAP_PLUGIN_FACTORY_ID) == 20);
static_assert(sizeof(CLAP_EXT_PARAMS) == 12);
static_assert(sizeof(CLAP_EXT_STATE) == 11);
static_assert(sizeof(CLAP_EXT_LATENCY) == 13);
static_assert(sizeof(CLAP_EXT_TAIL) == 10);
static_assert(sizeof(CLAP_EXT_AUDIO_PORTS) == 17);
// "clap.configurable-audio-ports/1" is 31 characters, plus the terminator gives 32.
static_assert(sizeof(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) == 32);
static_assert(sizeof(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT) == 37);
// A single callback, so 8 bytes.
static_assert(sizeof(clap_plugin_gain_adjustment_metering) == 8 &&
              alignof(clap_plugin_gain_adjustment_metering) == 8);
static_assert(offsetof(clap_plugin_gain_adjustment_metering, get) == 0);
static_assert(sizeof(CLAP_EXT_GAIN_ADJUSTMENT_METERING) == 32);

// Two string pointers.
static_assert(sizeof(clap_universal_plugin_id) == 16 && alignof(clap_universal_plugin_id) == 8);
static_assert(offsetof(clap_universal_plugin_id, abi) == 0);
static_assert(offsetof(clap_universal_plugin_id, id) == 8);

// The receiver_data pointer and ten callbacks: 11 × 8 = 88.
static_assert(sizeof(clap_preset_discovery_metadata_receiver) == 88 &&
              alignof(clap_preset_discovery_metadata_receiver) == 8);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, receiver_data) == 0);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, on_error) == 8);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, begin_preset) == 16);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, add_plugin_id) == 24);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, set_soundpack_id) == 32);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, set_flags) == 40);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, add_creator) == 48);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, set_description) == 56);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, set_timestamps) == 64);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, add_feature) == 72);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, add_extra_info) == 80);

// Only the size and the last field's offset are pinned here.
static_assert(sizeof(clap_preset_discovery_filetype) == 24);
static_assert(offsetof(clap_preset_discovery_filetype, file_extension) == 16);

// Each 32-bit field is padded to 8 because the next member is a pointer.
static_assert(sizeof(clap_preset_discovery_location) == 32 &&
              alignof(clap_preset_discovery_location) == 8);
static_assert(offsetof(clap_preset_discovery_location, flags) == 0);
static_assert(offsetof(clap_preset_discovery_location, name) == 8);
static_assert(offsetof(clap_preset_discovery_location, kind) == 16);
static_assert(offsetof(clap_preset_discovery_location, location) == 24);

// flags is padded to 8, followed by six pointers and the timestamp at 56.
static_assert(sizeof(clap_preset_discovery_soundpack) == 64);
static_assert(offsetof(clap_preset_discovery_soundpack, id) == 8);
static_assert(offsetof(clap_preset_discovery_soundpack, release_timestamp) == 56);

// The padded version and three string pointers make 40 bytes.
static_assert(sizeof(clap_preset_discovery_provider_descriptor) == 40 &&
              alignof(clap_preset_discovery_provider_descriptor) == 8);
static_assert(offsetof(clap_preset_discovery_provider_descriptor, clap_version) == 0);
static_assert(offsetof(clap_preset_discovery_provider_descriptor, id) == 16);
static_assert(offsetof(clap_preset_discovery_provider_descriptor, name) == 24);
static_assert(offsetof(clap_preset_discovery_provider_descriptor, vendor) == 32);

// desc, provider_data and four callbacks, 6 × 8 = 48.
static_assert(sizeof(clap_preset_discovery_provider) == 48 &&
              alignof(clap_preset_discovery_provider) == 8);
static_assert(offsetof(clap_preset_discovery_provider, desc) == 0);
static_assert(offsetof(clap_preset_discovery_provider, provider_data) == 8);
static_assert(offsetof(clap_preset_discovery_provider, init) == 16);
static_assert(offsetof(clap_preset_discovery_provider, destroy) == 24);
static_assert(offsetof(clap_preset_discovery_provider, get_metadata) == 32);
static_assert(offsetof(clap_preset_discovery_provider, get_extension) == 40);

// The padded version, four strings, indexer_data and four callbacks: 16 + 9 × 8 = 88.
static_assert(sizeof(clap_preset_discovery_indexer) == 88 &&
              alignof(clap_preset_discovery_indexer) == 8);
static_assert(offsetof(clap_preset_discovery_indexer, name) == 16);
static_assert(offsetof(clap_preset_discovery_indexer, vendor) == 24);
static_assert(offsetof(clap_preset_discovery_indexer, url) == 32);
static_assert(offsetof(clap_preset_discovery_indexer, version) == 40);
static_assert(offsetof(clap_preset_discovery_indexer, indexer_data) == 48);
static_assert(offsetof(clap_preset_discovery_indexer, declare_filetype) == 56);
static_assert(offsetof(clap_preset_discovery_indexer, declare_location) == 64);
static_assert(offsetof(clap_preset_discovery_indexer, declare_soundpack) == 72);
static_assert(offsetof(clap_preset_discovery_indexer, get_extension) == 80);

// Three callbacks, the same shape as clap_plugin_factory.
static_assert(sizeof(clap_preset_discovery_factory) == 24 &&
              alignof(clap_preset_discovery_factory) == 8);
static_assert(offsetof(clap_preset_discovery_factory, count) == 0);
static_assert(offsetof(clap_preset_discovery_factory, get_descriptor) == 8);
static_assert(offsetof(clap_preset_discovery_factory, create) == 16);

// The plug-in side has one callback and the host side has two.
static_assert(sizeof(clap_plugin_preset_load) == 8 && alignof(clap_plugin_preset_load) == 8);
static_assert(offsetof(clap_plugin_preset_load, from_location) == 0);
static_assert(sizeof(clap_host_preset_load) == 16 && alignof(clap_host_preset_load) == 8);
static_assert(offsetof(clap_host_preset_load, on_error) == 0);
static_assert(offsetof(clap_host_preset_load, loaded) == 8);

// Terminators included: 31 + 1, 37 + 1, 18 + 1 and 24 + 1.
static_assert(sizeof(CLAP_PRESET_DISCOVERY_FACTORY_ID) == 32);
static_assert(sizeof(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 38);
static_assert(sizeof(CLAP_EXT_PRESET_LOAD) == 19);
static_assert(sizeof(CLAP_EXT_PRESET_LOAD_COMPAT) == 25);

// Its alignment is 4 because no member is wider than 32 bits; the bool at 548 is padded to 552.
static_assert(sizeof(clap_remote_controls_page) == 552 && alignof(clap_remote_controls_page) == 4);
static_assert(offsetof(clap_remote_controls_page, section_name) == 0);
static_assert(offsetof(clap_remote_controls_page, page_id) == 256);
static_assert(offsetof(clap_remote_controls_page, page_name) == 260);
static_assert(offsetof(clap_remote_controls_page, param_ids) == 516);
static_assert(offsetof(clap_remote_controls_page, is_for_preset) == 548);
static_assert(sizeof(clap_plugin_remote_controls) == 16 &&
              alignof(clap_plugin_remote_controls) == 8);
static_assert(offsetof(clap_plugin_remote_controls, count) == 0);
static_assert(offsetof(clap_plugin_remote_controls, get) == 8);
// "clap.remote-controls/2" is 22 characters, so 23 with the terminator.
static_assert(sizeof(CLAP_EXT_REMOTE_CONTROLS) == 23);
static_assert(sizeof(CLAP_EXT_REMOTE_CONTROLS_COMPAT) == 29);

// The two bools at 268 and 288 each carry 3 bytes of padding before the 32-bit count, and 4 more
// before each port-type pointer.
static_assert(sizeof(clap_audio_ports_config) == 304 && alignof(clap_audio_ports_config) == 8);
static_assert(offsetof(clap_audio_ports_config, id) == 0);
static_assert(offsetof(clap_audio_ports_config, name) == 4);
static_assert(offsetof(clap_audio_ports_config, input_port_count) == 260);
static_assert(offsetof(clap_audio_ports_config, output_port_count) == 264);
static_assert(offsetof(clap_audio_ports_config, has_main_input) == 268);
static_assert(offsetof(clap_audio_ports_config, main_input_channel_count) == 272);
static_assert(offsetof(clap_audio_ports_config, main_input_port_type) == 280);
static_assert(offsetof(clap_audio_ports_config, has_main_output) == 288);
static_assert(offsetof(clap_audio_ports_config, main_output_channel_count) == 292);
static_assert(offsetof(clap_audio_ports_config, main_output_port_type) == 296);
// count, get and select, 8 bytes each.
static_assert(sizeof(clap_plugin_audio_ports_config) == 24 &&
              alignof(clap_plugin_audio_ports_config) == 8);
static_assert(offsetof(clap_plugin_audio_ports_config, count) == 0);
static_assert(offsetof(clap_plugin_audio_ports_config, get) == 8);
static_assert(offsetof(clap_plugin_audio_ports_config, select) == 16);
// Port-type and feature strings are pinned like the identifiers, terminator included.
static_assert(sizeof(CLAP_EXT_AUDIO_PORTS_CONFIG) == 24);
static_assert(sizeof(CLAP_PORT_MONO) == 5);
static_assert(sizeof(CLAP_PORT_STEREO) == 7);
// "audio-effect" is 12 characters plus the terminator.
static_assert(sizeof(CLAP_PLUGIN_FEATURE_AUDIO_EFFECT) == 13);
