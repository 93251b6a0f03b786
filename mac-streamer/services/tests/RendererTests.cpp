// The tool-tip renderer on real Qt Quick elements: which elements get a tool tip, that it follows
// the text, and that resting the pointer on the element shows it.
#include <Halyard/Mac/Streamer/Renderers/ToolTipRenderer.h>
#include <Halyard/Streamer/Forms/ContentPage.h>
#include <Halyard/Streamer/Forms/Controls/ToolTipEffect.h>
#include <Halyard/Streamer/Forms/Platform/ElementRenderer.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <WaitUntil.h>
#include <chrono>
#include <memory>
#include <thread>

using Halyard::Mac::Streamer::Renderers::ToolTipRenderer;
using Halyard::Streamer::Forms::ContentPage;
using Halyard::Streamer::Forms::Controls::ToolTipEffect;
using Halyard::Streamer::Forms::Platform::ElementRenderers;

namespace {

// Qt keeps references to argc and argv for as long as the application lives, so all three
// variables are static. An application that already exists is reused, since a process may have
// only one; the new one is deliberately left undeleted and serves all later tests.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "renderer-tests";
    // The test display when there is one (modal alerts misbehave on the offscreen platform).
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
}

constexpr const char* Markup = R"(
import QtQuick
import Halyard.Forms.Controls
Item {
    width: 300; height: 130
    Rectangle { objectName: "tipped"; x: 0; width: 100; height: 100; ToolTipEffect.text: "Lowers the bit rate" }
    Row {
        objectName: "row"; y: 100; spacing: 4; ToolTipEffect.text: "In a row"
        Rectangle { objectName: "first"; width: 40; height: 20 }
        Rectangle { objectName: "second"; width: 40; height: 20 }
    }
    Rectangle { objectName: "blank"; x: 100; width: 100; height: 100; ToolTipEffect.text: "  \t" }
    Rectangle { objectName: "plain"; x: 200; width: 100; height: 100 }
}
)";

class ToolTipRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ElementRenderers::Clear();
        ToolTipRenderer::RegisterAll();
        // RegisterAll registers once per process; Clear above may have dropped that registration.
        ElementRenderers::Register("QQuickItem", [] { return new ToolTipRenderer(); });
        QQmlComponent component(&ContentPage::Engine());
        component.setData(Markup, QUrl());
        _root.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(_root) << component.errorString().toStdString();
        ElementRenderers::Apply(_root.get());
    }
    void TearDown() override {
        _window.reset();
        _root.reset();
        ElementRenderers::Clear();
        // The engine lives for the process; what the markup's bindings made lives in its heap,
        // which the leak check cannot see into, until a collection frees it.
        ContentPage::Engine().collectGarbage();
    }
    QQuickItem* Item(const char* name) { return _root->findChild<QQuickItem*>(name); }

    std::unique_ptr<QQuickItem> _root;
    std::unique_ptr<QQuickWindow> _window;
};

QObject* ToolTipOf(QQuickItem* element) {
    auto* handler = element->findChild<QObject*>(ToolTipRenderer::NativeToolTipName, Qt::FindDirectChildrenOnly);
    return handler ? handler->property("tip").value<QObject*>() : nullptr;
}

// Keeps the Qt event loop turning while it waits.
bool WaitFor(const std::function<bool()>& condition) {
    return Halyard::Testing::WaitUntil(condition, std::chrono::seconds(20), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

}  // namespace

TEST_F(ToolTipRendererTest, OnlyElementsWithRealTextGetATipAndItFollowsTheText) {
    EXPECT_EQ(ToolTipRenderer::NativeToolTip(Item("tipped")), "Lowers the bit rate");
    EXPECT_TRUE(ToolTipRenderer::NativeToolTip(Item("blank")).isEmpty());
    EXPECT_TRUE(ToolTipRenderer::NativeToolTip(Item("plain")).isEmpty());
    EXPECT_EQ(ToolTipOf(Item("blank")), nullptr);

    ToolTipEffect::SetText(Item("tipped"), "Changed");
    EXPECT_EQ(ToolTipRenderer::NativeToolTip(Item("tipped")), "Changed");
    // An element that began without a tip gains one, so the renderer must watch blank elements
    // too. No events are processed in this test, so each change has to take effect within SetText.
    ToolTipEffect::SetText(Item("blank"), "Now there is one");
    EXPECT_EQ(ToolTipRenderer::NativeToolTip(Item("blank")), "Now there is one");
    ToolTipEffect::SetText(Item("tipped"), " ");
    EXPECT_TRUE(ToolTipRenderer::NativeToolTip(Item("tipped")).isEmpty());
}

// A Row places every child item it has: the tip must not add one, or the row stops laying out.
TEST_F(ToolTipRendererTest, ATipOnARowLeavesTheRowsLayoutAlone) {
    ContentPage::TakeWarnings();
    _window = std::make_unique<QQuickWindow>();
    _window->resize(300, 130);
    _root->setParentItem(_window->contentItem());
    _window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(_window.get()));
    EXPECT_EQ(ToolTipRenderer::NativeToolTip(Item("row")), "In a row");
    EXPECT_TRUE(WaitFor([&] { return Item("second")->x() == 44; })) << Item("second")->x();
    EXPECT_EQ(Item("first")->x(), 0);
    auto warnings = ContentPage::TakeWarnings();
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    QTest::mouseMove(_window.get(), QPoint(60, 110));
    auto* tip = ToolTipOf(Item("row"));
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(WaitFor([&] { return tip->property("visible").toBool(); }));
}

TEST_F(ToolTipRendererTest, RestingThePointerShowsTheTipAndLeavingHidesIt) {
    _window = std::make_unique<QQuickWindow>();
    _window->resize(300, 100);
    // Hovering needs a shown window, so the root joins one only in this test. The tip was created
    // earlier, by Apply in SetUp.
    _root->setParentItem(_window->contentItem());
    _window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(_window.get()));
    auto* tip = ToolTipOf(Item("tipped"));
    ASSERT_NE(tip, nullptr);
    EXPECT_FALSE(tip->property("visible").toBool());

    QTest::mouseMove(_window.get(), QPoint(50, 50));
    EXPECT_TRUE(WaitFor([&] { return tip->property("visible").toBool(); }));
    EXPECT_EQ(tip->property("text").toString(), "Lowers the bit rate");
    // Leaving the element hides it.
    QTest::mouseMove(_window.get(), QPoint(250, 50));
    EXPECT_TRUE(WaitFor([&] { return !tip->property("visible").toBool(); }));
}
