#pragma once
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Streamer/Common/Helpers/ISystemHelper.h>
#include <Halyard/Streamer/Forms/ContentPage.h>

namespace Halyard::Streamer::Forms {

// Logo, name lines, versions and the licence notices: names on the left, the chosen text right.
class AboutPage final : public ContentPage {
public:
    // ArgumentException when there is no set.
    explicit AboutPage(const std::optional<Common::Helpers::LicenseNotices>& notices);

    // Highlights the button, shows its text and scrolls the text back to the top.
    void Select(size_t index, bool fromClick);

    const std::vector<QObject*>& NoticeButtons() const { return _buttons; }
    std::optional<size_t> SelectedIndex() const { return _selected; }

    static constexpr double ButtonGrey = 0.15;
    static constexpr double SelectedGrey = 0.3;
    static constexpr double TextGrey = 0.85;

    // "major.minor.build" of a version.
    static std::string VersionText(int major, int minor, int build);

private:
    std::vector<QObject*> _buttons;
    std::vector<std::string> _texts;
    std::optional<size_t> _selected;
};

}  // namespace Halyard::Streamer::Forms
