#include "skinengine.h"

#include <QFile>

namespace velmora {

bool SkinEngine::loadSkin(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_styleSheet.clear();
        return false;
    }
    m_styleSheet = QString::fromUtf8(file.readAll());
    return true;
}

void SkinEngine::attach(QWidget* widget, int kind) {
    m_attached.push_back({widget, kind});
}

void SkinEngine::apply() {
    // One sheet for every kind: its selectors name the widgets they style.
    for (const Attached& attached : m_attached) {
        if (attached.widget != nullptr)
            attached.widget->setStyleSheet(m_styleSheet);
    }
}

}  // namespace velmora
