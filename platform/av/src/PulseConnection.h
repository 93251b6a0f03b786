/*
 * Connects to a PulseAudio server on construction and turns its asynchronous operations into
 * blocking calls. The constructor sleeps until the context is ready, or throws if it fails. Run()
 * starts an operation and sleeps until it stops running, while OnState() and Signal() wake the
 * sleeper from the loop's own thread. Waits and state checks happen under the loop lock, which
 * that thread also uses.
 */
#pragma once
// A PulseAudio context on a threaded main loop, with blocking helpers for one operation at a time.
#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Platform::AV::detail {

class PulseConnection {
public:
    explicit PulseConnection(const char* name) {
        _loop = pa_threaded_mainloop_new();
        if (!_loop) throw Halyard::Core::IOException("PulseAudio main loop");
        _context = pa_context_new(pa_threaded_mainloop_get_api(_loop), name);
        pa_context_set_state_callback(_context, &PulseConnection::OnState, this);
        if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(_loop) < 0) {
            Close();
            throw Halyard::Core::IOException("cannot connect to the PulseAudio server");
        }
        pa_threaded_mainloop_lock(_loop);
        for (;;) {
            auto s = pa_context_get_state(_context);
            if (s == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(s)) {
                pa_threaded_mainloop_unlock(_loop);
                Close();
                throw Halyard::Core::IOException("cannot connect to the PulseAudio server");
            }
            // Waiting gives up the loop lock while asleep, which lets the loop thread deliver
            // OnState(). A wake-up does not say what changed, so the state is read again.
            pa_threaded_mainloop_wait(_loop);
        }
        pa_threaded_mainloop_unlock(_loop);
    }
    ~PulseConnection() { Close(); }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* Context() const { return _context; }
    pa_threaded_mainloop* Loop() const { return _loop; }

    // Runs start (under the loop lock) to get an operation and waits until it is done; callbacks
    // must call Signal().
    bool Run(const std::function<pa_operation*()>& start) {
        pa_threaded_mainloop_lock(_loop);
        if (pa_context_get_state(_context) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(_loop);
            return false;
        }
        pa_operation* op = start();
        if (!op) {
            pa_threaded_mainloop_unlock(_loop);
            return false;
        }
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(_loop);
        // The operation may have been cancelled rather than finished, so true means only that it
        // no longer runs; its outcome comes through its callback.
        pa_operation_unref(op);
        pa_threaded_mainloop_unlock(_loop);
        return true;
    }
    void Signal() { pa_threaded_mainloop_signal(_loop, 0); }

private:
    static void OnState(pa_context*, void* self) { static_cast<PulseConnection*>(self)->Signal(); }
    void Close() {
        // Stopping first means no callback can run while the context is released. It joins the
        // loop thread, so the loop lock must not be held here; the constructor therefore unlocks
        // before calling Close().
        if (_loop) pa_threaded_mainloop_stop(_loop);
        if (_context) {
            pa_context_disconnect(_context);
            pa_context_unref(_context);
            _context = nullptr;
        }
        if (_loop) {
            pa_threaded_mainloop_free(_loop);
            _loop = nullptr;
        }
    }

    pa_threaded_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
};

}  // namespace Halyard::Platform::AV::detail
