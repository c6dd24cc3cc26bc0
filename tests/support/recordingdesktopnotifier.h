#pragma once

#include <QString>

#include <vector>

#include "desktopnotifier.h"

namespace velmora {

// Notifications for tests: each is recorded instead of reaching the desktop.
class RecordingDesktopNotifier final : public DesktopNotifier {
public:
    struct Notification {
        QString summary;
        QString body;
        QString folder;
    };

    void notify(const QString& summary, const QString& body, const QString& folder) override {
        m_shown.push_back({summary, body, folder});
    }
    const std::vector<Notification>& shown() const { return m_shown; }

private:
    std::vector<Notification> m_shown;
};

}  // namespace velmora
