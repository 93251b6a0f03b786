/*
 * Lets callers raise a modal alert through static calls, without holding a helper object, and get
 * back the button or a plain bool.
 */
#pragma once
#include <string>

#include <Halyard/Streamer/Common/Enums/MessageBoxButton.h>
#include <Halyard/Streamer/Common/Enums/MessageBoxImage.h>
#include <Halyard/Streamer/Common/Enums/MessageBoxResult.h>

namespace Halyard::Streamer::Common::Helpers {

// Thin front over AppServices::MessageBoxHelper.
class MessageBoxHelper {
public:
    // Both functions are static, so no instance is needed.
    MessageBoxHelper() = delete;
    // Callers must also expect None, which IMessageBoxHelper returns when the alert closes without
    // a button.
    static Enums::MessageBoxResult Show(const std::string& message, Enums::MessageBoxButton buttons,
                                        Enums::MessageBoxImage image, Enums::MessageBoxResult defaultResult,
                                        const std::string& caption);
    // A Yes/No question; true exactly when the answer is Yes.
    static bool ShowYesNo(const std::string& message, const std::string& caption,
                          Enums::MessageBoxResult defaultResult);
};

}  // namespace Halyard::Streamer::Common::Helpers
