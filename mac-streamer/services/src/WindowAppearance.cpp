/*
 * Gives a Qt Quick window a dark or light look. Palette holds the colours, and Apply copies them
 * to the window's Quick palette, sets the background and passes the choice on to SetThemeVariant.
 * That last step writes an X11 window property and does nothing on other platforms.
 */
#include <Halyard/Mac/Streamer/Helpers/WindowAppearance.h>

#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QVariant>

#include <xcb/xcb.h>

namespace Halyard::Mac::Streamer::Helpers {

namespace {

struct Role {
    QPalette::ColorRole role;
    const char* name;  // the property of Qt Quick's palette object
};
// Links each palette role to its property name. A role that is set in Palette but absent here
// would not reach Qt Quick, so both have to be extended together.
constexpr Role Roles[] = {
    {QPalette::Window, "window"},
    {QPalette::WindowText, "windowText"},
    {QPalette::Base, "base"},
    {QPalette::AlternateBase, "alternateBase"},
    {QPalette::Text, "text"},
    {QPalette::PlaceholderText, "placeholderText"},
    {QPalette::Button, "button"},
    {QPalette::ButtonText, "buttonText"},
    {QPalette::BrightText, "brightText"},
    {QPalette::Light, "light"},
    {QPalette::Midlight, "midlight"},
    {QPalette::Mid, "mid"},
    {QPalette::Dark, "dark"},
    {QPalette::Shadow, "shadow"},
    {QPalette::Highlight, "highlight"},
    {QPalette::HighlightedText, "highlightedText"},
    {QPalette::ToolTipBase, "toolTipBase"},
    {QPalette::ToolTipText, "toolTipText"},
    {QPalette::Link, "link"},
};

}  // namespace

// Both branches set the same 19 roles, so no colour of the default palette shows through in one
// theme only.
QPalette WindowAppearance::Palette(bool dark) {
    QPalette palette;
    // Without a colour group, setColor fills the active, inactive and disabled groups alike, so
    // disabled controls get no colours of their own here.
    auto set = [&palette](QPalette::ColorRole role, QColor color) { palette.setColor(role, color); };
    if (dark) {
        set(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        set(QPalette::WindowText, Qt::white);
        set(QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
        set(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
        set(QPalette::Text, Qt::white);
        set(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
        set(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
        set(QPalette::ButtonText, Qt::white);
        set(QPalette::BrightText, Qt::white);
        set(QPalette::Light, QColor(0x5a, 0x5a, 0x5a));
        set(QPalette::Midlight, QColor(0x48, 0x48, 0x48));
        set(QPalette::Mid, QColor(0x30, 0x30, 0x30));
        set(QPalette::Dark, QColor(0x12, 0x12, 0x12));
        set(QPalette::Shadow, Qt::black);
        set(QPalette::Highlight, QColor(0x2a, 0x7f, 0xd4));
        set(QPalette::HighlightedText, Qt::white);
        set(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
        set(QPalette::ToolTipText, Qt::white);
        set(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    } else {
        set(QPalette::Window, QColor(0xec, 0xec, 0xec));
        set(QPalette::WindowText, Qt::black);
        set(QPalette::Base, Qt::white);
        set(QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf5));
        set(QPalette::Text, Qt::black);
        set(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
        set(QPalette::Button, QColor(0xec, 0xec, 0xec));
        set(QPalette::ButtonText, Qt::black);
        set(QPalette::BrightText, Qt::white);
        set(QPalette::Light, Qt::white);
        set(QPalette::Midlight, QColor(0xf5, 0xf5, 0xf5));
        set(QPalette::Mid, QColor(0xb8, 0xb8, 0xb8));
        set(QPalette::Dark, QColor(0x9f, 0x9f, 0x9f));
        set(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
        set(QPalette::Highlight, QColor(0x2a, 0x7f, 0xd4));
        set(QPalette::HighlightedText, Qt::white);
        set(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
        set(QPalette::ToolTipText, Qt::black);
        set(QPalette::Link, QColor(0x00, 0x57, 0xae));
    }
    return palette;
}

// The dark background is the palette's Window colour, 1e1e1e. The light one is plain white and not
// the light Window colour, ececec.
QColor WindowAppearance::Background(bool dark) {
    return dark ? Palette(true).color(QPalette::Window) : QColor(Qt::white);
}

// Can be called again on the same window when the theme changes, as each step overwrites the
// earlier values.
void WindowAppearance::Apply(QQuickWindow* window, bool dark) {
    if (!window) return;
    const QPalette palette = Palette(dark);
    // Qt Quick keeps a window's palette in an object of its own, reachable through the property.
    if (auto* quickPalette = window->property("palette").value<QObject*>())
        for (const auto& role : Roles) quickPalette->setProperty(role.name, palette.color(role.role));
    window->setColor(Background(dark));
    SetThemeVariant(window, dark);
}

void WindowAppearance::SetThemeVariant(QWindow* window, bool dark) {
    // The X11 interface exists only under the xcb platform plugin, so Wayland and offscreen runs
    // leave here.
    if (!window || QGuiApplication::platformName() != "xcb") return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    // winId creates the native window if there is none yet, so the property has a window to go on.
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Turns a name into its atom and waits for the server's answer. The 0 asks the server to
    // create a missing atom, so NONE comes back only when the request fails. xcb allocates the
    // reply with malloc, hence free as the deleter.
    auto intern = [connection](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    const xcb_atom_t property = intern(ThemeVariantProperty);
    const xcb_atom_t utf8 = intern("UTF8_STRING");
    if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
    const char* variant = dark ? "dark" : "light";
    // The 8 is the unit size in bits, so the length counts bytes: 4 for "dark" and 5 for "light",
    // with no terminating zero. Replace mode drops the value of an earlier theme.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, utf8, 8,
                        static_cast<uint32_t>(std::strlen(variant)), variant);
    // xcb buffers its requests; without the flush the change could wait until something else is
    // sent.
    xcb_flush(connection);
}

}  // namespace Halyard::Mac::Streamer::Helpers
