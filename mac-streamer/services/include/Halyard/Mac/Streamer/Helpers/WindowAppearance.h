#pragma once
#include <QColor>
#include <QPalette>

class QQuickWindow;
class QWindow;

namespace Halyard::Mac::Streamer::Helpers {

// The light and the dark appearance of a window on this desktop: its palette (what labels and
// controls that set no colour of their own draw with), its background, and the theme variant the
// window manager's decoration follows.
class WindowAppearance {
public:
    // The X property GTK's window managers read for a dark or a light title bar.
    static constexpr const char* ThemeVariantProperty = "_GTK_THEME_VARIANT";

    static QPalette Palette(bool dark);
    // White in the light appearance, as extra windows are designed; the palette's window colour in
    // the dark one.
    static QColor Background(bool dark);
    // Palette, background and theme variant of an extra window.
    static void Apply(QQuickWindow* window, bool dark);
    // Sets the theme variant on the window's X window (created when it does not exist yet). Does
    // nothing away from X.
    static void SetThemeVariant(QWindow* window, bool dark);
};

}  // namespace Halyard::Mac::Streamer::Helpers
