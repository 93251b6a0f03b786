/*
 * Keeps the list of renderer factories and attaches fresh renderers to a page's elements. Register
 * fills the list under a mutex; Apply walks the items, matches each against the registered kinds
 * and hands it to the new renderer through SetElement. A registration has to come before the page
 * is built, as Apply works from the list as it stands at the call.
 */
#include <Halyard/Streamer/Forms/Platform/ElementRenderer.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

namespace Halyard::Streamer::Forms::Platform {

namespace {

struct Registration {
    std::string Kind;
    ElementRenderers::Factory Make;
};

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

std::vector<Registration>& Registry() {
    static std::vector<Registration> r;
    return r;
}

void Collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
    out.push_back(item);
    for (auto* child : item->childItems()) Collect(child, out);
}

}  // namespace

void ElementRenderer::SetElement(QQuickItem* element) {
    QQuickItem* old = _element;
    // Set before the hook runs, so an override of OnElementChanged already sees the new item in
    // Element().
    _element = element;
    setParent(element);
    OnElementChanged(old, element);
}

void ElementRenderer::OnElementChanged(QQuickItem*, QQuickItem*) {}

void ElementRenderers::Register(std::string kind, Factory factory) {
    std::lock_guard lock(RegistryMutex());
    Registry().push_back({std::move(kind), std::move(factory)});
}

void ElementRenderers::Clear() {
    std::lock_guard lock(RegistryMutex());
    Registry().clear();
}

void ElementRenderers::Apply(QQuickItem* root) {
    if (!root) return;
    std::vector<Registration> registrations;
    {
        std::lock_guard lock(RegistryMutex());
        // Copied so that the factories run without the lock; one that calls Register would
        // otherwise deadlock.
        registrations = Registry();
    }
    if (registrations.empty()) return;
    // The visual tree, and any item only owned (not yet shown) below the root as well.
    std::vector<QQuickItem*> items;
    Collect(root, items);
    // childItems follows visual parents and findChildren QObject parents; an item found both ways
    // is listed once, so it isn't given its renderers twice.
    for (auto* owned : root->findChildren<QQuickItem*>())
        if (std::find(items.begin(), items.end(), owned) == items.end()) items.push_back(owned);
    for (auto* item : items) {
        for (const auto& r : registrations) {
            // Several kinds can match: a text item fits both "QQuickItem" and "QQuickText" and
            // gets a renderer for each, in registration order.
            if (!item->inherits(r.Kind.c_str())) continue;
            // A renderer that fails leaves its element as the toolkit drew it.
            try {
                // A factory may return null to leave the item alone.
                if (auto* renderer = r.Make()) renderer->SetElement(item);
            } catch (const std::exception& e) {
                spdlog::warn("Renderer for {} failed: {}", r.Kind, e.what());
            }
        }
    }
}

}  // namespace Halyard::Streamer::Forms::Platform
