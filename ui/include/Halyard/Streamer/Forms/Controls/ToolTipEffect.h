#pragma once
#include <QtQml/qqml.h>
#include <QObject>
#include <QString>

namespace Halyard::Streamer::Forms::Controls {

// The value object behind the attached property: one tool-tip text per element.
class ToolTipEffectAttached final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ Text WRITE SetText NOTIFY TextChanged)
public:
    explicit ToolTipEffectAttached(QObject* parent) : QObject(parent) {}
    QString Text() const { return _text; }
    void SetText(const QString& text) {
        if (text == _text) return;
        _text = text;
        emit TextChanged();
    }
signals:
    void TextChanged();

private:
    QString _text;
};

// Holder of the attached tool-tip text ("ToolTipEffect.text" in markup). Nothing in this library
// reads it; the platform's renderer gives the native view that tool tip.
class ToolTipEffect final : public QObject {
    Q_OBJECT
    QML_ATTACHED(ToolTipEffectAttached)
public:
    static ToolTipEffectAttached* qmlAttachedProperties(QObject* object) { return new ToolTipEffectAttached(object); }
    // The element's text; empty when it carries none.
    static QString Text(QObject* element);
    static void SetText(QObject* element, const QString& text);
};

}  // namespace Halyard::Streamer::Forms::Controls
