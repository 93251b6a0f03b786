/*
 * Gives a Qt Quick item a tool tip by placing a named overlay item inside it. Update is the
 * central step: it reads the attached text and creates, changes or blanks the overlay, and it runs
 * when the element is set and whenever the text changes. The overlay is found again by its object
 * name, so the renderer stores no pointer to it.
 */
#include <Halyard/Mac/Streamer/Renderers/ToolTipRenderer.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <spdlog/spdlog.h>

#include <Halyard/Streamer/Forms/Controls/ToolTipEffect.h>

namespace Halyard::Mac::Streamer::Renderers {

namespace {

// A transparent overlay over the element: its hover handler drives a Quick Controls tool tip.
// It takes no pointer events, so the element below works as before.
constexpr const char* OverlayMarkup = R"(
import QtQuick
import QtQuick.Controls
Item {
    property alias text: tip.text
    anchors.fill: parent
    HoverHandler { id: hover }
    ToolTip { id: tip; visible: hover.hovered; delay: 700 }
}
)";

// Looks at direct children only, which is where Update puts the overlay.
QQuickItem* FindOverlay(QQuickItem* element) {
    for (auto* child : element->childItems())
        if (child->objectName() == ToolTipRenderer::NativeToolTipName) return child;
    return nullptr;
}

}  // namespace

void ToolTipRenderer::RegisterAll() {
    // The static local makes repeated or concurrent calls register the renderer just once.
    static const bool registered = [] {
        ::Halyard::Streamer::Forms::Platform::ElementRenderers::Register("QQuickItem", [] { return new ToolTipRenderer(); });
        return true;
    }();
    (void)registered;
}

QString ToolTipRenderer::NativeToolTip(QQuickItem* element) {
    if (!element) return {};
    auto* overlay = FindOverlay(element);
    return overlay ? overlay->property("text").toString() : QString();
}

void ToolTipRenderer::OnElementChanged(QQuickItem* oldElement, QQuickItem* newElement) {
    ElementRenderer::OnElementChanged(oldElement, newElement);
    if (!newElement) return;
    using ::Halyard::Streamer::Forms::Controls::ToolTipEffect;
    using ::Halyard::Streamer::Forms::Controls::ToolTipEffectAttached;
    // A text bound in markup may change later; the tool tip follows it.
    if (auto* attached = qobject_cast<ToolTipEffectAttached*>(qmlAttachedPropertiesObject<ToolTipEffect>(newElement, false)))
        QObject::connect(attached, &ToolTipEffectAttached::TextChanged, this, [this] { Update(); });
    // Applies the text already present, since the connection above only reports later changes.
    Update();
}

void ToolTipRenderer::Update() {
    QQuickItem* element = Element();
    if (!element) return;
    const QString text = ::Halyard::Streamer::Forms::Controls::ToolTipEffect::Text(element);
    auto* existing = FindOverlay(element);
    // Blank text empties an existing overlay but keeps it for reuse; an element without one gets
    // none.
    if (text.trimmed().isEmpty()) {
        if (existing) existing->setProperty("text", QString());
        return;
    }
    if (existing) {
        existing->setProperty("text", text);
        return;
    }
    // An item that was not created by a QML engine has none to build the overlay with, so it stays
    // without a tool tip.
    QQmlEngine* engine = qmlEngine(element);
    if (!engine) return;
    QQmlComponent component(engine);
    component.setData(OverlayMarkup, QUrl());
    QObject* created = component.create(qmlContext(element));
    auto* overlay = qobject_cast<QQuickItem*>(created);
    // Covers both a failed creation, where created is null and delete does nothing, and a root
    // object that is not an item.
    if (!overlay) {
        delete created;
        spdlog::warn("Tool tip overlay not made: {}", component.errorString().toStdString());
        return;
    }
    // FindOverlay depends on this name; without it each Update would add another overlay.
    overlay->setObjectName(NativeToolTipName);
    // The QObject parent owns the overlay and deletes it with the element. The visual parent set
    // next makes it show, appear in childItems() and fill the element.
    overlay->setParent(element);
    overlay->setParentItem(element);
    overlay->setProperty("text", text);
}

}  // namespace Halyard::Mac::Streamer::Renderers
