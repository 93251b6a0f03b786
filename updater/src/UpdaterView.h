#pragma once
#include <QWidget>

namespace Halyard::Updater {

// Stand-in for the outside updater library's application: a progress view for the small window.
class App : public QWidget {
    Q_OBJECT
public:
    explicit App(QWidget* parent = nullptr);
};

}  // namespace Halyard::Updater
