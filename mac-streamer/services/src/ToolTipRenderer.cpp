#include <Halyard/Mac/Streamer/Renderers/ToolTipRenderer.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>

#include <spdlog/spdlog.h>

#include <Halyard/Streamer/Forms/Controls/ToolTipEffect.h>

namespace Halyard::Mac::Streamer::Renderers {

namespace {

// A hover handler on the element drives a Quick Controls tool tip. Neither is an item, so the
// element's own layout (a Row positions every child item it has) stays as the markup made it, and
// the handler is passive, so the element works as before.
constexpr const char* HandlerMarkup = R"(
import QtQuick
import QtQuick.Controls
HoverHandler {
    id: hover
    property alias text: tip.text
    property ToolTip tip: ToolTip { id: tip; visible: hover.hovered && tip.text.trim().length > 0; delay: 700 }
}
)";

QObject* FindHandler(QQuickItem* element) {
    return element->findChild<QObject*>(ToolTipRenderer::NativeToolTipName, Qt::FindDirectChildrenOnly);
}

}  // namespace

void ToolTipRenderer::RegisterAll() {
    static const bool registered = [] {
        ::Halyard::Streamer::Forms::Platform::ElementRenderers::Register("QQuickItem",
                                                                         [] { return new ToolTipRenderer(); });
        return true;
    }();
    (void)registered;
}

QString ToolTipRenderer::NativeToolTip(QQuickItem* element) {
    if (!element) return {};
    auto* handler = FindHandler(element);
    return handler ? handler->property("text").toString() : QString();
}

void ToolTipRenderer::OnElementChanged(QQuickItem* oldElement, QQuickItem* newElement) {
    ElementRenderer::OnElementChanged(oldElement, newElement);
    if (!newElement) return;
    using ::Halyard::Streamer::Forms::Controls::ToolTipEffect;
    using ::Halyard::Streamer::Forms::Controls::ToolTipEffectAttached;
    // A text bound in markup may change later; the tool tip follows it.
    if (auto* attached =
            qobject_cast<ToolTipEffectAttached*>(qmlAttachedPropertiesObject<ToolTipEffect>(newElement, false)))
        QObject::connect(attached, &ToolTipEffectAttached::TextChanged, this, [this] { Update(); });
    Update();
}

void ToolTipRenderer::Update() {
    QQuickItem* element = Element();
    if (!element) return;
    const QString text = ::Halyard::Streamer::Forms::Controls::ToolTipEffect::Text(element);
    auto* existing = FindHandler(element);
    if (text.trimmed().isEmpty()) {
        if (existing) existing->setProperty("text", QString());
        return;
    }
    if (existing) {
        existing->setProperty("text", text);
        return;
    }
    QQmlEngine* engine = qmlEngine(element);
    if (!engine) return;
    QQmlComponent component(engine);
    component.setData(HandlerMarkup, QUrl());
    // Attached to the element before its creation completes: a hover handler makes its item
    // accept hover events when it completes.
    QObject* handler = component.beginCreate(qmlContext(element));
    if (!handler) {
        spdlog::warn("Tool tip not made: {}", component.errorString().toStdString());
        return;
    }
    handler->setObjectName(NativeToolTipName);
    // Through the element's default list, as markup would add it: that makes the element the
    // handler's parent item.
    QQmlListReference(element, "data").append(handler);
    component.completeCreate();
    handler->setProperty("text", text);
    // The tool tip is placed by the element it belongs to.
    if (auto* tip = handler->property("tip").value<QObject*>())
        tip->setProperty("parent", QVariant::fromValue(element));
}

}  // namespace Halyard::Mac::Streamer::Renderers
