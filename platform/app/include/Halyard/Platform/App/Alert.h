#pragma once
// A modal alert over Qt Quick: a bold message line, an informative text, buttons in the order
// added. RunModal answers 1000 for the first added button, 1001 for the second, ...; 0 when the
// alert is closed without a button. Without added buttons the alert shows a single "OK" of its own.
#include <functional>
#include <string>
#include <vector>

class QQuickWindow;

namespace Halyard::Platform::App {

enum class AlertStyle { Informational, Warning, Critical };

class Alert {
public:
    static constexpr long FirstButtonReturn = 1000;

    std::string MessageText;
    std::string InformativeText;
    AlertStyle Style = AlertStyle::Informational;

    void AddButton(const std::string& title) { _buttons.push_back(title); }
    const std::vector<std::string>& Buttons() const { return _buttons; }

    // Main thread only; blocks in a nested event loop until the alert ends.
    long RunModal();

    // Called with the alert's window once it shows (tests press its buttons through it).
    static void SetShownHook(std::function<void(QQuickWindow*)> hook);

private:
    std::vector<std::string> _buttons;
};

}  // namespace Halyard::Platform::App
