#include <Halyard/Streamer/Forms/AboutPage.h>

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Streamer/Common/AppServices.h>

namespace Halyard::Streamer::Forms {

using Common::AppServices;

namespace {

QColor Grey(double level) { return QColor::fromRgbF(level, level, level, 1.0); }

// Checked before the base class builds anything.
std::string MarkupFor(const std::optional<Common::Helpers::LicenseNotices>& notices) {
    // A present but empty list passes; the page then has no buttons and Select is not called.
    if (!notices) throw Core::ArgumentException("notices is null");
    return "AboutPage.qml";
}

}  // namespace

std::string AboutPage::VersionText(int major, int minor, int build) {
    // A negative build number is written as 0, so 2, 5 and -1 give "2.5.0".
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(std::max(build, 0));
}

AboutPage::AboutPage(const std::optional<Common::Helpers::LicenseNotices>& notices) : ContentPage(MarkupFor(notices)) {
    const auto& version = Core::AssemblyHelper::Version();
    Find("VersionLabel")
        ->setProperty("text", QString::fromStdString(VersionText(version.Major, version.Minor, version.Build)));
    Find("OsLabel")->setProperty("text", QString::fromStdString(AppServices::System->GetOSVersion()));

    auto* list = qobject_cast<QQuickItem*>(Find("NoticeList"));
    QQmlComponent component(&Engine(), QUrl(QStringLiteral("qrc:/Halyard/Forms/qml/NoticeButton.qml")));
    for (const auto& [name, text] : *notices) {
        QObject* created = component.create();
        auto* button = qobject_cast<QQuickItem*>(created);
        if (!button) {
            delete created;
            throw Core::InvalidOperationException("Cannot load NoticeButton.qml: " +
                                                  component.errorString().toStdString());
        }
        QQmlEngine::setObjectOwnership(button, QQmlEngine::CppOwnership);
        button->setObjectName(QStringLiteral("NoticeButton%1").arg(_buttons.size()));
        button->setProperty("text", QString::fromStdString(name));
        button->setParentItem(list);
        button->setParent(list);
        const size_t index = _buttons.size();
        _buttons.push_back(button);
        _texts.push_back(text);
        Connect(button, "clicked()", [this, index] { Select(index, true); });
        if (index == 0) Select(0, false);
    }
}

void AboutPage::Select(size_t index, bool fromClick) {
    if (index >= _buttons.size()) return;
    // All buttons are greyed because the old selection isn't singled out; the picked one gets its
    // colour last, or this loop would undo it.
    if (fromClick)
        for (auto* button : _buttons) button->setProperty("backgroundColor", Grey(ButtonGrey));
    auto* label = Find("NoticeTextLabel");
    label->setProperty("text", QString::fromStdString(_texts[index]));
    label->setProperty("color", Grey(TextGrey));
    if (auto* scroll = qobject_cast<QQuickItem*>(Find("TextScrollView"))) {
        // The scroll view's flickable is its content item.
        if (auto* flickable = scroll->property("contentItem").value<QObject*>()) {
            // Without this, a short text picked after scrolling down a long one could open out of
            // view.
            flickable->setProperty("contentX", 0.0);
            flickable->setProperty("contentY", 0.0);
        }
    }
    _buttons[index]->setProperty("backgroundColor", Grey(SelectedGrey));
    _selected = index;
}

}  // namespace Halyard::Streamer::Forms
