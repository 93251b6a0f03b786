/*
 * Shows a modal alert and turns the button the user picked into a MessageBoxResult. Show adds
 * buttons by title and maps the response back to an index into the alert's button list.
 * ParseResult then reads that title as the result, so the titles are both labels and keys.
 */
#include <Halyard/Mac/Streamer/Helpers/MessageBoxHelperImplementation.h>

#include <algorithm>
#include <cctype>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Platform/App/Alert.h>

namespace Halyard::Mac::Streamer::Helpers {

using ::Halyard::Streamer::Common::Enums::MessageBoxButton;
using ::Halyard::Streamer::Common::Enums::MessageBoxImage;
using ::Halyard::Streamer::Common::Enums::MessageBoxResult;
using Platform::App::Alert;
using Platform::App::AlertStyle;

namespace {
// Matches without regard to case, so "OK" and "ok" both give OK. A title outside these five
// throws, so a button added in Show under another or translated title fails once it is clicked.
MessageBoxResult ParseResult(const std::string& title) {
    std::string lower = title;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "none") return MessageBoxResult::None;
    if (lower == "ok") return MessageBoxResult::OK;
    if (lower == "cancel") return MessageBoxResult::Cancel;
    if (lower == "yes") return MessageBoxResult::Yes;
    if (lower == "no") return MessageBoxResult::No;
    throw Core::ArgumentException("Not a message box result: " + title);
}
}  // namespace

MessageBoxResult MessageBoxHelperImplementation::Show(const std::string& message, MessageBoxButton buttons,
                                                      MessageBoxImage image, MessageBoxResult,
                                                      const std::string& caption) {
    Alert alert;
    alert.MessageText = caption;
    alert.InformativeText = message;
    alert.Style = image == MessageBoxImage::Error     ? AlertStyle::Critical
                  : image == MessageBoxImage::Warning ? AlertStyle::Warning
                                                      : AlertStyle::Informational;
    // The order of the AddButton calls sets the order of the indexes used below.
    switch (buttons) {
        case MessageBoxButton::OK: alert.AddButton("OK"); break;
        case MessageBoxButton::OKCancel:
            alert.AddButton("OK");
            alert.AddButton("Cancel");
            break;
        case MessageBoxButton::YesNoCancel:
            alert.AddButton("Yes");
            alert.AddButton("No");
            alert.AddButton("Cancel");
            break;
        case MessageBoxButton::YesNo:
            alert.AddButton("Yes");
            alert.AddButton("No");
            break;
        default: break;  // the alert's own single button
    }
    long response = alert.RunModal();
    if (response <= 1) return MessageBoxResult::None;
    // With YesNo, a response of FirstButtonReturn + 1 gives index 1, the title "No" and so
    // MessageBoxResult::No. An index outside the button list counts as no choice.
    long index = response - Alert::FirstButtonReturn;
    if (index < 0 || index >= static_cast<long>(alert.Buttons().size())) return MessageBoxResult::None;
    return ParseResult(alert.Buttons()[static_cast<size_t>(index)]);
}

}  // namespace Halyard::Mac::Streamer::Helpers
