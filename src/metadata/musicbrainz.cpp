#include "musicbrainz.h"

#include <QThread>

namespace velmora {

class MusicBrainzClient::Thread : public QThread {};

class MusicBrainzWorker : public QObject {};

MusicBrainzClient::MusicBrainzClient(QObject* parent) : QObject(parent) {}

MusicBrainzClient::~MusicBrainzClient() = default;

void MusicBrainzClient::setServer(const QUrl&) {}
void MusicBrainzClient::setCoverServer(const QUrl&) {}
void MusicBrainzClient::setTimeout(int) {}
void MusicBrainzClient::setMinimumInterval(int) {}

void MusicBrainzClient::lookup(const QString&, const std::vector<TocEntry>&) {
    LookupResult result;
    result.message = QStringLiteral("Not written yet.");
    emit lookupFinished(result);  // to be written
}

void MusicBrainzClient::fetchCover(const QString&) {
    emit coverFinished({}, QStringLiteral("Not written yet."));
}

void MusicBrainzClient::cancel() {}

QByteArray MusicBrainzClient::userAgent() {
    return QByteArrayLiteral("Velmora/" VELMORA_VERSION " ( maintainers@velmora.invalid )");
}

}  // namespace velmora
