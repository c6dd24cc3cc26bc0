#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora {

class AudioEngine;

// The main window. For now it initialises the engine, lists the drives and the disc in the
// first one, and plays a track on a double click.
class FrmMain : public QWidget {
    Q_OBJECT

public:
    explicit FrmMain(AudioEngine& engine, QWidget* parent = nullptr);
    ~FrmMain() override;

    // Runs once before the window first shows.
    void load();

    QComboBox* cmbCDDrives = nullptr;
    QTreeWidget* lsTracks = nullptr;
    QLineEdit* txtCDArtist = nullptr;
    QLineEdit* txtCDAlbum = nullptr;
    QLabel* lblStatus = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void loadTrackList();
    void playRow(QTreeWidgetItem* item);
    void shutdown();

    AudioEngine& engine_;
    std::uint32_t currentDrive_ = 0;
    std::uint32_t currentStream_ = 0;
    int lastDriveIndex_ = -1;
    bool shutDown_ = false;
};

}  // namespace velmora
