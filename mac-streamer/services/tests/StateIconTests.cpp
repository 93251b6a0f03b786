// The connection state as the desktop shows it: the icon the X server holds for the program's
// window (_NET_WM_ICON, what a task bar draws) is the state's picture.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QWindow>

#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>

#include <QtWaitUntil.h>
#include <TestSkip.h>

#include "TestSupport.h"

using Halyard::Mac::Streamer::Helpers::MacSystemHelper;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Helpers::Icon;

namespace {

QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "services-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           ? qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           : new QGuiApplication(argc, argv);
    return *app;
}

// The largest image of a window's _NET_WM_ICON (width, height, then ARGB pixels), read from the
// X server on a connection of our own.
QImage ServerIcon(xcb_connection_t* connection, xcb_atom_t atom, xcb_window_t window) {
    auto cookie = xcb_get_property(connection, 0, window, atom, XCB_ATOM_CARDINAL, 0, 1 << 20);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32) return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const size_t count = xcb_get_property_value_length(reply.get()) / 4;
    QImage best;
    for (size_t i = 0; i + 2 <= count;) {
        const uint32_t w = data[i], h = data[i + 1];
        if (w == 0 || h == 0 || w > 1024 || h > 1024 || i + 2 + size_t(w) * h > count) break;
        if (best.isNull() || int(w) > best.width()) {
            best = QImage(int(w), int(h), QImage::Format_ARGB32);
            for (uint32_t y = 0; y < h; ++y) std::memcpy(best.scanLine(int(y)), data + i + 2 + size_t(y) * w, w * 4);
        }
        i += 2 + size_t(w) * h;
    }
    return best;
}

// Equal up to rounding in a colour conversion.
bool SameImage(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // Premultiplied: the colour of a nearly clear pixel does not survive a round trip.
            QRgb p = qPremultiply(a.pixel(x, y)), q = qPremultiply(b.pixel(x, y));
            if (std::abs(qAlpha(p) - qAlpha(q)) > 2 || std::abs(qRed(p) - qRed(q)) > 2 ||
                std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2)
                return false;
        }
    return true;
}

// What each state looks like, known apart from the program's own choice of file: a blue tile with a
// green badge when connected, blue with an orange badge when only the server is reached, grey with
// a red badge when disconnected. Points in a 128-pixel icon: the tile left of the boat, the badge's
// ring below its centre.
struct StatePicture {
    Icon icon;
    const char* name;
    QRgb tile, badge;
};
constexpr StatePicture StatePictures[] = {
    {Icon::Connected, "connected", qRgb(31, 78, 121), qRgb(47, 168, 79)},
    {Icon::Disconnected, "disconnected", qRgb(128, 134, 142), qRgb(214, 48, 49)},
    {Icon::ConnectedToServer, "connected to the server", qRgb(31, 78, 121), qRgb(240, 160, 32)},
    {Icon::Connected, "connected again", qRgb(31, 78, 121), qRgb(47, 168, 79)},
};

bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 &&
           std::abs(qBlue(a) - qBlue(b)) <= 6 && qAlpha(a) == 255;
}

bool LooksLike(const QImage& image, const StatePicture& picture) {
    if (image.size() != QSize(128, 128)) return false;
    return Near(image.pixel(20, 64), picture.tile) && Near(image.pixel(100, 114), picture.badge) &&
           Near(image.pixel(114, 100), picture.badge);
}

std::string Describe(const QImage& image) {
    if (image.isNull()) return "no icon";
    auto hex = [&](int x, int y) {
        char text[16];
        std::snprintf(text, sizeof text, "#%08x", image.pixel(x, y));
        return std::string(text);
    };
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + ", tile " + hex(20, 64) + ", badge " +
           hex(100, 114);
}

}  // namespace

TEST(StateIconTests, TheWindowIconOnTheXServerIsThePictureOfEachState) {
    REQUIRE_SERVICE_VARIABLE("DISPLAY");
    if (Application().platformName() != "xcb") HALYARD_SKIP_UNLESS_REQUIRED("Qt does not run on the X display here");
    AppServices::MainThreadScheduler = nullptr;  // changes apply at once on this (the main) thread

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closer(connection, &xcb_disconnect);
    auto atomCookie = xcb_intern_atom(connection, 0, std::strlen("_NET_WM_ICON"), "_NET_WM_ICON");
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    ASSERT_TRUE(atom);

    QWindow window;
    window.resize(120, 80);
    window.show();
    const auto id = static_cast<xcb_window_t>(window.winId());

    MacSystemHelper helper;
    std::vector<QImage> shown;
    for (const auto& picture : StatePictures) {
        SCOPED_TRACE(picture.name);
        helper.SetIcon(picture.icon);
        QImage onServer;
        EXPECT_TRUE(Halyard::Testing::PumpUntil(
            [&] {
                onServer = ServerIcon(connection, atom->atom, id);
                return LooksLike(onServer, picture);
            },
            std::chrono::seconds(10)))
            << "server icon: " << Describe(onServer);
        shown.push_back(onServer);
    }
    // The same state twice is the same picture.
    EXPECT_TRUE(SameImage(shown[0], shown[3]));
}

TEST(StateIconTests, EveryIconFileIsARealImageOfItsOwn) {
    // The application icon and the three states: four different images of one size.
    std::vector<QImage> images;
    for (const std::string& name :
         {MacSystemHelper::ApplicationIconName, MacSystemHelper::IconResourceName(Icon::Disconnected),
          MacSystemHelper::IconResourceName(Icon::ConnectedToServer),
          MacSystemHelper::IconResourceName(Icon::Connected)}) {
        QImage image(QString::fromStdString(MacSystemHelper::IconResourcePath(name)));
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(128, 128)) << name;
        for (const auto& other : images) EXPECT_NE(image, other) << name;
        images.push_back(image);
    }
}
