// The remote-controls extension: pages of eight controls built from the parameter
// table. Writable parameters that fit on one page make one page "Main"; otherwise
// each group gets its pages in table order, split at eight, and parameters without
// a group come last on "Other". Meters never appear.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "extensions.hpp"
#include "param_text.hpp"
#include "velk/core/host_param.hpp"
#include "wrapper.hpp"

namespace velk::clap {
namespace {

struct Page {
    std::string_view section;
    std::vector<clap_id> ids;
};

// The group a page is for: the table's group, or "Other" for none.
std::string_view section_of(const ParamInfo& info) {
    return info.group.empty() ? std::string_view("Other") : info.group;
}

// Main thread: allocates.
std::vector<Page> pages_of(const Wrapper& w) {
    std::vector<std::pair<std::string_view, clap_id>> controls; // in list order
    for (std::uint32_t i = 0, n = host_param_count(w.params, w.channel_count); i < n; ++i) {
        const std::optional<HostParam> ref = host_param_at(w.params, w.channel_count, i);
        const ParamInfo& info = w.params.at(ref->index).info();
        if (info.kind != Kind::Meter)
            controls.emplace_back(section_of(info), host_id(*ref));
    }
    std::vector<Page> pages;
    if (controls.empty())
        return pages;
    if (controls.size() <= CLAP_REMOTE_CONTROLS_COUNT) {
        pages.push_back({"Main", {}});
        for (const auto& control : controls)
            pages.back().ids.push_back(control.second);
        return pages;
    }
    // Sections in the order their first parameter appears, "Other" last.
    std::vector<std::string_view> sections;
    for (const auto& [section, id] : controls)
        if (section != "Other" &&
            std::find(sections.begin(), sections.end(), section) == sections.end())
            sections.push_back(section);
    sections.push_back("Other");
    for (std::string_view section : sections) {
        const std::size_t first = pages.size();
        for (const auto& control : controls) {
            if (control.first != section)
                continue;
            if (pages.size() == first || pages.back().ids.size() == CLAP_REMOTE_CONTROLS_COUNT)
                pages.push_back({section, {}});
            pages.back().ids.push_back(control.second);
        }
    }
    return pages;
}

std::uint32_t remote_count(const clap_plugin* plugin) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr)
        return 0;
    try {
        return static_cast<std::uint32_t>(pages_of(*w).size());
    } catch (...) {
        return 0;
    }
}

bool remote_get(const clap_plugin* plugin, std::uint32_t index,
                clap_remote_controls_page* page) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || page == nullptr)
        return false;
    try {
        const std::vector<Page> pages = pages_of(*w);
        if (index >= pages.size())
            return false;
        const Page& p = pages[index];
        // A section split over several pages numbers the pages after its first.
        std::size_t part = 1;
        for (std::size_t i = 0; i < index; ++i)
            part += pages[i].section == p.section ? 1u : 0u;
        std::string name(p.section);
        if (part > 1)
            name += ' ' + std::to_string(part);
        *page = clap_remote_controls_page{};
        copy_text(p.section, page->section_name, CLAP_NAME_SIZE);
        page->page_id = index;
        copy_text(name, page->page_name, CLAP_NAME_SIZE);
        for (std::uint32_t i = 0; i < CLAP_REMOTE_CONTROLS_COUNT; ++i)
            page->param_ids[i] = i < p.ids.size() ? p.ids[i] : CLAP_INVALID_ID;
        page->is_for_preset = false;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

const clap_plugin_remote_controls REMOTE_CONTROLS = {.count = remote_count, .get = remote_get};

} // namespace velk::clap
