/*
 * Runs the updater executable as a child process and judges it from outside, by its output line,
 * its exit and the window the X server reports. A test makes a temporary folder, passes a marker
 * path in it to the updater through the environment, and ends the updater by removing the marker
 * or never creating it. The window test also opens its own X connection, copies the window's state
 * while the updater runs, and checks that copy after the updater has quit.
 */
#include <Halyard/Core/Process.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <WaitUntil.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

struct MarkerFolder {
    std::filesystem::path path;
    MarkerFolder() {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/halyard-updater-test.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~MarkerFolder() { std::filesystem::remove_all(path); }
};

// The default platform, offscreen, needs no display; a test that looks for the window on an X
// server must pass "xcb".
std::shared_ptr<Process> StartUpdater(const std::filesystem::path& marker, int pollMs,
                                      const char* platform = "offscreen") {
    ProcessStartInfo info;
    info.FileName = HALYARD_UPDATER_EXE;
    info.Environment = {{"HALYARD_UPDATER_MARKER", marker.string()},
                        {"HALYARD_UPDATER_POLL_MS", std::to_string(pollMs)},
                        {"QT_QPA_PLATFORM", platform}};
    return Process::Start(info);
}

// XCB allocates replies with malloc and leaves them to the caller, hence free as the deleter. It
// is a function pointer, so it has to be given each time a Reply is built.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A top-level window as the X server holds it.
struct ServerWindow {
    xcb_window_t id = XCB_NONE;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    std::string name, netName;
    std::vector<uint32_t> sizeHints, motifHints;
};

class XServer {
public:
    XServer() : _c(xcb_connect(nullptr, nullptr)) {}
    ~XServer() { xcb_disconnect(_c); }
    bool Ok() const { return !xcb_connection_has_error(_c); }

    // The 0 asks the server to create an unknown atom, so XCB_NONE comes back only when the
    // request itself fails.
    xcb_atom_t Atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return r ? r->atom : XCB_NONE;
    }
    // Returns an empty vector both for a property that isn't set and for a failed request, for
    // example when the window has just gone. The length limit of 1024 counts 32-bit units, so at
    // most 4096 bytes are read.
    std::vector<uint8_t> Property(xcb_window_t w, xcb_atom_t property) {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(_c, xcb_get_property(_c, 0, w, property, XCB_ATOM_ANY, 0, 1024), nullptr),
            &std::free);
        if (!r) return {};
        auto* data = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
        return std::vector<uint8_t>(data, data + xcb_get_property_value_length(r.get()));  // in bytes
    }
    // For properties in 32-bit format. Bytes that don't fill a word are dropped: 10 bytes give 2
    // words.
    std::vector<uint32_t> Words(xcb_window_t w, xcb_atom_t property) {
        auto bytes = Property(w, property);
        std::vector<uint32_t> words(bytes.size() / 4);
        if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    // The root's child whose _NET_WM_NAME is title.
    std::optional<ServerWindow> FindByTitle(const std::string& title) {
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(_c, xcb_query_tree(_c, screen->root), nullptr),
                                           &std::free);
        if (!tree) return std::nullopt;
        auto* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto netName = Property(children[i], Atom("_NET_WM_NAME"));
            if (std::string(netName.begin(), netName.end()) != title) continue;
            ServerWindow w;
            w.id = children[i];
            w.netName = title;
            auto name = Property(w.id, XCB_ATOM_WM_NAME);
            w.name.assign(name.begin(), name.end());
            Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(_c, xcb_get_geometry(_c, w.id), nullptr),
                                              &std::free);
            // Geometry places a window relative to its parent and by the outer edge of its border;
            // translating the window's own 0,0 gives the position of its content on the root.
            Reply<xcb_translate_coordinates_reply_t> at(
                xcb_translate_coordinates_reply(_c, xcb_translate_coordinates(_c, w.id, screen->root, 0, 0), nullptr),
                &std::free);
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, w.id), nullptr), &std::free);
            // The window can vanish between these requests. That counts as not found, so a polling
            // caller simply tries again.
            if (!g || !at || !a) return std::nullopt;
            w.x = at->dst_x;
            w.y = at->dst_y;
            w.width = g->width;
            w.height = g->height;
            w.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
            w.sizeHints = Words(w.id, XCB_ATOM_WM_NORMAL_HINTS);
            w.motifHints = Words(w.id, Atom("_MOTIF_WM_HINTS"));
            return w;
        }
        return std::nullopt;
    }

private:
    xcb_connection_t* _c;
};

}  // namespace

TEST(Updater, ShowsItsWindowWhileTheMarkerExistsAndQuitsSoonAfterItGoes) {
    MarkerFolder folder;
    auto marker = folder.path / "updating.marker";
    std::ofstream(marker) << "x";
    const int pollMs = 100;
    auto updater = StartUpdater(marker, pollMs);
    // Reading this line first makes the wait below start with the window already shown; it then
    // spans 5 × 100 = 500 ms, several checks of the marker.
    EXPECT_EQ(updater->ReadLine().value_or(""), "updater window shown");
    EXPECT_FALSE(updater->WaitForExit(5 * pollMs * 1ms)) << "quit although the marker exists";

    std::filesystem::remove(marker);
    auto removed = std::chrono::steady_clock::now();
    ASSERT_TRUE(updater->WaitForExit(10s));
    // Two poll intervals plus start-up slack for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - removed, 2 * pollMs * 1ms + 3s);
    EXPECT_EQ(updater->ExitCode(), 0);
}

TEST(Updater, QuitsAtOnceWithoutAMarker) {
    MarkerFolder folder;
    auto updater = StartUpdater(folder.path / "absent.marker", 10000);
    // Even with a long pause, the first check already ends it.
    ASSERT_TRUE(updater->WaitForExit(10s));
    EXPECT_EQ(updater->ExitCode(), 0);
}

// What a window manager and the user get: the window on the X server at its place and size, with
// its title, a fixed size and no close, minimise or maximise function.
TEST(Updater, ItsWindowOnTheXServerHasTheFrameTitleAndStyle) {
    if (!std::getenv("DISPLAY")) {
        // Where the variable is set, even to an empty value, a missing display fails the test
        // instead of skipping it.
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "DISPLAY is not set";
        GTEST_SKIP() << "DISPLAY is not set";
    }
    XServer x;
    ASSERT_TRUE(x.Ok());
    MarkerFolder folder;
    auto marker = folder.path / "updating.marker";
    std::ofstream(marker) << "x";
    auto updater = StartUpdater(marker, 50, "xcb");
    const std::string title = "Updating Halyard Streamer";
    std::optional<ServerWindow> window;
    // A window can exist before it is mapped, so polling goes on until it is viewable. A timeout
    // is only an EXPECT, so that the marker is still removed and the updater can quit.
    EXPECT_TRUE(Halyard::Testing::WaitUntil([&] {
        window = x.FindByTitle(title);
        return window && window->viewable;
    })) << "no window titled "
        << title;
    std::filesystem::remove(marker);
    EXPECT_TRUE(updater->WaitForExit(10s));
    ASSERT_TRUE(window);

    EXPECT_EQ(window->name, title);
    EXPECT_EQ(window->x, 200);
    EXPECT_EQ(window->y, 200);
    EXPECT_EQ(window->width, 280);
    EXPECT_EQ(window->height, 130);
    // WM_NORMAL_HINTS: flags, x, y, width, height, min width, min height, max width, max height, ...
    ASSERT_GE(window->sizeHints.size(), 9u);
    constexpr uint32_t minSize = 1u << 4, maxSize = 1u << 5;
    // Both flags must be set for the limits to count; minimum and maximum are then both 280 by
    // 130, which fixes the size.
    EXPECT_EQ(window->sizeHints[0] & (minSize | maxSize), minSize | maxSize);
    EXPECT_EQ(window->sizeHints[5], 280u);
    EXPECT_EQ(window->sizeHints[6], 130u);
    EXPECT_EQ(window->sizeHints[7], 280u);
    EXPECT_EQ(window->sizeHints[8], 130u);
    // _MOTIF_WM_HINTS: flags, functions, decorations, ...; the functions say what the title bar offers.
    ASSERT_GE(window->motifHints.size(), 3u);
    constexpr uint32_t functionsGiven = 1u << 0, decorationsGiven = 1u << 1;
    constexpr uint32_t all = 1u << 0, move = 1u << 2, minimise = 1u << 3, maximise = 1u << 4, close = 1u << 5;
    ASSERT_TRUE(window->motifHints[0] & functionsGiven);
    const uint32_t functions = window->motifHints[1];
    // With this bit set, the other bits would name the functions taken away, which would reverse
    // the checks below.
    EXPECT_FALSE(functions & all);
    EXPECT_TRUE(functions & move);
    EXPECT_FALSE(functions & (minimise | maximise | close)) << std::hex << functions;
    // The decorations word has a meaning only when its flag is set; otherwise the window manager
    // chooses the decorations.
    if (window->motifHints[0] & decorationsGiven) {
        constexpr uint32_t titleBar = 1u << 3;
        EXPECT_TRUE(window->motifHints[2] & titleBar);
    }
}
