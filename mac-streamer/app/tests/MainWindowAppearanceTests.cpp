// The main window's appearance as the X server and a person see it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <QGuiApplication>
#include <QMainWindow>
#include <QWindow>

#include <xcb/xcb.h>

#include <Halyard/Mac/Streamer/Helpers/AppearanceHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>

#include "AppDelegate.h"

using Halyard::Mac::Streamer::AppDelegate;
using Halyard::Mac::Streamer::Helpers::AppearanceHelper;
using Halyard::Streamer::Common::AppServices;

namespace {

std::string ThemeVariant(QWindow* window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closer(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection)) return "(no X server)";
    const char* name = "_GTK_THEME_VARIANT";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return "(none)";
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom->atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                               nullptr),
        &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE) return "(none)";
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

}  // namespace

TEST(MainWindowAppearance, TheDecorationAndThePaletteFollowTheTheme) {
    if (QGuiApplication::platformName() != "xcb") {
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "Qt does not run on the test display";
        GTEST_SKIP() << "needs the test display";
    }
    std::optional<std::string> style = "Dark";
    auto appearance = std::make_shared<AppearanceHelper>([&] { return style; });
    AppServices::Appearance = appearance;
    auto delegate = std::make_shared<AppDelegate>();
    delegate->UpdateAppearance();
    auto* window = delegate->MainWindow();
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(ThemeVariant(window->windowHandle()), "dark");
    EXPECT_LT(qGray(window->palette().color(QPalette::Window).rgb()), 80);

    style = "Light";
    appearance->HandleAppearanceChange();
    delegate->UpdateAppearance();
    EXPECT_EQ(ThemeVariant(window->windowHandle()), "light");
    EXPECT_GT(qGray(window->palette().color(QPalette::Window).rgb()), 200);
    AppServices::Appearance = nullptr;
}
