#pragma once
#include <functional>

#include <QObject>

namespace Halyard::Streamer::Forms {

// Forwards a Qt signal, found by its signature at run time, to a C++ callable.
class SignalRelay final : public QObject {
    Q_OBJECT
public:
    SignalRelay(QObject* parent, std::function<void()> action) : QObject(parent), _action(std::move(action)) {}
    // Connects sender's signal to this relay; InvalidOperationException when it has no such signal.
    void Attach(QObject* sender, const char* signature);

public slots:
    void Fire();

private:
    std::function<void()> _action;
};

}  // namespace Halyard::Streamer::Forms
