// The preset-discovery factory: one provider per plug-in type, listing the
// factory presets from inside the plug-in.

#include "velk/clap/preset_discovery.hpp"

#include <string>
#include <type_traits>

namespace velk::clap {

namespace {

/// One provider: its record first, the indexer it declares to, and the plug-in
/// whose presets it lists.
struct Provider {
    // The host only ever holds the address of this record, and provider_data inside it points back
    // at the enclosing Provider; `from` reaches the other fields through that pointer.
    clap_preset_discovery_provider record{};
    // The indexer the host passed to `create`, where it was checked to be non-null;
    // `provider_init` declares the location to it.
    const clap_preset_discovery_indexer* indexer = nullptr;
    // Supplies the plug-in id and the feature list that `provider_get_metadata` sends with every
    // preset.
    const clap_plugin_descriptor* plugin = nullptr;
    // Kept in the Provider so the name pointer handed to `declare_location` is still valid while
    // the host uses it.
    std::string location_name;
    // A separate instance built by the factory's `make_` in `create`; it is used here only to list
    // presets.
    Inner inner;

    // A null provider gives null; otherwise the Provider that `create` stored as provider_data.
    static Provider* from(const clap_preset_discovery_provider* provider) noexcept {
        return provider == nullptr ? nullptr : static_cast<Provider*>(provider->provider_data);
    }
};

// Declares exactly one location: plug-in kind, a null location, flagged as factory content, named
// after the plug-in. It fails when the host gave no `declare_location`; otherwise it returns the
// host's answer.
bool provider_init(const clap_preset_discovery_provider* provider) noexcept {
    const Provider* p = Provider::from(provider);
    if (p == nullptr || p->indexer->declare_location == nullptr)
        return false;
    const clap_preset_discovery_location location{
        .flags = CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
        .name = p->location_name.c_str(),
        .kind = CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
        .location = nullptr,
    };
    return p->indexer->declare_location(p->indexer, &location);
}

void provider_destroy(const clap_preset_discovery_provider* provider) noexcept {
    // Frees the Provider allocated in `create`, and with it the record the host was given. The
    // host must not touch that pointer afterwards.
    delete Provider::from(provider);
}

// Calls the receiver once per preset; stops when it declines one.
bool provider_get_metadata(const clap_preset_discovery_provider* provider, std::uint32_t kind,
                           const char* location,
                           const clap_preset_discovery_metadata_receiver* receiver) noexcept {
    const Provider* p = Provider::from(provider);
    if (p == nullptr || receiver == nullptr || receiver->begin_preset == nullptr)
        return false;
    // Only the location that `provider_init` declared (plug-in kind with a null location) has
    // presets. Anything else is reported with error code 0 and refused.
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location != nullptr) {
        if (receiver->on_error != nullptr)
            receiver->on_error(receiver, 0, "presets are only inside the plug-in, at no location");
        return false;
    }
    // `presets()` and the string copies can throw. Turning that into false keeps exceptions from
    // leaving a noexcept C callback.
    try {
        // Built once and reused for every preset; it points at the descriptor's id, which outlives
        // the loop.
        const clap_universal_plugin_id plugin_id{.abi = "clap", .id = p->plugin->id};
        for (const Preset& preset : p->inner.presets()) {
            // The name doubles as the load key, so the same string later reaches `from_location`
            // in the preset-load extension.
            const std::string name = c_string(preset.name);
            // A receiver that declines a preset ends the listing. The call still reports success.
            if (!receiver->begin_preset(receiver, name.c_str(), name.c_str()))
                break;
            // Every optional receiver callback is checked for null before it is called, since the
            // host may leave any of them out.
            if (receiver->add_plugin_id != nullptr)
                receiver->add_plugin_id(receiver, &plugin_id);
            if (receiver->set_flags != nullptr)
                receiver->set_flags(receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
            // An empty description is not sent at all.
            if (receiver->set_description != nullptr && !preset.description.empty())
                receiver->set_description(receiver, c_string(preset.description).c_str());
            if (receiver->add_feature != nullptr) {
                // The descriptor's null-terminated feature list comes first. After it, each preset
                // tag is added as an extra feature.
                for (const char* const* feature = p->plugin->features; *feature != nullptr;
                     ++feature)
                    receiver->add_feature(receiver, *feature);
                for (std::string_view tag : preset.tags)
                    receiver->add_feature(receiver, c_string(tag).c_str());
            }
        }
        // Reached both when all presets were listed and when the receiver stopped early.
        return true;
    } catch (...) {
        return false;
    }
}

// The provider offers no extensions, whatever id is asked for.
const void* provider_get_extension(const clap_preset_discovery_provider* /*provider*/,
                                   const char* /*id*/) noexcept {
    return nullptr;
}

} // namespace

// The host only sees the factory struct, which sits at the start of a standard-layout Record, so
// casting its address back to the Record is valid; `self` then leads to this object.
PresetDiscovery* PresetDiscovery::from(const clap_preset_discovery_factory* factory) noexcept {
    static_assert(std::is_standard_layout_v<Record>);
    // Hosts only get the record as the first member of a Record.
    return factory == nullptr ? nullptr : reinterpret_cast<const Record*>(factory)->self;
}

// Builds the provider descriptor lazily, once. Later callers take the lock-free path: an acquire
// load that pairs with the release store below. For example, a config id of `a.b` yields the
// provider id `a.b.factory-presets`.
const PresetDiscovery::Owned& PresetDiscovery::owned() {
    if (const Owned* built = built_.load(std::memory_order_acquire))
        return *built;
    // Serialises first builders; a thread that waited here finds `owned_` already set and returns
    // it without rebuilding.
    const std::lock_guard<std::mutex> lock(build_);
    if (!owned_) {
        const Config& config = registry_->config();
        auto made = std::make_unique<Owned>();
        made->id = c_string(config.id) + ".factory-presets";
        made->name = c_string(config.name) + " factory presets";
        made->vendor = c_string(config.vendor);
        // The raw descriptor points into the strings of this heap-allocated Owned, which is never
        // replaced once stored, so those pointers stay valid for its lifetime.
        made->raw = {.clap_version = CLAP_VERSION,
                     .id = made->id.c_str(),
                     .name = made->name.c_str(),
                     .vendor = made->vendor.c_str()};
        owned_ = std::move(made);
        // Published only after `owned_` holds the finished object, so a reader on the fast path
        // never sees a partly built one.
        built_.store(owned_.get(), std::memory_order_release);
    }
    return *owned_;
}

std::uint32_t PresetDiscovery::count(const clap_preset_discovery_factory* factory) noexcept {
    // There is one provider per factory, and none for a null factory.
    return from(factory) == nullptr ? 0 : 1;
}

const clap_preset_discovery_provider_descriptor*
PresetDiscovery::get_descriptor(const clap_preset_discovery_factory* factory,
                                std::uint32_t index) noexcept {
    PresetDiscovery* self = from(factory);
    // Index 0 is the only provider.
    if (self == nullptr || index != 0)
        return nullptr;
    try {
        // `owned()` can throw on allocation; the failure becomes a null descriptor.
        return &self->owned().raw;
    } catch (...) {
        return nullptr;
    }
}

const clap_preset_discovery_provider*
PresetDiscovery::create(const clap_preset_discovery_factory* factory,
                        const clap_preset_discovery_indexer* indexer,
                        const char* provider_id) noexcept {
    PresetDiscovery* self = from(factory);
    // Without `make_` there is no way to build the plug-in instance whose presets a provider
    // lists.
    if (self == nullptr || indexer == nullptr || provider_id == nullptr || self->make_ == nullptr)
        return nullptr;
    try {
        const Owned& owned = self->owned();
        // The requested id must be this factory's provider id; the bound passed counts the id's
        // terminating null.
        if (!abi::is_id(provider_id, owned.id.c_str(), owned.id.size() + 1))
            return nullptr;
        // If `make_` or a string copy throws inside this new-expression, the language frees the
        // memory again. The record is filled in afterwards because it needs the Provider's own
        // address.
        auto* provider = new Provider{.record = {},
                                      .indexer = indexer,
                                      .plugin = self->registry_->descriptor(),
                                      .location_name = c_string(self->registry_->config().name),
                                      .inner = self->make_()};
        // `desc` points into the shared Owned rather than into the Provider, so every provider
        // from this factory reports the same descriptor.
        provider->record = clap_preset_discovery_provider{
            .desc = &owned.raw,
            .provider_data = provider,
            .init = provider_init,
            .destroy = provider_destroy,
            .get_metadata = provider_get_metadata,
            .get_extension = provider_get_extension,
        };
        // This is the pointer `provider_destroy` later receives and deletes through.
        return &provider->record;
    } catch (...) {
        return nullptr;
    }
}

const void* entry_get_factory(const clap_plugin_factory& factory, const PresetDiscovery& presets,
                              const char* factory_id) noexcept {
    // Both the current and the compat id of preset discovery map to this factory. Any other id is
    // handed to the overload that takes no preset factory.
    if (abi::is_id(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) ||
        abi::is_id(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT))
        return &presets.raw();
    return entry_get_factory(factory, factory_id);
}

} // namespace velk::clap
