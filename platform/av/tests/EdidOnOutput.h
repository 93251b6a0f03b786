#pragma once
// A monitor's EDID for the test display: Xvfb's output has none, so a test puts one on it (as a
// driver would) and takes it away again when it ends.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Halyard::Platform::AV::Testing {

// A 128-byte EDID 1.4 base block: manufacturer "HAL" (0x202C), product code 0x1234, a 1080p60
// detailed timing, a serial-number text, the monitor name and a dummy descriptor.
class EdidBlock {
public:
    static constexpr uint32_t Vendor = 0x202C;
    static constexpr uint32_t Product = 0x1234;

    // name: up to 13 bytes, ended by a line feed and padded with spaces as the standard says.
    explicit EdidBlock(const std::string& name = "Halyard 27Q") {
        static const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
        std::memcpy(_bytes.data(), header, 8);
        _bytes[8] = 0x20;  // 'H' 'A' 'L' as three 5-bit letters, big-endian
        _bytes[9] = 0x2C;
        _bytes[10] = 0x34;  // product code, little-endian
        _bytes[11] = 0x12;
        _bytes[12] = 7;   // serial number
        _bytes[16] = 10;  // week
        _bytes[17] = 30;  // 1990 + 30
        _bytes[18] = 1;   // version 1.4
        _bytes[19] = 4;
        _bytes[20] = 0xA5;  // digital, 8 bits per colour, DisplayPort
        _bytes[21] = 60;    // 60 x 34 cm
        _bytes[22] = 34;
        _bytes[23] = 120;  // gamma 2.2
        _bytes[24] = 0x3A;
        for (int i = 38; i < 54; ++i) _bytes[i] = 1;  // no standard timings
        static const uint8_t timing1080p60[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                                  0x2C, 0x45, 0x00, 0x56, 0x50, 0x21, 0x00, 0x00, 0x1E};
        std::memcpy(&_bytes[54], timing1080p60, 18);
        Text(72, 0xFF, "HAL0001");  // serial-number text: not a name
        Text(90, 0xFC, name);
        _bytes[108 + 3] = 0x10;  // dummy descriptor
        _bytes[126] = 0;         // no extension blocks
        FixChecksum();
    }

    void FixChecksum() {
        uint8_t sum = 0;
        for (int i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + _bytes[i]);
        _bytes[127] = static_cast<uint8_t>(0x100 - sum);
    }
    uint8_t& operator[](size_t i) { return _bytes[i]; }
    const uint8_t* data() const { return _bytes.data(); }
    size_t size() const { return _bytes.size(); }

private:
    void Text(size_t at, uint8_t tag, const std::string& text) {
        _bytes[at + 3] = tag;
        size_t n = std::min<size_t>(text.size(), 13);
        std::memcpy(&_bytes[at + 5], text.data(), n);
        if (n < 13) _bytes[at + 5 + n++] = '\n';
        while (n < 13) _bytes[at + 5 + n++] = ' ';
    }
    std::array<uint8_t, 128> _bytes{};
};

// Sets the EDID property of the test display's first output for the life of the object.
class EdidOnOutput {
public:
    template <class Bytes>
    explicit EdidOnOutput(const Bytes& edid) {
        _c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_c)) return;
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        auto* res = xcb_randr_get_screen_resources_current_reply(
            _c, xcb_randr_get_screen_resources_current(_c, screen->root), nullptr);
        auto* atom = xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, 4, "EDID"), nullptr);
        if (res && atom && xcb_randr_get_screen_resources_current_outputs_length(res) > 0) {
            _output = xcb_randr_get_screen_resources_current_outputs(res)[0];
            _atom = atom->atom;
            auto cookie =
                xcb_randr_change_output_property_checked(_c, _output, _atom, XCB_ATOM_INTEGER, 8, XCB_PROP_MODE_REPLACE,
                                                         static_cast<uint32_t>(edid.size()), edid.data());
            if (auto* error = xcb_request_check(_c, cookie)) std::free(error);
            else _set = true;
        }
        std::free(res);
        std::free(atom);
    }
    ~EdidOnOutput() {
        if (_set) xcb_randr_delete_output_property(_c, _output, _atom);
        Sync();
        xcb_disconnect(_c);
    }
    EdidOnOutput(const EdidOnOutput&) = delete;
    EdidOnOutput& operator=(const EdidOnOutput&) = delete;
    bool IsSet() const { return _set; }

private:
    void Sync() {
        if (_c && !xcb_connection_has_error(_c))
            std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    }
    xcb_connection_t* _c = nullptr;
    xcb_randr_output_t _output = 0;
    xcb_atom_t _atom = 0;
    bool _set = false;
};

}  // namespace Halyard::Platform::AV::Testing
