#pragma once
// The platform back end's hook into the pages: a renderer adjusts one element the way the platform
// needs. Renderers are registered by element kind (the Qt class an element must inherit, e.g.
// "QQuickItem" for every element, "QQuickLabel" for labels); when a page is built, one renderer of
// every matching kind is made for each of its elements and lives as long as that element.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace Halyard::Streamer::Forms::Platform {

class ElementRenderer : public QObject {
public:
    ElementRenderer() = default;

    QQuickItem* Element() const { return _element; }
    // Attaches the renderer to its element (the renderer becomes the element's child) and runs
    // OnElementChanged.
    void SetElement(QQuickItem* element);

protected:
    virtual void OnElementChanged(QQuickItem* oldElement, QQuickItem* newElement);

private:
    QPointer<QQuickItem> _element;
};

class ElementRenderers final {
public:
    using Factory = std::function<ElementRenderer*()>;

    ElementRenderers() = delete;

    static void Register(std::string kind, Factory factory);
    // Removes every registration (tests).
    static void Clear();
    // Makes the registered renderers for root and every element below it.
    static void Apply(QQuickItem* root);
};

}  // namespace Halyard::Streamer::Forms::Platform
