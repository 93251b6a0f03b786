/*
 * Checks the theme colours, the appearance notifications, the navigation's windows and the message
 * box through real Qt windows, on the X display when there is one and on the offscreen platform
 * otherwise. The window tests share a fixture that creates the single application object first and
 * clears the appearance service and pending deletions after each test. Window state is read back
 * from Qt, from grabbed pictures and from properties on the X server. Closing and deleting take
 * effect through the event loop, so the tests pump events before they count windows.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QGuiApplication>
#include <QScreen>

#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <limits>
#include <map>

#include <xcb/xcb.h>
#include <QThread>
#include <cstring>

#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>
#include <Halyard/Streamer/Forms/AboutPage.h>

#include <Halyard/Mac/Streamer/Helpers/MessageBoxHelperImplementation.h>
#include <Halyard/Platform/App/Alert.h>

#include <Halyard/Mac/Streamer/Helpers/AppearanceHelper.h>
#include <Halyard/Mac/Streamer/Helpers/MacNavigation.h>
#include <Halyard/Mac/Streamer/Helpers/MacThemeHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Forms/ContentPage.h>

using namespace Halyard::Mac::Streamer::Helpers;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Enums::DisplayTheme;
using Halyard::Streamer::Forms::ContentPage;
using Halyard::Streamer::Forms::ViewSize;
using Halyard::Streamer::Forms::Enums::ThemeItem;

namespace {

// The platform variable has to be set before the application object is built, because Qt chooses
// its platform there; a value already in the environment is kept. The arguments are static since
// the application goes on referring to them.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "services-tests";
    // The test display when there is one (modal alerts misbehave on the offscreen platform).
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static char* argv[] = {name, nullptr};
    static auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           ? qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           : new QGuiApplication(argc, argv);
    return *app;
}

// A small page that gives the navigation something to show where the tests care about the window
// and not its content.
class TestPage final : public ContentPage {
public:
    TestPage() : ContentPage("ThemedButton.qml") {}
};

// Walks the item tree: Repeater-made items are not QObject children of the window.
QQuickItem* FindItem(QQuickItem* item, const QString& name) {
    // Depth first, the item itself before its children, so the first match in tree order wins. A
    // null start gives null, which lets callers pass a content item unchecked.
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (auto* child : item->childItems())
        if (auto* found = FindItem(child, name)) return found;
    return nullptr;
}

// Several passes, because handling one event can post others. Deferred deletions are sent
// explicitly: processEvents alone does not deliver them when no event loop is running, and closed
// windows would linger.
void ProcessEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class WindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Application(); }
    // Runs after a failed assertion as well, so an appearance set by one test does not colour the
    // windows of the next. The events are pumped afterwards to finish deletions still pending.
    void TearDown() override {
        AppServices::Appearance = nullptr;
        ProcessEvents();
    }
};

}  // namespace

TEST(ThemeTests, ColourTable) {
    MacThemeHelper theme;
    struct Case {
        int item;
        DisplayTheme theme;
        int parts;
    };
    // Each grey level is given in 256ths: 240 stands for 0.9375, and 255 is 0.996, not full white.
    // The last case passes the theme value 0 and gets the same 80 as the light theme.
    for (auto c :
         {Case{0, DisplayTheme::Light, 240}, Case{0, DisplayTheme::Dark, 53}, Case{1, DisplayTheme::Light, 80},
          Case{1, DisplayTheme::Dark, 192}, Case{2, DisplayTheme::Light, 128}, Case{2, DisplayTheme::Dark, 144},
          Case{3, DisplayTheme::Light, 255}, Case{3, DisplayTheme::Dark, 109}, Case{4, DisplayTheme::Light, 44},
          Case{4, DisplayTheme::Dark, 230}, Case{7, DisplayTheme::Light, 240}, Case{7, DisplayTheme::Dark, 240},
          Case{1, static_cast<DisplayTheme>(0), 80}}) {
        auto colour = theme.ColorForItem(static_cast<ThemeItem>(c.item), c.theme);
        // Qt keeps 16 bits per channel.
        EXPECT_NEAR(colour.redF(), c.parts / 256.0, 1.0 / 65535) << c.item;
        // The three channels come from the same level, so they must agree exactly; only the level
        // itself needs a tolerance.
        EXPECT_EQ(colour.redF(), colour.greenF());
        EXPECT_EQ(colour.redF(), colour.blueF());
        EXPECT_EQ(colour.alphaF(), 1.0);
    }
}

TEST_F(WindowsTest, AppearanceChangeNotifiesOnceAndEveryNotificationIsPublished) {
    std::optional<std::string> style = "Light";
    // The helper asks this function for the style and the function reads the local variable, so
    // assigning to the variable plays the part of a changed desktop setting.
    AppearanceHelper helper([&] { return style; });
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Light);
    int changes = 0, published = 0;
    // Counts only changes of the one property, while the second subscription counts every
    // publication. The two numbers part at the repeated notification below.
    auto a = helper.PropertyChanged.Subscribe(
        [&](auto*, const auto& args) { changes += args.PropertyName == "ActiveDisplayTheme"; });
    auto b = helper.AppearanceChanged().Subscribe([&](auto) { ++published; });
    style = "DARK";
    QEvent event(QEvent::ThemeChange);
    // sendEvent delivers before it returns, so the results can be checked at once without pumping
    // events. The style is "DARK" here, which shows that its case does not matter.
    QCoreApplication::sendEvent(&Application(), &event);  // the platform's notification
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Dark);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(published, 1);
    helper.HandleAppearanceChange();  // no change: still published
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(published, 2);
    // With no style reported at all the theme falls back to light.
    style.reset();
    EXPECT_EQ(helper.GetDisplayTheme(), DisplayTheme::Light);
}

TEST_F(WindowsTest, PresentingTwiceShowsOneWindowWithTheSecondTitle) {
    MacNavigation navigation;
    // Without a size the window gets 532 by 360, and the last argument decides whether it has a
    // close button.
    auto first = navigation.PresentView("about", std::make_shared<TestPage>(), "About", std::nullopt, false);
    auto* window = navigation.WindowFor("about");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(532, 360));
    // An unchanged page opens its window in the main screen's bottom-left corner (give or take
    // the frame the window system adds).
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(window->x(), screen.left(), 8);
    // QRect::bottom() is the last row inside the screen, hence the 1. On a screen 1080 high
    // starting at 0 this is 1079 + 1 - 360 = 720.
    EXPECT_NEAR(window->y(), screen.bottom() + 1 - 360, 8);
    EXPECT_FALSE(window->flags() & Qt::WindowCloseButtonHint);
    auto second =
        navigation.PresentView("about", std::make_shared<TestPage>(), "About again", ViewSize{100, 100}, true);
    // The identifier decides which window is meant: the second call returns the same value and
    // keeps the window, but takes over the new title and close button.
    EXPECT_EQ(first, second);
    EXPECT_EQ(navigation.WindowFor("about"), window);
    EXPECT_EQ(window->title(), "About again");
    EXPECT_TRUE(window->flags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(navigation.RegisteredCount(), 1u);

    // Closed by the user: the next presentation opens a new window.
    window->close();
    // The count is read only after events have run, so that a removal handled through the event
    // loop is included.
    ProcessEvents();
    EXPECT_EQ(navigation.RegisteredCount(), 0u);
    // Had the old entry survived the closing, this call would find it again; the new size shows
    // that a fresh window was made.
    navigation.PresentView("about", std::make_shared<TestPage>(), "About", ViewSize{300, 200}, true);
    ASSERT_NE(navigation.WindowFor("about"), nullptr);
    EXPECT_EQ(navigation.WindowFor("about")->size(), QSize(300, 200));
    navigation.CloseView("about");
    // Closing an identifier that was never presented is allowed and changes nothing.
    navigation.CloseView("never-shown");
    EXPECT_EQ(navigation.RegisteredCount(), 0u);
}

TEST_F(WindowsTest, ThePageAnchorsAreTheFrameOriginCountedFromTheBottomLeft) {
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int bottom = screen.top() + screen.height();
    EXPECT_EQ(MacNavigation::FrameOrigin(nullptr, QSize(532, 360)), QPoint(screen.left(), bottom - 360));
    TestPage page;
    page.Root()->setProperty(MacNavigation::AnchorXProperty, 120.7);
    page.Root()->setProperty(MacNavigation::AnchorYProperty, 40.0);
    // Anchors count upwards from the bottom while Qt counts down from the top, so the window's
    // height and the anchor are both subtracted. With a screen 1080 high at 0, y is 1080 - 200 -
    // 40 = 840. The fraction of an anchor is dropped, not rounded: 120.7 gives 120.
    EXPECT_EQ(MacNavigation::FrameOrigin(&page, QSize(300, 200)), QPoint(screen.left() + 120, bottom - 200 - 40));
    // Anchors that are not numbers leave the default.
    page.Root()->setProperty(MacNavigation::AnchorXProperty, std::numeric_limits<double>::quiet_NaN());
    page.Root()->setProperty(MacNavigation::AnchorYProperty, QString("high"));
    // NaN and text both count as no anchor, so each axis falls back to 0 and the window sits in
    // the corner.
    EXPECT_EQ(MacNavigation::FrameOrigin(&page, QSize(300, 200)), QPoint(screen.left(), bottom - 200));
}

TEST_F(WindowsTest, BlankIdentifierWindowsSurviveClosingAll) {
    MacNavigation navigation;
    navigation.CloseAllViews();  // empty: nothing happens
    auto error1 = navigation.PresentView("", std::make_shared<TestPage>(), "Error", ViewSize{400, 600}, true);
    auto error2 = navigation.PresentView("  ", std::make_shared<TestPage>(), "Error", ViewSize{400, 600}, true);
    // An empty identifier and one of spaces alone both count as blank. Each presentation gets a
    // window of its own, so several errors can be open at once.
    EXPECT_NE(error1, error2);
    navigation.PresentView("permissions", std::make_shared<TestPage>(), "Permissions", std::nullopt, true);
    auto visibleWindows = [] {
        int n = 0;
        // Adds one for each visible window of the whole application. Windows that are closed but
        // not yet deleted are still in the list, so visibility is what has to be counted.
        for (auto* w : QGuiApplication::topLevelWindows()) n += w->isVisible();
        return n;
    };
    EXPECT_EQ(visibleWindows(), 3);
    navigation.CloseAllViews();
    ProcessEvents();
    // Only "permissions" was registered and closed. The two blank ones are not in the register, so
    // closing all does not reach them.
    EXPECT_EQ(navigation.RegisteredCount(), 0u);
    EXPECT_EQ(visibleWindows(), 2);
}

namespace {

// The window's theme variant on the X server: what the window manager's decoration follows.
std::string ThemeVariant(QWindow* window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // Owns the connection on every way out, including the failed one just below, since xcb_connect
    // returns an object even on failure.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closer(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection)) return "(no X server)";
    const char* name = "_GTK_THEME_VARIANT";
    // Looks the atom up without creating it. If no client has ever used the name, the server
    // answers with none, and no window can have the property.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return "(none)";
    // Any type is accepted, and the length of 64 counts 32-bit units, so up to 256 bytes come
    // back.
    auto cookie = xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom->atom,
                                   XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // A reply without a type means that this window does not have the property, although the atom
    // exists.
    if (!reply || reply->type == XCB_ATOM_NONE) return "(none)";
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// The most frequent colour of the picture.
QColor DominantColor(const QImage& image) {
    // Alpha is forced to opaque, so pixels that differ only there count as one colour. An image
    // without pixels leaves the map empty and the result is an invalid QColor.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    auto best = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return best == counts.end() ? QColor() : QColor::fromRgb(best->first);
}

// The lightest and the darkest grey level of the pixels inside the rectangle.
std::pair<int, int> GreyRange(const QImage& image, QRect area) {
    // Both start at the wrong end, so the first pixel replaces them. If the area misses the image
    // entirely, they come back unchanged as 0 and 255.
    int lightest = 0, darkest = 255;
    area = area.intersected(image.rect());
    // Up to and including bottom and right, because QRect's edges name the last row and column
    // inside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            int grey = qGray(image.pixel(x, y));
            lightest = std::max(lightest, grey);
            darkest = std::min(darkest, grey);
        }
    return {lightest, darkest};
}

}  // namespace

// An extra window as a person sees it in either appearance: the about page, whose background and
// labels are the window's own, and the decoration's variant.
TEST_F(WindowsTest, WindowAppearanceIsWhatTheWindowShows) {
    if (Application().platformName() != "xcb") {
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "Qt does not run on the test display";
        GTEST_SKIP() << "needs the test display";
    }
    AppServices::System = std::make_shared<MacSystemHelper>();
    std::optional<std::string> style = "Dark";
    // The helper reads the style through this reference, so the later switch to "Light" reaches
    // the same helper without building a new one.
    auto appearance = std::make_shared<AppearanceHelper>([&] { return style; });
    AppServices::Appearance = appearance;
    MacNavigation navigation;
    // No notices: the header rows show the window's own background and text colours.
    auto page =
        std::make_shared<Halyard::Streamer::Forms::AboutPage>(Halyard::Streamer::Common::Helpers::LicenseNotices{});
    navigation.PresentView("about", page, "About", ViewSize{480, 400}, true);
    auto* window = navigation.WindowFor("about");
    ASSERT_NE(window, nullptr);
    auto* title = qobject_cast<QQuickItem*>(page->Find("TitleLabel"));
    ASSERT_NE(title, nullptr);

    struct Seen {
        std::string variant;
        QColor background;
        int lightestText, darkestText;
    };
    auto look = [&] {
        // Waits about 200 milliseconds at most for the window to appear on the screen. The further
        // pumping after the loop lets a change of appearance take effect before the picture is
        // taken.
        for (int i = 0; i < 20 && !window->isExposed(); ++i) {
            ProcessEvents();
            QThread::msleep(10);
        }
        ProcessEvents();
        QImage image = window->grabWindow();
        // The label's rectangle is in its own coordinates and has to be mapped to the scene before
        // it can select pixels in the picture of the whole window.
        auto [lightest, darkest] =
            GreyRange(image, title->mapRectToScene(QRectF(0, 0, title->width(), title->height())).toRect());
        return Seen{ThemeVariant(window), DominantColor(image), lightest, darkest};
    };

    Seen dark = look();
    EXPECT_EQ(dark.variant, "dark");
    // The background covers more pixels than the text, so the most frequent colour stands for it.
    // The text is judged by its lightest pixel, since the label's rectangle holds background and
    // softened edges too.
    EXPECT_LT(qGray(dark.background.rgb()), 80) << dark.background.name().toStdString();
    EXPECT_GT(dark.lightestText, 200) << "light text on the dark background";
    window->grabWindow().save(QString::fromStdString(std::string(HALYARD_BINARY_DIR) + "/screenshots/about-dark.png"));

    style = "Light";
    appearance->HandleAppearanceChange();
    // Dark is passed on purpose while the style is already "Light". The light variant and white
    // background expected below show that the window follows the appearance service.
    navigation.UpdateAppearance("about", DisplayTheme::Dark);  // the argument is not what counts
    Seen light = look();
    EXPECT_EQ(light.variant, "light");
    EXPECT_EQ(light.background, QColor(Qt::white)) << light.background.name().toStdString();
    // The measure is turned round for the light theme: the text is now the darkest part of the
    // label's rectangle.
    EXPECT_LT(light.darkestText, 60) << "dark text on the white background";
    navigation.CloseAllViews();
    AppServices::System = nullptr;
}

TEST_F(WindowsTest, MessageBoxMapsThePressedButtonBack) {
    using Halyard::Platform::App::Alert;
    using Halyard::Streamer::Common::Enums::MessageBoxButton;
    using Halyard::Streamer::Common::Enums::MessageBoxImage;
    using Halyard::Streamer::Common::Enums::MessageBoxResult;
    struct Case {
        MessageBoxButton buttons;
        int press;  // button index, -1: close the alert
        MessageBoxResult expected;
    };
    MessageBoxHelperImplementation helper;
    for (auto c : {Case{MessageBoxButton::YesNo, 0, MessageBoxResult::Yes},
                   Case{MessageBoxButton::YesNo, 1, MessageBoxResult::No},
                   Case{MessageBoxButton::YesNo, -1, MessageBoxResult::None},
                   Case{MessageBoxButton::YesNoCancel, 2, MessageBoxResult::Cancel},
                   Case{MessageBoxButton::OKCancel, 0, MessageBoxResult::OK},
                   // The alert's own button is none of the added ones.
                   Case{static_cast<MessageBoxButton>(2), 0, MessageBoxResult::None}}) {
        std::string seenMessage;
        // Show returns only once the alert is answered, so the answer has to be arranged
        // beforehand: the hook receives the alert's window and plays the user.
        Alert::SetShownHook([&](QQuickWindow* window) {
            // The alert could be gone by the time the timer fires. The guarded pointer is null
            // then, where a plain one would dangle.
            QPointer<QQuickWindow> guarded(window);
            // Puts the press off until the alert's own event loop runs, after the hook has
            // returned; pressing inside the hook would answer an alert that is still being shown.
            QTimer::singleShot(0, [guarded, c, &seenMessage] {
                if (!guarded) return;
                if (auto* text = FindItem(guarded->contentItem(), "alertInformative"))
                    seenMessage = text->property("text").toString().toStdString();
                if (c.press < 0) {
                    guarded->close();
                    return;
                }
                // Buttons are named by their position, counted from 0. For YesNoCancel the index 2
                // is therefore "alertButton2", which has to come back as Cancel.
                auto* button = FindItem(guarded->contentItem(), QString("alertButton%1").arg(c.press));
                ASSERT_NE(button, nullptr);
                // Emits the button's signal directly, so the test depends neither on mouse
                // coordinates nor on the alert having the focus.
                QMetaObject::invokeMethod(button, "clicked");
            });
        });
        EXPECT_EQ(helper.Show("Really?", c.buttons, MessageBoxImage::Question, MessageBoxResult::None, "Caption"),
                  c.expected)
            << static_cast<int>(c.buttons) << " " << c.press;
        EXPECT_EQ(seenMessage, "Really?");
    }
    // The hook refers to variables of the loop body that no longer exist, so it must not remain
    // for an alert shown by a later test.
    Alert::SetShownHook(nullptr);
}
