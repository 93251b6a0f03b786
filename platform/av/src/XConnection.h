/*
 * Ties an xcb connection and the screen picked by the display name to the life of one object, and
 * wraps xcb replies so that they are freed. The constructor connects or throws; the pointers it
 * hands out are valid only while the object lives.
 */
#pragma once
// A private xcb connection to $DISPLAY, closed on destruction.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Platform::AV::detail {

class XConnection {
public:
    XConnection() {
        int screenIndex = 0;
        _connection = xcb_connect(nullptr, &screenIndex);
        if (!_connection || xcb_connection_has_error(_connection)) {
            // xcb_connect returns an object even on failure, and the destructor does not run after
            // a throwing constructor, so it is released here.
            if (_connection) xcb_disconnect(_connection);
            _connection = nullptr;
            const char* d = std::getenv("DISPLAY");
            throw Halyard::Core::IOException(std::string("cannot connect to the X server ") +
                                             (d ? d : "(DISPLAY unset)"));
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(_connection));
        // The display ":0.1" gives screenIndex 1, so one step leads to the second screen.
        for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
        _screen = it.data;
    }
    ~XConnection() {
        if (_connection) xcb_disconnect(_connection);
    }
    // A copy would disconnect the same connection twice.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* Get() const { return _connection; }
    xcb_screen_t* Screen() const { return _screen; }
    xcb_window_t Root() const { return _screen->root; }

private:
    xcb_connection_t* _connection = nullptr;
    xcb_screen_t* _screen = nullptr;
};

// Frees an xcb reply.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> MakeReply(T* reply) {
    // A null reply is fine: unique_ptr does not call its deleter on null.
    return Reply<T>(reply, &std::free);
}

}  // namespace Halyard::Platform::AV::detail
