/*
 * Stores a tooltip text in a QML attached object: reading never creates that object and gives an
 * empty string without one, while writing creates it on first use.
 */
#include <Halyard/Streamer/Forms/Controls/ToolTipEffect.h>

namespace Halyard::Streamer::Forms::Controls {

QString ToolTipEffect::Text(QObject* element) {
    auto* attached = qobject_cast<ToolTipEffectAttached*>(qmlAttachedPropertiesObject<ToolTipEffect>(element, false));
    return attached ? attached->Text() : QString();
}

void ToolTipEffect::SetText(QObject* element, const QString& text) {
    auto* attached = qobject_cast<ToolTipEffectAttached*>(qmlAttachedPropertiesObject<ToolTipEffect>(element, true));
    if (attached) attached->SetText(text);
}

}  // namespace Halyard::Streamer::Forms::Controls
