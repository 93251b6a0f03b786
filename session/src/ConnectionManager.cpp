// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/AsyncLock.h>
#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/TimerQueue.h>
#include <Halyard/Interfaces/PlatformAccessToken.h>
#include <Halyard/Interfaces/RegistrationToken.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>
#include <Halyard/Mobile/Shared/SharedUserSettings.h>
#include <Halyard/Networking/DefaultNetworkInfoHelper.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Services/ComputerRegistryClient.h>
#include <Halyard/Services/ComputerRegistrySoap.h>
#include <Halyard/Services/HttpBinding.h>
#include <Halyard/Services/ServiceHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Exceptions/MobileException.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Managers/DiscoveryManager.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace Halyard::Streamer::Common::Managers {

using namespace Networking;
using Mobile::Shared::SharedMobileSettings;
using Mobile::Shared::SharedStreamerSettings;
using Mobile::Shared::SharedUserSettings;
using Settings::DynamicSettings;
using Settings::StreamerSettings;

namespace {

// Everything the functions in this file share. The atomics are read without the mutex. The mutex
// is not recursive, and the accessors, Status() and CopyOptions() take it themselves, so call none
// of them while holding it.
struct State {
    std::mutex mutex;  // guards the pointers and the options below
    ConnectionManagerOptions options;
    std::atomic<bool> initialized{false};
    std::shared_ptr<NetMessagingClient> messaging;
    std::shared_ptr<NetDataClient> data;
    std::shared_ptr<NetVideoClient> video;
    std::shared_ptr<NetAudioClient> audio;
    // Held by RegisterAndConnect from before the registration until the server connection stands
    // or has failed, so two attempts never register at the same time.
    Core::AsyncLock lock;
    // Belongs to the newest attempt: each RegisterAndConnect replaces it, and a disconnect of the
    // messaging channel cancels it.
    std::shared_ptr<Core::TaskCompletionSource<bool>> connectTcs;
    std::vector<Interfaces::PlatformAccessToken> accessTokens;
    std::string computerName;
    const std::string description;
    // Taken out with std::exchange by whoever unregisters it, so that two tear-downs running side
    // by side send one Unregister call. Null while nothing is registered.
    std::shared_ptr<Interfaces::RegistrationToken> registration;
    // Registration attempts are numbered; the registration remembers the attempt that made it.
    uint64_t attempt = 0;
    // Written under the same lock as the registration, so UnregisterComputerUpTo can tell an old
    // registration from one made by a later attempt.
    uint64_t registrationAttempt = 0;
    std::atomic<int> peerAttemptsEnded{0};
    // Cancels a registration that is still retrying (account removed).
    std::shared_ptr<Core::CancellationTokenSource> registrationCancel;
    std::shared_ptr<Services::ServiceExecutor<Interfaces::IComputerRegistry>> registry;
    // Counts tries, failed ones included, because it goes up before the registry is called.
    std::atomic<int> registrations{0};
    // Server connections that failed in a row after a successful registration. Failed registry
    // calls do not count, since they are retried inside RegisterWithRetries. Reaching
    // ConnectedToServer sets it back to 0.
    std::atomic<int> serverFailures{0};
    // True from the moment a reconnection is scheduled until its timer fires, which keeps it to
    // one timer at a time.
    std::atomic<bool> reconnectPending{false};
    // Set once by Shutdown and never cleared; it stops new attempts, reconnections and discovery
    // retries.
    std::atomic<bool> shuttingDown{false};
    // The update request that runs (its check, download or installation), by number; 0: none.
    std::mutex updateMutex;
    uint64_t updateRun = 0;
    // The last number given to a run. It is raised before use, so the first run is 1 and 0 stays
    // free to mean none.
    uint64_t updateRuns = 0;
    std::vector<Core::Subscription> subscriptions;
};

// The state is created on first use and never destroyed, so a timer or handler that still runs
// while the program exits finds it intact.
State& S() {
    static State* state = new State();  // lives for the process, like the clients
    return *state;
}

LoggerPtr Log() { return LogFor("ConnectionManager"); }

bool HasAccount() { return !StreamerSettings::Default().OculusID.Get().empty(); }

std::string ToLowerInvariant(std::string s) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Returns a copy so that callers can wait or call out with the options in hand and without the
// mutex.
ConnectionManagerOptions CopyOptions() {
    std::lock_guard lock(S().mutex);
    return S().options;
}

// A registry that forwards to a given object, for tests and the session host.
class DirectChannel final : public Services::IClientChannel<Interfaces::IComputerRegistry> {
public:
    explicit DirectChannel(std::shared_ptr<Interfaces::IComputerRegistry> inner) : _inner(std::move(inner)) {}
    std::shared_ptr<Interfaces::RegistrationToken> Register(const std::vector<Interfaces::PlatformAccessToken>& tokens,
                                                            const std::string& computerId, const std::string& name,
                                                            const std::string& description, Interfaces::OS os,
                                                            const Interfaces::Version& version,
                                                            const std::vector<Interfaces::NetworkAdapter>& adapters,
                                                            bool allowRemote, bool flag) override {
        return _inner->Register(tokens, computerId, name, description, os, version, adapters, allowRemote, flag);
    }
    void Unregister(const std::vector<uint8_t>& connectionId) override { _inner->Unregister(connectionId); }
    // There is no connection behind this channel, so it reports Opened for its whole life, and
    // closing or aborting it leaves the wrapped registry usable by the next channel.
    Services::CommunicationState State() const override { return Services::CommunicationState::Opened; }
    void Close() override {}
    void Abort() noexcept override {}

private:
    std::shared_ptr<Interfaces::IComputerRegistry> _inner;
};

// Lets Initialize put a registry object where the HTTP binding would go, so the code that
// registers is the same in both cases. Each channel is new but shares the one registry.
class DirectFactory final : public Services::IChannelFactory<Interfaces::IComputerRegistry> {
public:
    explicit DirectFactory(std::shared_ptr<Interfaces::IComputerRegistry> inner) : _inner(std::move(inner)) {}
    std::shared_ptr<Services::IClientChannel<Interfaces::IComputerRegistry>> CreateChannel() override {
        return std::make_shared<DirectChannel>(_inner);
    }

private:
    std::shared_ptr<Interfaces::IComputerRegistry> _inner;
};

// Gives the fixed delay for the first failures, then doubles from BackoffStart up to BackoffLimit.
// For example, with FailuresBeforeBackoff 3, a start of 5 s and a limit of 60 s, 3 failures give 5
// s, 4 give 10 s, 6 give 40 s, and 7 give 80 s, cut to 60 s.
std::chrono::milliseconds ReconnectDelay() {
    auto options = CopyOptions();
    int failures = S().serverFailures.load();
    if (failures < options.FailuresBeforeBackoff) return options.ReconnectDelay;
    auto delay = options.BackoffStart;
    // The test against the limit ends the doubling early, so a long row of failures cannot
    // overflow the delay.
    for (int i = options.FailuresBeforeBackoff; i < failures && delay < options.BackoffLimit; ++i) delay *= 2;
    return std::min(delay, options.BackoffLimit);
}

// Does nothing before Initialize, during the shutdown or without an account, so callers need not
// check for these.
void ScheduleReconnect() {
    if (!S().initialized || S().shuttingDown || !HasAccount()) return;
    // The exchange lets only the first of several callers start a timer; the others rely on that
    // one.
    if (S().reconnectPending.exchange(true)) return;
    Core::TimerQueue::Schedule(ReconnectDelay(), [] {
        // Cleared before the attempt starts, so that a failure of this very attempt can schedule
        // the next one.
        S().reconnectPending = false;
        // Checked again because the account may have been removed or the program may have begun to
        // quit during the delay.
        if (HasAccount() && !S().shuttingDown) Core::Forget(ConnectionManager::ConnectToServerAsync());
    });
}

// Finds the name by comparing addresses with the stored clients; a client that matches none of the
// three is reported as messaging.
const char* ChannelName(const NetClient& client) {
    if (&client == ConnectionManager::DataClient().get()) return "data";
    if (&client == ConnectionManager::VideoClient().get()) return "video";
    if (&client == ConnectionManager::AudioClient().get()) return "audio";
    return "messaging";
}

// Handles the messaging channel, whose status stands for the whole session. It acts on the status
// read now rather than on one passed with the event. When disconnected it tears everything down
// and schedules the reconnection last, after the flags and the other channels are reset.
void OnStatusChanged(NetClient&) {
    auto status = ConnectionManager::Status();
    if (status == ConnectionStatus::Disconnected) {
        if (auto system = AppServices::System) system->SetIcon(Helpers::Icon::Disconnected);
        std::shared_ptr<Core::TaskCompletionSource<bool>> tcs;
        {
            std::lock_guard lock(S().mutex);
            tcs = S().connectTcs;
        }
        // Cancelled outside the mutex, because code that waits on it may run at once and call
        // something that takes the mutex. It is a try because the attempt may already have been
        // completed.
        if (tcs) tcs->TrySetCanceled();
        ConnectionManager::UnregisterComputer();
        DiscoveryManager::UnregisterComputer();
        DynamicSettings::Default().IsConnected.Set(false);
        DynamicSettings::Default().IsStreaming.Set(false);
        // A session needs all its channels, so none may outlive the messaging channel. Their own
        // status events lead to OnOtherClientStatusChanged, which finds the messaging channel
        // disconnected and logs nothing.
        if (auto c = ConnectionManager::DataClient()) c->ForceDisconnect();
        if (auto c = ConnectionManager::VideoClient()) c->ForceDisconnect();
        if (auto c = ConnectionManager::AudioClient()) c->ForceDisconnect();
        auto& shared = SharedStreamerSettings::Default();
        if (shared.StreamingSource.Get() == StreamingSource::VideoFile)
            shared.StreamingSource.Set(StreamingSource::Desktop);
        // A file that played when the headset went must not outlive the session: the next
        // session's first file would set the same mode and nothing would stop the desktop.
        auto& dynamic = DynamicSettings::Default();
        if (dynamic.StreamingMode.Get() != StreamingSource::Desktop)
            dynamic.StreamingMode.Set(StreamingSource::Desktop);
        ScheduleReconnect();
    } else if (status == ConnectionStatus::ConnectedToServer) {
        // Reaching the server ends the row of failures, so the next loss starts again with the
        // short delay.
        S().serverFailures = 0;
        if (auto system = AppServices::System) system->SetIcon(Helpers::Icon::ConnectedToServer);
    }
}

// The loss of a data, video or audio channel ends the session by disconnecting the messaging
// channel, and OnStatusChanged then does the actual tear-down. Other status changes of these
// channels are ignored.
void OnOtherClientStatusChanged(NetClient& sender) {
    if (sender.Status() != ConnectionStatus::Disconnected) return;
    auto messaging = ConnectionManager::MessagingClient();
    if (!messaging) return;
    // The session's own tear-down disconnects the other channels after the messaging channel.
    if (messaging->Status() != ConnectionStatus::Disconnected)
        Log()->InformationF("The {} channel disconnected; the session ends ({})", ChannelName(sender),
                            ToString(messaging->Status()));
    messaging->Disconnect();
}

// A registration carries this computer's private addresses, which a network change can make stale.
// Disconnecting leads through OnStatusChanged to a reconnection that registers with the current
// ones. A session with a connected headset is left alone; if its network is gone, its channels
// have to notice that themselves.
void OnNetworkChanged() {
    if (!S().initialized || !HasAccount()) return;
    auto status = ConnectionManager::Status();
    if (status == ConnectionStatus::ConnectingToServer || status == ConnectionStatus::ConnectedToServer ||
        status == ConnectionStatus::ConnectingToPeer)
        if (auto messaging = ConnectionManager::MessagingClient()) {
            Log()->InformationF("The network changed; the messaging channel disconnects ({})", ToString(status));
            messaging->Disconnect();
        }
}

// The setting is sent with the registration, so a change counts only after registering again.
// Unlike a network change, it does not interrupt a headset that is already connecting. The
// disconnect runs on the pool, so whoever changed the setting does not wait for the tear-down.
void OnAllowRemoteConnectionsChanged() {
    auto status = ConnectionManager::Status();
    if ((status == ConnectionStatus::ConnectingToServer || status == ConnectionStatus::ConnectedToServer) &&
        HasAccount())
        Core::Forget(Core::Task<>::Run([] {
            if (auto messaging = ConnectionManager::MessagingClient()) {
                Log()->Information("Remote connections were allowed or refused; the registration starts again");
                messaging->Disconnect();
            }
        }));
}

// Copies the saved choice into the shared settings, which is where the headset sees it.
void OnAutoAdjustBitrateChanged() {
    SharedStreamerSettings::Default().AutoAdjustBitrate.Set(StreamerSettings::Default().AutoAdjustBitrate.Get());
}

// Sends a message that consists of its type alone. Without a messaging client, before Initialize,
// it does nothing.
void SendEmpty(MessageType type) {
    auto messaging = ConnectionManager::MessagingClient();
    if (!messaging) return;
    NetMessage::SendTo(NetMessage::CreateOutgoing(type), *messaging);
}

// The run is over once it is answered: a request that arrives after the reply starts a run of its
// own instead of joining one that will not answer again.
void EndUpdateRun(uint64_t run) {
    std::lock_guard lock(S().updateMutex);
    // Clears the slot only if it still holds this run, because a run can be ended twice. Run 1
    // ends before its reply, a new request takes the slot as run 2, and the second call for run 1
    // then leaves 2 in place.
    if (S().updateRun == run) S().updateRun = 0;
}

// Checks for an update only when none is known yet, so a second request after a found update goes
// straight to the installation. Without an update helper it ends without a reply.
Core::Task<> HandleUpdateRequest(uint64_t run) {
    auto updates = AppServices::UpdateHelper;
    if (!updates) co_return;
    if (!updates->IsUpdateAvailable()) {
        co_await updates->CheckForUpdates();
        if (!updates->IsUpdateAvailable()) {
            EndUpdateRun(run);
            SendEmpty(MessageType::UpdateNotAvailable);
            co_return;
        }
    }
    // Requests during the installation join it: it ends the program.
    SendEmpty(MessageType::UpdateAvailable);
    co_await updates->ApplyUpdate();
}

// Handles the messages that steer the session; types not listed are passed over. The catch keeps a
// message that cannot be read from throwing into the client that raised the event.
void OnMessage(NetMessagingClient&, NetMessage& message) {
    try {
        switch (message.Type()) {
            case MessageType::PeerInfo: {
                auto peer = NetClient::ReadPeerInfo(message);
                // Only the rendezvous server may point the streamer at a peer; a connected headset
                // cannot redirect it.
                if (ConnectionManager::Status() != ConnectionStatus::ConnectedToServer) {
                    Log()->Information("Ignored a peer endpoint outside the server connection");
                    return;
                }
                std::shared_ptr<Interfaces::RegistrationToken> registration;
                {
                    // Copied under the mutex, because a tear-down on another thread may take the
                    // registration away at any moment; the copy keeps the token alive for the
                    // connection below.
                    std::lock_guard lock(S().mutex);
                    registration = S().registration;
                }
                if (!registration) {
                    Log()->Information("Ignored a peer endpoint: there is no registration to connect with");
                    return;
                }
                // Stays empty when remote connections are refused. The connection is still
                // attempted, but without the peer's public endpoint.
                std::optional<IPEndPoint> endpoint;
                if (StreamerSettings::Default().AllowRemoteConnections.Get()) endpoint = peer.PublicEP;
                Core::Forget(ConnectionManager::ConnectToPeerAsync(registration->ConnectionID, endpoint,
                                                                   registration->CryptoProvider()));
                break;
            }
            case MessageType::MobileException: {
                auto& reader = message.Reader();
                // The reader moves forward with each call, so the text has to be read before the
                // stack trace.
                auto text = reader.ReadString();
                auto stackTrace = reader.ReadString();
                Exceptions::MobileException error(text, stackTrace);
                Log()->Debug(error, "The headset reported a failure");
                break;
            }
            case MessageType::UpdateRequest: {
                // One check or download at a time: a request while one runs joins it and is
                // answered by its reply.
                uint64_t run = 0;
                {
                    std::lock_guard lock(S().updateMutex);
                    // Tests and takes the slot under one lock. The first request becomes run 1;
                    // one that arrives during it leaves the local number at 0 and joins; after run
                    // 1 has ended, the next becomes run 2.
                    if (S().updateRun == 0) run = S().updateRun = ++S().updateRuns;
                }
                if (!run) {
                    Log()->Information("An update request joined the one already running");
                    break;
                }
                // Off the receive loop: the check and the download take long.
                Core::Forget(Core::Task<>::Run([run] {
                    // Nobody waits for this task, so a failure has to be logged here. It must also
                    // not skip the EndUpdateRun below, or the slot would stay taken and every
                    // later request would join a run that is over.
                    try {
                        HandleUpdateRequest(run).Wait();
                    } catch (const std::exception& e) {
                        Log()->Error(e, "The update request failed");
                    } catch (...) {
                        Log()->Error("The update request failed");
                    }
                    // Covers the paths that have not freed the slot themselves: no update helper,
                    // an installation that returned, and a failure.
                    EndUpdateRun(run);
                }));
                break;
            }
            // Only sets a flag, so requests that arrive close together merge into one.
            case MessageType::ForceKeyFrame: DynamicSettings::Default().ForceKeyFrame(true); break;
            case MessageType::SwitchMonitor: DynamicSettings::Default().SwitchMonitor(); break;
            default: break;
        }
    } catch (const std::exception& e) {
        Log()->Error(e, "A session message could not be handled");
    }
}

// Asked for afresh at each registration try, so a retry sends the addresses the computer has by
// then.
std::vector<Interfaces::NetworkAdapter> PrivateAdapters() {
    auto adapters = NetworkInterfaceHelper::GetPrivateAdapters(AppServices::NetworkInfo);
    return std::vector<Interfaces::NetworkAdapter>(adapters.begin(), adapters.end());
}

// Registers until it succeeds with a usable token or the attempt is cancelled. A reply without a
// token or with a key AES refuses is a failed attempt like any other.
std::shared_ptr<Interfaces::RegistrationToken> RegisterWithRetries(const Core::CancellationToken& cancel) {
    auto options = CopyOptions();
    auto registry = S().registry;
    for (;;) {
        if (cancel.IsCancellationRequested()) return nullptr;
        S().registrations++;
        std::shared_ptr<Interfaces::RegistrationToken> token;
        try {
            std::vector<Interfaces::PlatformAccessToken> tokens;
            {
                // Copied for each try, so the mutex is not held during the registry call, which
                // can take long.
                std::lock_guard lock(S().mutex);
                tokens = S().accessTokens;
            }
            auto security = AppServices::SecurityHelper;
            auto system = AppServices::System;
            token = registry->Execute<std::shared_ptr<Interfaces::RegistrationToken>>(
                [&](Interfaces::IComputerRegistry& channel) {
                    return channel.Register(tokens, security->ComputerID(), S().computerName, S().description,
                                            system->GetOsType(), Core::AssemblyHelper::Version(), PrivateAdapters(),
                                            StreamerSettings::Default().AllowRemoteConnections.Get(), true);
                },
                0, 0);
            // Called for its checks alone. A bad key throws here, where the registration is simply
            // retried, and not later in the middle of a server connection.
            if (token) token->CryptoProvider();  // refuses keys and IVs of the wrong size
        } catch (const std::exception& e) {
            Log()->Error(e, "Registration failed");
            // The token may already be set when its key is refused, so it is cleared to keep the
            // check below from accepting it.
            token = nullptr;
        }
        // An empty connection ID counts as a failed try. A token that arrives after a cancellation
        // is still returned, so that the caller can unregister it.
        if (token && !token->ConnectionID.empty()) return token;
        if (cancel.IsCancellationRequested()) return nullptr;
        Core::ThreadPool::BlockingScope blocking;
        // A cancellation that comes during the wait is seen by the check at the top of the loop,
        // before the registry is called again.
        cancel.WaitFor(options.RegistrationRetryDelay);
    }
}

// Declared ahead because StartDiscovery and RetryDiscoveryLater call each other: each failed start
// schedules one more try.
void StartDiscovery(uint64_t attempt, const std::string& accountId);

// A listener that cannot start (its port taken for a while) is tried again at the registration's
// pace for as long as its registration attempt is the current one and no headset is connecting.
void RetryDiscoveryLater(uint64_t attempt, std::string accountId) {
    Core::TimerQueue::Schedule(CopyOptions().RegistrationRetryDelay, [attempt, accountId = std::move(accountId)] {
        bool current;
        {
            std::lock_guard lock(S().mutex);
            // A newer attempt starts discovery on its own, so the retry of an older one must stop.
            // If attempt 4 failed to listen and attempt 5 has begun, the timer of attempt 4 finds
            // 5 here and gives up.
            current = S().attempt == attempt;
        }
        auto status = ConnectionManager::Status();
        if (!current || S().shuttingDown || !HasAccount() || status == ConnectionStatus::ConnectingToPeer ||
            status == ConnectionStatus::ConnectedToPeer)
            return;
        StartDiscovery(attempt, accountId);
    });
}

// Local discovery runs beside the registration: a listener that fails to start is logged and
// retried, and the server route goes on meanwhile, so the streamer is never silently unreachable on
// the local network.
void StartDiscovery(uint64_t attempt, const std::string& accountId) {
    auto& s = S();
    try {
        DiscoveryManager::RegisterComputer(s.computerName, s.description, AppServices::System->GetOsType(), accountId);
        return;
    } catch (const std::exception& e) {
        Log()->Error(e, "Local discovery could not start; it is tried again");
    }
    RetryDiscoveryLater(attempt, accountId);
}

// Runs one whole attempt: takes a number, cancels the attempt before it, starts local discovery,
// waits for the lock, registers and connects to the server. It blocks for as long as the
// registration is retried, so it belongs on a pool thread. The status is checked again after each
// long wait, since a headset may have connected locally in the meantime.
void RegisterAndConnect() {
    auto& s = S();
    if (s.shuttingDown || ConnectionManager::Status() != ConnectionStatus::Disconnected) return;
    auto tcs = std::make_shared<Core::TaskCompletionSource<bool>>();
    auto cancel = std::make_shared<Core::CancellationTokenSource>();
    auto account = StreamerSettings::Default().OculusID.Get();
    std::optional<std::string> id;
    // Without an account the id stays unset: the tokens carry none, and discovery gets an empty
    // string.
    if (!account.empty()) id = ToLowerInvariant(account);
    uint64_t attempt;
    {
        std::lock_guard lock(s.mutex);
        // The new number makes discovery retries of earlier attempts stop. It changes under the
        // same lock as the completion source and the cancellation, so all three belong to one
        // attempt.
        attempt = ++s.attempt;
        s.connectTcs = tcs;
        // The earlier attempt may hold the lock while it retries. Without this cancellation the
        // new one would wait behind it for as long as the registry keeps failing.
        if (s.registrationCancel) s.registrationCancel->Cancel();
        s.registrationCancel = cancel;
        s.accessTokens = {Interfaces::PlatformAccessToken(static_cast<Interfaces::Platform>(0), id),
                          Interfaces::PlatformAccessToken(static_cast<Interfaces::Platform>(1), id)};
    }
    // Started before waiting for the lock, so a headset on the local network can connect while an
    // earlier registration is still being wound up.
    StartDiscovery(attempt, id.value_or(""));

    // A registration still retrying holds the lock; a second attempt waits here.
    auto releaser = s.lock.Lock();
    // The wait for the lock may have been long: a headset may have connected, or a newer attempt
    // may have cancelled this one.
    if (ConnectionManager::Status() != ConnectionStatus::Disconnected || cancel->IsCancellationRequested()) {
        releaser.Dispose();
        return;
    }
    auto messaging = ConnectionManager::MessagingClient();
    try {
        auto registration = RegisterWithRetries(cancel->Token());
        if (!registration) {
            releaser.Dispose();
            return;
        }
        {
            std::lock_guard lock(s.mutex);
            s.registration = registration;
            s.registrationAttempt = attempt;
        }
        // Comes after the registration is stored, so none is left behind. A DisconnectAsync that
        // cancelled earlier is noticed here, and one that comes later finds the stored
        // registration and unregisters it itself.
        if (ConnectionManager::Status() != ConnectionStatus::Disconnected || cancel->IsCancellationRequested()) {
            ConnectionManager::UnregisterComputer();
            releaser.Dispose();
            return;
        }
        auto& settings = StreamerSettings::Default();
        settings.IncrementServerRotation();
        // The rotation moves on by one per attempt and runs from 0 to 5, so attempts spread over
        // six ports. With a base port of 5000, a rotation that goes from 2 to 3 connects to 5003,
        // and after 5005 comes 5000 again.
        int port = CopyOptions().ServerMessagingPort + settings.ServerRotation.Get();
        {
            Core::ThreadPool::BlockingScope blocking;
            // Waits for the connection and rethrows its failure, which brings it to the catch
            // below.
            messaging->ConnectToServerAsync(registration->ConnectionID, registration->CryptoProvider(), port).Get();
        }
        Core::Forget(messaging->Start());
    } catch (const std::exception& e) {
        Log()->Error(e, "The server connection failed");
        // Raised before the disconnect below, because the tear-down it sets off computes the
        // reconnect delay from this count.
        s.serverFailures++;
        auto status = ConnectionManager::Status();
        // A headset that connected on the local network meanwhile took the channel over; the
        // stale server attempt must not drop it.
        if (status == ConnectionStatus::ConnectingToPeer || status == ConnectionStatus::ConnectedToPeer) {
            releaser.Dispose();
            return;
        }
        // Noted before the disconnect, since afterwards the status no longer tells whether
        // OnStatusChanged had a change to react to and has scheduled the reconnection.
        bool wasDisconnected = status == ConnectionStatus::Disconnected;
        messaging->Disconnect();
        // A failure that never left the disconnected state raises no status change: reconnect here.
        if (wasDisconnected) ScheduleReconnect();
    }
    releaser.Dispose();
}

}  // namespace

// Ports, timings, server host and registry are read once by Initialize, so set them before it. The
// retry and reconnect delays and the server port are read at each use, so a later call still
// changes them.
void ConnectionManager::Configure(ConnectionManagerOptions options) {
    std::lock_guard lock(S().mutex);
    S().options = std::move(options);
}

const ConnectionManagerOptions& ConnectionManager::Options() { return S().options; }

// Null until Initialize has run. After that the same client serves one session after another.
std::shared_ptr<NetMessagingClient> ConnectionManager::MessagingClient() {
    std::lock_guard lock(S().mutex);
    return S().messaging;
}
std::shared_ptr<NetDataClient> ConnectionManager::DataClient() {
    std::lock_guard lock(S().mutex);
    return S().data;
}
std::shared_ptr<NetVideoClient> ConnectionManager::VideoClient() {
    std::lock_guard lock(S().mutex);
    return S().video;
}
std::shared_ptr<NetAudioClient> ConnectionManager::AudioClient() {
    std::lock_guard lock(S().mutex);
    return S().audio;
}

// Reports the messaging channel's status for the session as a whole, and Disconnected before
// Initialize.
ConnectionStatus ConnectionManager::Status() {
    auto messaging = MessagingClient();
    return messaging ? messaging->Status() : ConnectionStatus::Disconnected;
}

int ConnectionManager::RegistrationCount() { return S().registrations.load(); }
int ConnectionManager::ConsecutiveServerFailures() { return S().serverFailures.load(); }
std::chrono::milliseconds ConnectionManager::NextReconnectDelay() { return ReconnectDelay(); }

// Sets everything up once; further calls return at once. The clients are stored only after their
// handlers are attached, so nobody can obtain a client whose status changes would go unnoticed. It
// opens no connection itself.
void ConnectionManager::Initialize() {
    auto& s = S();
    if (s.initialized.exchange(true)) return;
    auto options = CopyOptions();

    s.registry = std::make_shared<Services::ServiceExecutor<Interfaces::IComputerRegistry>>();
    if (options.Registry) {
        s.registry->Initialize(std::make_shared<DirectFactory>(options.Registry));
    } else {
        auto binding = Services::HttpBinding::Default();
        // Changes only this copy of the default binding, as the variable is held by value.
        if (!options.RegistryCaFile.empty()) binding.CaFile = options.RegistryCaFile;
        s.registry->Initialize(binding, options.RegistryAddress.empty() ? Services::ComputerRegistrySoap::DefaultAddress
                                                                        : options.RegistryAddress);
    }
    if (!options.ServerHost.empty()) NetClient::SetDefaultServerHost(options.ServerHost);

    NetClient::BindAccessError().SubscribeForever([] {});
    auto& settings = StreamerSettings::Default();
    settings.AllowRemoteConnectionsChanged.SubscribeForever(OnAllowRemoteConnectionsChanged);
    settings.AutoAdjustBitrateChanged.SubscribeForever(OnAutoAdjustBitrateChanged);
    // Removing the account ends discovery and any registration still retrying at once.
    settings.OculusID.Changed.SubscribeForever([] {
        if (!HasAccount()) Core::Forget(ConnectionManager::DisconnectAsync());
    });
    // The subscription above reports later changes only, so the value loaded at start-up is copied
    // here.
    SharedStreamerSettings::Default().AutoAdjustBitrate.Set(settings.AutoAdjustBitrate.Get());

    auto any = IPAddress::Any();
    auto messaging = std::make_shared<NetMessagingClient>(IPEndPoint(any, options.MessagingPort), options.Timings);
    messaging->StatusChanged.SubscribeForever(OnStatusChanged);
    messaging->Message.SubscribeForever(OnMessage);
    // The headset owns the user and device settings, the streamer its own; all three travel on the
    // messaging channel.
    SharedUserSettings::Default().InitializeAsClient(messaging);
    SharedMobileSettings::Default().InitializeAsClient(messaging);
    SharedStreamerSettings::Default().InitializeAsServer(messaging);

    auto data = std::make_shared<NetDataClient>(IPEndPoint(any, options.DataPort), options.Timings);
    auto video = std::make_shared<NetVideoClient>(IPEndPoint(any, options.VideoPort), options.Timings);
    auto audio = std::make_shared<NetAudioClient>(IPEndPoint(any, options.AudioPort), options.Timings);
    data->StatusChanged.SubscribeForever(OnOtherClientStatusChanged);
    video->StatusChanged.SubscribeForever(OnOtherClientStatusChanged);
    audio->StatusChanged.SubscribeForever(OnOtherClientStatusChanged);
    {
        std::lock_guard lock(s.mutex);
        s.messaging = messaging;
        s.data = data;
        s.video = video;
        s.audio = audio;
    }
    s.computerName = AppServices::System ? AppServices::System->GetComputerName() : std::string();

    // Both sources lead to the same handler, as either may be the one that notices a change.
    NetworkInterfaceHelper::NetworkAddressChanged().SubscribeForever(OnNetworkChanged);
    if (auto info = AppServices::NetworkInfo) info->ReachabilityChanged().SubscribeForever(OnNetworkChanged);
}

// The task ends when the attempt ends, whether or not it connected. Failures are logged and lead
// to a scheduled reconnection, so look at Status() for the outcome.
Core::Task<> ConnectionManager::ConnectToServerAsync() {
    return Core::Task<>::Run([] { RegisterAndConnect(); });
}

Core::Task<> ConnectionManager::DisconnectAsync() {
    // At once, on the caller's thread: once the account is gone no discovery request is answered
    // and a registration still retrying stops, whatever the pool is busy with.
    std::shared_ptr<Core::CancellationTokenSource> cancel;
    {
        std::lock_guard lock(S().mutex);
        S().accessTokens.clear();
        // Moved out under the mutex and cancelled after it is released, so anything the
        // cancellation sets off can take the mutex.
        cancel = std::move(S().registrationCancel);
    }
    if (cancel) cancel->Cancel();
    DiscoveryManager::UnregisterComputer();
    UnregisterComputer();
    // Only the channel tear-down goes to the pool. If an account is still set when it runs,
    // OnStatusChanged schedules a reconnection, so this call alone does not keep the streamer
    // offline.
    return Core::Task<>::Run([] {
        if (auto messaging = MessagingClient()) {
            if (messaging->Status() != ConnectionStatus::Disconnected)
                Log()->Information("The account was removed or the session closed; the channels disconnect");
            messaging->Disconnect();
        }
    });
}

namespace {
// Starts the registry call without waiting for it. Gives nothing when there is no registration or
// Initialize has not run.
std::optional<Core::Task<bool>> Unregister(std::shared_ptr<Interfaces::RegistrationToken> registration) {
    if (!registration || !S().registry) return std::nullopt;
    // The ID is copied into the call, which runs later and must not depend on the token still
    // being there.
    auto id = registration->ConnectionID;
    return S().registry->ExecuteAsync([id](Interfaces::IComputerRegistry& channel) { channel.Unregister(id); }, 0, 50);
}
}  // namespace

void ConnectionManager::Shutdown() {
    auto& s = S();
    // Set before anything is torn down, so the disconnect below does not schedule a reconnection.
    // A second call returns at once, without waiting for the first to finish.
    if (s.shuttingDown.exchange(true)) return;
    std::shared_ptr<Core::CancellationTokenSource> cancel;
    {
        std::lock_guard lock(s.mutex);
        cancel = std::move(s.registrationCancel);
    }
    if (cancel) cancel->Cancel();
    DiscoveryManager::UnregisterComputer();
    // Started before the disconnect. OnStatusChanged would otherwise take the registration first
    // and drop the task, and there would be nothing left to wait for at the end.
    auto unregister = UnregisterComputer();
    if (auto messaging = MessagingClient()) {
        if (messaging->Status() != ConnectionStatus::Disconnected)
            Log()->Information("The program quits; the channels disconnect");
        messaging->Disconnect();
        // A tear-down another thread began is still restoring the displays and audio devices; the
        // program must not exit under it. Bounded: a hung platform call must not hold the quit.
        if (!messaging->WaitForStatusHandlers(std::chrono::seconds(5)))
            Log()->Error("The session's tear-down did not finish before the quit");
    }
    // Gives the registry up to one second to hear of the departure; after that the quit goes on
    // regardless.
    if (unregister) unregister->Wait(std::chrono::milliseconds(1000));
}

// The first caller takes the registration and gets the running call; later callers find null and
// get an empty result. The registry is called outside the mutex.
std::optional<Core::Task<bool>> ConnectionManager::UnregisterComputer() {
    std::shared_ptr<Interfaces::RegistrationToken> registration;
    {
        std::lock_guard lock(S().mutex);
        registration = std::exchange(S().registration, nullptr);
    }
    return Unregister(std::move(registration));
}

int ConnectionManager::PeerAttemptsEnded() { return S().peerAttemptsEnded.load(); }

}  // namespace Halyard::Streamer::Common::Managers

namespace Halyard::Streamer::Common::Managers::detail {
// The completion source of the newest attempt, or null before the first one. A caller should keep
// the pointer it gets, because the next attempt replaces it.
std::shared_ptr<Core::TaskCompletionSource<bool>> CurrentConnectTcs() {
    std::lock_guard lock(S().mutex);
    return S().connectTcs;
}

uint64_t CurrentAttempt() {
    std::lock_guard lock(S().mutex);
    return S().attempt;
}

void UnregisterComputerUpTo(uint64_t attempt) {
    std::shared_ptr<Interfaces::RegistrationToken> registration;
    {
        std::lock_guard lock(S().mutex);
        // Leaves a registration alone if a later attempt made it. With 4 passed in, one made by
        // attempt 3 or 4 is removed, while one made by attempt 5 stays and the call below gets
        // null and does nothing.
        if (S().registrationAttempt <= attempt) registration = std::exchange(S().registration, nullptr);
    }
    Unregister(std::move(registration));
}

void PeerAttemptEnded() { S().peerAttemptsEnded++; }
}  // namespace Halyard::Streamer::Common::Managers::detail
