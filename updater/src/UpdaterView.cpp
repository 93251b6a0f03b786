/*
 * Builds the progress view: a wrapping status label above a busy bar, both parented to the widget,
 * which deletes them with itself.
 */
#include "UpdaterView.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace Halyard::Updater {

App::App(QWidget* parent) : QWidget(parent) {
    // Object names let findChild() and style sheets pick out these widgets.
    setObjectName("UpdaterApp");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Installing the new version of Halyard Streamer…", this);
    label->setObjectName("UpdaterStatus");
    label->setWordWrap(true);
    auto* progress = new QProgressBar(this);
    progress->setObjectName("UpdaterProgress");
    progress->setRange(0, 0);  // the installer reports no progress: indeterminate
    layout->addWidget(label);
    layout->addWidget(progress);
}

}  // namespace Halyard::Updater
