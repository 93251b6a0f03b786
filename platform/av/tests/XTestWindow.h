/*
 * Events are gathered only while a caller pumps them: WaitFor and Settle call Drain, which empties
 * the connection's queue into Records and keeps an xkb state in step so that key presses get their
 * text. Records and TypedText read what has been gathered so far and fetch nothing. There is no
 * lock and no thread of its own, so one thread should use an object.
 */
#pragma once
// A plain X client for tests: an override-redirect window in one colour over a region of the
// screen, which records the pointer and key events it receives (keys as the text they type).
#include <poll.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace Halyard::Platform::AV::Testing {

class XTestWindow {
public:
    struct Record {
        uint8_t Type;  // XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY, XCB_KEY_PRESS, XCB_KEY_RELEASE
        // Relative to the root window, not to this one; key events leave both at 0.
        int X = 0, Y = 0;
        uint8_t Detail = 0;  // button or keycode
        // Modifiers and buttons as they were just before the event, so the press of button 1 does
        // not yet show button 1 as held.
        uint16_t State = 0;
        std::string Text;  // key press: the text typed
    };

    XTestWindow(int x, int y, int width, int height, uint32_t rgb) {
        _c = xcb_connect(nullptr, nullptr);
        _screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        _window = xcb_generate_id(_c);
        // The values must follow the order of the mask bits: background, override-redirect,
        // events. Override-redirect keeps a window manager from moving or framing the window.
        uint32_t values[] = {rgb, 1,
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, _window, _screen->root, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, _screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(_c, _window);
        // Requests are buffered, and waiting for events does not send them; without the flush the
        // expose would never come.
        xcb_flush(_c);
        // Mapped and painted once the server answers the first expose.
        WaitFor([&] { return _exposed; }, std::chrono::seconds(5));
        // The server refuses the focus to a window that is not viewable, hence the wait before it.
        // The round trip after it makes sure the server has handled the request before a test
        // sends keys.
        xcb_set_input_focus(_c, XCB_INPUT_FOCUS_POINTER_ROOT, _window, XCB_CURRENT_TIME);
        xcb_aux_sync();
        // The xkb calls below need the extension set up on this connection first.
        xkb_x11_setup_xkb_extension(_c, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
        _xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        int32_t device = xkb_x11_get_core_keyboard_device_id(_c);
        _keymap = xkb_x11_keymap_new_from_device(_xkb, _c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        _state = xkb_x11_state_new_from_device(_keymap, _c, device);
    }
    ~XTestWindow() {
        if (_state) xkb_state_unref(_state);
        if (_keymap) xkb_keymap_unref(_keymap);
        if (_xkb) xkb_context_unref(_xkb);
        xcb_destroy_window(_c, _window);
        xcb_flush(_c);
        xcb_disconnect(_c);
    }

    // Reads events until the predicate holds or the time is up.
    template <class P>
    bool WaitFor(P predicate, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        pollfd pfd{xcb_get_file_descriptor(_c), POLLIN, 0};
        for (;;) {
            // Drain comes before the test and the test before the clock, so even a zero timeout
            // looks once at the events already there.
            Drain();
            if (predicate()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            // The wait is cut into 10 ms slices because events xcb has already read into its own
            // queue do not make the descriptor readable.
            poll(&pfd, 1, 10);
        }
    }
    // The predicate never holds, so this gathers events for the whole time; events arriving
    // meanwhile neither shorten nor extend it.
    void Settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
        WaitFor([] { return false; }, quiet);
    }
    const std::vector<Record>& Records() const { return _records; }
    // Drops only what has been drained: events still on their way are recorded by the next WaitFor
    // or Settle. The keyboard state is kept.
    void Clear() { _records.clear(); }
    std::string TypedText() const {
        std::string s;
        for (auto& r : _records)
            if (r.Type == XCB_KEY_PRESS) s += r.Text;
        return s;
    }

private:
    // The server answers requests in order, so once this reply is here all earlier ones have been
    // handled. Events that arrive meanwhile stay queued for Drain.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr)); }
    void Drain() {
        while (auto* ev = xcb_poll_for_event(_c)) {
            // The top bit marks events sent by another client through SendEvent; without the mask
            // they would match no case.
            uint8_t type = ev->response_type & 0x7f;
            Record r;
            r.Type = type;
            switch (type) {
                case XCB_EXPOSE: _exposed = true; break;
                case XCB_BUTTON_PRESS:
                case XCB_BUTTON_RELEASE: {
                    // xcb gives press and release the same layout, so one cast serves both; the
                    // key events below do likewise.
                    auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
                    r.X = b->root_x;
                    r.Y = b->root_y;
                    r.Detail = b->detail;
                    r.State = b->state;
                    _records.push_back(r);
                    break;
                }
                case XCB_MOTION_NOTIFY: {
                    auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
                    r.X = m->root_x;
                    r.Y = m->root_y;
                    r.State = m->state;
                    _records.push_back(r);
                    break;
                }
                case XCB_KEY_PRESS:
                case XCB_KEY_RELEASE: {
                    auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
                    r.Detail = k->detail;
                    r.State = k->state;
                    // Null until the constructor has built the keymap; keys drained before that
                    // are recorded without text.
                    if (_state) {
                        if (type == XCB_KEY_PRESS) {
                            char buf[16] = {};
                            // The text is read before the state is updated, since a key is
                            // translated by the modifiers held when it goes down. With Shift
                            // pressed earlier, the A key gives "A".
                            xkb_state_key_get_utf8(_state, k->detail, buf, sizeof buf);
                            r.Text = buf;
                            // Return yields the single byte 0x0D and is recorded with empty text.
                            // Letters outside ASCII take several bytes and are kept.
                            if (r.Text.size() == 1 && static_cast<unsigned char>(r.Text[0]) < 0x20) r.Text.clear();
                        }
                        // Releases must be fed in too, or Shift would stay down for all later
                        // keys.
                        xkb_state_update_key(_state, k->detail, type == XCB_KEY_PRESS ? XKB_KEY_DOWN : XKB_KEY_UP);
                    }
                    _records.push_back(r);
                    break;
                }
                default: break;
            }
            free(ev);
        }
    }

    xcb_connection_t* _c;
    xcb_screen_t* _screen;
    xcb_window_t _window;
    bool _exposed = false;
    xkb_context* _xkb = nullptr;
    xkb_keymap* _keymap = nullptr;
    xkb_state* _state = nullptr;
    std::vector<Record> _records;
};

}  // namespace Halyard::Platform::AV::Testing
