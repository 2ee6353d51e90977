/*
 * Builds an Audio Unit instance from a description and a plug-in maker, answering null for null
 * input or any exception.
 */
#include "velk/au/factory.hpp"

namespace velk::au {

AudioComponentPlugInInterface* create(const AudioComponentDescription* desc,
                                      MakePlugin make) noexcept {
    if (desc == nullptr || make == nullptr)
        return nullptr;
    try {
        return create_instance(make(), *desc);
    } catch (...) {
        return nullptr;
    }
}

} // namespace velk::au
