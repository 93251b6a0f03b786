// The connection state as the desktop shows it: the icon the X server holds for the program's
// window (_NET_WM_ICON, what a task bar draws) is the state's image.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QWindow>

#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>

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

}  // namespace

TEST(StateIconTests, TheWindowIconOnTheXServerIsTheImageOfEachState) {
    REQUIRE_SERVICE_VARIABLE("DISPLAY");
    if (Application().platformName() != "xcb") GTEST_SKIP() << "Qt does not run on the X display here";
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
    for (auto icon : {Icon::Connected, Icon::Disconnected, Icon::ConnectedToServer, Icon::Connected}) {
        const auto name = MacSystemHelper::IconResourceName(icon);
        SCOPED_TRACE(name);
        const QString resource = QString::fromStdString(MacSystemHelper::IconResourcePath(name));
        ASSERT_TRUE(QFile::exists(resource));
        const QImage expected = QImage(resource).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(expected.isNull());
        helper.SetIcon(icon);
        QImage onServer;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            onServer = ServerIcon(connection, atom->atom, id);
            if (SameImage(onServer, expected)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(SameImage(onServer, expected)) << "server icon " << onServer.width() << "x" << onServer.height();
        shown.push_back(onServer);
    }
    // Three different pictures; the same state twice is the same picture.
    EXPECT_FALSE(SameImage(shown[0], shown[1]));
    EXPECT_FALSE(SameImage(shown[1], shown[2]));
    EXPECT_FALSE(SameImage(shown[0], shown[2]));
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
