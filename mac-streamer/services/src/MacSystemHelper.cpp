#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QThread>
#include <QWindow>

#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <SoftwareLicenses/Halyard/Mac/Streamer/GeneratedLicenses.h>
#include <SoftwareLicenses/Halyard/Streamer/Forms/GeneratedLicenses.h>

#include "DetachedProcess.h"

namespace Halyard::Mac::Streamer::Helpers {

using ::Halyard::Streamer::Common::AppServices;
using ::Halyard::Streamer::Common::Helpers::Icon;
using ::Halyard::Streamer::Common::Helpers::LicenseNotices;
using ::Halyard::Streamer::Common::Helpers::OS;

const std::string MacSystemHelper::OSVersionPrefix = "Linux ";
const std::string MacSystemHelper::HostNameSuffix = ".local";
const std::pair<std::string, std::string> MacSystemHelper::OwnLicense = {
    "Halyard Streamer", "Halyard Streamer. Copyright (c) the Halyard developers. All rights reserved.\n"};
const MacSystemHelper::ItemComparer MacSystemHelper::ItemComparer::Default{};

bool MacSystemHelper::ItemComparer::operator()(const std::pair<std::string, std::string>& a,
                                               const std::pair<std::string, std::string>& b) const {
    return ::Halyard::Streamer::Common::Helpers::LicenseNoticeOrder{}(a, b);
}

MacSystemHelper::MacSystemHelper() = default;
MacSystemHelper::~MacSystemHelper() { Dispose(true); }

void MacSystemHelper::Dispose(bool disposing) {
    if (disposing) _licenseRequestMessage.Dispose();
}

Core::Reactive::Observable<LicenseNotices> MacSystemHelper::LicenseRequestMessage() {
    return _licenseRequestMessage.AsObservable();
}

LicenseNotices MacSystemHelper::BuildLicenseNotices() {
    // The set compares names ignoring case: of two spellings of one component the first stays.
    LicenseNotices sorted;
    for (auto& pair : SoftwareLicenses::Halyard::Mac::Streamer::GeneratedLicenses::Licenses()) sorted.insert(pair);
    for (auto& pair : SoftwareLicenses::Halyard::Streamer::Forms::GeneratedLicenses::Licenses()) sorted.insert(pair);
    // An insert does not replace an entry, so the program's own notice comes last and gives way to
    // a generated one of the same name.
    sorted.insert(OwnLicense);
    return sorted;
}

// The set is built anew for each request and reaches only those subscribed at that moment, unless
// the subject itself replays.
void MacSystemHelper::RequestLicense() { _licenseRequestMessage.OnNext(BuildLicenseNotices()); }

std::string MacSystemHelper::GetOSVersion() { return OSVersionFrom({"/etc/os-release", "/usr/lib/os-release"}); }

std::string MacSystemHelper::OSVersionFrom(const std::vector<std::string>& osReleaseFiles) {
    std::ifstream in;
    for (const auto& file : osReleaseFiles) {
        in.open(file);
        if (in.is_open()) break;
        in.clear();
    }
    std::string line, pretty;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        pretty = line.substr(12);
        if (pretty.size() >= 2 && pretty.front() == '\'' && pretty.back() == '\'') {
            pretty = pretty.substr(1, pretty.size() - 2);
        } else if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"') {
            // Shell quoting: a backslash takes the next character as it is.
            std::string unquoted;
            for (size_t i = 1; i + 1 < pretty.size(); ++i) {
                if (pretty[i] == '\\' && i + 2 < pretty.size()) ++i;
                unquoted.push_back(pretty[i]);
            }
            pretty = unquoted;
        }
    }
    if (pretty.empty()) pretty = "(unknown)";
    return OSVersionPrefix + pretty;
}

std::optional<std::string> MacSystemHelper::TrimHostName(const std::optional<std::string>& hostName) {
    if (!hostName) return std::nullopt;
    const auto& name = *hostName;
    // Cuts one suffix at most and compares case exactly: "studio.local" becomes "studio",
    // "a.local.local" becomes "a.local", and "studio.LOCAL" stays whole.
    if (name.size() >= HostNameSuffix.size() &&
        name.compare(name.size() - HostNameSuffix.size(), HostNameSuffix.size(), HostNameSuffix) == 0)
        return name.substr(0, name.size() - HostNameSuffix.size());
    return name;
}

std::string MacSystemHelper::GetComputerName() {
    char buffer[256] = {};
    // The call is told of one byte less than the buffer holds. A name cut short may come without a
    // terminator, and the last zero byte then ends the text.
    if (gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return {};
    return TrimHostName(std::string(buffer)).value_or("");
}

std::string MacSystemHelper::GetHomePath() {
    // An empty HOME is treated like a missing one, and the user database is asked instead.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (auto* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

OS MacSystemHelper::GetOsType() { return OS::MacOS; }

void MacSystemHelper::CopyToClipboard(const std::string& text) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    auto set = [text] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    if (QThread::currentThread() == app->thread()) set();
    else QMetaObject::invokeMethod(app, set, Qt::QueuedConnection);
}

void MacSystemHelper::LockAccount() {
    auto programs = Platform::App::PlatformPrograms::Current();
    // Returns without waiting for the lock program; a failure to start it is thrown to the caller.
    StartDetached(programs.LockProgram, {programs.LockArgument});
}

void MacSystemHelper::RequestCommandPermission() {
    auto programs = Platform::App::PlatformPrograms::Current();
    StartDetached(programs.CommandPermissionProgram, {programs.CommandPermissionArgument});
}

std::string MacSystemHelper::IconResourceName(Icon icon) {
    switch (icon) {
        case Icon::Disconnected: return "StatusIconDisconnected";
        case Icon::ConnectedToServer: return "StatusIconConnectedToServer";
        case Icon::Connected: return "StatusIconConnected";
    }
    // Reached only by a value outside the enumeration, which then shows as disconnected.
    return "StatusIconDisconnected";
}

const std::string MacSystemHelper::ApplicationIconName = "AppIcon";

std::string MacSystemHelper::IconResourcePath(const std::string& name) { return ":/Halyard/Icons/" + name + ".png"; }

std::string MacSystemHelper::CurrentIconName() const {
    std::lock_guard lock(_icon->Mutex);
    return _icon->Name;
}

void MacSystemHelper::SetIcon(Icon icon) {
    auto name = IconResourceName(icon);
    auto apply = [state = _icon, name] {
        {
            std::lock_guard lock(state->Mutex);
            state->Name = name;
        }
        // The application's icon is every window's icon that has none of its own: on X the window
        // manager's task bar shows it (_NET_WM_ICON).
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QIcon image(QString::fromStdString(IconResourcePath(name)));
            QGuiApplication::setWindowIcon(image);
            // Open windows are told only while the main loop runs; tell them now.
            for (QWindow* window : QGuiApplication::topLevelWindows()) window->setIcon(image);
        }
    };
    if (auto scheduler = AppServices::MainThreadScheduler) scheduler->Schedule(apply);
    else apply();
}

}  // namespace Halyard::Mac::Streamer::Helpers
