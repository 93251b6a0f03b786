// The system service against what the machine really has: the X clipboard as another client reads
// it, the os-release files, and the host name of a private UTS namespace.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QGuiApplication>

#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>

#include "TestSupport.h"

using Halyard::Mac::Streamer::Helpers::MacSystemHelper;

namespace {

// The argument count and array are static because QGuiApplication keeps referring to them for its
// whole life. Qt allows one application object per process, so one already created by another test
// in the same binary is reused, and the new one is left alive until the process ends.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "services-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           ? qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           : new QGuiApplication(argc, argv);
    return *app;
}

// Asks the server for the atom's number and creates the atom if it does not exist yet. Each call
// waits for its reply; a failed request gives XCB_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : XCB_NONE;
}

// The CLIPBOARD selection as UTF-8 text, asked for by a client of our own as any program would;
// Qt's event loop runs meanwhile, since the owner is this process.
std::optional<std::string> ReadClipboard() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // Takes ownership before the error check: xcb_connect returns an object even when it fails,
    // and that one has to be disconnected too.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owner(c, &xcb_disconnect);
    if (xcb_connection_has_error(c)) return std::nullopt;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    // A selection is delivered as a property on a window of the asking client, so one is needed
    // even though it is never mapped.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    const xcb_atom_t clipboard = Atom(c, "CLIPBOARD"), utf8 = Atom(c, "UTF8_STRING"),
                     target = Atom(c, "HALYARD_CLIPBOARD_READ");
    // The request has no reply of its own: the owner stores the text in the target property and
    // then sends a SelectionNotify event. Without the flush the request could stay in the client's
    // buffer.
    xcb_convert_selection(c, window, clipboard, utf8, target, XCB_CURRENT_TIME);
    xcb_flush(c);
    std::optional<std::string> text;
    bool answered = Halyard::Testing::WaitUntil(
        [&] {
            // The selection's owner lives in this thread's Qt loop, so a wait that did not pump
            // events would hold up its own answer until the time limit.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            while (auto* event = xcb_poll_for_event(c)) {
                // The top bit marks events sent by another client rather than by the server, as
                // this one is, so it is masked off before the comparison.
                bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
                auto* selection = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                // A property of XCB_NONE means the owner refused the conversion. The wait still
                // ends then, and the result stays empty.
                if (notify && selection->property != XCB_NONE) {
                    // The length counts 32-bit units, so up to 262144 bytes are read; the property
                    // is deleted once it has been read to its end.
                    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                        xcb_get_property_reply(c, xcb_get_property(c, 1, window, target, utf8, 0, 1 << 16), nullptr),
                        &std::free);
                    if (reply)
                        text = std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                           static_cast<size_t>(xcb_get_property_value_length(reply.get())));
                }
                // The event belongs to the caller, which is why notify was worked out before this
                // point.
                std::free(event);
                if (notify) return true;
            }
            return false;
        },
        std::chrono::seconds(10));
    return answered ? text : std::nullopt;
}

}  // namespace

TEST(SystemHelperOnTheDesktop, CopiedTextIsWhatAnotherClientReadsFromTheClipboard) {
    REQUIRE_SERVICE_VARIABLE("DISPLAY");
    if (Application().platformName() != "xcb") GTEST_SKIP() << "Qt does not run on the X display here";
    MacSystemHelper helper;
    helper.CopyToClipboard("first copy");
    EXPECT_EQ(ReadClipboard(), "first copy");
    // From a pool thread the copy is handed to the main loop; the later copy replaces the earlier.
    const std::string text = "Zweite Kopie: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC";
    // Joining first means the call has returned before the read begins; the read then pumps the
    // main loop. The umlauts and the euro sign take two and three bytes, so a conversion to a
    // narrower encoding would show.
    std::thread([&] { helper.CopyToClipboard(text); }).join();
    EXPECT_EQ(ReadClipboard(), text);
}

TEST(SystemHelperOnTheDesktop, OSVersionIsThePrettyNameOfTheFirstOsReleaseFile) {
    TestSupport::TempFolder folder;
    struct Case {
        const char* content;
        const char* expected;
    };
    // The value may stand in double quotes, single quotes or none, and backslash escapes are
    // resolved. A file with only NAME counts as unknown: NAME is no substitute for PRETTY_NAME.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Linux Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 39'\n", "Linux Fedora Linux 39"},
        {"PRETTY_NAME=Arch\n", "Linux Arch"},
        {"PRETTY_NAME=\"Studio \\\"Edge\\\" \\$5\"\n", "Linux Studio \"Edge\" $5"},
        {"NAME=Nameless\n", "Linux (unknown)"},
    };
    for (const auto& c : cases) {
        TestSupport::WriteAll(folder / "os-release", c.content);
        // The absent first path is passed over and the second one is used. The file is rewritten
        // for each case, so a result cannot carry over from the one before.
        EXPECT_EQ(MacSystemHelper::OSVersionFrom({folder / "missing", folder / "os-release"}), c.expected) << c.content;
    }
    EXPECT_EQ(MacSystemHelper::OSVersionFrom({folder / "missing"}), "Linux (unknown)");
    // This machine's own text comes from the same files.
    MacSystemHelper helper;
    EXPECT_EQ(helper.GetOSVersion(), MacSystemHelper::OSVersionFrom({"/etc/os-release", "/usr/lib/os-release"}));
    EXPECT_NE(helper.GetOSVersion(), "Linux (unknown)");
}

// The service's contract carries the name as text: a machine without a host name gives the empty
// text (the platform's "no name").
TEST(SystemHelperOnTheDesktop, ComputerNameFollowsTheHostNameAndIsEmptyWithoutOne) {
    // Creating a UTS namespace and setting a host name are privileged operations.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a UTS namespace of its own";
    TestSupport::TempFolder folder;
    TestSupport::RunInChild(folder, [] {
        // The namespace belongs to the child alone, so the names set below never reach the
        // machine. A failed assertion only leaves this lambda; the child then exits with 1, which
        // the parent reports.
        ASSERT_EQ(::unshare(CLONE_NEWUTS), 0) << std::strerror(errno);
        MacSystemHelper helper;
        struct Case {
            std::string host, expected;
        };
        // One helper answers for all four names, so it has to follow each change. Only one
        // ".local" is removed: "a.local.local" becomes "a.local".
        for (const auto& c : {Case{"studio.local", "studio"}, Case{"render-box", "render-box"},
                              Case{"a.local.local", "a.local"}, Case{"", ""}}) {
            ASSERT_EQ(::sethostname(c.host.data(), c.host.size()), 0) << std::strerror(errno);
            EXPECT_EQ(helper.GetComputerName(), c.expected) << c.host;
        }
    });
}
