/*
 * Stands in for the operating-system helper in tests. Actions such as locking the account or
 * copying to the clipboard touch nothing real and become text entries in Log, while queries answer
 * from fixed text or from public fields a test can set beforehand. License notices take a separate
 * path, from RequestLicense through _licenses to whoever subscribed with LicenseRequestMessage.
 */
#pragma once
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Interfaces/OS.h>
#include <Halyard/Streamer/Common/Helpers/ISystemHelper.h>
#include <Halyard/Testing/Fakes/CallLog.h>

namespace Halyard::Testing::Fakes {

// Records "SetIcon(1)", "LockAccount", "CopyToClipboard(text)", "RequestCommandPermission".
class FakeSystemHelper : public Streamer::Common::Helpers::ISystemHelper {
public:
    // Passing one log to several fakes puts their calls into a single ordered list; the default
    // gives this fake a log of its own.
    explicit FakeSystemHelper(CallLogPtr log = CallLog::Make()) : Log(std::move(log)) {}

    Core::Reactive::Observable<Streamer::Common::Helpers::LicenseNotices> LicenseRequestMessage() override {
        return _licenses.AsObservable();
    }
    void RequestLicense() override { _licenses.OnNext({{"Halyard", "test notice"}}); }
    std::string GetOSVersion() override { return "Test OS 1.0"; }
    std::string GetComputerName() override { return ComputerName; }
    std::string GetHomePath() override { return HomePath; }
    Interfaces::OS GetOsType() override { return OsType; }
    void CopyToClipboard(const std::string& text) override { Log->Add("CopyToClipboard(" + text + ")"); }
    void LockAccount() override { Log->Add("LockAccount"); }
    void RequestCommandPermission() override { Log->Add("RequestCommandPermission"); }
    void SetIcon(Streamer::Common::Helpers::Icon icon) override {
        Log->Add("SetIcon(" + std::to_string(static_cast<int>(icon)) + ")");
    }

    CallLogPtr Log;
    std::string ComputerName = "test-computer";
    std::string HomePath = "/tmp";
    Interfaces::OS OsType = Interfaces::OS::MacOS;

private:
    Core::Reactive::Subject<Streamer::Common::Helpers::LicenseNotices> _licenses;
};

}  // namespace Halyard::Testing::Fakes
