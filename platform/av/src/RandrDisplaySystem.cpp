#include <Halyard/Platform/AV/DisplaySystem.h>

#include <poll.h>
#include <xcb/randr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <Halyard/Core/Threading.h>
#include <spdlog/spdlog.h>

#include "XConnection.h"

namespace Halyard::Platform::AV {

namespace {

using detail::MakeReply;

// One active monitor as the server reports it. The ID is the atom of the monitor's name, and the
// outputs are those that show it, of which mode and EDID lookups use the first.
struct MonitorEntry {
    DisplayID id;
    bool primary;
    int x, y, width, height;
    std::vector<xcb_randr_output_t> outputs;
};

double RefreshOf(const xcb_randr_mode_info_t& m) {
    // The totals include blanking, so the pixel clock divided by them gives frames per second.
    // With neither flag set, a clock of 148500000 and totals of 2200 by 1125 give 148500000 /
    // 2475000 = 60. A zero clock or total gives 0, which also avoids dividing by zero.
    double total = static_cast<double>(m.htotal) * m.vtotal;
    if (m.dot_clock == 0 || total <= 0) return 0;
    double rate = m.dot_clock / total;
    if (m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) rate *= 2;
    if (m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) rate /= 2;
    return rate;
}

// Vendor (manufacturer) and product codes and the monitor name from an EDID block.
struct EdidInfo {
    uint32_t vendor = 0, product = 0;
    std::optional<std::string> name;
};
std::optional<EdidInfo> ParseEdid(const uint8_t* e, size_t size) {
    static const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
    if (size < 128 || std::memcmp(e, header, 8) != 0) return std::nullopt;
    // A damaged block says nothing reliable about the monitor.
    uint8_t sum = 0;
    for (size_t i = 0; i < 128; ++i) sum = static_cast<uint8_t>(sum + e[i]);
    if (sum != 0) return std::nullopt;
    EdidInfo info;
    info.vendor = (uint32_t(e[8]) << 8) | e[9];
    info.product = uint32_t(e[10]) | (uint32_t(e[11]) << 8);
    for (size_t d = 54; d + 18 <= 126; d += 18) {
        if (e[d] == 0 && e[d + 1] == 0 && e[d + 3] == 0xfc) {
            // Printable ASCII only: the name is stored in the settings and sent on as JSON text.
            std::string name;
            for (size_t i = d + 5; i < d + 18 && e[i] != '\n'; ++i)
                if (e[i] >= 0x20 && e[i] < 0x7f) name.push_back(static_cast<char>(e[i]));
            while (!name.empty() && name.back() == ' ') name.pop_back();
            info.name = name;
        }
    }
    return info;
}

class RandrDisplaySystem final : public IDisplaySystem {
public:
    RandrDisplaySystem() {
        auto ext = xcb_get_extension_data(_x.Get(), &xcb_randr_id);
        if (!ext || !ext->present) throw Halyard::Core::IOException("the X server has no RandR");
        _eventBase = ext->first_event;
        auto version =
            MakeReply(xcb_randr_query_version_reply(_x.Get(), xcb_randr_query_version(_x.Get(), 1, 5), nullptr));
        _events = std::make_unique<detail::XConnection>();
        xcb_randr_select_input(_events->Get(), _events->Root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        xcb_flush(_events->Get());
        _listener = std::thread([this] { Listen(); });
    }
    ~RandrDisplaySystem() override {
        _stop = true;
        if (_listener.joinable()) {
            if (_listener.get_id() == std::this_thread::get_id()) _listener.detach();
            else _listener.join();
        }
    }

    int32_t GetActiveDisplayList(size_t maxDisplays, std::vector<DisplayID>* displays) override {
        std::lock_guard lock(_mutex);
        std::vector<MonitorEntry> monitors;
        // On failure the caller's list is left as it was; it is cleared only once the monitors are
        // known. A limit of 0 gives an empty list and success.
        if (!Monitors(&monitors)) return DisplayErrorFailure;
        displays->clear();
        for (auto& m : monitors)
            if (displays->size() < maxDisplays) displays->push_back(m.id);
        return DisplayErrorSuccess;
    }

    DisplayID MainDisplayID() override {
        std::lock_guard lock(_mutex);
        std::vector<MonitorEntry> monitors;
        // 0 stands for no display. Without a primary monitor, the first one reported is used.
        if (!Monitors(&monitors) || monitors.empty()) return 0;
        for (auto& m : monitors)
            if (m.primary) return m.id;
        return monitors.front().id;
    }

    DisplayRect Bounds(DisplayID display) override {
        std::lock_guard lock(_mutex);
        MonitorEntry m{};
        if (!Find(display, &m)) return {};
        return DisplayRect{double(m.x), double(m.y), double(m.width), double(m.height)};
    }
    // Takes no lock of its own: Bounds() locks _mutex, which is not recursive, so locking here as
    // well would deadlock. An unknown display gives 0.
    size_t PixelsWide(DisplayID display) override { return static_cast<size_t>(Bounds(display).Width); }
    size_t PixelsHigh(DisplayID display) override { return static_cast<size_t>(Bounds(display).Height); }

    uint32_t VendorNumber(DisplayID display) override {
        std::lock_guard lock(_mutex);
        auto edid = EdidOf(display);
        return edid ? edid->vendor : 0;
    }
    uint32_t ModelNumber(DisplayID display) override {
        std::lock_guard lock(_mutex);
        auto edid = EdidOf(display);
        return edid ? edid->product : 0;
    }

    DisplayModePtr CopyDisplayMode(DisplayID display) override {
        std::lock_guard lock(_mutex);
        xcb_randr_output_t output;
        if (!FirstOutput(display, &output)) return nullptr;
        auto info = OutputInfo(output);
        // An output without a CRTC is not being driven, so it has no current mode and the result
        // is null.
        if (!info || info->crtc == XCB_NONE) return nullptr;
        auto crtc = MakeReply(xcb_randr_get_crtc_info_reply(
            _x.Get(), xcb_randr_get_crtc_info(_x.Get(), info->crtc, XCB_CURRENT_TIME), nullptr));
        if (!crtc || crtc->mode == XCB_NONE) return nullptr;
        return ModeByID(crtc->mode);
    }

    std::vector<DisplayModePtr> CopyAllDisplayModes(DisplayID display) override {
        std::lock_guard lock(_mutex);
        std::vector<DisplayModePtr> modes;
        xcb_randr_output_t output;
        if (!FirstOutput(display, &output)) return modes;
        auto info = OutputInfo(output);
        if (!info) return modes;
        auto* ids = xcb_randr_get_output_info_modes(info.get());
        int n = xcb_randr_get_output_info_modes_length(info.get());
        // Each ModeByID() call fetches the mode table again, at the cost of one round trip per
        // mode. IDs not found in the table are left out.
        for (int i = 0; i < n; ++i)
            if (auto mode = ModeByID(ids[i])) modes.push_back(mode);
        return modes;
    }

    int32_t SetDisplayMode(DisplayID display, const DisplayModePtr& mode) override {
        if (!mode) return DisplayErrorIllegalArgument;
        std::lock_guard lock(_mutex);
        xcb_randr_output_t output;
        if (!FirstOutput(display, &output)) return DisplayErrorIllegalArgument;
        auto info = OutputInfo(output);
        if (!info || info->crtc == XCB_NONE) return DisplayErrorCannotComplete;
        auto* c = _x.Get();
        auto crtc = MakeReply(
            xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), nullptr));
        if (!crtc) return DisplayErrorCannotComplete;
        auto* screen = _x.Screen();
        auto geometry = MakeReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, _x.Root()), nullptr));
        int screenW = geometry ? geometry->width : screen->width_in_pixels;
        int screenH = geometry ? geometry->height : screen->height_in_pixels;
        int needW = crtc->x + mode->Width, needH = crtc->y + mode->Height;
        auto setScreen = [&](int w, int h) {
            uint32_t mmW = static_cast<uint32_t>(w * 25.4 / 96.0), mmH = static_cast<uint32_t>(h * 25.4 / 96.0);
            xcb_void_cookie_t ck = xcb_randr_set_screen_size_checked(c, _x.Root(), w, h, mmW, mmH);
            if (auto* err = xcb_request_check(c, ck)) std::free(err);
        };
        // As xrandr does: grow the screen before a bigger mode, shrink it after a smaller one.
        if (needW > screenW || needH > screenH) setScreen(std::max(needW, screenW), std::max(needH, screenH));
        std::vector<xcb_randr_output_t> outputs(
            xcb_randr_get_crtc_info_outputs(crtc.get()),
            xcb_randr_get_crtc_info_outputs(crtc.get()) + xcb_randr_get_crtc_info_outputs_length(crtc.get()));
        auto reply = MakeReply(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, info->crtc, XCB_CURRENT_TIME, XCB_CURRENT_TIME, crtc->x, crtc->y, mode->ModeID,
                                      crtc->rotation, static_cast<uint32_t>(outputs.size()), outputs.data()),
            nullptr));
        if (!reply || reply->status != XCB_RANDR_SET_CONFIG_SUCCESS) return DisplayErrorCannotComplete;
        if (needW != screenW || needH != screenH) setScreen(needW, needH);
        xcb_flush(c);
        return DisplayErrorSuccess;
    }

    int32_t GetDisplayServices(std::vector<DisplayService>* services) override {
        std::lock_guard lock(_mutex);
        // Unlike GetActiveDisplayList(), this empties the list before asking, so a failure leaves
        // it empty.
        services->clear();
        auto* c = _x.Get();
        auto res = MakeReply(xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, _x.Root()), nullptr));
        if (!res) return DisplayErrorFailure;
        auto* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
        int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
        // Walks the outputs rather than the monitors, so a connected output that shows nothing is
        // listed too if it has a readable EDID. Outputs without one are skipped.
        for (int i = 0; i < n; ++i) {
            auto edid = EdidOfOutput(outputs[i]);
            if (!edid) continue;
            DisplayService s;
            s.VendorID = edid->vendor;
            s.ProductID = edid->product;
            if (edid->name) s.ProductNames.push_back(*edid->name);
            services->push_back(std::move(s));
        }
        return DisplayErrorSuccess;
    }

    const Halyard::Core::Event<>& DisplayConfigurationChanged() const override { return _changed; }

private:
    bool Monitors(std::vector<MonitorEntry>* out) {
        auto* c = _x.Get();
        auto reply = MakeReply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, _x.Root(), 1), nullptr));
        if (!reply) return false;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            auto* m = it.data;
            MonitorEntry e{m->name, m->primary != 0, m->x, m->y, m->width, m->height, {}};
            auto* o = xcb_randr_monitor_info_outputs(m);
            e.outputs.assign(o, o + xcb_randr_monitor_info_outputs_length(m));
            out->push_back(std::move(e));
        }
        return true;
    }
    bool Find(DisplayID id, MonitorEntry* out) {
        std::vector<MonitorEntry> monitors;
        if (!Monitors(&monitors)) return false;
        for (auto& m : monitors)
            if (m.id == id) {
                *out = m;
                return true;
            }
        return false;
    }
    bool FirstOutput(DisplayID id, xcb_randr_output_t* output) {
        MonitorEntry m{};
        if (!Find(id, &m) || m.outputs.empty()) return false;
        *output = m.outputs.front();
        return true;
    }
    detail::Reply<xcb_randr_get_output_info_reply_t> OutputInfo(xcb_randr_output_t output) {
        auto* c = _x.Get();
        return MakeReply(
            xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    }
    DisplayModePtr ModeByID(xcb_randr_mode_t id) {
        auto* c = _x.Get();
        auto res = MakeReply(xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, _x.Root()), nullptr));
        if (!res) return nullptr;
        auto* modes = xcb_randr_get_screen_resources_current_modes(res.get());
        int n = xcb_randr_get_screen_resources_current_modes_length(res.get());
        for (int i = 0; i < n; ++i)
            if (modes[i].id == id)
                return std::make_shared<DisplayMode>(
                    DisplayMode{id, modes[i].width, modes[i].height, RefreshOf(modes[i])});
        return nullptr;
    }
    std::optional<EdidInfo> EdidOfOutput(xcb_randr_output_t output) {
        auto* c = _x.Get();
        auto atom = MakeReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 4, "EDID"), nullptr));
        if (!atom || atom->atom == XCB_NONE) return std::nullopt;
        auto prop = MakeReply(xcb_randr_get_output_property_reply(
            c, xcb_randr_get_output_property(c, output, atom->atom, XCB_ATOM_ANY, 0, 256, 0, 0), nullptr));
        if (!prop || prop->format != 8) return std::nullopt;
        return ParseEdid(xcb_randr_get_output_property_data(prop.get()),
                         static_cast<size_t>(xcb_randr_get_output_property_data_length(prop.get())));
    }
    std::optional<EdidInfo> EdidOf(DisplayID display) {
        xcb_randr_output_t output;
        if (!FirstOutput(display, &output)) return std::nullopt;
        return EdidOfOutput(output);
    }

    void Listen() {
        Halyard::Core::SetCurrentThreadName("display-events");
        auto* c = _events->Get();
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        while (!_stop) {
            if (xcb_connection_has_error(c)) return;
            bool changed = false;
            // Empties the queue before polling, since xcb may already have read events that the
            // descriptor would no longer announce. One mode change can send several notifications;
            // those found together lead to a single Raise().
            while (auto* ev = xcb_poll_for_event(c)) {
                // The top bit only marks events sent by another client, so it is masked off before
                // comparing.
                uint8_t type = ev->response_type & 0x7f;
                if (type == _eventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == _eventBase + XCB_RANDR_NOTIFY)
                    changed = true;
                std::free(ev);
            }
            if (changed) {
                try {
                    // Handlers run on this thread without _mutex, so they may call the display
                    // methods. While one runs, no further events are read.
                    _changed.Raise();
                } catch (const std::exception& e) {
                    spdlog::error("display change handler failed: {}", e.what());
                }
            }
            poll(&pfd, 1, 50);
        }
    }

    // Serialises the public calls that use _x; the listener never takes it.
    std::mutex _mutex;
    detail::XConnection _x;
    std::unique_ptr<detail::XConnection> _events;
    uint8_t _eventBase = 0;
    Halyard::Core::Event<> _changed;
    std::atomic<bool> _stop{false};
    std::thread _listener;
};

}  // namespace

std::shared_ptr<IDisplaySystem> CreateRandrDisplaySystem() { return std::make_shared<RandrDisplaySystem>(); }

}  // namespace Halyard::Platform::AV
