// The connection to a headset on both routes, the bandwidth probe and the connection test.
// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Managers/DiscoveryManager.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

namespace Halyard::Streamer::Common::Managers {

using namespace Networking;
using Mobile::Shared::SharedMobileSettings;
using Mobile::Shared::SharedStreamerSettings;
using Settings::DynamicSettings;
using Settings::StreamerSettings;

namespace detail {
// The completion source of the current registration; cancelled when the messaging channel drops.
std::shared_ptr<Core::TaskCompletionSource<bool>> CurrentConnectTcs();
// The number of the latest registration attempt.
uint64_t CurrentAttempt();
// Drops the registration when that attempt or an earlier one made it.
void UnregisterComputerUpTo(uint64_t attempt);
void PeerAttemptEnded();
}  // namespace detail

namespace {

// Payload size given to SendBitrateData when AutoAdjustBitrate is on; with it off the same call
// goes out with 0.
constexpr int32_t ProbeBytes = 5000000;

void ConnectBlocking(const std::optional<std::vector<uint8_t>>& connectionId, const std::optional<IPEndPoint>& peer,
                     const std::shared_ptr<Interfaces::AesCryptoProvider>& aes) {
    auto messaging = ConnectionManager::MessagingClient();
    auto data = ConnectionManager::DataClient();
    auto video = ConnectionManager::VideoClient();
    auto audio = ConnectionManager::AudioClient();
    if (!messaging || !data || !video || !audio) throw Core::InvalidOperationException("the channels do not exist");
    const auto& options = ConnectionManager::Options();

    std::vector<Core::Task<>> connects;
    if (connectionId) {
        messaging->ConnectToPeerAsServerAsync(IPAddress::Any(), peer, aes, true).Get();
        auto local = messaging->LocalEndPoint();
        if (!local) {
            LogFor("ConnectionManager")->Error("The messaging channel has no local address; the attempt ends");
            messaging->Disconnect();
            return;
        }
        auto& settings = StreamerSettings::Default();
        int rotation = settings.ServerRotation.Get();
        bool allowRemote = settings.AllowRemoteConnections.Get();
        connects.push_back(data->ConnectToPeerAsServerAsync(*connectionId, aes, local->Address,
                                                            options.ServerDataPort + rotation, allowRemote, true));
        connects.push_back(video->ConnectToPeerAsServerAsync(*connectionId, aes, local->Address,
                                                             options.ServerVideoPort + rotation, allowRemote, true));
        connects.push_back(audio->ConnectToPeerAsServerAsync(*connectionId, aes, local->Address,
                                                             options.ServerAudioPort + rotation, allowRemote, true));
    } else {
        connects.push_back(messaging->ConnectToLocalPeerAsync(aes, IPAddress::Any(), {}, options.MessagingPort, true));
        connects.push_back(data->ConnectToLocalPeerAsync(aes, IPAddress::Any(), {}, options.DataPort, true));
        connects.push_back(video->ConnectToLocalPeerAsync(aes, IPAddress::Any(), {}, options.VideoPort, true));
        connects.push_back(audio->ConnectToLocalPeerAsync(aes, IPAddress::Any(), {}, options.AudioPort, true));
    }
    // Every connect has ended before a failure is reported, so none is left running unseen.
    std::exception_ptr failure;
    for (auto& c : connects) {
        try {
            c.Get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);

    data->SendBitrateData(SharedStreamerSettings::Default().AutoAdjustBitrate.Get() ? ProbeBytes : 0);

    auto tcs = detail::CurrentConnectTcs();
    auto bandwidth = SharedMobileSettings::Default().GetMeasuredBandwidthAsync();
    std::vector<Core::Task<>> waits{bandwidth};
    if (tcs) waits.push_back(tcs->GetTask());
    // A headset that connects and then stays silent must not hold the streamer: without a report
    // in time the attempt fails, which tears it down and registers again.
    if (!Core::Task<>::WhenAny(waits).Wait(options.BandwidthReportTimeout))
        throw Core::TimeoutException("the headset reported no measured bandwidth in time");
    auto log = LogFor("ConnectionManager");
    // Whatever tore the session down meanwhile has said why; this says where the attempt was.
    if (!bandwidth.IsCompleted())
        log->Information("The session ended before the headset reported a bandwidth; the attempt ends");
    else if (bandwidth.IsCanceled())
        log->Information("The headset reported no usable bandwidth; the connection test decides");

    std::pair<const char*, NetClient*> order[] = {
        {"messaging", messaging.get()}, {"video", video.get()}, {"audio", audio.get()}, {"data", data.get()}};
    for (auto [name, client] : order) {
        if (!client->IsConnected(true)) {
            log->InformationF("The connection test found the {} channel closed; the attempt ends", name);
            return;
        }
    }
    DynamicSettings::Default().IsConnected.Set(true);
    if (auto system = AppServices::System) system->SetIcon(Helpers::Icon::Connected);
}

}  // namespace

Core::Task<> ConnectionManager::ConnectToPeerAsync(std::optional<std::vector<uint8_t>> connectionId,
                                                   std::optional<IPEndPoint> peer,
                                                   std::shared_ptr<Interfaces::AesCryptoProvider> aes) {
    // What this attempt may undo when it ends: the registration and the discovery listener that
    // are current now. A failure disconnects, and the reconnection may register again before this
    // attempt's tear-down runs; that newer registration is left alone.
    uint64_t attempt = detail::CurrentAttempt();
    uint64_t discovery = DiscoveryManager::Generation();
    return Core::Task<>::Run(
        [connectionId = std::move(connectionId), peer = std::move(peer), aes = std::move(aes), attempt, discovery] {
            Core::ThreadPool::BlockingScope blocking;
            try {
                ConnectBlocking(connectionId, peer, aes);
            } catch (const std::exception& e) {
                LogFor("ConnectionManager")->Error(e, "The connection to the headset failed");
                if (auto messaging = MessagingClient()) messaging->Disconnect();
            }
            if (auto ending = Options().PeerAttemptEnding) ending();
            // A connected streamer is not advertised.
            detail::UnregisterComputerUpTo(attempt);
            DiscoveryManager::UnregisterComputer(discovery);
            detail::PeerAttemptEnded();
        });
}

}  // namespace Halyard::Streamer::Common::Managers
