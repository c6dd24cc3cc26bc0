#pragma once

#include <functional>
#include <vector>

#include "messageboxes.h"

namespace velmora {

// Boxes for tests: records every box and answers at once. Answers queued with
// setNextAnswer() are used first, in order; after that an OK box is answered Ok, a Yes/No
// box No and a Yes/No/Cancel box Cancel.
//
// A box with a folder to open can have its "Open folder" pressed (pressOpenFolder()): the box
// is then answered Ok, and the folder is recorded in openedFolders() instead of being opened.
class RecordingMessageBoxes final : public MessageBoxes {
public:
    BoxAnswer show(const MessageBox& box) override;
    void openFolder(const QString& folder) override { m_opened.push_back(folder); }

    void setNextAnswer(BoxAnswer answer) { m_answers.push_back(answer); }
    // Runs while a box is "open", before it is answered: lets a test do what a user or a
    // timer could do under a modal box.
    void setWhileOpen(std::function<void(const MessageBox&)> action) {
        m_whileOpen = std::move(action);
    }

    // The next box that offers a folder is closed with its "Open folder", as a click would.
    void pressOpenFolder() { m_pressOpenFolder = true; }

    const std::vector<MessageBox>& shown() const { return m_shown; }
    const std::vector<QString>& openedFolders() const { return m_opened; }
    void clear() { m_shown.clear(); }

private:
    std::vector<MessageBox> m_shown;
    std::vector<BoxAnswer> m_answers;
    std::function<void(const MessageBox&)> m_whileOpen;
    std::vector<QString> m_opened;
    bool m_pressOpenFolder = false;
};

}  // namespace velmora
